/*
 * Pins the JSON forms of surfaces, content, presets and calibration records, along with a few
 * labels and defaults. Small fixtures supply valid values, which are compared with literal JSON
 * and sent through printed text and back. The failure tests mostly start from valid JSON and
 * change one thing, so that a throw can be traced to that change. Several tests alter one JSON
 * object step by step, which makes the order of their statements matter.
 */
#include "stage/visualization/calibration.h"
#include "stage/visualization/content_preset.h"
#include "stage/visualization/projection_content.h"
#include "stage/visualization/projection_surface.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

// Built from the shared defaults, so the literal JSON in the first test pins those defaults as
// well as the field names.
ProjectionSurface wallSurface() {
    return {"S1", "Back wall", SurfaceVertex::defaultQuad(), SurfaceWarp::defaultCornerPin(), SurfaceResolution::fhd,
            true, 0, SurfaceClassification::wall};
}

template <typename T>
T roundTrip(const T& value) {
    // Goes through printed text instead of converting the Json value straight back, so number
    // formatting is tested too: a float that lost digits in print would come back unequal.
    return Json::parse(dumpJson(Json(value))).get<T>();
}

TEST(ProjectionSurfaceTest, DefaultSurfaceEncodesAsDocumented) {
    // Whole numbers suffice for float fields here, because the JSON library compares numbers by
    // value across its integer and floating types.
    Json expected = Json::parse(R"({
        "id": "S1", "name": "Back wall",
        "vertices": [{"x": -0.5, "y": 0.5, "z": 0, "u": 0, "v": 0}, {"x": 0.5, "y": 0.5, "z": 0, "u": 1, "v": 0},
                     {"x": 0.5, "y": -0.5, "z": 0, "u": 1, "v": 1}, {"x": -0.5, "y": -0.5, "z": 0, "u": 0, "v": 1}],
        "warp": {"mode": "cornerPin", "cornerPinPoints": [{"x": 0, "y": 0}, {"x": 1, "y": 0}, {"x": 1, "y": 1},
                 {"x": 0, "y": 1}], "meshGridColumns": 4, "meshGridRows": 4, "meshPoints": []},
        "resolution": {"width": 1920, "height": 1080},
        "isEnabled": true, "sortOrder": 0, "classification": "wall"})");
    EXPECT_EQ(Json(wallSurface()), expected);
    EXPECT_EQ(roundTrip(wallSurface()), wallSurface());

    // The default corners are the (u, v) of the default vertices.
    const auto& quad = SurfaceVertex::defaultQuad();
    const auto& corners = WarpPoint::identityCorners();
    // ASSERT stops the test on a mismatch; the loop below indexes corners by the size of quad and
    // could otherwise run past its end.
    ASSERT_EQ(quad.size(), corners.size());
    for (std::size_t i = 0; i < quad.size(); ++i)
        EXPECT_EQ((WarpPoint{quad[i].u, quad[i].v}), corners[i]) << i;
}

TEST(ProjectionSurfaceTest, ClassificationIsOptionalAndStrict) {
    auto surface = wallSurface();
    surface.classification.reset();
    // An absent classification leaves the key out; it is not written as null.
    EXPECT_FALSE(Json(surface).contains("classification"));
    EXPECT_EQ(roundTrip(surface), surface);

    auto j = Json(wallSurface());
    // A null reads back as absent, so it has to equal the surface whose classification was reset
    // above.
    j["classification"] = nullptr;
    EXPECT_EQ(j.get<ProjectionSurface>(), surface);
    // Differs from the valid name "window" in case alone. An unrecognised name throws and does not
    // fall back to unknown.
    j["classification"] = "Window";
    EXPECT_THROW(j.get<ProjectionSurface>(), DecodeError);
    EXPECT_FALSE(enumFromName<SurfaceClassification>("Wall"));

    // The unknown case is a stored value and must stay distinct from having no classification.
    auto unknown = surface;
    unknown.classification = SurfaceClassification::unknown;
    EXPECT_NE(unknown, surface);

    for (const char* key : {"id", "vertices", "warp", "resolution", "isEnabled", "sortOrder"}) {
        // A fresh full object for each key, so just one field is missing at a time.
        auto missing = Json(wallSurface());
        missing.erase(key);
        EXPECT_THROW(missing.get<ProjectionSurface>(), DecodeError) << key;
    }
    // The bad name sits one level down: a failure inside the warp must fail the surface that
    // contains it.
    auto badMode = Json(wallSurface());
    badMode["warp"]["mode"] = "CornerPin";
    EXPECT_THROW(badMode.get<ProjectionSurface>(), DecodeError);
}

