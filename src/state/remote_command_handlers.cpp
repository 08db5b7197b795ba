/*
 * Connects remote commands to the application state's coordinators. install() fills the manager's
 * callbacks, and a callback that finds the state destroyed does nothing and reports no failure.
 * Direct actions and blackout go through whenStageIsBack, so they report no failure whether or not
 * they have run yet; scene and cue commands act at once and can answer with an error text.
 * Handlers that publish to the cloud do so through later(), after they have returned.
 */
#include "state/remote_command_handlers.h"

#include "cloud/model/firebase_command_manager.h"
#include "dmx/engine/dmx_state_manager.h"
#include "platform/format.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "show/scenes/cue_list_coordinator.h"
#include "show/scenes/lighting_coordinator.h"
#include "state/app_state.h"
#include "state/state_restoration_coordinator.h"

#include <QMetaObject>
#include <QPointer>

namespace velumbra {

namespace {

using Failure = FirebaseCommandManager::Failure;

// Cloud publications run as their own task after the handler has done its work.
template <typename Work>
void later(AppState& state, Work work) {
    QPointer<AppState> weak(&state);
    // The queued connection posts the work even when the caller is already on the state's thread,
    // so it runs from the event loop and reads the state as it is then, not as it was when queued.
    QMetaObject::invokeMethod(
        &state,
        [weak, work = std::move(work)] {
            if (weak)
                work(*weak);
        },
        Qt::QueuedConnection);
}

// Empty when a list is active, so a cue handler can return a non-empty result directly as its own
// failure.
Failure noActiveCueList(AppState& state) {
    if (state.cueListCoordinator().activeCueListId())
        return std::nullopt;
    return std::string(RemoteCommandHandlers::noActiveCueListMessage);
}

}  // namespace

LightingAction RemoteCommandHandlers::directAction(LightingActionType type, std::vector<std::string> fixtureIds,
                                                   std::optional<RGBColor> color, std::optional<float> intensity,
                                                   std::optional<std::int64_t> durationMs) {
    LightingAction action;
    action.action = type;
    action.fixtures = std::move(fixtureIds);
    action.color = color;
    action.intensity = intensity;
    const std::int64_t ms = durationMs.value_or(0);
    action.transition = ms > 0 ? TransitionType::custom : TransitionType::instant;
    // Clamped before narrowing to int: 3000000000 ms becomes INT_MAX instead of wrapping to some
    // other value.
    action.durationMs = int(std::clamp<std::int64_t>(ms, INT_MIN, INT_MAX));
    return action;
}

void RemoteCommandHandlers::install(FirebaseCommandManager& manager, AppState& state) {
    QPointer<AppState> weak(&state);
    manager.onDirectCommand = [weak](LightingActionType type, const std::vector<std::string>& fixtureIds,
                                     std::optional<RGBColor> color, std::optional<float> intensity,
                                     std::optional<std::int64_t> durationMs) -> Failure {
        if (!weak)
            return std::nullopt;
        // Hand looks act on the stage once a relaunch's look is back, as the window's do.
        weak->whenStageIsBack([weak, action = directAction(type, fixtureIds, color, intensity, durationMs)] {
            // Checked again because this callback may run well after the handler's own check.
            if (!weak)
                return;
            // Must come before the action is applied, or undo would return to the new look.
            weak->lightingCoordinator().saveUndoState();
            weak->applyDirectCommand(action);
            later(*weak, [](AppState& s) { s.lightingCoordinator().pushStateToCloud(std::nullopt, std::nullopt); });
        });
        return std::nullopt;
    };
    manager.onBlackout = [weak]() -> Failure {
        if (!weak)
            return std::nullopt;
        weak->whenStageIsBack([weak] {
            if (!weak)
                return;
            // Read here and not inside the queued push, because the remote apply may be over by
            // the time that runs.
            const bool applyingRemote = weak->stateRestorationCoordinator().isApplyingRemoteState();
            weak->dmxStateManager().toggleBlackout();
            // A toggle made while the cloud's own state is being applied is not echoed back.
            if (!applyingRemote)
                later(*weak, [](AppState& s) { s.lightingCoordinator().pushCurrentStateToCloud(); });
        });
        return std::nullopt;
    };
    manager.onSceneRecall = [weak](const std::string& sceneId, std::optional<std::int64_t>) -> Failure {
        if (!weak || weak->recallScene(sceneId))
            return std::nullopt;
        return "Scene not found: " + sceneId;
    };
    manager.onSceneStop = [weak]() -> Failure {
        if (!weak)
            return std::nullopt;
        weak->sceneConfigPlayback().deactivate();
        // Published whether or not a scene was playing.
        later(*weak, [](AppState& s) { s.pushLiveStateToCloud(); });
        return std::nullopt;
    };
    manager.onCueGo = [weak]() -> Failure {
        if (!weak)
            return std::nullopt;
        // Saved ahead of go(), so the undo entry holds the look the cue replaces.
        weak->lightingCoordinator().saveUndoState();
        if (auto failure = noActiveCueList(*weak))
            return failure;
        weak->cueListCoordinator().go();
        return std::nullopt;
    };
    manager.onCueBack = [weak]() -> Failure {
        if (!weak)
            return std::nullopt;
        weak->lightingCoordinator().saveUndoState();
        if (auto failure = noActiveCueList(*weak))
            return failure;
        weak->cueListCoordinator().back();
        return std::nullopt;
    };
    manager.onCueJump = [weak](std::int64_t index) -> Failure {
        if (!weak)
            return std::nullopt;
        weak->lightingCoordinator().saveUndoState();
        if (auto failure = noActiveCueList(*weak))
            return failure;
        const auto& list = weak->cueListCoordinator().activeCueList();
        const std::size_t count = list ? list->cues().size() : 0;
        // Compared at 64 bits before the cast to int below, so 4294967296 is refused rather than
        // narrowed to 0. With two cues, 0 and 1 pass and 2 fails; without a list the count is 0
        // and every index is refused.
        if (index < 0 || std::uint64_t(index) >= count)
            return fmt::format("Cue index {} out of range (0..<{})", index, count);
        weak->cueListCoordinator().jump(int(index));
        return std::nullopt;
    };
    // Voice commands get no handler: their type is reported unsupported.
}

}  // namespace velumbra
