#pragma once
// The matrix grid's edits of the document it is bound to, and what it derives from the
// document and the rig (slot order, bound fixtures, inheritance shown in a cell). Pure: the
// grid view calls these and then tells the editor (dirty, refresh preview) as each returns.

#include "model/patched_fixture.h"
#include "show/programs/model/scene_config.h"

#include <QString>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velumbra::matrix {

// What the editor binds the grid to: the edited program and its cursors.
struct GridDocument {
    SceneConfig config;
    int editCursorStep = 0;
    std::optional<std::string> editCursorSlot;
    int playheadStep = 0;
};

// Which of the editor's callbacks an edit asks for, in the order dirty then refresh.
struct EditOutcome {
    bool dirty = false;
    bool refreshPreview = false;
    bool applied() const { return dirty || refreshPreview; }
};

// Slot names in plain character-code order ("A" < "a" < "b").
std::vector<std::string> slotOrder(const SceneConfig& config);

using MakeId = std::function<std::string()>;

// A new slot's values in one step: "dimmer" 200, white unless a colour is set, and the shutter
// at 8 where the profile reads that as open, else at the profile's own open value. Entries
// already present stay.
StepSlotValues seededSlotValues(StepSlotValues values, const FixtureProfile& profile);

EditOutcome addStep(GridDocument& doc, const MakeId& makeId);
EditOutcome duplicateStep(GridDocument& doc, int index, const MakeId& makeId);
EditOutcome deleteStep(GridDocument& doc, int index);
EditOutcome moveStep(GridDocument& doc, const std::string& stepId, int target);
EditOutcome renameStep(GridDocument& doc, const std::string& stepId, const QString& text);
EditOutcome setTrackingMode(GridDocument& doc, StepTrackingMode mode, int index);
EditOutcome removeSlot(GridDocument& doc, const std::string& slotName);

// The binding after toggling `fixtureId` in the slot's list (first occurrence removed, else
// appended), stamped `now`.
SceneBinding toggledBinding(const SceneConfig& config, const SceneBinding* current, const std::string& fixtureId,
                            const std::string& slotName, double now);

// Who plays the slot: the binding's ids when its list for the slot is not empty, else the
// fixtures the playback picks automatically.
std::set<std::string> boundFixtureIds(const SceneConfig& config, const std::string& slotName, const SceneBinding* binding,
                                      const std::vector<PatchedFixturePtr>& fixtures);
// The patched fixtures the binding lists for the slot, in list order (ids not patched skipped).
std::vector<PatchedFixturePtr> explicitlyBoundFixtures(const std::string& slotName, const SceneBinding* binding,
                                                       const std::vector<PatchedFixturePtr>& fixtures);
// Enabled fixtures of the slot's profile, in the rig's order.
std::vector<PatchedFixturePtr> compatibleFixtures(const SceneFixtureSlot& slot, const std::vector<PatchedFixturePtr>& fixtures);

struct InheritedInfo {
    std::optional<StepSlotValues> values;
    std::optional<int> fromStep;  // counted from 1
};
InheritedInfo inheritedInfo(const SceneConfig& config, const std::string& slotName, int stepIndex);

}  // namespace velumbra::matrix