TEST(ProjectionSurfaceTest, MeshWarpIsCarriedUnchanged) {
    const SurfaceWarp mesh{WarpMode::meshWarp, WarpPoint::identityCorners(), 4, 4, {}};
    EXPECT_EQ(roundTrip(mesh), mesh);
    // No corners, zero columns, a negative row count and one point that fits no such grid: the
    // converters carry the values without checking them against each other.
    const SurfaceWarp odd{WarpMode::meshWarp, {}, 0, -3, {{0.25f, 0.75f}}};
    EXPECT_EQ(roundTrip(odd), odd);
}

TEST(ProjectionSurfaceTest, ResolutionLabels) {
    // 1080 by 1920 is Full HD turned on its side. It must get the plain numeric label, because
    // width and height are compared in order.
    const std::pair<SurfaceResolution, const char*> cases[] = {
        {{1280, 720}, "HD (720p)"},      {{1920, 1080}, "Full HD (1080p)"}, {{3840, 2160}, "4K UHD"},
        {{1080, 1920}, "1080\u00D7" "1920"}, {{2560, 1440}, "2560\u00D7" "1440"},
    };
    for (const auto& [resolution, label] : cases)
        EXPECT_EQ(resolution.label(), label);
}

// The flag is the sole difference between the layers this makes, which gives the tests two unequal
// layers with the same id.
ContentLayer gradientLayer(bool animated) {
    return {"L1",
            "Sunset",
            GradientDefinition{{RGBColor{255, 0, 0}, RGBColor{0, 0, 255}}, {0, 1}, 45, animated, 0.5f},
            0.8f,
            LayerBlendMode::screen,
            true,
            1};
}

TEST(ProjectionContentTest, ContentCasesAreCodedUnderTheirNames) {
    const ContentType red = RGBColor{255, 0, 0};
    EXPECT_EQ(encodeContentType(red), Json::parse(R"({"solidColor": {"_0": {"r": 255, "g": 0, "b": 0}}})"));
    const ContentType pattern = PatternDefinition{PatternType::radialBurst, {RGBColor{1, 2, 3}}, 2, 0.5f, 90};
    EXPECT_EQ(encodeContentType(pattern), Json::parse(R"({"pattern": {"_0": {"patternType": "radialBurst",
        "colors": [{"r": 1, "g": 2, "b": 3}], "scale": 2, "speed": 0.5, "rotation": 90}}})"));
    // No colours at all: an empty list is valid and must survive coding.
    const ContentType effect = EffectDefinition{EffectType::sparkle, {}, 1, 0.3f};
    // The gradient borrowed from the layer fixture completes the set, so all four kinds pass
    // through both functions.
    for (const auto& content : {red, pattern, effect, ContentType(gradientLayer(true).content)})
        EXPECT_EQ(decodeContentType(encodeContentType(content)), content);

    // A key that is not a case name beside the effect is ignored.
    auto withExtra = encodeContentType(effect);
    withExtra["color"] = 1;
    EXPECT_EQ(decodeContentType(withExtra), effect);
}

TEST(ProjectionContentTest, ContentObjectsWithoutExactlyOneCaseFail) {
    // Two cases, no key at all, and one key that is not a case name. The last is ignored when
    // counting, which leaves zero cases and gives the same message as {}.
    const char* invalid[] = {R"({"gradient": {"_0": {}}, "pattern": {"_0": {}}})", R"({})", R"({"image": {"_0": 1}})"};
    for (const char* text : invalid) {
        try {
            decodeContentType(Json::parse(text));
            // Reached only when decoding returns normally, which is itself the failure.
            ADD_FAILURE() << text;
        } catch (const DecodeError& e) {
            // The catch block exists for this check: EXPECT_THROW would verify the type but not
            // the message.
            EXPECT_STREQ(e.what(), "Invalid number of keys found, expected one.") << text;
        }
    }
    // Here the case name is right and the payload is wrong: first "_0" is missing, then the colour
    // lacks "b".
    EXPECT_THROW(decodeContentType(Json::parse(R"({"solidColor": {}})")), DecodeError);
    EXPECT_THROW(decodeContentType(Json::parse(R"({"solidColor": {"_0": {"r": 1, "g": 2}}})")), DecodeError);
}

