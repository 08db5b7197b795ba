#pragma once
// The document form of the live state ("state/current" under a show). A partial "cueState"
// reads whole with its defaults; a scene-program state needs its four counters and flags; the
// global colour must be bytes. The writer replaces "updatedAt" by the server time stamp.

#include "platform/json_coding.h"
#include "show/scenes/live_state.h"

namespace velumbra {

void to_json(Json& j, const FirestoreCueState& value);
void from_json(const Json& j, FirestoreCueState& value);
void to_json(Json& j, const FirestoreSceneConfigState& value);
void from_json(const Json& j, FirestoreSceneConfigState& value);
void to_json(Json& j, const FirestoreLiveState& value);
void from_json(const Json& j, FirestoreLiveState& value);

}  // namespace velumbra
