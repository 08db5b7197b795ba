#pragma once
// The quick-start rig's way into the application state: the fixture manager's profiles,
// patching, the object store's save and refresh, and the stage's layout coordinator.

#include "cloud/shows/quick_start_rig.h"

namespace velumbra {

class AppState;

class AppQuickStartRigContext : public QuickStartRigContext {
public:
    explicit AppQuickStartRigContext(AppState& state) : state_(state) {}

    const FixtureProfile* profile(const std::string& profileId) const override;
    // Counted in universe 1 only, never across universes.
    std::int64_t nextAvailableAddress(std::int64_t channelCount) const override;
    std::string addFixture(const std::string& name, const std::string& profileId, std::int64_t address) override;
    void saveAndRefresh() override;
    LayoutCoordinator& layoutCoordinator() override;

protected:
    AppState& state_;
};

}  // namespace velumbra
