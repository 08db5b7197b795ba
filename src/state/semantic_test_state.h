#pragma once
// The semantic test stage: one virtual fixture of a chosen profile and mode, never stored or
// patched, written at a free start address of universe 1 and shown alone in the visualisation
// while it exists. Main thread only.

#include "model/fixture_position.h"
#include "model/patched_fixture.h"
#include "show/programs/model/scene_config.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <optional>
#include <string>

namespace velumbra {

class AppState;
class FixtureProfile;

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
    QPointer<AppState> appState_;
};

}  // namespace velumbra
