#pragma once
// The starter rig of the quick start: four PARs, two washes and two strobes from our own
// library, patched one after another in universe 1 and laid out on two rows of the active stage
// layout. The rig reaches the application state through a small context, so the table and its
// placement live here with the shows. Main thread only.

#include <cstdint>
#include <string>
#include <vector>

namespace velumbra {

class FixtureProfile;
class LayoutCoordinator;

struct QuickStartRigEntry {
    const char* profileId;
    const char* label;
    int count;
};

// The rig, in patching order.
const std::vector<QuickStartRigEntry>& quickStartRig();

class QuickStartRigContext {
public:
    virtual ~QuickStartRigContext() = default;
    // The library's profile with the id, or null.
    virtual const FixtureProfile* profile(const std::string& profileId) const = 0;
    // The first start address of universe 1 where `channelCount` channels fit (any value past
    // the universe's end when none does).
    virtual std::int64_t nextAvailableAddress(std::int64_t channelCount) const = 0;
    // Patches a fixture in universe 1 with the profile's default mode and settings; its id.
    virtual std::string addFixture(const std::string& name, const std::string& profileId, std::int64_t address) = 0;
    // Saves the object store, then refreshes the fixture list.
    virtual void saveAndRefresh() = 0;
    virtual LayoutCoordinator& layoutCoordinator() = 0;
};

// Patches and places the rig; returns how many fixtures were left out (profile missing, or no
// room left in universe 1). The placement goes to the active layout; while the active layout is
// not a stored one, it is stored as a new layout that becomes active.
int addQuickStartRig(QuickStartRigContext& context);

}  // namespace velumbra
