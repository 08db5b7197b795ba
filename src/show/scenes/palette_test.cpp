/*
 * Exercises palettes at three levels: the built-in colours and lookups on a collection, the JSON
 * form that PaletteJson writes and reads, and the resolver that merges palettes into the values of
 * a step slot. The tests share a small factory and otherwise stand alone, so their order does not
 * matter. The JSON tests encode a palette first and then decode it, or a damaged copy of it, so
 * both directions are held against each other. The resolver test runs a table of inputs and
 * expected outputs over one palette list.
 */
#include "show/scenes/palette.h"
#include "show/scenes/palette_resolver.h"

#include "platform/document_value.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

using Channels = std::map<std::string, std::uint8_t>;

// Sets two different dates, the later one with a half second, so a codec that swapped them or
// dropped the fraction would fail the round trips. Optional fields are left unset for a test to
// fill in.
Palette palette(std::string id, PaletteKind kind) {
    Palette p;
    p.id = std::move(id);
    p.kind = kind;
    p.name = p.id;
    p.createdAt = 100;
    p.updatedAt = 200.5;
    return p;
}

TEST(Palette, SeventeenBuiltInColourPalettes) {
    const auto builtIns = Palette::builtInColorPalettes();
    ASSERT_EQ(builtIns.size(), 17u);
    EXPECT_EQ(builtIns.front().id, "builtin-color-red");
    EXPECT_EQ(builtIns.back().id, "builtin-color-white");
    // A second call must give an equal list. Equality includes updatedAt, so the dates have to be
    // fixed values rather than the time of the call.
    EXPECT_EQ(builtIns, Palette::builtInColorPalettes());

    const PaletteCollection collection{builtIns};
    const Palette* ice = collection.palette("builtin-color-ice-blue");
    // Stops the test here on a null result, because the lines below dereference the pointer.
    ASSERT_TRUE(ice);
    EXPECT_EQ(ice->name, "Ice Blue");
    EXPECT_EQ(ice->color, (RGBColor{100, 200, 255}));
    EXPECT_TRUE(ice->isBuiltIn);
    EXPECT_FALSE(ice->aim || ice->positionChannels || ice->goboChannels || ice->goboProfileId);
    // Dated at the Unix epoch.
    EXPECT_EQ(DateCodec::encode(ice->createdAt, DateForm::documentTimestamp), Json(Timestamp{0, 0}));
    // Compares addresses, not contents: the lookup returns a pointer into the collection's own
    // vector. This also pins gold to index 4, so reordering the built-in list breaks the test.
    EXPECT_EQ(collection.palette("builtin-color-gold"), &collection.palettes[4]);
    EXPECT_EQ(collection.palette("builtin-color-warm-white")->color, (RGBColor{255, 244, 229}));
    EXPECT_TRUE(collection.palettesOfKind(PaletteKind::position).empty());
    EXPECT_EQ(collection.palettesOfKind(PaletteKind::color).size(), 17u);
}

TEST(Palette, LookupsAndEquality) {
    Palette first = palette("dup", PaletteKind::gobo);
    Palette second = palette("dup", PaletteKind::position);
    // Two entries share the id "dup". The lookup returns the earlier one, of kind gobo, while the
    // search by kind still finds the later one, so it counts two position palettes: "p" and the
    // second "dup".
    const PaletteCollection collection{{palette("p", PaletteKind::position), first, second}};
    EXPECT_EQ(collection.palette("dup")->kind, PaletteKind::gobo);
    EXPECT_EQ(collection.palettesOfKind(PaletteKind::position).size(), 2u);
    // Ids match by exact case, and an id that is not found gives a null pointer.
    EXPECT_FALSE(collection.palette("DUP"));

    Palette later = first;
    // Moves the date alone, to show that palettes with the same content but different update times
    // are unequal.
    later.updatedAt += 1;
    EXPECT_NE(first, later);
    EXPECT_EQ(paletteKindFromRaw("gobo"), PaletteKind::gobo);
    EXPECT_FALSE(paletteKindFromRaw("Color"));
    EXPECT_EQ(allPaletteKinds(), (std::vector{PaletteKind::color, PaletteKind::position, PaletteKind::gobo}));
}

