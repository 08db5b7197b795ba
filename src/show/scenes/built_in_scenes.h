#pragma once
// The six scenes a new store starts with (LightingScene::builtInScenes) and their seeding. Once
// seeded they are ordinary stored scenes; nothing marks them as built in.

#include "platform/local_object_store.h"

#include <cstdint>
#include <optional>

namespace velumbra {

// Inserts the built-in scenes and saves when the store holds no scene, or when counting the
// stored scenes fails. A store with any scene gets none and no save. Reports nothing; a failed
// save is logged by the store.
void seedDefaultScenesIfNeeded(LocalObjectStore& store);

// The same with the count already taken; none stands for a failed count. After a failed count
// only the built-in ids not yet stored are inserted, so an edited built-in scene survives.
void seedDefaultScenes(LocalObjectStore& store, std::optional<std::int64_t> storedSceneCount);

}  // namespace velumbra
