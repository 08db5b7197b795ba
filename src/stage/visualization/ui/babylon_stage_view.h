#pragma once
// The 3D stage view: a web view showing our own stage page (served by the "velumbra-stage"
// scheme), kept in step with its inputs by a BabylonStageCoordinator. The page's messages come
// back through a web channel object named "velumbraEvent"; drags carrying "application/json"
// are handed to the page as previews and drops.

#include "stage/visualization/babylon_stage_coordinator.h"

#include <QPointer>
#include <QWebEngineView>
#include <QWidget>

#include <memory>

class QWebChannel;
class QWebEngineProfile;

namespace velumbra {

class StagePageSchemeHandler;

// The web view of the 3D stage. Drags are taken by an event filter on its focus proxy (the
// widget Chromium draws into) before the page sees them, so a dropped file never navigates it.
class DropTargetWebView : public QWebEngineView {
    Q_OBJECT

public:
    explicit DropTargetWebView(QWidget* parent = nullptr);

    QPointer<BabylonStageCoordinator> coordinator;

    // Filters the drags of the current focus proxy; called again whenever it may have changed.
    void installDropFilter();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointF toViewPoint(QPointF proxyPoint) const;
    QPointer<QWidget> filteredProxy_;
};

// The object the page posts its messages to ("velumbraEvent").
class StagePageEventReceiver : public QObject {
    Q_OBJECT

public:
    explicit StagePageEventReceiver(BabylonStageCoordinator* coordinator, QObject* parent = nullptr)
        : QObject(parent), coordinator_(coordinator) {}

    // Bodies that are not objects are ignored.
    Q_INVOKABLE void postMessage(const QJsonValue& body);

private:
    QPointer<BabylonStageCoordinator> coordinator_;
};

class BabylonStageView : public QWidget {
    Q_OBJECT

public:
    // Creates the coordinator, the web view and its channel, subscribes to the engine's
    // snapshots, loads the page and, for the app stage that is not camera-only, posts
    // "stageWebViewReady".
    explicit BabylonStageView(BabylonStageInputs inputs, QWidget* parent = nullptr);
    ~BabylonStageView() override;

    // A new value of the inputs (the host's state changed).
    void setInputs(BabylonStageInputs inputs);

    BabylonStageCoordinator& coordinator() { return *coordinator_; }
    DropTargetWebView* webView() const { return webView_; }

private:
    class Channel;
    BabylonStageCoordinator* coordinator_;
    QWebEngineProfile* profile_;
    StagePageSchemeHandler* schemeHandler_;
    DropTargetWebView* webView_;
    QWebChannel* webChannel_;
    std::unique_ptr<Channel> channel_;
};

}  // namespace velumbra
