/*
 * Puts a single unpatched fixture on the stage for trying out a profile. selectProfile() builds it
 * at a free address, then the defaults or a resolved run are written to the DMX engine, and
 * publishFrame() passes the resulting frame to the visualisation. The setters only store a value
 * and emit changed(), so output follows a new position or run only once one of the reapply methods
 * is called. deactivate() undoes all this through the AppState pointer that selectProfile()
 * stored.
 */
#include "state/semantic_test_state.h"

#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/dmx_frame.h"
#include "dmx/engine/dmx_state_manager.h"
#include "fixtures/library/fixture_manager.h"
#include "show/scenes/cue_list_coordinator.h"
#include "show/programs/semantic/slot_value_resolution.h"
#include "stage/layout/layout_coordinator.h"
#include "stage/visualization/visualization_engine.h"
#include "state/app_state.h"
#include "state/app_state_stage.h"

#include <algorithm>
#include <vector>

namespace velumbra {

namespace {

// Returns a pointer to the entry in the manager's own collection, or null for an unknown id.
// Callers use it at once or take a copy through applyingMode(), and never store it.
const FixtureProfile* findProfile(AppState& appState, const std::string& id) {
    const auto& profiles = appState.fixtureManager().profiles();
    const auto found = profiles.find(id);
    return found == profiles.end() ? nullptr : &found->second;
}

void zeroChannels(DMXEngine& engine, std::int64_t address, std::int64_t count, int universe) {
    for (std::int64_t i = 0; i < count; ++i)
        engine.setChannel(int(address + i), 0, universe);
}

}  // namespace

SemanticTestState::SemanticTestState(QObject* parent) : QObject(parent) {}

SemanticTestState::~SemanticTestState() = default;

void SemanticTestState::setSelectedProfileId(std::optional<std::string> id) {
    selectedProfileId_ = std::move(id);
    Q_EMIT changed();
}

void SemanticTestState::setSelectedModeId(std::optional<std::string> id) {
    selectedModeId_ = std::move(id);
    Q_EMIT changed();
}

void SemanticTestState::setLocalPosition(const FixturePosition& position) {
    localPosition_ = position;
    Q_EMIT changed();
}

void SemanticTestState::setVirtualFixture(PatchedFixturePtr fixture) {
    virtualFixture_ = std::move(fixture);
    Q_EMIT changed();
}

void SemanticTestState::setLastRunSlotValues(StepSlotValues values) {
    lastRunSlotValues_ = std::move(values);
    Q_EMIT changed();
}

// The snap has to come before the frame is read, so that the copy handed on is taken after the
// values just written have been brought in. Engine universe 0 is the one fixtures call universe 1.
void SemanticTestState::publishFrame(AppState& appState) {
    DMXEngine& engine = appState.dmxStateManager().dmxEngine();
    engine.snapAll();
    const DMXFrame frame = engine.currentFrame(0);
    const std::vector<std::uint8_t> bytes(frame.data(), frame.data() + DMXConstants::channelsPerUniverse);
    appState.visualizationEngine().setChannels(bytes, 0);
}

std::int64_t SemanticTestState::findFreeAddress(std::int64_t channelCount, AppState& appState) {
    // A count of zero is treated as one channel; otherwise the search would begin at 513, past the
    // end of the universe.
    const std::int64_t n = std::max<std::int64_t>(channelCount, 1);
    if (n > 512)
        return 1;
    std::vector<std::pair<std::int64_t, std::int64_t>> occupied;
    for (const auto& fixture : appState.fixtures()) {
        const FixtureProfile* profile = findProfile(appState, fixture->profileId());
        if (!profile)
            continue;
        // The footprint depends on the mode each fixture is patched in. Both ends of the stored
        // range are inclusive, so 7 channels at 490 give 490 to 496.
        const std::int64_t count = profile->applyingMode(fixture->selectedModeId()).channelCount;
        occupied.emplace_back(fixture->dmxAddress(), fixture->dmxAddress() + count - 1);
    }
    // Starts at the last address whose footprint still ends at 512 (16 channels: 513 - 16 = 497)
    // and walks down, so the first hit is the highest.
    for (std::int64_t start = 513 - n; start >= 1; --start) {
        // Two inclusive ranges overlap when each ends at or after the other's start. With 490
        // taken, 16 channels at 475 reach 490 and collide, while at 474 they end at 489 and fit.
        const bool free = std::none_of(occupied.begin(), occupied.end(), [&](const auto& range) {
            return start + n - 1 >= range.first && range.second >= start;
        });
        if (free)
            return start;
    }
    return 1;
}

// Expects a profile that already has its mode applied, as both callers pass, because the channel
// count and the offsets are taken from it as they are. The whole footprint is zeroed first, which
// clears earlier values and lets the loop skip channels whose default is 0. An offset counts from
// the start address: index 3 at 497 is channel 500.
void SemanticTestState::applyDefaultValues(const FixtureProfile& profile, std::int64_t address, AppState& appState) {
    DMXEngine& engine = appState.dmxStateManager().dmxEngine();
    zeroChannels(engine, address, profile.channelCount, 0);
    for (const auto& channel : profile.channels())
        if (channel.defaultValue != 0)
            engine.setChannel(int(address + channel.index), channel.defaultValue, 0);
    publishFrame(appState);
}

void SemanticTestState::selectProfile(const FixtureProfile& profile, AppState& appState) {
    // Kept for deactivate() and restoreVisualization(), which are given no AppState. The QPointer
    // turns null if the AppState is destroyed first.
    appState_ = &appState;
    // Nothing else may write the same universe while the test runs.
    appState.sceneConfigPlayback().deactivate();
    appState.cueListCoordinator().deactivate();
    selectedProfileId_ = profile.id;
    const auto mode = profile.defaultMode();
    selectedModeId_ = mode ? std::optional<std::string>(mode->id) : std::nullopt;
    localPosition_ = FixturePosition();
    lastRunSlotValues_ = StepSlotValues();
    // The address search needs the channel count of the chosen mode, so the mode is settled before
    // the address.
    const FixtureProfile effective = profile.applyingMode(selectedModeId_);
    const std::int64_t address = findFreeAddress(effective.channelCount, appState);
    virtualFixture_ = std::make_shared<PatchedFixture>(virtualFixtureId, profile.name, profile.id, address, 1, true,
                                                       std::nullopt, selectedModeId_);
    // Listeners run here with the new selection and fixture in place, but before the default
    // values have reached the engine.
    Q_EMIT changed();
    pushVirtualFixtureToVisualization(appState);
    applyDefaultValues(effective, address, appState);
}

void SemanticTestState::pushVirtualFixtureToVisualization(AppState& appState) {
    if (!virtualFixture_)
        return;
    appState.visualizationEngine().updateFixtures({virtualFixture_->attributes()}, appState.fixtureManager().profiles());
}

void SemanticTestState::reapplyDefaults(AppState& appState) {
    if (!virtualFixture_)
        return;
    // Looks the profile up by the fixture's own id, not by selectedProfileId_, which can be set
    // separately.
    const FixtureProfile* profile = findProfile(appState, virtualFixture_->profileId());
    if (!profile)
        return;
    applyDefaultValues(profile->applyingMode(selectedModeId_), virtualFixture_->dmxAddress(), appState);
}

std::optional<FixtureProfile> SemanticTestState::testProfile(AppState& appState) const {
    if (!selectedProfileId_)
        return std::nullopt;
    const FixtureProfile* base = findProfile(appState, *selectedProfileId_);
    if (!base)
        return std::nullopt;
    return base->applyingMode(selectedModeId_);
}

std::map<int, std::uint8_t> SemanticTestState::resolve(const StepSlotValues& values, const FixtureProfile& profile,
                                                       AppState& appState) const {
    const StageConfiguration stage = appState.stage().layoutCoordinator().activeLayout().stageConfig;
    return resolveSlotValues(values, profile, &localPosition_, &stage);
}

void SemanticTestState::writeVirtualFixture(const std::map<int, std::uint8_t>& resolved, const FixtureProfile& profile,
                                            AppState& appState) {
    if (!virtualFixture_)
        return;
    // Fixtures count universes from 1 and the engine from 0, so 1 becomes 0; the clamp keeps a 0
    // from becoming -1.
    const int universe = int(std::max<std::int64_t>(virtualFixture_->universe() - 1, 0));
    DMXEngine& engine = appState.dmxStateManager().dmxEngine();
    zeroChannels(engine, virtualFixture_->dmxAddress(), profile.channelCount, universe);
    for (const auto& [offset, byte] : resolved)
        engine.setChannel(int(virtualFixture_->dmxAddress() + offset), byte, universe);
    publishFrame(appState);
}

void SemanticTestState::reapplyLastRun(AppState& appState) {
    if (!virtualFixture_)
        return;
    const auto profile = testProfile(appState);
    if (!profile)
        return;
    const StepSlotValues& values = lastRunSlotValues_;
    if (!values.aim && !values.color && !values.features)
        return;
    writeVirtualFixture(resolve(values, *profile, appState), *profile, appState);
}

void SemanticTestState::deactivate() {
    // The channels are zeroed before the fields are reset, since the address, profile and mode are
    // read from them. Before any selection this block is skipped and only the fields are cleared.
    if (appState_ && virtualFixture_) {
        if (const FixtureProfile* base = findProfile(*appState_, virtualFixture_->profileId())) {
            const FixtureProfile profile = base->applyingMode(selectedModeId_);
            DMXEngine& engine = appState_->dmxStateManager().dmxEngine();
            zeroChannels(engine, virtualFixture_->dmxAddress(), profile.channelCount,
                         int(std::max<std::int64_t>(virtualFixture_->universe() - 1, 0)));
            engine.snapAll();
        }
    }
    virtualFixture_.reset();
    selectedProfileId_.reset();
    selectedModeId_.reset();
    lastRunSlotValues_ = StepSlotValues();
    generatedSequenceSteps_.clear();
    Q_EMIT changed();
    restoreVisualization();
}

void SemanticTestState::restoreVisualization() {
    if (!appState_)
        return;
    std::vector<PatchedFixtureAttributes> rig;
    for (const auto& fixture : appState_->fixtures())
        rig.push_back(fixture->attributes());
    appState_->visualizationEngine().updateFixtures(std::move(rig), appState_->fixtureManager().profiles());
}

}  // namespace velumbra
