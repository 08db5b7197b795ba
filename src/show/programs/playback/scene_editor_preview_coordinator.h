#pragma once
// Writes the scene program being edited straight into the DMX engine, so the operator sees a
// whole step, one slot or one raw channel on the rig without starting playback. It uses the
// playback's fixture selection and channel resolution, and does nothing while a program plays.
// Every call reads the application's current rig through its context. The one thing it keeps
// is what each channel held before the preview first wrote it: clearing the preview gives
// exactly those channels back, and leaves every channel it never wrote as the show has it.
// It writes only its own channels, at once or in a crossfade of its own, so a fade running
// elsewhere on stage goes on. Main thread only.

#include "model/fixture_position.h"
#include "model/fixture_profile.h"
#include "model/patched_fixture.h"
#include "model/stage_configuration.h"
#include "show/programs/model/scene_config.h"
#include "show/scenes/palette.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

class DMXEngine;

// The slot under solo preview in the step/slot inspector.
struct SoloPreviewSlot {
    std::string configId;
    std::string slotName;
    int stepIndex = 0;
    bool operator==(const SoloPreviewSlot&) const = default;
};

// What the preview reads of the application state, at the moment each operation runs.
class SceneEditorPreviewContext {
public:
    virtual ~SceneEditorPreviewContext() = default;
    // Set while a scene program plays: the preview then does nothing.
    virtual std::optional<std::string> activePlaybackConfigId() const = 0;
    virtual std::optional<SceneBinding> sceneBinding(const std::string& configId) const = 0;
    // Every patched fixture, ascending by DMX address.
    virtual const std::vector<PatchedFixturePtr>& fixtures() const = 0;
    virtual const std::map<std::string, FixtureProfile>& profiles() const = 0;
    virtual PaletteCollection paletteCollection() const = 0;
    virtual std::optional<StageConfiguration> stageConfig() const = 0;
    virtual std::optional<FixturePosition> fixturePosition(const std::string& fixtureId) const = 0;
    virtual DMXEngine* dmxEngine() const = 0;
    virtual std::optional<SoloPreviewSlot> soloPreviewSlot() const = 0;
    // The live-state push of the application; `done` runs when it has finished.
    virtual void pushLiveStateToCloud(std::function<void()> done) {
        if (done)
            done();
    }
};

class SceneEditorPreviewCoordinator {
public:
    using SlotValueResolver = std::function<std::map<int, std::uint8_t>(
        const StepSlotValues&, const FixtureProfile&, const FixturePosition*, const StageConfiguration*)>;
    using ChannelIndexResolver = std::function<std::optional<int>(const std::string&, const FixtureProfile&)>;

    SceneEditorPreviewCoordinator();

    // Held weakly; every operation does nothing while it is empty or gone.
    void setContext(std::weak_ptr<SceneEditorPreviewContext> context) { context_ = std::move(context); }

    void previewStep(const SceneConfig& config, int stepIndex, double fadeSeconds);
    void previewSlot(const SceneConfig& config, const std::string& slotName, int stepIndex);
    void previewChannel(const SceneConfig& config, const std::string& slotName, const std::string& channelName,
                        std::uint8_t value);
    // Both give the channels the preview wrote back what they held before; channels it never
    // wrote are left alone. clearPreview ends the preview and forgets what it kept.
    void clearSlot(const SceneConfig& config, const std::string& slotName);
    void clearPreview(const SceneConfig& config);
    // Gives back every channel the preview took, of any program, and forgets them: a program
    // taking the stage, or the application quitting, leaves nothing of the preview behind.
    void endPreview();
    bool holdsChannels() const { return !before_.empty(); }
    // Waits for the application's live-state push; `done` runs at once when the context is gone.
    void syncLiveState(std::function<void()> done = {});

    // The profile library's resolvers by default.
    void setResolvers(SlotValueResolver values, ChannelIndexResolver channelIndex);

private:
    std::shared_ptr<SceneEditorPreviewContext> liveContext() const;
    // Keeps the channel's value on stage the first time the preview writes it.
    void remember(DMXEngine& engine, int address, int universe);
    // What the channel held before the preview, forgotten as it is handed back; none when the
    // preview never wrote it.
    std::optional<std::uint8_t> takeRemembered(int address, int universe);
    // Puts back what the channels held, at once (both frames), universe by universe.
    static void giveBack(DMXEngine& engine, const std::map<std::pair<int, int>, std::uint8_t>& values);

    std::map<std::pair<int, int>, std::uint8_t> before_;  // (universe, address) -> value

    std::weak_ptr<SceneEditorPreviewContext> context_;
    SlotValueResolver resolveValues_;
    ChannelIndexResolver resolveChannelIndex_;
};

}  // namespace velumbra
