#pragma once

#include <chrono>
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
    // The longest a quit waits for its last push of the live state: a cloud out of reach
    // does not hold it.
    static constexpr double quitPushWait = 1.5;
    // The longest a quit waits for another process's lock on the settings file.
    static constexpr std::chrono::milliseconds settingsQuitWait{10000};

    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    void applicationWillTerminate();
};

}  // namespace velumbra
