#pragma once
// Two edits of one program joined part by part (an open editor taking a collaborator's change,
// the sync writing an offline edit over one made elsewhere meanwhile).

#include "show/programs/model/scene_config.h"

#include <optional>
#include <string>
#include <vector>

namespace velumbra {

// `mine` and `theirs` both edited from `base`: the name, the description, loop, hold, and the
// content (slots, steps and channel order) are each one part. A part `mine` left as it was in
// `base` takes `theirs`; a part both changed keeps `mine` and is named in `kept` ("name",
// "description", "loop", "hold", "steps"). Without a base every part keeps `mine`, and those
// that differ from `theirs` are named.
SceneConfig mergedProgramParts(const SceneConfig& mine, const std::optional<SceneConfig>& base, const SceneConfig& theirs,
                               std::vector<std::string>* kept = nullptr);

}  // namespace velumbra
