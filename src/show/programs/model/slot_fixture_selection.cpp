/*
 * Picks the patched fixtures that play the slots of a scene program. The program-wide form works
 * in two passes: slots with a binding or a name match are settled first and record their fixtures
 * as taken, then the remaining slots choose by profile, free fixtures first. Looking up one slot
 * by name and collecting the played ids both go through that form, so they agree with it. Results
 * line up by index with the iteration order of config.fixtures.
 */
#include "show/programs/model/slot_fixture_selection.h"

#include "model/patch_order.h"
#include "model/text_utils.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace velumbra {

namespace {

// The name and the profile match both filter through here, so neither yields a null or disabled
// fixture. Bound fixtures skip this test: their profile is not compared.
bool playsProfile(const PatchedFixturePtr& fixture, const SceneFixtureSlot& slot) {
    return fixture && fixture->isEnabled() && fixture->profileId() == slot.profileId;
}

// Compares the whole name, not a part of it, and returns every match in list order; sorting and
// cutting are left to the callers.
std::vector<PatchedFixturePtr> namedLike(const std::string& slotName, const SceneFixtureSlot& slot,
                                         const std::vector<PatchedFixturePtr>& fixtures) {
    std::vector<PatchedFixturePtr> result;
    const std::string wantedName = text::lowercased(slotName);
    for (const auto& fixture : fixtures)
        if (playsProfile(fixture, slot) && text::lowercased(fixture->name()) == wantedName)
            result.push_back(fixture);
    return result;
}

std::vector<PatchedFixturePtr> ofProfile(const SceneFixtureSlot& slot, const std::vector<PatchedFixturePtr>& fixtures) {
    std::vector<PatchedFixturePtr> result;
    for (const auto& fixture : fixtures)
        if (playsProfile(fixture, slot))
            result.push_back(fixture);
    return result;
}

// Fixtures at one address by the patch's order too, not the order the rig was read in.
void sortByAddress(std::vector<PatchedFixturePtr>& fixtures) { sortInPatchOrder(fixtures); }

// Clamps before the cast: a count of -4 would turn into a huge unsigned number and the result
// would not be cut at all.
std::size_t countOf(const SceneFixtureSlot& slot) {
    return static_cast<std::size_t>(slot.count < 2 ? 1 : slot.count);
}

// No binding, no entry for the slot and an empty list all give nullptr, so callers fall back
// alike. A list of ids that no longer exist is still returned. The pointer refers into the binding
// and lives no longer than its entry.
const std::vector<std::string>* boundIds(const std::string& slotName, const SceneBinding* binding) {
    if (!binding)
        return nullptr;
    const auto bound = binding->slotBindings.find(slotName);
    return bound != binding->slotBindings.end() && !bound->second.empty() ? &bound->second : nullptr;
}

}  // namespace

std::vector<PatchedFixturePtr> fixturesForSlot(const std::string& slotName, const SceneFixtureSlot& slot,
                                               const SceneBinding* binding,
                                               const std::vector<PatchedFixturePtr>& fixtures) {
    std::vector<PatchedFixturePtr> result;
    if (const auto* ids = boundIds(slotName, binding)) {
        // Listed fixtures that are gone or disabled leave the slot dark: no fallback.
        const std::unordered_set<std::string> wanted(ids->begin(), ids->end());
        // Walking the fixtures instead of the ids gives list order and ignores an id listed twice.
        for (const auto& fixture : fixtures)
            if (fixture && fixture->isEnabled() && wanted.contains(fixture->id()))
                result.push_back(fixture);
        return result;
    }
    result = namedLike(slotName, slot, fixtures);
    // The profile match replaces an empty name match but never tops up a short one: count 5 with
    // three named fixtures plays three.
    if (result.empty())
        result = ofProfile(slot, fixtures);
    sortByAddress(result);
    if (result.size() > countOf(slot))
        result.resize(countOf(slot));
    return result;
}

