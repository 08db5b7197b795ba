/*
 * Walks a group's member ids and hands each fixture that has an effective profile to a visitor.
 * Small groups search the fixture list per id and larger ones build an index first; both pass
 * through the same step, so order, skipping and early stop are alike.
 */
#include "show/console/vc_group_members.h"

#include "fixtures/library/fixture_manager.h"
#include "show/scenes/fixture_group.h"
#include "show/scenes/fixture_provider.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace velumbra {

void VCGroupMembers::forEachResolvable(const FixtureGroup& group, const VirtualConsoleContext& context,
                                       const std::function<bool(PatchedFixture&, const FixtureProfile&)>& visit) {
    if (!context.fixtures || !context.fixtureManager)
        return;
    const auto& fixtures = context.fixtures->fixtures();
    const std::vector<std::string>& ids = group.memberIds();
    auto run = [&](PatchedFixture* fixture) {
        // True means go on: an unknown id or a fixture without a profile is skipped, and only the
        // visitor can end the walk.
        if (!fixture)
            return true;
        const auto applied = context.fixtureManager->effectiveProfile(*fixture);
        return !applied || visit(*fixture, *applied);
    };
    if (ids.size() <= kIndexFrom) {
        for (const std::string& id : ids) {
            auto it = std::find_if(fixtures.begin(), fixtures.end(),
                                   [&](const PatchedFixturePtr& f) { return f && f->id() == id; });
            if (!run(it == fixtures.end() ? nullptr : it->get()))
                return;
        }
        return;
    }
    // The keys are views into the strings of ids, so those must stay unchanged while the map
    // lives.
    std::unordered_map<std::string_view, PatchedFixture*> byId;
    byId.reserve(ids.size());
    for (const std::string& id : ids)
        byId.emplace(id, nullptr);
    for (const auto& f : fixtures) {
        if (!f)
            continue;
        // The null check keeps the first fixture with an id, matching the linear search above.
        auto it = byId.find(f->id());
        if (it != byId.end() && !it->second)
            it->second = f.get();
    }
    // The map has no useful order, so the ids drive the walk; a repeated id is visited once per
    // occurrence.
    for (const std::string& id : ids)
        if (!run(byId.at(id)))
            return;
}

}  // namespace velumbra
