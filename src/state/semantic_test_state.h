#pragma once
// The semantic test stage: one virtual fixture of a chosen profile and mode, never stored or
// patched, written at a free start address of universe 1 and shown alone in the visualisation
// while it exists. Main thread only.

#include "lasers/movement/preset_sequence_library.h"
#include "model/fixture_position.h"
#include "model/fixture_profile.h"
#include "model/patched_fixture.h"
#include "show/programs/model/scene_config.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

class AppState;

class SemanticTestState : public QObject {
    Q_OBJECT
public:
    static constexpr const char* virtualFixtureId = "semantic-test-fixture";

    explicit SemanticTestState(QObject* parent = nullptr);
    ~SemanticTestState() override;

    const std::optional<std::string>& selectedProfileId() const { return selectedProfileId_; }
    void setSelectedProfileId(std::optional<std::string> id);
    const std::optional<std::string>& selectedModeId() const { return selectedModeId_; }
    void setSelectedModeId(std::optional<std::string> id);
    const FixturePosition& localPosition() const { return localPosition_; }
    void setLocalPosition(const FixturePosition& position);
    const PatchedFixturePtr& virtualFixture() const { return virtualFixture_; }
    void setVirtualFixture(PatchedFixturePtr fixture);
    const StepSlotValues& lastRunSlotValues() const { return lastRunSlotValues_; }
    void setLastRunSlotValues(StepSlotValues values);
    // The last generated preset sequence; a new profile keeps it, deactivating empties it.
    const std::vector<PresetSequenceLibrary::PresetStep>& generatedSequenceSteps() const { return generatedSequenceSteps_; }
    void setGeneratedSequenceSteps(std::vector<PresetSequenceLibrary::PresetStep> steps) {
        generatedSequenceSteps_ = std::move(steps);
    }

    // The selected profile seen through the selected mode; none without a selection or when the
    // library does not hold it.
    std::optional<FixtureProfile> testProfile(AppState& appState) const;
    // Resolves `values` for the test profile at the current position on the active stage.
    std::map<int, std::uint8_t> resolve(const StepSlotValues& values, const FixtureProfile& profile,
                                        AppState& appState) const;
    // Zeroes the virtual fixture's footprint, writes `resolved` (offsets from its start), snaps
    // and hands universe 0 to the visualisation. Nothing without a virtual fixture.
    void writeVirtualFixture(const std::map<int, std::uint8_t>& resolved, const FixtureProfile& profile,
                             AppState& appState);

    // Stops playback, makes the profile (in its default mode) the fixture under test at the
    // centre of the stage, shows it alone and writes its default values.
    void selectProfile(const FixtureProfile& profile, AppState& appState);
    void pushVirtualFixtureToVisualization(AppState& appState);
    void reapplyDefaults(AppState& appState);
    // Re-resolves the last run at the current position; a run without aim, colour or features
    // is not re-applied.
    void reapplyLastRun(AppState& appState);
    // Darkens the virtual fixture, clears the test and gives the visualisation the rig back.
    void deactivate();
    void restoreVisualization();

    // The highest start in 1...512 where `channelCount` channels overlap no patched fixture of
    // any universe; 1 when none fits.
    static std::int64_t findFreeAddress(std::int64_t channelCount, AppState& appState);
    static void applyDefaultValues(const FixtureProfile& profile, std::int64_t address, AppState& appState);

Q_SIGNALS:
    void changed();

private:
    static void publishFrame(AppState& appState);

    std::optional<std::string> selectedProfileId_;
    std::optional<std::string> selectedModeId_;
    FixturePosition localPosition_;
    PatchedFixturePtr virtualFixture_;
    StepSlotValues lastRunSlotValues_;
    std::vector<PresetSequenceLibrary::PresetStep> generatedSequenceSteps_;
    QPointer<AppState> appState_;
};

}  // namespace velumbra
