/*
 * Merges two edits of a program against their common start, part by part. One three-way rule
 * serves single values, map entries and step fields alike, and raises a flag on a clash instead of
 * failing. The entry point starts from a copy of our side, overwrites the parts it merges and
 * turns the flags into labels. For steps, order and set are settled before contents, and some
 * clashes there keep our whole list.
 */
#include "show/programs/model/scene_config_merge.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

namespace velumbra {

namespace {

// One part in three versions: taken from the side that changed it; both changed it
// differently keeps ours and tells.
template <typename T>
T mergedPart(const T& base, const T& ours, const T& theirs, bool& conflict) {
    // If our side is untouched, theirs holds whatever change there is. With a hold of 1000 at the
    // start, 1000 here and 500 there, 500 comes back.
    if (ours == base || ours == theirs)
        return theirs;
    if (theirs != base)
        conflict = true;
    return ours;
}

// Turns absence into a value, so the three-way rule can compare an added or removed entry like any
// other change.
template <typename K, typename V>
std::optional<V> entry(const std::map<K, V>& map, const K& key) {
    const auto it = map.find(key);
    return it == map.end() ? std::nullopt : std::optional<V>(it->second);
}

// Maps merged key by key (a missing key is a removed entry).
template <typename K, typename V>
std::map<K, V> mergedMap(const std::map<K, V>& base, const std::map<K, V>& ours, const std::map<K, V>& theirs,
                         std::vector<K>& conflicts) {
    // The set also orders the keys, so conflicts are listed in key order.
    std::set<K> keys;
    for (const auto* map : {&base, &ours, &theirs})
        for (const auto& [key, value] : *map)
            keys.insert(key);
    std::map<K, V> result;
    for (const K& key : keys) {
        bool conflict = false;
        const auto value = mergedPart(entry(base, key), entry(ours, key), entry(theirs, key), conflict);
        if (conflict)
            conflicts.push_back(key);
        // When the winning version lacks the key, nothing is written; this is how a removal gets
        // through.
        if (value)
            result.emplace(key, *value);
    }
    return result;
}

std::vector<std::string> stepIds(const std::vector<SceneStep>& steps) {
    std::vector<std::string> ids;
    for (const auto& step : steps)
        ids.push_back(step.id);
    return ids;
}

// Gives the first match or null. The pointer leads into the given vector, so it holds only while
// that stays unchanged.
const SceneStep* stepWithId(const std::vector<SceneStep>& steps, const std::string& id) {
    const auto it = std::find_if(steps.begin(), steps.end(), [&](const SceneStep& s) { return s.id == id; });
    return it == steps.end() ? nullptr : &*it;
}

// One step in three versions, field by field and slot by slot.
SceneStep mergedStep(const SceneStep& base, const SceneStep& ours, const SceneStep& theirs, bool& conflict) {
    SceneStep step = ours;
    step.name = mergedPart(base.name, ours.name, theirs.name, conflict);
    step.fadeMs = mergedPart(base.fadeMs, ours.fadeMs, theirs.fadeMs, conflict);
    step.holdMs = mergedPart(base.holdMs, ours.holdMs, theirs.holdMs, conflict);
    step.trackingMode = mergedPart(base.trackingMode, ours.trackingMode, theirs.trackingMode, conflict);
    std::vector<std::string> slotNames;
    step.values = mergedMap(base.values, ours.values, theirs.values, slotNames);
    // One clashing slot marks the whole step; which slot it was is not passed on.
    if (!slotNames.empty())
        conflict = true;
    return step;
}

std::string stepLabel(const SceneStep& step, std::size_t index) {
    if (step.name && !step.name->empty())
        return "step “" + *step.name + "”";
    return "Step " + std::to_string(index + 1);
}

// The steps: the side that changed their order or set (added, removed or moved a step) gives
// the order; each step is merged with the other side's step of the same id. Both changing the
// order, or one side removing a step the other changed, keeps our steps.
std::vector<SceneStep> mergedSteps(const std::vector<SceneStep>& base, const std::vector<SceneStep>& ours,
                                   const std::vector<SceneStep>& theirs, std::vector<std::string>& kept) {
    if (ours == base || ours == theirs)
        return theirs;
    if (theirs == base)
        return ours;
    const auto baseIds = stepIds(base);
    const bool oursMoved = stepIds(ours) != baseIds;
    const bool theirsMoved = stepIds(theirs) != baseIds;
    // Only id lists are compared with the start, so even the same reordering on both sides ends
    // here if the contents differ.
    if (oursMoved && theirsMoved) {
        kept.emplace_back("the steps");
        return ours;
    }
    // If neither side moved anything, theirs gives the order, but both id lists are the same then.
    // The other side still has the ids of the start.
    const auto& order = oursMoved ? ours : theirs;
    const auto& other = oursMoved ? theirs : ours;
    // A step the order's side removed that the other side changed.
    for (const auto& step : base) {
        if (stepWithId(order, step.id))
            continue;
        const SceneStep* changed = stepWithId(other, step.id);
        // A removal stands if the other side left the step alone. Otherwise it would throw away an
        // edit, so our whole list stays.
        if (changed && *changed != step) {
            kept.emplace_back("the steps");
            return ours;
        }
    }
    std::vector<SceneStep> result;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const SceneStep& step = order[i];
        const SceneStep* before = stepWithId(base, step.id);
        const SceneStep* counterpart = stepWithId(other, step.id);
        // A step the start doesn't have was added by the side that gives the order, so it is taken
        // whole.
        if (!before || !counterpart) {
            result.push_back(step);
            continue;
        }
        bool conflict = false;
        // The order may come from either side, but the step merge must know which version is ours,
        // as that one wins a conflict.
        const SceneStep& mine = oursMoved ? step : *counterpart;
        const SceneStep& yours = oursMoved ? *counterpart : step;
        result.push_back(mergedStep(*before, mine, yours, conflict));
        if (conflict)
            kept.push_back(stepLabel(result.back(), i));
    }
    return result;
}

}  // namespace

