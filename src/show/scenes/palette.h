#pragma once
// Palettes: named, reusable looks of one kind (a colour, a position, a gobo) that scene-program
// steps refer to by id, so changing a palette changes every step that uses it. Each show keeps
// one collection in one document (shows/{showId}/palettes/collection, see palette_store.h).

#include "model/colors.h"
#include "platform/date_codec.h"
#include "platform/json_coding.h"
#include "show/programs/model/scene_config.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

enum class PaletteKind { color, position, gobo };
VELUMBRA_JSON_ENUM(PaletteKind,
                   {{PaletteKind::color, "color"}, {PaletteKind::position, "position"}, {PaletteKind::gobo, "gobo"}})

// Exact, case-sensitive raw value; nothing for any other text.
std::optional<PaletteKind> paletteKindFromRaw(std::string_view text);
// color, position, gobo.
std::vector<PaletteKind> allPaletteKinds();

struct Palette {
    std::string id;
    PaletteKind kind = PaletteKind::color;
    std::string name;
    std::optional<RGBColor> color;                                     // color palettes
    std::optional<AimTarget> aim;                                      // position palettes
    std::optional<std::map<std::string, std::uint8_t>> positionChannels;
    std::optional<std::map<std::string, std::uint8_t>> goboChannels;   // gobo palettes
    std::optional<std::string> goboProfileId;                          // informative only
    bool isBuiltIn = false;                                            // cannot be deleted
    double createdAt = 0;                                              // seconds since 2001 UTC
    double updatedAt = 0;

    // The seventeen built-in colour palettes, "builtin-color-red" to "builtin-color-white",
    // dated at the Unix epoch so every rebuild compares equal.
    static std::vector<Palette> builtInColorPalettes();

    bool operator==(const Palette&) const = default;
};

struct PaletteCollection {
    std::vector<Palette> palettes;   // stored order = display order

    std::vector<Palette> palettesOfKind(PaletteKind kind) const;
    // The first palette with exactly that id, or null.
    const Palette* palette(const std::string& id) const;

    bool operator==(const PaletteCollection&) const = default;
};

// What the show's palette document holds.
struct PaletteDocument {
    PaletteCollection collection;
    double updatedAt = 0;
    std::optional<std::string> updatedBy;   // the signed-in user who wrote it

    bool operator==(const PaletteDocument&) const = default;
};

// Stored form: keys equal the field names; absent optionals are left out; dates in the form the
// caller picks (the document's native time stamps, or seconds since 2001 in the bridge's JSON).
// Reading fails as a whole (DecodeError) for a missing required key, a wrong type, an unknown
// kind or a channel value that is not an integer 0 to 255; null reads as absent.
namespace PaletteJson {
Json encode(const Palette& palette, DateForm dates);
Json encode(const PaletteCollection& collection, DateForm dates);
Json encode(const PaletteDocument& document, DateForm dates);
Palette decodePalette(const Json& json, DateForm dates);
PaletteCollection decodeCollection(const Json& json, DateForm dates);
PaletteDocument decodeDocument(const Json& json, DateForm dates);
}  // namespace PaletteJson

}  // namespace velumbra
