#include "show/programs/model/slot_fixture_selection.h"

#include "model/text_utils.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace velumbra {

std::vector<PatchedFixturePtr> fixturesForSlot(const std::string& slotName, const SceneFixtureSlot& slot,
                                               const SceneBinding* binding,
                                               const std::vector<PatchedFixturePtr>& fixtures) {
    std::vector<PatchedFixturePtr> result;
    if (binding) {
        auto bound = binding->slotBindings.find(slotName);
        if (bound != binding->slotBindings.end() && !bound->second.empty()) {
            // Listed fixtures that are gone or disabled leave the slot dark: no fallback.
            const std::unordered_set<std::string> ids(bound->second.begin(), bound->second.end());
            for (const auto& fixture : fixtures)
                if (fixture && fixture->isEnabled() && ids.contains(fixture->id()))
                    result.push_back(fixture);
            return result;
        }
    }

    const std::string wantedName = text::lowercased(slotName);
    for (const auto& fixture : fixtures)
        if (fixture && fixture->isEnabled() && fixture->profileId() == slot.profileId
            && text::lowercased(fixture->name()) == wantedName)
            result.push_back(fixture);
    if (result.empty())
        for (const auto& fixture : fixtures)
            if (fixture && fixture->isEnabled() && fixture->profileId() == slot.profileId)
                result.push_back(fixture);

    std::stable_sort(result.begin(), result.end(),
                     [](const PatchedFixturePtr& a, const PatchedFixturePtr& b) { return a->dmxAddress() < b->dmxAddress(); });
    const auto limit = static_cast<std::size_t>(slot.count < 2 ? 1 : slot.count);
    if (result.size() > limit)
        result.resize(limit);
    return result;
}

std::vector<std::vector<PatchedFixturePtr>> fixturesForSlots(const SceneConfig& config, const SceneBinding* binding,
                                                             const std::vector<PatchedFixturePtr>& fixtures) {
    std::vector<std::vector<PatchedFixturePtr>> result;
    result.reserve(config.fixtures.size());
    // Positions in `fixtures` of the enabled fixtures by id, built on the first bound slot.
    std::unordered_map<std::string_view, std::vector<std::size_t>> enabledById;
    bool indexed = false;
    std::vector<std::size_t> positions;
    for (const auto& [slotName, slot] : config.fixtures) {
        const std::vector<std::string>* ids = nullptr;
        if (binding) {
            const auto bound = binding->slotBindings.find(slotName);
            if (bound != binding->slotBindings.end() && !bound->second.empty())
                ids = &bound->second;
        }
        if (!ids) {
            result.push_back(fixturesForSlot(slotName, slot, binding, fixtures));
            continue;
        }
        if (!indexed) {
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
        std::sort(positions.begin(), positions.end());
        positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
        auto& slotFixtures = result.emplace_back();
        slotFixtures.reserve(positions.size());
        for (const std::size_t i : positions)
            slotFixtures.push_back(fixtures[i]);
    }
    return result;
}

}  // namespace velumbra
