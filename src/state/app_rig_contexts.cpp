#include "state/app_rig_contexts.h"

#include "dmx/engine/dmx_state_manager.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "show/scenes/palette_store.h"
#include "show/timeline/show_timeline_store.h"
#include "stage/layout/layout_coordinator.h"
#include "state/app_state.h"
#include "state/app_state_stage.h"
#include "state/scene_config_sync_service.h"

namespace velumbra {

std::optional<std::string> AppPreviewContext::activePlaybackConfigId() const {
    return state_ ? state_->sceneConfigPlayback().activeConfigId() : std::nullopt;
}

std::optional<SceneBinding> AppPreviewContext::sceneBinding(const std::string& configId) const {
    if (!state_)
        return std::nullopt;
    const SceneBinding* binding = state_->sceneConfigSyncManager().binding(configId);
    return binding ? std::optional<SceneBinding>(*binding) : std::nullopt;
}

const std::vector<PatchedFixturePtr>& AppPreviewContext::fixtures() const {
    static const std::vector<PatchedFixturePtr> none;
    return state_ ? state_->fixtures() : none;
}

const std::map<std::string, FixtureProfile>& AppPreviewContext::profiles() const {
    static const std::map<std::string, FixtureProfile> none;
    return state_ ? state_->profiles() : none;
}

PaletteCollection AppPreviewContext::paletteCollection() const {
    return state_ ? state_->paletteStore().collection() : PaletteCollection{};
}

std::optional<StageConfiguration> AppPreviewContext::stageConfig() const {
    return state_ ? std::optional<StageConfiguration>(state_->activeStageLayout().stageConfig) : std::nullopt;
}

std::optional<FixturePosition> AppPreviewContext::fixturePosition(const std::string& fixtureId) const {
    if (!state_)
        return std::nullopt;
    // Asked once per fixture: looked up in the stored list rather than copied out each time.
    LayoutCoordinator& layouts = state_->stage().layoutCoordinator();
    const auto activeId = layouts.activeLayoutId();
    for (const StageLayout& layout : layouts.stageLayouts()) {
        if (!activeId || layout.id != *activeId)
            continue;
        const auto found = layout.fixturePositions.find(fixtureId);
        return found == layout.fixturePositions.end() ? std::nullopt : std::optional<FixturePosition>(found->second);
    }
    // The shared default layout places no fixture.
    return std::nullopt;
}

DMXEngine* AppPreviewContext::dmxEngine() const {
    return state_ ? &state_->dmxStateManager().dmxEngine() : nullptr;
}

std::optional<SoloPreviewSlot> AppPreviewContext::soloPreviewSlot() const {
    return state_ ? state_->soloPreviewSlot() : std::nullopt;
}

void AppPreviewContext::pushLiveStateToCloud(std::function<void()> done) {
    if (state_)
        state_->pushLiveStateToCloud(std::move(done));
    else if (done)
        done();
}

const ShowTimeline* AppShowRunnerContext::timeline() const {
    if (!state_)
        return nullptr;
    const ShowTimeline& played = state_->playedTimeline();
    // The show's timeline not read yet, and no copy of it kept here: there is none to play yet
    // (an empty one played now would take the stage from what the relaunch brings back).
    const ShowTimelineStore& store = state_->showTimelineStore();
    if (store.currentShowId() && !store.hasLoaded() && &played == &store.timeline())
        return nullptr;
    return &played;
}

void AppShowRunnerContext::stopCueAndScenePlayback() {
    if (state_)
        state_->stopCueAndScenePlayback();
}

std::vector<PatchedFixturePtr> AppShowRunnerContext::fixtures() const {
    return state_ ? state_->fixtures() : std::vector<PatchedFixturePtr>{};
}

std::map<std::string, FixtureProfile> AppShowRunnerContext::profiles() const {
    return state_ ? state_->profiles() : std::map<std::string, FixtureProfile>{};
}

std::optional<SceneConfig> AppShowRunnerContext::sceneConfig(const std::string& id) const {
    const SceneConfig* config = state_ ? state_->showProgram(id) : nullptr;
    return config ? std::optional<SceneConfig>(*config) : std::nullopt;
}

std::optional<SceneBinding> AppShowRunnerContext::sceneBinding(const std::string& id) const {
    std::optional<SceneBinding> binding;
    if (state_)
        state_->showProgram(id, &binding);
    return binding;
}

std::map<std::string, FixturePosition> AppShowRunnerContext::fixturePositions() const {
    if (!state_)
        return {};
    const StageLayout layout = state_->activeStageLayout();
    return {layout.fixturePositions.begin(), layout.fixturePositions.end()};
}

std::optional<StageConfiguration> AppShowRunnerContext::stageConfig() const {
    return state_ ? std::optional<StageConfiguration>(state_->activeStageLayout().stageConfig) : std::nullopt;
}

PaletteCollection AppShowRunnerContext::palettes() const {
    return state_ ? state_->paletteStore().collection() : PaletteCollection{};
}

}  // namespace velumbra
