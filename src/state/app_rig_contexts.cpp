#include "state/app_rig_contexts.h"

#include "dmx/engine/dmx_state_manager.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "show/scenes/palette_store.h"
#include "show/timeline/show_timeline_store.h"
#include "state/app_state.h"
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
    return state_ ? &state_->showTimelineStore().timeline() : nullptr;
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
    if (!state_)
        return std::nullopt;
    const SceneConfig* config = state_->sceneConfigSyncManager().config(id);
    return config ? std::optional<SceneConfig>(*config) : std::nullopt;
}

std::optional<SceneBinding> AppShowRunnerContext::sceneBinding(const std::string& id) const {
    if (!state_)
        return std::nullopt;
    const SceneBinding* binding = state_->sceneConfigSyncManager().binding(id);
    return binding ? std::optional<SceneBinding>(*binding) : std::nullopt;
}

PaletteCollection AppShowRunnerContext::palettes() const {
    return state_ ? state_->paletteStore().collection() : PaletteCollection{};
}

}  // namespace velumbra