TEST(ProjectionContentTest, LayersAndAssignments) {
    const ContentAssignment assignment{"S1", {gradientLayer(true), gradientLayer(false)}, 1, 0.9f};
    EXPECT_EQ(roundTrip(assignment), assignment);
    // Gives the next comparison its meaning: if the two layers were equal, swapping them would
    // change nothing.
    EXPECT_NE(gradientLayer(true), gradientLayer(false));
    const ContentAssignment swapped{"S1", {gradientLayer(false), gradientLayer(true)}, 1, 0.9f};
    EXPECT_NE(swapped, assignment);

    // Both masters are exact in binary, so they match the literal below. The empty stack must be
    // written as [] and not left out.
    const ContentAssignment empty{"S2", {}, 0.5f, 0.25f};
    EXPECT_EQ(Json(empty), Json::parse(R"({"surfaceId": "S2", "layers": [], "masterOpacity": 0.5,
        "masterIntensity": 0.25})"));
    EXPECT_EQ(roundTrip(empty), empty);

    auto layer = Json(gradientLayer(true));
    layer["blendMode"] = "Screen";
    EXPECT_THROW(layer.get<ContentLayer>(), DecodeError);
    // Restores the name and proves that the object decodes again, so the throws that follow come
    // from the later changes.
    layer["blendMode"] = "screen";
    EXPECT_EQ(layer.get<ContentLayer>(), gradientLayer(true));
    // A string among the numbers: one bad element fails the list, and with it the gradient and the
    // layer.
    layer["content"]["gradient"]["_0"]["positions"] = Json::parse(R"([0, "1"])");
    EXPECT_THROW(layer.get<ContentLayer>(), DecodeError);
    layer.erase("content");
    EXPECT_THROW(layer.get<ContentLayer>(), DecodeError);

    EXPECT_EQ(allCases<PatternType>().size(), 8u);
    EXPECT_EQ(allCases<EffectType>().size(), 7u);
    EXPECT_EQ(allCases<LayerBlendMode>(),
              (std::vector<LayerBlendMode>{LayerBlendMode::normal, LayerBlendMode::additive, LayerBlendMode::multiply,
                                           LayerBlendMode::screen, LayerBlendMode::overlay}));
    EXPECT_EQ(enumName(PatternType::scanner), "scanner");
    EXPECT_EQ(enumName(EffectType::colorCycle), "colorCycle");
}

TEST(ContentPresetTest, MakeAssignmentCarriesLayersAndMasters) {
    // 0.7 and 0.6 differ on purpose, so exchanging the two masters in makeAssignment would show.
    const ContentPreset preset{"P", "Dusk", PresetCategory::nature, {gradientLayer(true)}, 0.7f, 0.6f, true};
    const auto a = preset.makeAssignment("S1");
    const auto b = preset.makeAssignment("S2");
    EXPECT_EQ(a, (ContentAssignment{"S1", {gradientLayer(true)}, 0.7f, 0.6f}));
    // A second assignment from the same preset differs in surfaceId alone; making the first one
    // used nothing up.
    EXPECT_EQ(b.layers, a.layers);
    EXPECT_EQ(b.surfaceId, "S2");

    const ContentPreset empty{"E", "Empty", PresetCategory::minimal, {}, 0.2f, 0.1f, false};
    EXPECT_EQ(empty.makeAssignment("S"), (ContentAssignment{"S", {}, 0.2f, 0.1f}));

    auto j = Json::parse(dumpJson(Json(preset)));
    const auto decoded = j.get<ContentPreset>();
    EXPECT_EQ(decoded.category, PresetCategory::nature);
    EXPECT_EQ(decoded.layers, preset.layers);
    j["category"] = "Nature";
    EXPECT_THROW(j.get<ContentPreset>(), DecodeError);
    // Puts the valid name back first, so the next throw is due to the erased key.
    j["category"] = "nature";
    j.erase("isUserCreated");
    EXPECT_THROW(j.get<ContentPreset>(), DecodeError);
    // The two ends and the count are pinned; the order of the cases in between is not.
    EXPECT_EQ(allCases<PresetCategory>().front(), PresetCategory::ambient);
    EXPECT_EQ(allCases<PresetCategory>().back(), PresetCategory::custom);
    EXPECT_EQ(allCases<PresetCategory>().size(), 8u);
}

