#pragma once
// Launch and termination of the process: in a run without windows it starts the live
// services and the show sync itself; at every normal end (quit, SIGTERM, SIGINT) it saves the
// stage layout and the DMX state for the next launch.

#include <QObject>
#include <QPointer>

namespace velumbra {

class AppState;

class AppDelegate : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    QPointer<AppState> appState;
    bool startHeadlessOnLaunch = false;

    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    void applicationWillTerminate();
};

}  // namespace velumbra
