#pragma once
// The one rule for which patched fixtures play a slot of a scene program, shared by playback
// and the editor preview so a slot lights the same fixtures in both. No state, no effects.

#include "model/patched_fixture.h"
#include "show/programs/model/scene_config.h"

#include <set>
#include <string>
#include <vector>

namespace velumbra {

// `fixtures` is the show's list in ascending DMX address order. The rule for one slot alone:
// 1. A binding whose list for the slot names at least one id: the enabled fixtures with those
//    ids, in the order of `fixtures`, not cut to the slot's count; possibly none.
// 2. Otherwise the enabled fixtures named like the slot (letter case ignored) with the slot's
//    profile, else the enabled fixtures of the slot's profile; in the patch's order (by
//    address, model/patch_order.h) and cut to the slot's count (at least 1).
std::vector<PatchedFixturePtr> fixturesForSlot(const std::string& slotName, const SceneFixtureSlot& slot,
                                               const SceneBinding* binding,
                                               const std::vector<PatchedFixturePtr>& fixtures);

// The fixtures of every slot of the program, in the order of its slots: fixturesForSlot,
// except that a slot left to the profile match skips the fixtures other slots already play
// (bound, named like them, or matched by an earlier slot) while one of its profile is free, so
// two slots of one profile light two fixtures. Playback, the editor preview and the matrix all
// use this program-wide form.
std::vector<std::vector<PatchedFixturePtr>> fixturesForSlots(const SceneConfig& config, const SceneBinding* binding,
                                                             const std::vector<PatchedFixturePtr>& fixtures);
// The ids of the fixtures fixturesForSlots plays, whatever their slot.
std::set<std::string> fixtureIdsPlayed(const SceneConfig& config, const SceneBinding* binding,
                                       const std::vector<PatchedFixturePtr>& fixtures);
// One slot's share of fixturesForSlots; none for a slot the program does not have.
std::vector<PatchedFixturePtr> fixturesForSlot(const SceneConfig& config, const std::string& slotName,
                                               const SceneBinding* binding,
                                               const std::vector<PatchedFixturePtr>& fixtures);

}  // namespace velumbra