TEST(PaletteJson, StoredFormRoundTripsAndLeavesAbsentFieldsOut) {
    Palette bare = palette("bare", PaletteKind::position);
    const Json stored = PaletteJson::encode(bare, DateForm::documentTimestamp);
    // Compares the whole object, so an extra key fails too: an unset optional must be left out,
    // not written as null.
    EXPECT_EQ(stored, (Json{{"id", "bare"},
                            {"kind", "position"},
                            {"name", "bare"},
                            {"isBuiltIn", false},
                            {"createdAt", DateCodec::encode(100, DateForm::documentTimestamp)},
                            {"updatedAt", DateCodec::encode(200.5, DateForm::documentTimestamp)}}));
    EXPECT_EQ(PaletteJson::decodePalette(stored, DateForm::documentTimestamp), bare);

    Palette full = palette("full", PaletteKind::position);
    full.color = RGBColor{1, 2, 3};
    full.aim = AimTarget::coordinates(0.5, 0.25, 3.0);
    full.positionChannels = Channels{{"pan", 10}, {"tilt", 20}};
    // A present but empty map, as opposed to the absent one in bare, so the round trip covers both
    // states of the optional.
    full.goboChannels = Channels{};
    full.goboProfileId = "spot-1";
    const PaletteDocument document{PaletteCollection{{full, bare}}, 300, "user-1"};
    // The form used for writing must also be used for reading, since the two represent dates
    // differently.
    for (DateForm form : {DateForm::documentTimestamp, DateForm::referenceSeconds}) {
        const Json json = PaletteJson::encode(document, form);
        EXPECT_EQ(PaletteJson::decodeDocument(json, form), document);
    }
    const Json bridge = PaletteJson::encode(full, DateForm::referenceSeconds);
    EXPECT_EQ(bridge["aim"], (Json{{"type", "coordinates"}, {"x", 0.5}, {"y", 0.25}, {"height", 3.0}}));
    EXPECT_EQ(bridge["updatedAt"], 200.5);

    // Null optionals read as absent; no updatedBy is left out.
    Json withNulls = stored;
    withNulls["color"] = nullptr;
    withNulls["goboChannels"] = nullptr;
    EXPECT_EQ(PaletteJson::decodePalette(withNulls, DateForm::documentTimestamp), bare);
    EXPECT_FALSE(PaletteJson::encode(PaletteDocument{{}, 1, std::nullopt}, DateForm::referenceSeconds)
                     .contains("updatedBy"));
    // An empty object is accepted as a collection with no palettes. A document without its
    // "collection" key is refused, as the next test shows.
    EXPECT_TRUE(PaletteJson::decodeCollection(Json::object(), DateForm::referenceSeconds).palettes.empty());
}

TEST(PaletteJson, OneBadPaletteMakesTheWholeDocumentUnreadable) {
    const Json good = PaletteJson::encode(palette("good", PaletteKind::color), DateForm::documentTimestamp);
    // Puts the damaged palette after a readable one. A decoder that skipped bad entries would
    // return one palette here instead of throwing.
    auto documentWith = [&](Json bad) {
        return Json{{"collection", {{"palettes", Json::array({good, std::move(bad)})}}},
                    {"updatedAt", DateCodec::encode(1, DateForm::documentTimestamp)}};
    };
    // Works on a copy, so good stays intact for the cases that follow.
    auto without = [&](const char* key) {
        Json j = good;
        j.erase(key);
        return j;
    };
    auto with = [&](const char* key, Json value) {
        Json j = good;
        j[key] = std::move(value);
        return j;
    };
    // Each entry differs from good in one field, so the throw can be put down to that field. The
    // channel values probe the edges of std::uint8_t: a plain conversion would turn 256 into 0,
    // 1.5 into 1 and -1 into 255 without any error.
    const Json bad[] = {without("isBuiltIn"),
                        without("createdAt"),
                        without("updatedAt"),
                        without("name"),
                        with("kind", "Color"),
                        with("kind", "beam"),
                        with("goboChannels", {{"gobo", 256}}),
                        with("positionChannels", {{"pan", 1.5}}),
                        with("positionChannels", {{"pan", -1}}),
                        with("createdAt", 12.5),   // the bridge's form is not a stored time stamp
                        with("aim", {{"type", "preset"}})};
    for (const auto& b : bad)
        EXPECT_THROW(PaletteJson::decodeDocument(documentWith(b), DateForm::documentTimestamp), DecodeError) << b;
    // The counter-check: the same wrapper around an undamaged palette decodes, so the wrapper is
    // not what throws above. Both entries have the id "good" and both are kept, hence 2.
    EXPECT_EQ(PaletteJson::decodeDocument(documentWith(good), DateForm::documentTimestamp).collection.palettes.size(),
              2u);
    EXPECT_THROW(PaletteJson::decodeDocument(Json{{"updatedAt", DateCodec::encode(1, DateForm::documentTimestamp)}},
                                             DateForm::documentTimestamp),
                 DecodeError);
}

