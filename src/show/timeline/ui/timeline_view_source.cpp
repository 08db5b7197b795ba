/*
 * Fills a TimelineViewSource from the application state. The members are closures holding a
 * reference to that state, so a view gets current values on each call rather than a copy taken
 * once. Transport acts pass through whenStageIsBack, while the returning playhead is worked out
 * from ownerComingBack.
 */
#include "show/timeline/ui/timeline_view_source.h"

#include "state/app_state.h"
#include "state/owner_coming_back.h"
#include "state/scene_config_sync_service.h"

namespace velumbra {

TimelineViewSource TimelineViewSource::of(AppState& state) {
    TimelineViewSource source;
    // The state and its catalogue live as long as the application, longer than any view.
    source.fixtures = [&state] { return state.fixtures(); };
    source.sceneConfigs = [&state] { return state.sceneConfigSyncManager().sceneConfigs(); };
    source.subscribe = [&state](QObject* receiver, std::function<void()> changed) {
        // The callback is copied here and moved only into the second connection; moving it here
        // could leave the fixtures signal with an empty function.
        QObject::connect(&state.sceneConfigSyncManager(), &SceneProgramCatalog::sceneConfigsChanged, receiver, changed);
        QObject::connect(&state, &AppState::fixturesChanged, receiver, std::move(changed));
    };
    source.actOnStage = [&state](std::function<void()> act) { state.whenStageIsBack(std::move(act)); };
    source.pauseOnStage = [&state](bool paused) {
        state.whenStageIsBack([&state, paused] { state.setTimelinePaused(paused); }, AppState::StageAct::pausesIt);
    };
    source.playheadOnItsWay = [&state]() -> std::optional<Playhead> {
        const auto owner = ownerComingBack(state);
        if (!owner || !owner->timeline)
            return std::nullopt;
        // The owner stores paused and Playhead wants playing, hence the negation.
        return Playhead{owner->timeline->positionMs, !owner->timeline->paused};
    };
    source.observeStage = [&state](QObject* receiver, std::function<void()> changed) {
        QObject::connect(&state, &AppState::changed, receiver, std::move(changed));
    };
    return source;
}

}  // namespace velumbra
