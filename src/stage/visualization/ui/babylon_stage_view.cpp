#include "stage/visualization/ui/babylon_stage_view.h"

#include "platform/app_notifications.h"
#include "stage/visualization/ui/stage_page_scheme.h"
#include "stage/visualization/ui/stage_page_scheme_handler.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QJsonValue>
#include <QMimeData>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

namespace velumbra {

namespace {

const QString kPageJsonType = QStringLiteral("application/json");

// qwebchannel.js, then a promise the page waits on before it posts anything.
QString channelBootstrap() {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QString source;
    if (file.open(QIODevice::ReadOnly))
        source = QString::fromUtf8(file.readAll());
    source += QStringLiteral(
        "\n;window.velumbraEventReady = new Promise(function (resolve) {"
        " new QWebChannel(qt.webChannelTransport, function (channel) {"
        " window.velumbraEvent = channel.objects.velumbraEvent; resolve(window.velumbraEvent); }); });\n");
    return source;
}

}  // namespace

class BabylonStageView::Channel : public StagePageChannel {
public:
    explicit Channel(QWebEnginePage* page) : page_(page) {}
    void evaluate(const QString& script) override {
        if (page_)
            page_->runJavaScript(script);
    }
    void evaluate(const QString& script, std::function<void()> done) override {
        if (page_)
            page_->runJavaScript(script, [done = std::move(done)](const QVariant&) { done(); });
    }

private:
    QPointer<QWebEnginePage> page_;
};

DropTargetWebView::DropTargetWebView(QWidget* parent) : QWebEngineView(parent) {
    setAcceptDrops(true);
}

void DropTargetWebView::installDropFilter() {
    QWidget* proxy = focusProxy();
    if (!proxy || proxy == filteredProxy_)
        return;
    proxy->installEventFilter(this);
    proxy->setAcceptDrops(true);
    filteredProxy_ = proxy;
}

QPointF DropTargetWebView::toViewPoint(QPointF proxyPoint) const {
    // The proxy need not be a child of the view: map through the screen.
    return mapFromGlobal(filteredProxy_->mapToGlobal(proxyPoint));
}

bool DropTargetWebView::eventFilter(QObject* watched, QEvent* event) {
    if (watched != filteredProxy_)
        return QWebEngineView::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (coordinator && drag->mimeData()->hasFormat(kPageJsonType)) {
            const QPointF at = toViewPoint(drag->position());
            coordinator->previewDrop(drag->mimeData()->data(kPageJsonType), at.x(), at.y());
        }
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
        return true;
    }
    case QEvent::DragLeave:
        if (coordinator)
            coordinator->clearDropPreview();
        event->accept();
        return true;
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        bool accepted = false;
        if (coordinator && drop->mimeData()->hasFormat(kPageJsonType)) {
            const QPointF at = toViewPoint(drop->position());
            accepted = coordinator->commitDrop(drop->mimeData()->data(kPageJsonType), at.x(), at.y());
        }
        if (coordinator)
            coordinator->clearDropPreview();  // every drag ends with it, a drop too
        if (accepted) {
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
        } else {
            drop->ignore();
        }
        return true;
    }
    default:
        return QWebEngineView::eventFilter(watched, event);
    }
}

void StagePageEventReceiver::postMessage(const QJsonValue& body) {
    if (coordinator_ && body.isObject())
        coordinator_->receiveScriptMessage(body.toObject());
}

BabylonStageView::BabylonStageView(BabylonStageInputs inputs, QWidget* parent) : QWidget(parent) {
    const bool announced = !inputs.cameraControlOnly && inputs.isAppStage;
    QPointer<VisualizationEngine> engine = inputs.visualizationEngine;
    const StageConfiguration& stage = inputs.layout.stageConfig;
    const QColor background(stage.backgroundR, stage.backgroundG, stage.backgroundB);
    coordinator_ = new BabylonStageCoordinator(std::move(inputs), this);

    // Each view has a profile of its own that keeps nothing on disk: the scheme handler is
    // installed per profile, and views in several processes never share a cache folder.
    profile_ = new QWebEngineProfile(this);
    schemeHandler_ = new StagePageSchemeHandler(this);
    profile_->installUrlSchemeHandler(kStagePageScheme, schemeHandler_);

    QWebEngineScript bootstrap;
    bootstrap.setName(QStringLiteral("velumbraEvent"));
    bootstrap.setSourceCode(channelBootstrap());
    bootstrap.setInjectionPoint(QWebEngineScript::DocumentCreation);
    bootstrap.setWorldId(QWebEngineScript::MainWorld);
    bootstrap.setRunsOnSubFrames(false);
    profile_->scripts()->insert(bootstrap);

    webView_ = new DropTargetWebView(this);
    auto* page = new QWebEnginePage(profile_, webView_);
    page->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    // Opaque, in the stage's own background colour: a web view with a translucent background is
    // composited above every sibling widget (the inspector, the switcher, the palette would be
    // covered on any OpenGL path); an opaque one keeps the widgets' stacking order.
    page->setBackgroundColor(background);
    webView_->setPage(page);
    webView_->coordinator = coordinator_;
    // No magnification: the page owns its camera and zoom.
    webView_->setContextMenuPolicy(Qt::NoContextMenu);

    webChannel_ = new QWebChannel(this);
    webChannel_->registerObject(QStringLiteral("velumbraEvent"), new StagePageEventReceiver(coordinator_, this));
    page->setWebChannel(webChannel_);

    channel_ = std::make_unique<Channel>(page);
    coordinator_->setChannel(channel_.get());
    coordinator_->subscribeToSnapshots(engine);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(webView_);

    connect(webView_, &QWebEngineView::loadStarted, webView_, &DropTargetWebView::installDropFilter);
    connect(webView_, &QWebEngineView::loadFinished, webView_, &DropTargetWebView::installDropFilter);
    webView_->load(QUrl(QString::fromLatin1(kStagePageUrl)));
    webView_->installDropFilter();

    if (announced)
        AppNotifications::shared().post(AppNotifications::stageWebViewReady,
                                        QVariant::fromValue<QObject*>(webView_));
}

BabylonStageView::~BabylonStageView() {
    coordinator_->teardown();
    webChannel_->deregisterObject(webChannel_->registeredObjects().value(QStringLiteral("velumbraEvent")));
    // The page must go before its profile.
    delete webView_;
    webView_ = nullptr;
    // Whoever held it: the window may go back to plain raster composition.
    AppNotifications::shared().post(AppNotifications::stageWebViewReleased);
}

void BabylonStageView::setInputs(BabylonStageInputs inputs) {
    coordinator_->update(std::move(inputs));
}

}  // namespace velumbra