TEST(PaletteResolver, ExplicitValuesWinAndOnlyMatchingKindsContribute) {
    Palette position = palette("pos", PaletteKind::position);
    position.aim = AimTarget::coordinates(0.2, 0.8);
    // Has a "gobo" channel on purpose, so that it collides with the one in the gobo palette below
    // and shows which palette is applied first.
    position.positionChannels = Channels{{"pan", 200}, {"tilt", 50}, {"gobo", 1}};
    Palette gobo = palette("gob", PaletteKind::gobo);
    gobo.goboChannels = Channels{{"gobo", 9}, {"goboRotation", 30}};
    gobo.goboProfileId = "another-profile";
    Palette noColor = palette("empty-color", PaletteKind::color);
    std::vector<Palette> palettes = Palette::builtInColorPalettes();
    palettes.insert(palettes.end(), {position, gobo, noColor});

    // Fills the arguments that do not vary between cases. The 0.4f and the "zoom" feature are the
    // same in input and output, so the comparison also proves that the resolver passes them
    // through unchanged.
    auto values = [](std::optional<RGBColor> color, Channels channels, std::optional<AimTarget> aim,
                     std::optional<std::string> colorId, std::optional<std::string> positionId,
                     std::optional<std::string> goboId) {
        return StepSlotValues(color, 0.4f, std::move(channels), std::move(aim),
                              std::map<std::string, FeatureValue>{{"zoom", FeatureValue::semantic("wide")}},
                              std::move(colorId), std::move(positionId), std::move(goboId));
    };
    const RGBColor red{255, 0, 0};
    struct Case {
        const char* name;
        StepSlotValues in;
        StepSlotValues out;
    };
    // The palette ids stay in the output even when they are unknown or name a palette of another
    // kind. Channels are added where the key is still free: with pan 10 given, the position
    // palette's pan 200 is ignored while tilt 50 and gobo 1 are added. With both palettes,
    // position goes first and sets gobo to 1, so the gobo palette's 9 is dropped and just
    // goboRotation 30 is added.
    const Case cases[] = {
        {"explicit colour wins", values(red, {}, {}, "builtin-color-blue", {}, {}),
         values(red, {}, {}, "builtin-color-blue", {}, {})},
        {"palette colour fills in", values({}, {}, {}, "builtin-color-amber", {}, {}),
         values(RGBColor{255, 191, 0}, {}, {}, "builtin-color-amber", {}, {})},
        {"colour id naming a position palette", values({}, {}, {}, "pos", {}, {}), values({}, {}, {}, "pos", {}, {})},
        {"unknown colour id", values({}, {}, {}, "nope", {}, {}), values({}, {}, {}, "nope", {}, {})},
        {"colour palette without a colour", values({}, {}, {}, "empty-color", {}, {}),
         values({}, {}, {}, "empty-color", {}, {})},
        {"position channels never overwrite", values({}, {{"pan", 10}}, {}, {}, "pos", {}),
         values({}, {{"pan", 10}, {"tilt", 50}, {"gobo", 1}}, AimTarget::coordinates(0.2, 0.8), {}, "pos", {})},
        {"explicit aim kept, channels still added", values({}, {}, AimTarget::preset("audience"), {}, "pos", {}),
         values({}, {{"pan", 200}, {"tilt", 50}, {"gobo", 1}}, AimTarget::preset("audience"), {}, "pos", {})},
        {"gobo of another profile still adds; position first", values({}, {}, {}, {}, "pos", "gob"),
         values({}, {{"pan", 200}, {"tilt", 50}, {"gobo", 1}, {"goboRotation", 30}}, AimTarget::coordinates(0.2, 0.8),
                {}, "pos", "gob")},
        {"gobo id naming a colour palette", values({}, {}, {}, {}, {}, "builtin-color-red"),
         values({}, {}, {}, {}, {}, "builtin-color-red")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PaletteResolver::resolve(c.in, palettes), c.out) << c.name;

    // With no palettes to look in, three ids that would otherwise resolve add nothing, and the
    // input comes back equal.
    const StepSlotValues untouched = values({}, {{"pan", 1}}, {}, "builtin-color-red", "pos", "gob");
    EXPECT_EQ(PaletteResolver::resolve(untouched, std::vector<Palette>{}), untouched);
}

}  // namespace
}  // namespace velumbra
