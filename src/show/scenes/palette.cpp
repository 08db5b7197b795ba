/*
 * Builds the built-in colour palettes, looks palettes up in a collection and converts palettes to
 * and from JSON. Encoding and decoding are nested: a document holds a collection, which holds
 * palettes, and the caller's date form is passed down through each level. Decoding stops at the
 * first error, and the outer levels put the field name or list index in front of the message on
 * its way up.
 */
#include "show/scenes/palette.h"

#include "model/text_utils.h"
#include "show/programs/model/scene_config_json.h"

#include <fmt/format.h>

#include <algorithm>

namespace velumbra {

std::optional<PaletteKind> paletteKindFromRaw(std::string_view text) {
    return enumFromName<PaletteKind>(text);
}

std::vector<PaletteKind> allPaletteKinds() {
    return allCases<PaletteKind>();
}

// Each row becomes a palette whose id is derived from its name, so changing a name here also
// changes the id that steps refer to.
std::vector<Palette> Palette::builtInColorPalettes() {
    struct Row {
        const char* name;
        std::uint8_t r, g, b;
    };
    static constexpr Row rows[] = {
        {"Red", 255, 0, 0},         {"Warm Red", 255, 50, 20},      {"Orange", 255, 165, 0},
        {"Amber", 255, 191, 0},     {"Gold", 255, 215, 0},          {"Yellow", 255, 255, 0},
        {"Green", 0, 255, 0},       {"Cyan", 0, 255, 255},          {"Teal", 0, 128, 128},
        {"Blue", 0, 0, 255},        {"Ice Blue", 100, 200, 255},    {"Indigo", 75, 0, 130},
        {"Purple", 128, 0, 128},    {"Magenta", 255, 0, 255},       {"Hot Pink", 255, 105, 180},
        {"Warm White", 255, 244, 229}, {"White", 255, 255, 255},
    };
    // The 31 years from 1970 to 2001 hold 11323 days, 8 of them leap days; 11323 times 86400
    // seconds is 978307200, negative because 1970 lies before the reference date.
    constexpr double unixEpoch = -978307200.0;   // 1970-01-01T00:00:00Z in seconds since 2001
    std::vector<Palette> palettes;
    palettes.reserve(std::size(rows));
    for (const Row& row : rows) {
        // "Hot Pink" becomes "hot-pink" and so the id "builtin-color-hot-pink".
        std::string slug = text::lowercased(row.name);
        std::replace(slug.begin(), slug.end(), ' ', '-');
        Palette palette;
        palette.id = "builtin-color-" + slug;
        palette.kind = PaletteKind::color;
        palette.name = row.name;
        palette.color = RGBColor{row.r, row.g, row.b};
        palette.isBuiltIn = true;
        palette.createdAt = unixEpoch;
        palette.updatedAt = unixEpoch;
        palettes.push_back(std::move(palette));
    }
    return palettes;
}

// Returns copies in stored order, so changing them does not touch the collection.
std::vector<Palette> PaletteCollection::palettesOfKind(PaletteKind kind) const {
    std::vector<Palette> out;
    for (const auto& palette : palettes)
        if (palette.kind == kind)
            out.push_back(palette);
    return out;
}

// The pointer refers into the palettes vector and must not be kept across a change to that vector.
const Palette* PaletteCollection::palette(const std::string& id) const {
    for (const auto& palette : palettes)
        if (palette.id == id)
            return &palette;
    return nullptr;
}

namespace PaletteJson {

namespace {

Json channelsJson(const std::map<std::string, std::uint8_t>& channels) {
    Json out = Json::object();
    for (const auto& [name, value] : channels)
        out[name] = value;
    return out;
}

// A missing key and null both give nothing, while an empty object gives an empty map, so the two
// stay distinct. A value such as 256 does not fit the byte and fails the whole read, with the
// field and channel name in the message.
std::optional<std::map<std::string, std::uint8_t>> optionalChannels(const Json& json, std::string_view key) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return std::nullopt;
    if (!it->is_object())
        throw DecodeError(fmt::format("Field \"{}\": expected an object", key));
    std::map<std::string, std::uint8_t> channels;
    for (const auto& [name, value] : it->items())
        channels.emplace(name, decodeInteger<std::uint8_t>(value, fmt::format("Field \"{}\".\"{}\"", key, name)));
    return channels;
}

// Only a missing key is caught here; a value that is present goes to DateCodec, with the field
// name for its message.
double requireDate(const Json& json, std::string_view key, DateForm dates) {
    auto it = json.find(key);
    if (it == json.end())
        throw DecodeError(fmt::format("Missing field \"{}\"", key));
    return DateCodec::decode(*it, dates, fmt::format("Field \"{}\"", key));
}

}  // namespace

// Writes whichever optional values are set without looking at the kind, so a value that does not
// belong to the palette's kind is stored too.
Json encode(const Palette& palette, DateForm dates) {
    Json out = Json::object();
    out["id"] = palette.id;
    out["kind"] = palette.kind;
    out["name"] = palette.name;
    if (palette.color)
        out["color"] = *palette.color;
    if (palette.aim)
        out["aim"] = Json(SceneConfigJson::encode(*palette.aim));
    if (palette.positionChannels)
        out["positionChannels"] = channelsJson(*palette.positionChannels);
    if (palette.goboChannels)
        out["goboChannels"] = channelsJson(*palette.goboChannels);
    putOptional(out, "goboProfileId", palette.goboProfileId);
    out["isBuiltIn"] = palette.isBuiltIn;
    out["createdAt"] = DateCodec::encode(palette.createdAt, dates);
    out["updatedAt"] = DateCodec::encode(palette.updatedAt, dates);
    return out;
}

Json encode(const PaletteCollection& collection, DateForm dates) {
    Json palettes = Json::array();
    for (const auto& palette : collection.palettes)
        palettes.push_back(encode(palette, dates));
    return Json{{"palettes", std::move(palettes)}};
}

Json encode(const PaletteDocument& document, DateForm dates) {
    Json out = Json::object();
    out["collection"] = encode(document.collection, dates);
    out["updatedAt"] = DateCodec::encode(document.updatedAt, dates);
    putOptional(out, "updatedBy", document.updatedBy);
    return out;
}

// Checks each field by itself but not against the kind: a colour palette without a colour decodes,
// with color left empty. Users of a palette therefore have to test the optional they need.
Palette decodePalette(const Json& json, DateForm dates) {
    if (!json.is_object())
        throw DecodeError("Palette: expected an object");
    Palette palette;
    palette.id = requireField<std::string>(json, "id");
    palette.kind = requireField<PaletteKind>(json, "kind");
    palette.name = requireField<std::string>(json, "name");
    palette.color = optionalField<RGBColor>(json, "color");
    if (auto aim = json.find("aim"); aim != json.end() && !aim->is_null()) {
        try {
            // The error is thrown again with the field name in front, since the aim decoder is not
            // told which field it reads.
            palette.aim = SceneConfigJson::decodeAimTarget(*aim);
        } catch (const DecodeError& e) {
            throw DecodeError(std::string("Field \"aim\": ") + e.what());
        }
    }
    palette.positionChannels = optionalChannels(json, "positionChannels");
    palette.goboChannels = optionalChannels(json, "goboChannels");
    palette.goboProfileId = optionalField<std::string>(json, "goboProfileId");
    palette.isBuiltIn = requireField<bool>(json, "isBuiltIn");
    palette.createdAt = requireDate(json, "createdAt", dates);
    palette.updatedAt = requireDate(json, "updatedAt", dates);
    return palette;
}

// A missing or null list reads as an empty collection, not as the built-in palettes; choosing
// those when no document exists is left to the caller. A list of another type is an error.
PaletteCollection decodeCollection(const Json& json, DateForm dates) {
    if (!json.is_object())
        throw DecodeError("PaletteCollection: expected an object");
    PaletteCollection collection;
    auto it = json.find("palettes");
    if (it == json.end() || it->is_null())
        return collection;
    if (!it->is_array())
        throw DecodeError("Field \"palettes\": expected an array");
    // One bad palette fails the whole collection. The index counts from 0, so a bad aim in the
    // third palette reads as palettes[2]: Field "aim": and then the cause.
    for (std::size_t i = 0; i < it->size(); ++i) {
        try {
            collection.palettes.push_back(decodePalette((*it)[i], dates));
        } catch (const DecodeError& e) {
            throw DecodeError(fmt::format("palettes[{}]: {}", i, e.what()));
        }
    }
    return collection;
}

// Unlike the list inside it, the collection itself is required: a missing key fails here, and null
// fails in decodeCollection because it is not an object.
PaletteDocument decodeDocument(const Json& json, DateForm dates) {
    if (!json.is_object())
        throw DecodeError("PaletteDocument: expected an object");
    PaletteDocument document;
    auto collection = json.find("collection");
    if (collection == json.end())
        throw DecodeError("Missing field \"collection\"");
    document.collection = decodeCollection(*collection, dates);
    document.updatedAt = requireDate(json, "updatedAt", dates);
    document.updatedBy = optionalField<std::string>(json, "updatedBy");
    return document;
}

}  // namespace PaletteJson
}  // namespace velumbra
