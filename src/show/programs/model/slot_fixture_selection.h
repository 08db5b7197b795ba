#pragma once
// The one rule for which patched fixtures play a slot of a scene program, shared by playback
// and the editor preview so a slot lights the same fixtures in both. No state, no effects.

#include "model/patched_fixture.h"
#include "show/programs/model/scene_config.h"

#include <string>
#include <vector>

namespace velumbra {

// `fixtures` is the show's list in ascending DMX address order.
// 1. A binding whose list for the slot names at least one id: the enabled fixtures with those
//    ids, in the order of `fixtures`, not cut to the slot's count; possibly none.
// 2. Otherwise the enabled fixtures named like the slot (letter case ignored) with the slot's
//    profile, else the enabled fixtures of the slot's profile; sorted by address (stable) and
//    cut to the slot's count (at least 1).
std::vector<PatchedFixturePtr> fixturesForSlot(const std::string& slotName, const SceneFixtureSlot& slot,
                                               const SceneBinding* binding,
                                               const std::vector<PatchedFixturePtr>& fixtures);

// fixturesForSlot for every slot of the program, in the order of its slots; the fixtures are
// indexed once for all bound slots instead of searched once per slot.
std::vector<std::vector<PatchedFixturePtr>> fixturesForSlots(const SceneConfig& config, const SceneBinding* binding,
                                                             const std::vector<PatchedFixturePtr>& fixtures);

}  // namespace velumbra