TEST(CalibrationTest, CommandTypesAndLabels) {
    using namespace CalibrationPattern;
    // Each row holds a command, its JSON and its label. Commands without a parameter are coded
    // with an empty object, and the bit of -2 shows that the sign is kept and no range is
    // enforced.
    const std::tuple<CalibrationCommandType, const char*, const char*> cases[] = {
        {ShowCornerMarkers{}, R"({"showCornerMarkers": {}})", "showCornerMarkers"},
        {ShowFullWhite{}, R"({"showFullWhite": {}})", "showFullWhite"},
        {ShowFullBlack{}, R"({"showFullBlack": {}})", "showFullBlack"},
        {ShowVerticalStripes{3}, R"({"showVerticalStripes": {"bit": 3}})", "showVerticalStripes(3)"},
        {ShowHorizontalStripes{-2}, R"({"showHorizontalStripes": {"bit": -2}})", "showHorizontalStripes(-2)"},
        {ClearPattern{}, R"({"clearPattern": {}})", "clearPattern"},
    };
    for (const auto& [type, json, text] : cases) {
        EXPECT_EQ(encodeCalibrationCommandType(type), Json::parse(json));
        EXPECT_EQ(decodeCalibrationCommandType(Json::parse(json)), type);
        EXPECT_EQ(label(type), text);
    }
    EXPECT_NE(CalibrationCommandType(ShowVerticalStripes{1}), CalibrationCommandType(ShowVerticalStripes{2}));
    // The same bit under another command must still be unequal: the kind counts as well as the
    // number.
    EXPECT_NE(CalibrationCommandType(ShowVerticalStripes{1}), CalibrationCommandType(ShowHorizontalStripes{1}));

    // As with content, a key that is not a command name is ignored when the cases are counted.
    EXPECT_EQ(decodeCalibrationCommandType(Json::parse(R"({"clearPattern": {}, "color": 1})")),
              CalibrationCommandType(ClearPattern{}));
    for (const char* text : {R"({"clearPattern": {}, "showFullWhite": {}})", R"({})"}) {
        try {
            decodeCalibrationCommandType(Json::parse(text));
            ADD_FAILURE() << text;
        } catch (const DecodeError& e) {
            EXPECT_STREQ(e.what(), "Invalid number of keys found, expected one.");
        }
    }
    // The three payload faults in turn: the bit is missing, the bit is not a whole number, and the
    // payload is not an object.
    EXPECT_THROW(decodeCalibrationCommandType(Json::parse(R"({"showVerticalStripes": {}})")), DecodeError);
    EXPECT_THROW(decodeCalibrationCommandType(Json::parse(R"({"showVerticalStripes": {"bit": 1.5}})")), DecodeError);
    EXPECT_THROW(decodeCalibrationCommandType(Json::parse(R"({"showFullWhite": 1})")), DecodeError);
}

TEST(CalibrationTest, CommandsAndResultsRoundTrip) {
    // The quarter second is exact in a double, so the timestamp can be compared with == after the
    // round trip.
    const CalibrationCommand command{"C1", std::nullopt, CalibrationPattern::ShowHorizontalStripes{0},
                                     765000000.25};
    const Json j = Json(command);
    EXPECT_EQ(j["type"], Json::parse(R"({"showHorizontalStripes": {"bit": 0}})"));
    EXPECT_FALSE(j.contains("surfaceId"));
    EXPECT_EQ(j["timestamp"], 765000000.25);
    EXPECT_EQ(roundTrip(command), command);

    const CalibrationResult result{
        "R1", std::nullopt, CalibrationType::cornerPin, WarpPoint::identityCorners(), std::nullopt, std::nullopt, 12.5};
    const Json r = Json(result);
    // Absent parts must leave no key behind, not even a null.
    for (const char* key : {"surfaceId", "meshWarp", "worldVertices"})
        EXPECT_FALSE(r.contains(key)) << key;
    EXPECT_EQ(r["calibrationType"], "cornerPin");
    EXPECT_EQ(roundTrip(result), result);

    // The complement of the result above: what was absent there is set here, and the corner points
    // are left out. The 2 x 2 mesh lists its points row by row, unlike the corner lists, which go
    // round the square.
    const CalibrationResult full{"R2",
                                 "S1",
                                 CalibrationType::structuredLight,
                                 std::nullopt,
                                 MeshWarpResult{2, 2, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
                                 SurfaceVertex::defaultQuad(),
                                 1};
    EXPECT_EQ(roundTrip(full), full);

    auto badType = r;
    // A field name of the result and a warp mode, but not a calibration type, so it must be
    // refused.
    badType["calibrationType"] = "meshWarp";
    EXPECT_THROW(badType.get<CalibrationResult>(), DecodeError);
    // surfaceId is not in this list because it is optional; the first command above has none.
    for (const char* key : {"id", "type", "timestamp"}) {
        auto missing = j;
        missing.erase(key);
        EXPECT_THROW(missing.get<CalibrationCommand>(), DecodeError) << key;
    }
}

}  // namespace
}  // namespace velumbra
