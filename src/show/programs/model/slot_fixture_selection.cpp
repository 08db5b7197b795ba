#include "show/programs/model/slot_fixture_selection.h"

#include "model/text_utils.h"

#include <algorithm>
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

}  // namespace velumbra
