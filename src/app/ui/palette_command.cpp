#include "app/ui/palette_command.h"

namespace velumbra {

std::optional<PaletteCategory> paletteCategoryFromRawValue(int raw) {
    if (raw < 0 || raw > 10)
        return std::nullopt;
    return static_cast<PaletteCategory>(raw);
}

const std::array<PaletteCategory, 11>& allPaletteCategories() {
    static const std::array<PaletteCategory, 11> all{
        PaletteCategory::navigation, PaletteCategory::playback, PaletteCategory::lighting, PaletteCategory::stageView,
        PaletteCategory::scenes,     PaletteCategory::cues,     PaletteCategory::fixtures, PaletteCategory::groups,
        PaletteCategory::layout,     PaletteCategory::shows,    PaletteCategory::system};
    return all;
}

}  // namespace velumbra
