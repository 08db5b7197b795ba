/*
 * Lets the starter-rig code look up profiles, find addresses, patch and place fixtures in the
 * application state. addStarterRig makes a context for one call and returns the number of fixtures
 * left out. Addresses are searched and patched in the same universe, so a free address stays valid
 * for the patch that follows.
 */
#include "state/app_quick_start_rig.h"

#include "fixtures/library/fixture_manager.h"
#include "state/app_state.h"
#include "state/app_state_seams.h"
#include "state/app_state_stage.h"

namespace velumbra {

namespace {
constexpr std::int64_t quickStartUniverse = 1;
}

// Points into the library's own map, so the result lasts no longer than that entry; null means the
// profile is not there.
const FixtureProfile* AppQuickStartRigContext::profile(const std::string& profileId) const {
    const auto& profiles = state_.fixtureManager().profiles();
    const auto found = profiles.find(profileId);
    return found == profiles.end() ? nullptr : &found->second;
}

std::int64_t AppQuickStartRigContext::nextAvailableAddress(std::int64_t channelCount) const {
    return state_.stage().nextAvailableAddress(channelCount, quickStartUniverse);
}

std::string AppQuickStartRigContext::addFixture(const std::string& name, const std::string& profileId,
                                                std::int64_t address) {
    return state_.addFixture(name, profileId, address, std::nullopt, std::nullopt, quickStartUniverse)->id();
}

void AppQuickStartRigContext::saveAndRefresh() {
    state_.syncManager().save();
    state_.refreshFixtures();
}

LayoutCoordinator& AppQuickStartRigContext::layoutCoordinator() {
    return state_.stage().layoutCoordinator();
}

int AppState::addStarterRig() {
    AppQuickStartRigContext context(*this);
    return addQuickStartRig(context);
}

}  // namespace velumbra
