#pragma once
// Two edits of one program made from the same starting point, laid together: the operator's
// edit in the editor while an assistant turn worked on its own copy. What only one side
// changed is taken from that side; where both changed the same part, the operator's version
// stays and the part is named, so the operator can be told.

#include "show/programs/model/scene_config.h"

#include <string>
#include <vector>

namespace velumbra {

struct SceneConfigMerge {
    SceneConfig merged;
    // The parts both sides changed, where `ours` was kept ("Hold", "Step 2", "slot “wash”",
    // "the steps"...), in the program's order.
    std::vector<std::string> keptOurs;
};

// `base` is the program both edits started from; `ours` the operator's, `theirs` the other
// edit. The merged program keeps the id, creation time and time stamps of `ours`.
SceneConfigMerge mergeSceneConfigEdits(const SceneConfig& base, const SceneConfig& ours, const SceneConfig& theirs);

}  // namespace velumbra
