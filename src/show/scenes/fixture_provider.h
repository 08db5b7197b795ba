#pragma once
// How coordinators below the application state read the show's rig without knowing its owner.
// The application state implements it; holders keep a non-owning pointer (or QPointer) whose
// owner outlives them, and treat a missing provider as an empty rig.

#include "model/fixture_profile.h"
#include "model/patched_fixture.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velumbra {

class FixtureGroup;
using FixtureGroupPtr = std::shared_ptr<FixtureGroup>;

class FixtureProvider {
public:
    virtual ~FixtureProvider() = default;
    // The patched fixtures, in ascending DMX address order.
    virtual const std::vector<PatchedFixturePtr>& fixtures() const = 0;
    // Profiles as stored (no mode applied), by profile identifier.
    virtual const std::map<std::string, FixtureProfile>& profiles() const = 0;
    virtual const std::vector<FixtureGroupPtr>& fixtureGroups() const = 0;
};

}  // namespace velumbra
