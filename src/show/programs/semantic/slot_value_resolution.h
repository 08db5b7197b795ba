#pragma once
// One scene-program slot's values on one fixture: colour, intensity, aim, features and raw
// channel values become channel bytes through the channel name resolver, with this folder's
// semantic resolver answering aims and features.

#include "model/fixture_position.h"
#include "model/fixture_profile.h"
#include "model/stage_configuration.h"
#include "show/programs/model/scene_config.h"

#include <cstdint>
#include <map>

namespace velumbra {

// `profile` is the fixture's working profile (already seen through its mode); `values` have
// their palettes folded in. Keys are offsets from the fixture's start address. Aim bytes come
// only when both a position and a stage are given, and never overwrite an offset already set.
std::map<int, std::uint8_t> resolveSlotValues(const StepSlotValues& values, const FixtureProfile& profile,
                                              const FixturePosition* position, const StageConfiguration* stage);

}  // namespace velumbra
