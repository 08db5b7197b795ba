#include "app/app_delegate.h"

#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/dmx_state_manager.h"

#include "logging/log_collector.h"
#include "platform/log.h"
#include "platform/quit_budget.h"
#include "platform/user_defaults.h"
#include "show/programs/playback/scene_editor_preview_coordinator.h"
#include "stage/layout/layout_coordinator.h"
#include "state/app_state.h"
#include "state/app_state_stage.h"
#include "state/scene_chat_view_model.h"

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <memory>

namespace velumbra {

namespace {
const Logger& appDelegateLog() {
    static const Logger logger("com.velumbra", "App");
    return logger;
}
}  // namespace

void AppDelegate::applicationWillFinishLaunching() {
    appDelegateLog().debug("[AppDelegate] applicationWillFinishLaunching");
}

void AppDelegate::applicationDidFinishLaunching() {
    if (!startHeadlessOnLaunch || !appState)
        return;
    appDelegateLog().info("[AppDelegate] Headless launch — starting engine, sync, assistant");
    appState->startServices();
    appState->startHeadlessShowSync();
    // No chat panel will make the conversation the bridge's chat routes talk to.
    if (!appState->sceneChatViewModel()) {
        appState->replaceSceneChatViewModel(appState->makeSceneChatViewModel(std::nullopt));
        appState->setFlag(AppState::Flag::showSceneAIChat, true);
    }
    // No window exists in a headless run (the process has no GUI application object), so
    // there is nothing to hide and no activation policy to change.
}

void AppDelegate::applicationWillTerminate() {
    appDelegateLog().debug("[AppDelegate] applicationWillTerminate - saving DMX state");
    // Every wait for the cloud from here on (this push, the presence's offline write) shares
    // the push wait: they queue behind each other, so with the service out of reach the quit
    // takes about this long, not the sum of their bounds.
    const auto pushWait = std::chrono::milliseconds(std::lround(quitPushWait * 1000));
    QuitBudget::start(pushWait);
    LogCollector::shared().flush();
    if (!appState) {
        appDelegateLog().debug("[AppDelegate] No appState reference, skipping state save");
        return;
    }
    // A stage edit still waiting for its debounce is written now: the coordinator's own end
    // cancels it.
    appState->stage().layoutCoordinator().flushPendingSaves();
    // The editor's preview is not the show: what it took goes back before the look is saved
    // and before the last frame leaves (an unsaved edit discarded at Quit included).
    const bool previewed = appState->editorPreview().holdsChannels();
    appState->editorPreview().endPreview();
    // Nothing more goes out from here: a fade under way would otherwise send a frame or two
    // past the copy kept below. The nodes hold the frame sent last, and the copy carries the
    // fade on from where it stands. What a preview gave back goes out first, with the engine's
    // last frame at its stop.
    if (!previewed)
        appState->dmxStateManager().dmxEngine().holdOutput();
    appState->saveDMXStateForTermination();
    // From here the nodes keep the look just kept, whatever ending the playback writes later.
    auto pushed = std::make_shared<bool>(false);
    QEventLoop waiting;
    QPointer<QEventLoop> loop(&waiting);
    appState->leaveStageAtQuit([pushed, loop] {
        *pushed = true;
        if (loop)
            loop->quit();
    });
    // The event loop has ended, so the settings' own deferred write would never run; a lock
    // another process holds on the file is waited out a while, or what was set meanwhile (a
    // sign-out, an output) would end with the process.
    if (!UserDefaults::standard().syncWithin(settingsQuitWait))
        appDelegateLog().error(QStringLiteral("[AppDelegate] Settings changed since the last write could not be written at quit"));
    if (*pushed)
        return;
    const auto left = QuitBudget::remaining(pushWait);
    if (left.count() > 0) {
        QTimer::singleShot(left, &waiting, &QEventLoop::quit);
        waiting.exec();
    }
    if (!*pushed)
        appDelegateLog().info(QStringLiteral("[AppDelegate] The last push of the live state did not finish within %1 s")
                                  .arg(quitPushWait));
}

}  // namespace velumbra
