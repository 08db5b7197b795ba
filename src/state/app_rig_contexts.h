#pragma once
// The application state as the editor preview and the show runner read it: small adapters
// that hold the state weakly and answer with neutral values once it is gone. Main thread only.

#include "show/programs/playback/scene_editor_preview_coordinator.h"
#include "show/timeline/show_runner_context.h"

#include <QPointer>

namespace velumbra {

class AppState;

class AppPreviewContext final : public SceneEditorPreviewContext {
public:
    explicit AppPreviewContext(AppState& state) : state_(&state) {}
    std::optional<std::string> activePlaybackConfigId() const override;
    std::optional<SceneBinding> sceneBinding(const std::string& configId) const override;
    const std::vector<PatchedFixturePtr>& fixtures() const override;
    const std::map<std::string, FixtureProfile>& profiles() const override;
    PaletteCollection paletteCollection() const override;
    // Of the active stage layout, as the playback aims.
    std::optional<StageConfiguration> stageConfig() const override;
    std::optional<FixturePosition> fixturePosition(const std::string& fixtureId) const override;
    DMXEngine* dmxEngine() const override;
    std::optional<SoloPreviewSlot> soloPreviewSlot() const override;
    void pushLiveStateToCloud(std::function<void()> done) override;

private:
    QPointer<AppState> state_;
};

class AppShowRunnerContext final : public ShowRunnerContext {
public:
    explicit AppShowRunnerContext(AppState& state) : state_(&state) {}
    const ShowTimeline* timeline() const override;
    void stopCueAndScenePlayback() override;
    std::vector<PatchedFixturePtr> fixtures() const override;
    std::map<std::string, FixtureProfile> profiles() const override;
    std::optional<SceneConfig> sceneConfig(const std::string& id) const override;
    std::optional<SceneBinding> sceneBinding(const std::string& id) const override;
    std::map<std::string, FixturePosition> fixturePositions() const override;
    std::optional<StageConfiguration> stageConfig() const override;
    PaletteCollection palettes() const override;

private:
    QPointer<AppState> state_;
};

}  // namespace velumbra