std::vector<std::vector<PatchedFixturePtr>> fixturesForSlots(const SceneConfig& config, const SceneBinding* binding,
                                                             const std::vector<PatchedFixturePtr>& fixtures) {
    std::vector<std::vector<PatchedFixturePtr>> result(config.fixtures.size());
    // Fixtures a slot already plays, by a binding, by name or by an earlier profile match.
    std::unordered_set<const PatchedFixture*> taken;
    const auto take = [&taken](const std::vector<PatchedFixturePtr>& played) {
        for (const auto& fixture : played)
            taken.insert(fixture.get());
    };
    // Positions in `fixtures` of the enabled fixtures by id, built on the first bound slot.
    std::unordered_map<std::string_view, std::vector<std::size_t>> enabledById;
    bool indexed = false;
    std::vector<std::size_t> positions;
    std::vector<std::size_t> byProfile;  // slots left to the profile match
    std::size_t index = 0;
    for (const auto& [slotName, slot] : config.fixtures) {
        // The index moves on before any continue, so index - 1 is this slot for the rest of the
        // body.
        auto& slotFixtures = result[index++];
        const std::vector<std::string>* ids = boundIds(slotName, binding);
        if (!ids) {
            slotFixtures = namedLike(slotName, slot, fixtures);
            if (slotFixtures.empty()) {
                // Deferred because a later slot may still claim a fixture by binding or name;
                // choosing now could take it first.
                byProfile.push_back(index - 1);
                continue;
            }
            sortByAddress(slotFixtures);
            if (slotFixtures.size() > countOf(slot))
                slotFixtures.resize(countOf(slot));
            // Taken only after the cut, so namesakes beyond the count stay free for the profile
            // match. Bound and named slots do not consult the set themselves and may share a
            // fixture.
            take(slotFixtures);
            continue;
        }
        if (!indexed) {
            // Built once, so later bound slots look up their ids without scanning the list. An id
            // maps to several positions because the list may repeat it.
            enabledById.reserve(fixtures.size());
            for (std::size_t i = 0; i < fixtures.size(); ++i)
                if (fixtures[i] && fixtures[i]->isEnabled())
                    enabledById[fixtures[i]->id()].push_back(i);
            indexed = true;
        }
        // The same fixtures as the rule's scan: in the list's order, each once.
        positions.clear();
        for (const std::string& id : *ids)
            if (const auto found = enabledById.find(id); found != enabledById.end())
                positions.insert(positions.end(), found->second.begin(), found->second.end());
        // Ids come in binding order and may repeat: positions 2, 0, 2 sort to 0, 2, 2 and reduce
        // to 0, 2. unique drops only neighbours, so the sort must come first.
        std::sort(positions.begin(), positions.end());
        positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
        slotFixtures.reserve(positions.size());
        for (const std::size_t i : positions)
            slotFixtures.push_back(fixtures[i]);
        take(slotFixtures);
    }
    // Several slots of one profile each take a fixture of their own while one is free, in slot
    // order; only when none is left do they share the lowest-addressed ones.
    if (!byProfile.empty()) {
        // Gives the stored indices direct access to their slots; it must be filled in the same
        // order as the first pass.
        std::vector<const SceneFixtureSlot*> slotList;
        slotList.reserve(config.fixtures.size());
        for (const auto& entry : config.fixtures)
            slotList.push_back(&entry.second);
        for (const std::size_t i : byProfile) {
            const SceneFixtureSlot& slot = *slotList[i];
            auto candidates = ofProfile(slot, fixtures);
            sortByAddress(candidates);
            // Moves free fixtures to the front and keeps address order within both groups. With p1
            // taken, p1, p2, p3 becomes p2, p3, p1: count 2 plays p2 and p3, count 3 shares p1 as
            // well.
            std::stable_partition(candidates.begin(), candidates.end(),
                                  [&](const PatchedFixturePtr& fixture) { return !taken.contains(fixture.get()); });
            if (candidates.size() > countOf(slot))
                candidates.resize(countOf(slot));
            // Restores patch order, since shared fixtures were placed behind the free ones.
            sortByAddress(candidates);
            take(candidates);
            result[i] = std::move(candidates);
        }
    }
    return result;
}

std::vector<PatchedFixturePtr> fixturesForSlot(const SceneConfig& config, const std::string& slotName,
                                               const SceneBinding* binding,
                                               const std::vector<PatchedFixturePtr>& fixtures) {
    const auto slot = config.fixtures.find(slotName);
    if (slot == config.fixtures.end())
        return {};
    const auto index = static_cast<std::size_t>(std::distance(config.fixtures.begin(), slot));
    // A slot's share depends on the other slots, so all are worked out. Indexing the temporary
    // yields an lvalue; without the move the vector would be copied.
    return std::move(fixturesForSlots(config, binding, fixtures)[index]);
}

std::set<std::string> fixtureIdsPlayed(const SceneConfig& config, const SceneBinding* binding,
                                       const std::vector<PatchedFixturePtr>& fixtures) {
    // The set collapses a fixture shared by several slots into one id.
    std::set<std::string> ids;
    for (const auto& slot : fixturesForSlots(config, binding, fixtures))
        for (const auto& fixture : slot)
            if (fixture)
                ids.insert(fixture->id());
    return ids;
}

}  // namespace velumbra
