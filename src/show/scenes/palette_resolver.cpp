/*
 * Fills the gaps in a slot's step values from the palettes they refer to. It works on a copy,
 * looking up each reference by id and kind and adding only what is not held yet, so the order of
 * the steps decides which palette wins.
 */
#include "show/scenes/palette_resolver.h"

namespace velumbra::PaletteResolver {

namespace {

// The first palette with the id decides: if its kind is wrong the result is null, and the search
// does not go on.
const Palette* find(const std::vector<Palette>& palettes, const std::optional<std::string>& id, PaletteKind kind) {
    if (!id)
        return nullptr;
    for (const auto& palette : palettes)
        if (palette.id == *id)
            return palette.kind == kind ? &palette : nullptr;
    return nullptr;
}

void addMissing(std::map<std::string, std::uint8_t>& channels,
                const std::optional<std::map<std::string, std::uint8_t>>& from) {
    if (!from)
        return;
    for (const auto& [name, value] : *from)
        channels.emplace(name, value);   // never overwrites a held channel
}

}  // namespace

StepSlotValues resolve(const StepSlotValues& values, const std::vector<Palette>& palettes) {
    StepSlotValues result = values;
    if (!result.color)
        if (const Palette* palette = find(palettes, values.colorPaletteId, PaletteKind::color))
            result.color = palette->color;
    // Position comes before gobo: if both palettes name the same channel, with 10 and 200, the
    // position palette's 10 is added first and 200 is ignored.
    if (const Palette* palette = find(palettes, values.positionPaletteId, PaletteKind::position)) {
        if (!result.aim)
            result.aim = palette->aim;
        addMissing(result.channels, palette->positionChannels);
    }
    if (const Palette* palette = find(palettes, values.goboPaletteId, PaletteKind::gobo))
        addMissing(result.channels, palette->goboChannels);
    return result;
}

}  // namespace velumbra::PaletteResolver
