#pragma once
// The members of a fixture group that a console widget can drive: in the group's order, each
// id that names a patched fixture (the first with that id) whose profile the library knows.
// Shared by the dispatcher and the resolver. An XY-pad drag walks them on every step: the ids
// are the group's own decoded ones and the profiles the library's shared effective profiles.
// Main thread only.

#include "model/fixture_profile.h"
#include "model/patched_fixture.h"
#include "show/console/virtual_console_context.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velumbra {

class FixtureGroup;

namespace VCGroupMembers {

// Up to this many members the fixture list is searched per member; beyond it, indexed once.
inline constexpr std::size_t kIndexFrom = 16;

// Calls `visit(fixture, profile)` for each resolvable member until it returns false.
void forEachResolvable(const FixtureGroup& group, const VirtualConsoleContext& context,
                       const std::function<bool(PatchedFixture&, const FixtureProfile&)>& visit);

}  // namespace VCGroupMembers

}  // namespace velumbra
