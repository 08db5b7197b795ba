#pragma once
// Folds the palettes a slot's step values refer to into concrete values, so the DMX path of
// scene programs only sees colours, aims and channel values. Explicit values always win.

#include "show/programs/model/scene_config.h"
#include "show/scenes/palette.h"

#include <vector>

namespace velumbra {

namespace PaletteResolver {

// A copy of `values` in which only color, aim and channels may change:
// - a colour palette supplies the colour when the values have none;
// - a position palette supplies its aim when the values have none, and its position channels
//   whose names the values do not hold;
// - a gobo palette adds its gobo channels whose names are not held yet (position first).
// A reference to no palette, or to a palette of another kind, changes nothing.
StepSlotValues resolve(const StepSlotValues& values, const std::vector<Palette>& palettes);
inline StepSlotValues resolve(const StepSlotValues& values, const PaletteCollection& collection) {
    return resolve(values, collection.palettes);
}

}  // namespace PaletteResolver

}  // namespace velumbra