SceneConfigMerge mergeSceneConfigEdits(const SceneConfig& base, const SceneConfig& ours, const SceneConfig& theirs) {
    SceneConfigMerge out;
    SceneConfig& merged = out.merged;
    merged = ours;
    auto& kept = out.keptOurs;
    const auto part = [&](const auto& b, const auto& o, const auto& t, const char* label) {
        bool conflict = false;
        auto value = mergedPart(b, o, t, conflict);
        if (conflict)
            kept.emplace_back(label);
        return value;
    };
    merged.name = part(base.name, ours.name, theirs.name, "the name");
    merged.description = part(base.description, ours.description, theirs.description, "the description");
    merged.loop = part(base.loop, ours.loop, theirs.loop, "Loop");
    merged.holdLastStep = part(base.holdLastStep, ours.holdLastStep, theirs.holdLastStep, "Hold");
    // One side clearing the mark is enough to clear it, and this doesn't count as a conflict.
    merged.isBuiltIn = ours.isBuiltIn && theirs.isBuiltIn;
    std::vector<std::string> slotNames;
    // A fixture slot is merged as one value, unlike a step, so two edits to different fields of it
    // still clash.
    merged.fixtures = mergedMap(base.fixtures, ours.fixtures, theirs.fixtures, slotNames);
    for (const auto& slot : slotNames)
        kept.push_back("slot “" + slot + "”");
    merged.steps = mergedSteps(base.steps, ours.steps, theirs.steps, kept);
    std::vector<std::string> orders;
    merged.channelOrder = mergedMap(base.channelOrder, ours.channelOrder, theirs.channelOrder, orders);
    if (!orders.empty())
        kept.emplace_back("the channel order");
    return out;
}

}  // namespace velumbra
