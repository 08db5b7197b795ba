#pragma once
// The inspector panel of the laser bar the inspector knows by its profile id: the shared frame
// with a header (live colour, head count and RGB badges), the laser bar card over the fixture's
// live values, and "Reset Motors" when the profile has a mode channel (255 at once, 0 after 5 s,
// the live values read again 0.5 s later; the steps finish also after the panel closed).

#include "fixtures/ui/inspector/control_panel_frame.h"
#include "fixtures/ui/inspector/inspector_panel_registry.h"

#include <QColor>

#include <memory>
#include <optional>

namespace velumbra {

class AppState;
class InspectorCard;
class LaserBarCard;
class LiveDMXSnapshot;
class LiveFixtureControlStore;
class PlainButton;
class StaggeredAppearModifier;

// Reads the fixture's live values into the snapshot, then the laser colour keys from the
// channels they resolve to (the snapshot leaves plain colour channels out), so the master
// colour reads back what the fixture holds.
void syncLaserBarSnapshot(AppState& state, PatchedFixture& fixture, const FixtureProfile& profile,
                          LiveDMXSnapshot& snapshot);

class LaserBarControlPanel : public InspectorTypePanel {
    Q_OBJECT
public:
    static constexpr double kResetHoldSeconds = 5.0;
    static constexpr double kResetRereadSeconds = 0.5;

    LaserBarControlPanel(AppState& state, PatchedFixturePtr fixture, FixtureProfile profile,
                         const InspectorPanelRegistry& registry = InspectorPanelRegistry::shared(),
                         QWidget* parent = nullptr);
    ~LaserBarControlPanel() override;

    void setEffectiveProfile(const FixtureProfile& profile) override;
    void selectionKeyChanged() override { syncFromDMX(); }

    void syncFromDMX();
    void resetMotors();

    // "<n>-Head" (orange), "RGB" (teal).
    static std::vector<ControlPanelHeader::Badge> headerBadges(const FixtureProfile& profile);
    static bool isLaserActive(const std::map<std::string, std::uint8_t>& channels);
    static QColor liveColor(const std::map<std::string, std::uint8_t>& channels);
    static std::optional<ChannelDefinition> modeChannel(const FixtureProfile& profile);

    ControlPanelContainer* container() const { return container_; }
    ControlPanelHeader* header() const { return header_; }
    LaserBarCard* card() const { return card_; }
    InspectorCard* utilitiesCard() const { return utilities_; }
    QAbstractButton* resetButton() const { return reset_; }
    LiveDMXSnapshot& snapshot() const { return *snapshot_; }
    LiveFixtureControlStore& store() const { return *store_; }
    const ControlPanelViewState& viewState() const { return viewState_; }

private:
    void updateHeader();
    void revealSoon();

    AppState& state_;
    PatchedFixturePtr fixture_;
    FixtureProfile profile_;
    std::shared_ptr<LiveDMXSnapshot> snapshot_;
    ControlPanelViewState viewState_;
    LiveFixtureControlStore* store_ = nullptr;
    ControlPanelContainer* container_ = nullptr;
    ControlPanelHeader* header_ = nullptr;
    LaserBarCard* card_ = nullptr;
    InspectorCard* utilities_ = nullptr;
    QAbstractButton* reset_ = nullptr;
    std::vector<StaggeredAppearModifier*> reveals_;
    bool revealScheduled_ = false;
};

}  // namespace velumbra
