#pragma once
// The scene programs the application carries as JSON resources: every JSON file of the folder
// "Scenes", or, without one, the three fixed top-level names. Dates must be ISO 8601 text;
// every program loaded is marked built in. A file that cannot be read or decoded is logged and
// skipped; nothing fails the caller.

#include "show/programs/model/scene_config.h"

#include <QString>

#include <vector>

namespace velumbra {

namespace BuiltInScenePrograms {

// The application's compiled-in resources.
inline const QString resourceRoot = QStringLiteral(":");

// The programs under `root` (a resource root or a folder), in the order their files were read:
// the folder's files by name, or "dramatic-reveal", "warm-wash", "color-chase". A folder
// "Scenes" without any JSON file counts as absent.
std::vector<SceneConfig> load(const QString& root = resourceRoot);

}  // namespace BuiltInScenePrograms

}  // namespace velumbra
