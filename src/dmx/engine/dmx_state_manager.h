#pragma once
// The one object that owns the DMX side: the engine, and through small services the physical
// outputs with their USB interfaces, the laser controller and effects engine and the
// visualisation. It starts the live output, keeps one running backend per output patch of the
// current show registered with the engine, follows the show's universe count and offers
// fixture-level operations. Lives on the UI thread.

#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/dmx_state_services.h"
#include "dmx/engine/frame_subject.h"
#include "dmx/engine/lighting_action.h"
#include "model/colors.h"
#include "platform/delayed_task_scheduler.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace velumbra {

class FixtureProfile;
class PatchedFixture;

class DMXStateManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEngineRunning READ isEngineRunning NOTIFY isEngineRunningChanged)
    Q_PROPERTY(float globalIntensity READ globalIntensity WRITE setGlobalIntensity NOTIFY masterIntensityChanged)

public:
    // Default services are no-ops; the clock is the engine's (tests inject a manual one).
    explicit DMXStateManager(std::shared_ptr<DMXOutputProvider> outputs = nullptr,
                             std::shared_ptr<DMXLaserService> lasers = nullptr,
                             std::shared_ptr<DMXVisualizationService> visualization = nullptr,
                             std::shared_ptr<MonotonicClock> clock = SteadyClock::shared(), QObject* parent = nullptr);
    ~DMXStateManager() override;

    DMXEngine& dmxEngine() { return *engine_; }
    const DMXEngine& dmxEngine() const { return *engine_; }
    DMXOutputProvider& outputProvider() { return *outputs_; }
    DMXLaserService& laserService() { return *lasers_; }
    DMXVisualizationService& visualizationService() { return *visualization_; }

    bool isEngineRunning() const { return isEngineRunning_; }
    bool isBlackout() const { return engine_->isBlackout(); }
    RGBColor globalColor() const { return globalColor_; }
    void setGlobalColor(RGBColor color);
    // The master: the engine's grand master level (0...1), which scales what goes out and
    // writes no channel. Every global intensity control sets it (console slider, MIDI, palette,
    // bridge); the saved and shared lighting state keep it as their global intensity.
    float masterIntensity() const { return engine_->masterLevel(); }
    void setMasterIntensity(float level);
    float globalIntensity() const { return masterIntensity(); }
    void setGlobalIntensity(float intensity) { setMasterIntensity(intensity); }
    // The channels the master scales: each fixture's dimmers, or its colour channels when it
    // has no dimmer (the intensity of a dimmerless LED or laser is in its colour).
    void setMasterFixtures(const std::vector<PatchedFixture*>& fixtures,
                           const std::map<std::string, FixtureProfile>& profiles);
    // The channels that go out dark: every disabled fixture's footprint in its mode (its start
    // address when the profile is unknown), except channels an enabled fixture also covers.
    void setDisabledFixtures(const std::vector<PatchedFixture*>& fixtures,
                             const std::map<std::string, FixtureProfile>& profiles);
    // From each fixture's profile in its mode: the channels a blackout leaves in place
    // (position and beam) and those a crossfade switches (wheels, gobos, patterns, macros).
    // A channel that another fixture uses for light is blacked out all the same.
    void setChannelBehaviours(const std::vector<PatchedFixture*>& fixtures,
                              const std::map<std::string, FixtureProfile>& profiles);
    // Universe index -> the started backends the manager will stop on the next rebuild.
    const std::map<int, std::vector<DMXOutputBackendPtr>>& liveBackendsByUniverse() const { return liveBackends_; }

    // Starts the live output; the rest runs on the next turn of the event loop. The fixtures
    // must stay alive until then (the application state owns them).
    void start(const std::vector<PatchedFixture*>& fixtures, const std::map<std::string, FixtureProfile>& profiles,
               std::function<void()> onEngineReady = {});
    void shutdown();
    void rebuildLiveBackends();
    // The universe count of the current show's rig template (none: no show or no template,
    // which means 4). Counts below 1 become 1; repeated counts are ignored.
    void showUniverseCountChanged(std::optional<int> rigTemplateUniverses);

    // Ramps channels 1 to 4 of the universe over `duration` and puts back what it found.
    void runOutputTest(int universe, double duration);
    void toggleBlackout();
    void applyLightingAction(const LightingAction& action, const std::vector<PatchedFixture*>& fixtures,
                             const std::map<std::string, FixtureProfile>& profiles,
                             const std::vector<FixtureGroupRef>& groups);
    void beginTransition(double duration);

    // Fixture operations: the fixture's address, universe index and settings are resolved here.
    void setFixtureColor(const PatchedFixture& fixture, RGBColor color, const FixtureProfile& profile, float intensity);
    RGBColor fixtureColor(const PatchedFixture& fixture, const FixtureProfile& profile) const;
    void setFixturePanTilt(const PatchedFixture& fixture, float pan, float tilt, std::optional<float> speed,
                           const FixtureProfile& profile);
    PanTilt fixturePanTilt(const PatchedFixture& fixture, const FixtureProfile& profile) const;
    void setFixtureColorAndPosition(const PatchedFixture& fixture, const FixtureProfile& profile, RGBColor color,
                                    float intensity);
    void setLaserState(const PatchedFixture& fixture, const FixtureProfile& profile,
                       std::optional<std::uint8_t> pattern, std::optional<std::uint8_t> red,
                       std::optional<std::uint8_t> green, std::optional<std::uint8_t> blue,
                       std::optional<float> rotation, std::optional<float> size, std::optional<float> power);
    void setLaserPattern(const PatchedFixture& fixture, const FixtureProfile& profile, const std::string& patternId);
    void setLaserColor(const PatchedFixture& fixture, const FixtureProfile& profile, RGBColor color,
                       std::optional<float> power);
    LaserState laserState(const PatchedFixture& fixture, const FixtureProfile& profile) const;
    void laserBlackout(const PatchedFixture& fixture, const FixtureProfile& profile);

    // The handler gets the newest visualisation frame of each changed universe on the main
    // thread, for the manager's life: a main-thread timer reads the engine's latest-value
    // slots 30 times a second, so a busy UI skips frames instead of queueing them.
    void observeFrames(std::function<void(int universe, const std::vector<std::uint8_t>& channels)> handler);
    // Hands the frames published since the last poll to the observers now, not at the timer's
    // next turn.
    void deliverPendingFrames() { pollFrames(); }
    // The same delivery for a view that goes before the manager: it ends with the subscription.
    [[nodiscard]] Subscription subscribeFrames(
        std::function<void(int universe, const std::vector<std::uint8_t>& channels)> handler);
    // Hands a changed fixture list to the visualisation while it runs.
    void updateVisualization(const std::vector<PatchedFixture*>& fixtures,
                             const std::map<std::string, FixtureProfile>& profiles);

    // How the output test waits between steps; tests replace it to step by hand.
    void setScheduler(std::shared_ptr<DelayedTaskScheduler> scheduler) { scheduler_ = std::move(scheduler); }

