#pragma once
// The application-wide notification centre: a named notification with one object, posted on the
// main thread and delivered to every listener at once. Lower layers and views meet here without
// naming each other (the 3D stage view announces its web view; the command palette asks every
// stage area for a 2D or 3D mode).

#include <QObject>
#include <QString>
#include <QVariant>

namespace velumbra {

class AppNotifications : public QObject {
    Q_OBJECT

public:
    // Object: the full-interaction 3D stage web view (a QObject*).
    static inline const QString stageWebViewReady = QStringLiteral("stageWebViewReady");
    // No object: a stage view removed its 3D web view (the window may have no OpenGL-drawn view left).
    static inline const QString stageWebViewReleased = QStringLiteral("stageWebViewReleased");
    // Object: a StageViewMode; any other object is ignored by the stage areas.
    static inline const QString stageViewModeRequested = QStringLiteral("stageViewModeRequested");
    // No object: the application opens its settings window.
    static inline const QString openSettingsRequested = QStringLiteral("openSettingsRequested");

    static AppNotifications& shared();

    // Main thread only.
    void post(const QString& name, const QVariant& object = {});

signals:
    void posted(const QString& name, const QVariant& object);
};

}  // namespace velumbra
