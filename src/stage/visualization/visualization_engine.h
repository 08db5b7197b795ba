#pragma once
// Turns live DMX into a picture of the stage: keeps every universe's last bytes and, up to 60
// times a second while anything changed or moves, derives one state per enabled fixture and
// publishes a VisualizationSnapshot with the stage's accumulated haze, smoke and flame. The DMX
// state manager owns it as its visualisation service. Main thread only.

#include "dmx/engine/dmx_state_services.h"
#include "model/fixture_profile.h"
#include "model/patched_fixture.h"
#include "stage/visualization/visualization_snapshot.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velumbra {

class VisualizationEngine : public QObject, public DMXVisualizationService {
    Q_OBJECT

public:
    static constexpr double targetFPS = 60.0;

    // Without the display timer nothing ticks by itself: tests call tick() by hand.
    explicit VisualizationEngine(bool useDisplayTimer = true, QObject* parent = nullptr);
    ~VisualizationEngine() override;

    // DMXVisualizationService
    void start(const std::vector<PatchedFixture*>& fixtures, const std::map<std::string, FixtureProfile>& profiles,
               int universeCount, const std::optional<std::vector<std::uint8_t>>& channels, int universe) override;
    void stop() override;
    void setChannels(const std::vector<std::uint8_t>& channels, int universe) override;
    void updateFixtures(const std::vector<PatchedFixture*>& fixtures,
                        const std::map<std::string, FixtureProfile>& profiles) override;
    bool isRunning() const override { return isRunning_; }

    // The same with fixture values (the engine keeps copies, never the live objects).
    void start(std::vector<PatchedFixtureAttributes> fixtures, std::map<std::string, FixtureProfile> profiles,
               int universeCount = 1, const std::optional<std::vector<std::uint8_t>>& channels = std::nullopt,
               int universe = 0);
    void updateFixtures(std::vector<PatchedFixtureAttributes> fixtures, std::map<std::string, FixtureProfile> profiles);
    void resetAtmosphere();

    // One display tick: queues a build when anything changed or moves. At most one build is
    // queued at a time; it builds from the state it finds when it runs.
    void tick();
    // Builds and publishes a snapshot now.
    void updateSnapshot();

    const std::optional<VisualizationSnapshot>& currentSnapshot() const { return currentSnapshot_; }
    const std::vector<std::vector<std::uint8_t>>& channelsPerUniverse() const { return channelsPerUniverse_; }
    const std::vector<PatchedFixtureAttributes>& fixtures() const { return fixtures_; }
    float accumulatedHaze() const { return accumulatedHaze_; }
    float accumulatedSmoke() const { return accumulatedSmoke_; }
    float accumulatedFlame() const { return accumulatedFlame_; }
    bool channelsDirty() const { return channelsDirty_; }
    bool strobeActive() const { return strobeActive_; }
    bool effectActive() const { return effectActive_; }
    bool isBuildPending() const { return buildPending_; }

Q_SIGNALS:
    // Every assignment, also of an equal snapshot or of none.
    void currentSnapshotChanged();
    void isRunningChanged(bool running);

private:
    void updateAtmosphere(const std::map<std::string, FixtureVisualizationState>& states);
    void publish(std::map<std::string, FixtureVisualizationState> states);
    void setRunning(bool running);
    static std::vector<PatchedFixtureAttributes> copies(const std::vector<PatchedFixture*>& fixtures);

    bool useDisplayTimer_;
    std::optional<VisualizationSnapshot> currentSnapshot_;
    bool isRunning_ = false;
    std::vector<PatchedFixtureAttributes> fixtures_;
    std::map<std::string, FixtureProfile> profiles_;
    std::vector<std::vector<std::uint8_t>> channelsPerUniverse_;
    float accumulatedHaze_ = 0;
    float accumulatedSmoke_ = 0;
    float accumulatedFlame_ = 0;
    bool channelsDirty_ = false;
    bool strobeActive_ = false;
    bool effectActive_ = false;
    bool buildPending_ = false;
    QPointer<QTimer> displayTimer_;
    // Profiles as seen through each (profile id, mode id) in use; emptied with the fixtures.
    std::map<std::pair<std::string, std::optional<std::string>>, FixtureProfile> resolvedProfiles_;
};

}  // namespace velumbra