Q_SIGNALS:
    void isEngineRunningChanged(bool);
    void globalColorChanged();
    void masterIntensityChanged(float);
    // Any published property changed, the engine's included.
    void changed();

private:
    struct OutputTest {
        std::map<int, std::uint8_t> saved;  // channels 1...4 as found by the first test
        int running = 0;
    };
    void setEngineRunning(bool running);
    void outputTestStep(int universe, int step, double stepTime);

    std::unique_ptr<DMXEngine> engine_;
    std::shared_ptr<DMXOutputProvider> outputs_;
    std::shared_ptr<DMXLaserService> lasers_;
    std::shared_ptr<DMXVisualizationService> visualization_;
    bool isEngineRunning_ = false;
    RGBColor globalColor_{0, 0, 0};
    std::optional<int> lastShowUniverseCount_;
    using FrameHandler = std::function<void(int universe, const std::vector<std::uint8_t>& channels)>;
    void pollFrames();
    void startFrameTimer();
    std::vector<FrameHandler> frameHandlers_;
    std::map<std::uint64_t, FrameHandler> cancellableFrameHandlers_;
    std::uint64_t nextFrameHandlerId_ = 1;
    // Lets a subscription that outlives the manager cancel nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<std::uint64_t> seenFrameVersions_;
    QTimer* frameTimer_ = nullptr;
    std::map<int, std::vector<DMXOutputBackendPtr>> liveBackends_;
    std::map<int, OutputTest> outputTests_;
    std::shared_ptr<DelayedTaskScheduler> scheduler_ = DelayedTaskScheduler::mainThread();
};

}  // namespace velumbra
