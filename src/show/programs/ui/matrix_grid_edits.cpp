/*
 * Edits a scene document in memory and answers questions about its slots, without touching
 * widgets. Edits that add, remove or move steps change the list first and then set the edit cursor
 * and playhead to match. Each edit returns an EditOutcome for the caller to act on; a request that
 * can't apply returns an empty one and changes nothing. The other functions leave their inputs
 * alone and work out bindings, matching fixtures and inherited values.
 */
#include "show/programs/ui/matrix_grid_edits.h"

#include "fixtures/library/channel_name_resolver.h"
#include "show/programs/model/slot_fixture_selection.h"

#include <QString>

#include <algorithm>

namespace velumbra::matrix {

namespace {

const EditOutcome kDirtyAndRefresh{true, true};

// Pulls back only an index past the end: with the cursor on 3, going from four steps to three
// gives 2. It needs at least one step, or the index would become -1; deleteStep sees to that.
void clampCursors(GridDocument& doc) {
    const int count = int(doc.config.steps.size());
    if (doc.editCursorStep >= count)
        doc.editCursorStep = count - 1;
    if (doc.playheadStep >= count)
        doc.playheadStep = count - 1;
}

}  // namespace

std::vector<std::string> slotOrder(const SceneConfig& config) {
    std::vector<std::string> names;
    for (const auto& [name, slot] : config.fixtures)  // std::map orders by bytes
        names.push_back(name);
    return names;
}

// emplace never overwrites, so a dimmer already at 120 stays 120 and a missing one becomes 200.
// Red, green and blue are filled in only when no colour is set.
StepSlotValues seededSlotValues(StepSlotValues values, const FixtureProfile& profile) {
    values.channels.emplace("dimmer", 200);
    if (!values.color) {
        values.channels.emplace("red", 255);
        values.channels.emplace("green", 255);
        values.channels.emplace("blue", 255);
    }
    // 8 is open on most pars but strobes or closes other shutters; the channel's ranges decide.
    std::uint8_t shutter = 8;
    // Tests 8 against the ranges of the profile's strobe channel. On a shutter open at 0-7 and
    // 128-255, 8 is not open, so the channel's own open value replaces it; a profile with no such
    // channel keeps 8.
    if (const auto index = ChannelNameResolver::resolveChannelName("strobe", profile)) {
        for (const auto& channel : profile.channels()) {
            if (channel.index != *index)
                continue;
            if (channel.shutterState(shutter) != ChannelDefinition::ShutterState::open)
                shutter = channel.shutterOpenValue();
            break;
        }
    }
    values.channels.emplace("strobe", shutter);
    return values;
}

EditOutcome addStep(GridDocument& doc, const MakeId& makeId) {
    doc.config.steps.push_back(SceneStep(makeId(), std::nullopt, 500, 0));
    doc.editCursorStep = int(doc.config.steps.size()) - 1;
    doc.playheadStep = doc.editCursorStep;
    return kDirtyAndRefresh;
}

// A copy of an unnamed step at index 1 becomes "Step 2 copy". It needs a new id because moveStep
// and renameStep act on the first step with a given id.
EditOutcome duplicateStep(GridDocument& doc, int index, const MakeId& makeId) {
    auto& steps = doc.config.steps;
    if (index < 0 || index >= int(steps.size()))
        return {};
    SceneStep copy = steps[std::size_t(index)];
    copy.id = makeId();
    copy.name = (copy.name ? *copy.name : "Step " + std::to_string(index + 1)) + " copy";
    steps.insert(steps.begin() + index + 1, std::move(copy));
    doc.editCursorStep = index + 1;
    doc.playheadStep = doc.editCursorStep;
    return kDirtyAndRefresh;
}

EditOutcome deleteStep(GridDocument& doc, int index) {
    auto& steps = doc.config.steps;
    if (steps.size() < 2 || index < 0 || index >= int(steps.size()))
        return {};
    steps.erase(steps.begin() + index);
    clampCursors(doc);
    return kDirtyAndRefresh;
}

// The target is the index the step ends up at: moving A to 2 in A B C D gives B C A D. A target of
// 9 is cut to the end, index 3, and the cursors get the same row.
EditOutcome moveStep(GridDocument& doc, const std::string& stepId, int target) {
    auto& steps = doc.config.steps;
    const auto it = std::find_if(steps.begin(), steps.end(), [&](const SceneStep& s) { return s.id == stepId; });
    if (it == steps.end())
        return {};
    const int from = int(it - steps.begin());
    if (from == target || target < 0)
        return {};
    SceneStep moved = std::move(*it);
    steps.erase(it);
    const int at = std::min(target, int(steps.size()));
    steps.insert(steps.begin() + at, std::move(moved));
    doc.editCursorStep = std::min(int(steps.size()) - 1, target);
    doc.playheadStep = doc.editCursorStep;
    return kDirtyAndRefresh;
}

EditOutcome renameStep(GridDocument& doc, const std::string& stepId, const QString& text) {
    auto& steps = doc.config.steps;
    const auto it = std::find_if(steps.begin(), steps.end(), [&](const SceneStep& s) { return s.id == stepId; });
    if (it == steps.end())
        return {};
    // Blank text clears the name, after which duplicateStep falls back on the step number.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        it->name.reset();
    else
        it->name = trimmed.toStdString();
    return {true, false};
}

EditOutcome setTrackingMode(GridDocument& doc, StepTrackingMode mode, int index) {
    auto& steps = doc.config.steps;
    if (index < 0 || index >= int(steps.size()) || steps[std::size_t(index)].trackingMode == mode)
        return {};
    // Runs before the mode changes, so it works on the step in its old mode.
    if (mode == StepTrackingMode::block)
        doc.config.materializeInheritedValues(index);
    steps[std::size_t(index)].trackingMode = mode;
    return kDirtyAndRefresh;
}

// The slot's values leave every step too, or inheritedInfo would still find them there. The cursor
// moves only if it was on this slot: to the first one left, or to none.
EditOutcome removeSlot(GridDocument& doc, const std::string& slotName) {
    if (!doc.config.fixtures.erase(slotName))
        return {};
    for (auto& step : doc.config.steps)
        step.values.erase(slotName);
    if (doc.editCursorSlot == slotName) {
        const auto order = slotOrder(doc.config);
        doc.editCursorSlot = order.empty() ? std::nullopt : std::optional<std::string>(order.front());
    }
    return kDirtyAndRefresh;
}

// Leaves current alone; null means starting from nothing. With a, b bound, toggling a gives b, and
// toggling it again gives b, a. Removing the last id leaves an empty list, which boundFixtureIds
// treats like no entry.
SceneBinding toggledBinding(const SceneConfig& config, const SceneBinding* current, const std::string& fixtureId,
                            const std::string& slotName, double now) {
    SceneBinding binding;
    binding.sceneConfigId = config.id;
    if (current)
        binding.slotBindings = current->slotBindings;
    auto& list = binding.slotBindings[slotName];
    if (const auto it = std::find(list.begin(), list.end(), fixtureId); it != list.end())
        list.erase(it);
    else
        list.push_back(fixtureId);
    binding.updatedAt = now;
    return binding;
}

// Explicit ids win and are returned without a lookup in fixtures; with none, fixturesForSlot
// picks. explicitlyBoundFixtures has no such fallback and skips ids it can't find.
std::set<std::string> boundFixtureIds(const SceneConfig& config, const std::string& slotName, const SceneBinding* binding,
                                      const std::vector<PatchedFixturePtr>& fixtures) {
    const auto slot = config.fixtures.find(slotName);
    if (slot == config.fixtures.end())
        return {};
    if (binding)
        if (const auto it = binding->slotBindings.find(slotName); it != binding->slotBindings.end() && !it->second.empty())
            return {it->second.begin(), it->second.end()};
    std::set<std::string> ids;
    for (const auto& fixture : fixturesForSlot(config, slotName, binding, fixtures))
        ids.insert(fixture->id());
    return ids;
}

std::vector<PatchedFixturePtr> explicitlyBoundFixtures(const std::string& slotName, const SceneBinding* binding,
                                                       const std::vector<PatchedFixturePtr>& fixtures) {
    std::vector<PatchedFixturePtr> bound;
    if (!binding)
        return bound;
    const auto it = binding->slotBindings.find(slotName);
    if (it == binding->slotBindings.end())
        return bound;
    for (const auto& id : it->second) {
        const auto f = std::find_if(fixtures.begin(), fixtures.end(), [&](const PatchedFixturePtr& p) { return p->id() == id; });
        if (f != fixtures.end())
            bound.push_back(*f);
    }
    return bound;
}

std::vector<PatchedFixturePtr> compatibleFixtures(const SceneFixtureSlot& slot, const std::vector<PatchedFixturePtr>& fixtures) {
    std::vector<PatchedFixturePtr> out;
    for (const auto& fixture : fixtures)
        if (fixture->isEnabled() && fixture->profileId() == slot.profileId)
            out.push_back(fixture);
    return out;
}

// Walks back to the nearest earlier step with its own values for the slot. fromStep counts from 1:
// for step index 3 with values last set at index 1 it is 2.
InheritedInfo inheritedInfo(const SceneConfig& config, const std::string& slotName, int stepIndex) {
    if (stepIndex <= 0)
        return {};
    InheritedInfo info;
    info.values = config.inheritedValues(slotName, stepIndex);
    if (!info.values)
        return {};
    for (int i = stepIndex - 1; i >= 0; --i)
        if (config.steps[std::size_t(i)].values.count(slotName)) {
            info.fromStep = i + 1;
            break;
        }
    return info;
}

}  // namespace velumbra::matrix
