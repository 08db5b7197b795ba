/*
 * Pins the exact DMX bytes and log lines that the resolver produces for aims, features, laser
 * patterns and colour words. The aim cases run one head at the front centre of a 10 by 8 m stage
 * through resolveAim, so one piece of trigonometry can be followed through several tests. The
 * feature cases build small profiles and compare the whole key-to-byte map, which also catches
 * extra or misnamed channels. Tests about unknown words keep a log capture alive around the calls,
 * because a fallback value alone does not tell a known neutral word from a rejected one.
 */
#include "show/programs/semantic/semantic_scene_resolver.h"
#include "show/programs/semantic/semantic_test_profiles.h"

#include "log_capture.h"

#include <gtest/gtest.h>

#include <tuple>

namespace velumbra {
namespace {

using namespace SemanticSceneResolver;
using testing::movingHead;
using testing::testProfile;
using Bytes = std::map<std::string, std::uint8_t>;

// Subsystem and category joined by a dot. The checks for an empty log depend on this exact text:
// with a wrong category they would pass without testing anything.
const char* const kLogCategory = "com.velumbra.SemanticSceneResolver";

// The expected angles depend on these sizes. Coordinates are fractions of them, so y 0.5 is 4 m
// upstage and x 0.9 is 4 m right of centre.
StageConfiguration stage10x8() {
    StageConfiguration stage;
    stage.width = 10;
    stage.depth = 8;
    return stage;
}

// Overhead at the front centre, 5 m up.
FixturePosition overheadFront(double rotation = 0) {
    // The first two values are fractions of the stage, while the 5 is already in metres. The
    // default rotation of 0 leaves pan equal to the direction on the stage.
    return FixturePosition(0.5, 0.0, rotation, 0, 5, true);
}

// The casts wrap modulo 256, so an expected value of 256 would silently become 0. Keep the
// arguments within 0 to 255.
Bytes aimBytes(int pan, int panFine, int tilt, int tiltFine) {
    return {{"pan", std::uint8_t(pan)},
            {"panFine", std::uint8_t(panFine)},
            {"tilt", std::uint8_t(tilt)},
            {"tiltFine", std::uint8_t(tiltFine)}};
}

// Runs a word through the full chain: synonym, raw preset text, stage word, then the logged
// fallback to centre.
Bytes aimAt(const std::string& preset, const FixturePosition& position = overheadFront(),
            const FixtureProfile& profile = movingHead()) {
    return resolveAim(AimTarget::preset(preset), position, profile, stage10x8());
}

TEST(SemanticSceneResolverTest, AimPresetsOnAnOverheadHead) {
    struct Case {
        std::string preset;
        Bytes expected;
    };
    // A level is 0.5 + angle / range, with ranges of 540° for pan and 270° for tilt. For "back",
    // 0.5 + 180/540 = 0.8333, times 255 is 212.5: coarse 212, and the remaining 0.5 times 256
    // gives fine 128. An angle past the end of its range clamps to 255 and 0, as tilt 180° does
    // here.
    const std::vector<Case> cases = {
        {"down", aimBytes(127, 128, 127, 128)},
        {"back", aimBytes(212, 128, 178, 49)},   // pan 180°, tilt about 53.67°
        {"right", aimBytes(191, 64, 173, 85)},   // pan 135°, tilt about 48.53°
        {"ceiling", aimBytes(127, 128, 255, 0)},  // up: tilt 180° clamps
        {"left", aimBytes(63, 192, 173, 85)},    // the preset's (0.1, 0.5)
        {"Left", aimBytes(57, 157, 168, 109)},   // not a preset text: the stage word, (0.25, 0.5)
    };
    for (const auto& c : cases)
        EXPECT_EQ(aimAt(c.preset), c.expected) << c.preset;

    // The fixture's own rotation is taken off the pan: 180° - 90° = 90°, and 0.5 + 90/540 gives
    // exactly 170. Tilt keeps its value because the distance to the target is the same.
    EXPECT_EQ(aimAt("back", overheadFront(90)), aimBytes(170, 0, 178, 49));
}

TEST(SemanticSceneResolverTest, AFloorStandingHeadTiltsFromStraightUp) {
    const FixturePosition floor(0.5, 0.0, 0, 0, 5, false);
    // Straight up is the rest direction of a standing head, so the tilt angle is 0° and both axes
    // stay at mid-range.
    EXPECT_EQ(aimAt("ceiling", floor), aimBytes(127, 128, 127, 128));
    // Two heads make it hang-like again.
    auto twoHeads = movingHead();
    // The number of heads overrides the standing mount: up is 180° away again and clamps, just as
    // for the overhead head.
    twoHeads.heads = std::vector<HeadConfiguration>(2);
    EXPECT_EQ(aimAt("ceiling", floor, twoHeads), aimBytes(127, 128, 255, 0));
}

TEST(SemanticSceneResolverTest, PresetSpellingsAndTheNeutralAim) {
    const auto frontLeft = aimAt("front-left");
    for (const auto* text : {"front left", "front_left", "FRONT-LEFT", "FrontLeft"})
        EXPECT_EQ(aimAt(text), frontLeft) << text;
    // The preset's own target, not the stage word's. The bytes correspond to (0.2, 0.15), while
    // the words front and left would give (0.25, 0.2).
    EXPECT_EQ(frontLeft, aimBytes(74, 180, 158, 140));

    testing::LogCapture log;
    for (const auto* text : {"center", "Centre", "MIDDLE", "neutral", "home", "sweep"})
        EXPECT_EQ(aimAt(text), aimBytes(127, 128, 127, 128)) << text;
    // These words are recognised as neutral, so they must reach mid-range without the warning that
    // an unknown word causes.
    EXPECT_TRUE(log.messages(kLogCategory).isEmpty());

    // "Horizontal" is no raw preset text and no stage word.
    EXPECT_EQ(aimAt("Horizontal"), aimBytes(127, 128, 127, 128));
    // The capture accumulates, so this exact list also proves that the earlier words added
    // nothing. The message quotes the text as the caller spelled it.
    EXPECT_EQ(log.messages(kLogCategory), QStringList{"Unknown aim preset: 'Horizontal', defaulting to center"});
}

TEST(SemanticSceneResolverTest, CoordinatesClampToTheStageAndDefaultToTheFloor) {
    const auto at = [](AimTarget aim) { return resolveAim(aim, overheadFront(), movingHead(), stage10x8()); };
    EXPECT_EQ(at(AimTarget::coordinates(1.7, -0.4)), at(AimTarget::coordinates(1.0, 0.0, 0.0)));
    // The target is 5 m to the side and 5 m below, which gives pan 90° and tilt 45°. Both come to
    // level 0.6667 and byte 170, since 90/540 equals 45/270.
    EXPECT_EQ(at(AimTarget::coordinates(1.0, 0.0)), aimBytes(170, 0, 170, 0));
    EXPECT_EQ(at(AimTarget::coordinates(0.9, 0.5)), aimAt("right"));
}

TEST(SemanticSceneResolverTest, RangesOfZeroOrLessCountAsAbsent) {
    auto profile = movingHead();
    profile.panRange = 0;
    profile.tiltRange = -10;
    // Same bytes as in the preset table, so a range of 0 or -10 falls back to 540° and 270°
    // instead of dividing by zero or mirroring the movement.
    EXPECT_EQ(aimAt("back", overheadFront(), profile), aimBytes(212, 128, 178, 49));
    profile.panRange = 360;
    profile.tiltRange = 200;
    // Positive ranges are honoured: pan 180° of 360° reaches level 1, byte 255 instead of 212.
    EXPECT_NE(aimAt("back", overheadFront(), profile), aimBytes(212, 128, 178, 49));
}

TEST(SemanticSceneResolverTest, SidewaysPanAimZeroesTheTiltAllChannel) {
    auto profile = testProfile({{ChannelType::pan, "Pan", "pan"},
                                {ChannelType::tilt, "Tilt all", "tiltAll"},
                                {ChannelType::tilt, "Tilt 1", "tilt1"}},
                               FixtureCategory::ledBar);
    const auto aim = AimTarget::coordinates(0.9, 0.5);
    const FixturePosition position(0.5, 0.0, 0, 0, 5, true);

    const auto standard = resolveAim(aim, position, profile, stage10x8());
    // With the ordinary aim, the shared channel and the single one both receive the full tilt
    // angle.
    EXPECT_EQ(standard.at("tiltAll"), standard.at("tilt1"));
    EXPECT_NE(standard.at("tiltAll"), 0);

    profile.physicalModel = PhysicalModel();
    // The axis value "x" alone switches the same profile and target to the body-rocking aim. Pan
    // then follows the depth offset, and the single tilt channel alone carries the sideways angle.
    profile.physicalModel->bodyPanAxis = "x";
    const auto sideways = resolveAim(aim, position, profile, stage10x8());
    EXPECT_EQ(sideways.at("tiltAll"), 0);
    // Body angle atan2(-4, 5) = -38.66°, lateral atan2(4, 6.40) = 31.99°.
    EXPECT_EQ(sideways.at("pan"), 109);
    // 0.5 + 31.99/270 = 0.6185, times 255 is 157.7, cut to 157. Pan works the same way: 0.5 -
    // 38.66/540 gives 109.2.
    EXPECT_EQ(sideways.at("tilt1"), 157);

    // The neutral words aim at the stage centre instead of the middle of the ranges.
    const auto centre = resolveAim(AimTarget::preset("centre"), position, profile, stage10x8());
    EXPECT_EQ(centre, resolveAim(AimTarget::coordinates(0.5, 0.5), position, profile, stage10x8()));
    // The stage centre is 4 m upstage of this fixture, so the body has to turn. A result of 127
    // would mean the mid-range shortcut was taken.
    EXPECT_NE(centre.at("pan"), 127);
}

TEST(SemanticSceneResolverTest, VocabularyTables) {
    EXPECT_EQ(canonicalAimPreset("Straight Down"), "down");
    EXPECT_EQ(canonicalAimPreset("ceiling-up"), "up");
    EXPECT_EQ(canonicalAimPreset("straight_ahead"), "horizontal");
    EXPECT_EQ(canonicalAimPreset("Horizontal Back"), "horizontal-back");
    EXPECT_EQ(canonicalAimPreset("Sideways Left"), "Sideways Left") << "unchanged, not lower-cased";

    using P = std::optional<StagePoint>;
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(stageWordTarget("upstage-left"), (P{{0.25, 0.8, 0}}));
    EXPECT_EQ(stageWordTarget("Downstage_Right"), (P{{0.75, 0.2, 0}}));
    EXPECT_EQ(stageWordTarget("front"), (P{{0.5, 0.2, 0}}));
    EXPECT_EQ(stageWordTarget("LEFT"), (P{{0.25, 0.5, 0}}));
    EXPECT_EQ(stageWordTarget("Audience"), (P{{0.5, 0.0, 1.5}}));
    EXPECT_EQ(stageWordTarget("the audience"), std::nullopt);
    EXPECT_EQ(stageWordTarget("sideways"), std::nullopt);

    const std::vector<std::pair<std::string, SemanticValue>> words = {
        {"Stopped", SemanticValue::off}, {"enabled", SemanticValue::on},  {"smooth", SemanticValue::slow},
        {"RAPID", SemanticValue::fast},  {"flood", SemanticValue::wide},  {"spot", SemanticValue::narrow},
        {"crisp", SemanticValue::sharp}, {"blur", SemanticValue::soft},   {"dim", SemanticValue::low},
        {"bright", SemanticValue::high}, {"min", SemanticValue::minimum}, {"full", SemanticValue::maximum},
        {"half", SemanticValue::medium}, {"banana", SemanticValue::medium},
    };
    for (const auto& [word, value] : words)
        EXPECT_EQ(semanticValueForWord(word), value) << word;

    const FixturePosition p(0.4, 0.6, 0, 0, 4, true);
    // Horizontal targets keep the fixture's height, and up lies 100 above it. These points go
    // outside the 0 to 1 stage range on purpose, so clamping them would change the direction.
    EXPECT_EQ(fixtureRelativeAimTarget(OrientationPreset::horizontalLeft, p), (P{{0.4 - 3, -10, 4}}));
    EXPECT_EQ(fixtureRelativeAimTarget(OrientationPreset::up, p), (P{{0.4, 0.6, 104}}));
    EXPECT_EQ(fixtureRelativeAimTarget(OrientationPreset::back, p), std::nullopt);

    EXPECT_EQ(coarseAndFine(0.5f), std::make_pair(std::uint8_t(127), std::uint8_t(128)));
    // Full level is 255 with fine 0, because nothing remains after the coarse byte. Code that
    // expects 255 and 255 at the top would be wrong.
    EXPECT_EQ(coarseAndFine(1.0f), std::make_pair(std::uint8_t(255), std::uint8_t(0)));
    EXPECT_EQ(coarseAndFine(std::nanf("")), std::make_pair(std::uint8_t(255), std::uint8_t(0)));
}

TEST(SemanticSceneResolverTest, GenericFeatures) {
    // Two channels have no semantic name, and their results are keyed by feature, "zoom" and
    // "goboRotation", not by the display names "Zoom" and "Gobo spin".
    const auto wash = testProfile({{ChannelType::zoom, "Zoom"},
                                   {ChannelType::gobo, "Gobo wheel", "goboWheel",
                                    std::vector<ChannelValueRange>{{0, 9, "Open"}, {10, 19, "Dots"}}},
                                   {ChannelType::goboRotation, "Gobo spin"}});
    EXPECT_EQ(resolveFeature("Zoom", FeatureValue::semantic("wide"), wash), (Bytes{{"zoom", 255}}));
    // 0.5 times 255 is 127.5, and the fraction is dropped.
    EXPECT_EQ(resolveFeature("zoom", FeatureValue::numeric(0.5f), wash), (Bytes{{"zoom", 127}}));
    // The key of a channel with a semantic name is that name; "on" hits the "Open" range.
    EXPECT_EQ(resolveFeature("gobo", FeatureValue::semantic("on"), wash), (Bytes{{"goboWheel", 4}}));
    EXPECT_EQ(resolveFeature("gobo rotation", FeatureValue::semantic("Fast"), wash), (Bytes{{"goboRotation", 255}}));

    // An unsupported feature yields an empty map plus one warning. The percent sign in the second
    // name checks that caller text is printed literally and not read as a format.
    testing::LogCapture log;
    EXPECT_TRUE(resolveFeature("prism", FeatureValue::semantic("on"), wash).empty());
    EXPECT_TRUE(resolveFeature("Colour%s", FeatureValue::semantic("on"), wash).empty());
    EXPECT_EQ(log.messages(kLogCategory), (QStringList{"Unsupported feature 'prism' for profile 'test'",
                                                       "Unsupported feature 'Colour%s' for profile 'test'"}));
}

TEST(SemanticSceneResolverTest, StrobeFeature) {
    // Off means a steady open beam, not a closed shutter: it takes the first byte of the "Open"
    // range, 8, and not 0, which would black out the fixture.
    const auto withOpen = testProfile({{ChannelType::strobe, "Shutter", std::nullopt,
                                        std::vector<ChannelValueRange>{{0, 7, "Closed"}, {8, 15, "Open"},
                                                                       {16, 255, "Strobe slow to fast"}}}});
    EXPECT_EQ(resolveFeature("strobe", FeatureValue::semantic("off"), withOpen), (Bytes{{"Shutter", 8}}));
    EXPECT_EQ(resolveFeature("Strobe", FeatureValue::semantic("Steady"), withOpen), (Bytes{{"Shutter", 8}}));
    // The middle of the strobe range 16 to 255 is 135.5, cut to 135. Numeric 1.0 reaches the
    // range's end.
    EXPECT_EQ(resolveFeature("strobe", FeatureValue::semantic("fast"), withOpen), (Bytes{{"Shutter", 135}}));
    EXPECT_EQ(resolveFeature("strobe", FeatureValue::numeric(1.0f), withOpen), (Bytes{{"Shutter", 255}}));
    // The name supportedFeatures offers is taken as well.
    EXPECT_EQ(resolveFeature("strobeRate", FeatureValue::semantic("off"), withOpen), (Bytes{{"Shutter", 8}}));

    // Without ranges there is no open position to look for, so off falls back to 0. Unlike zoom,
    // these results are keyed by the channel's display name.
    const auto plain = testProfile({{ChannelType::strobe, "Strobe"}});
    EXPECT_EQ(resolveFeature("strobe", FeatureValue::semantic("off"), plain), (Bytes{{"Strobe", 0}}));
    EXPECT_EQ(resolveFeature("strobe", FeatureValue::semantic("fast"), plain), (Bytes{{"Strobe", 180}}));

    testing::LogCapture log;
    // A missing strobe channel is passed over silently, in contrast to the warning for a missing
    // prism.
    EXPECT_TRUE(resolveFeature("strobe", FeatureValue::semantic("fast"), movingHead()).empty());
    EXPECT_TRUE(log.messages(kLogCategory).isEmpty());
}

TEST(SemanticSceneResolverTest, LaserBeamSize) {
    const auto laser = testProfile({{ChannelType::laserSize, "Size", "laserSize", std::nullopt, "0 = largest"},
                                    {ChannelType::laserHorizontalSize, "H size", "horizontalSize"},
                                    {ChannelType::laserVerticalSize, "V size", "verticalSize",
                                     std::vector<ChannelValueRange>{{0, 127, "Small"}, {128, 255, "Large"}}}},
                                   FixtureCategory::laser);
    // The note "0 = largest" reverses the direction, and the horizontal channel follows although
    // it has no note itself. The vertical channel, which has value ranges, gets no entry.
    EXPECT_EQ(resolveFeature("zoom", FeatureValue::semantic("wide"), laser),
              (Bytes{{"laserSize", 0}, {"horizontalSize", 0}}));
    EXPECT_EQ(resolveFeature("size", FeatureValue::semantic("narrow"), laser),
              (Bytes{{"laserSize", 255}, {"horizontalSize", 255}}));
    // The middle level gives 128 here, one more than the 127 of a generic zoom channel.
    EXPECT_EQ(resolveFeature("beamSize", FeatureValue::numeric(0.5f), laser),
              (Bytes{{"laserSize", 128}, {"horizontalSize", 128}}));
    EXPECT_EQ(resolveFeature("width", FeatureValue::semantic("low"), laser).at("laserSize"), 255) << "low is 0, not 0.25";

    // With no note the direction is the normal one, larger byte for larger beam, so wide becomes
    // 255.
    const auto upright = testProfile({{ChannelType::laserSize, "Size", "laserSize"}}, FixtureCategory::laser);
    EXPECT_EQ(resolveFeature("zoom", FeatureValue::semantic("wide"), upright), (Bytes{{"laserSize", 255}}));
    EXPECT_EQ(supportedFeatures(upright), std::vector<std::string>{"zoom"});

    // A note that mentions width but gives no direction leaves the size control unusable, so zoom
    // is neither offered nor resolved.
    const auto unusable =
        testProfile({{ChannelType::laserSize, "Size", "laserSize", std::nullopt, "Width only"}}, FixtureCategory::laser);
    EXPECT_TRUE(supportedFeatures(unusable).empty());
    testing::LogCapture log;
    EXPECT_TRUE(resolveFeature("zoom", FeatureValue::semantic("wide"), unusable).empty());
    EXPECT_EQ(log.count(kLogCategory, "Unsupported feature 'zoom'"), 1);
}

TEST(SemanticSceneResolverTest, LaserPatterns) {
    // Names are offered lower-cased, trimmed and without the word "pattern", and the blackout
    // range is left out.
    const std::vector<ChannelValueRange> ranges = {{0, 10, "Blackout"}, {11, 30, "Pattern: Circle"}, {31, 50, "Line"},
                                                   {51, 70, "Big Wave pattern "}};
    const auto laser = testProfile({{ChannelType::laserPattern, "Pattern", std::nullopt, ranges}}, FixtureCategory::laser);
    EXPECT_EQ(supportedLaserFeatures(laser), (std::vector<std::string>{"circle", "line", "big wave"}));

    const auto pattern = [&](const std::string& word) {
        // The at() call throws when the key is missing, so an empty result fails the test instead
        // of reading as byte 0.
        return resolveFeature("Pattern", FeatureValue::semantic(word), laser).at("Pattern");
    };
    // The middle of 11 to 30 is 20.5, cut to 20, which stays inside the range.
    EXPECT_EQ(pattern("circle"), 20);
    EXPECT_EQ(pattern("wave motion"), 60) << "a piece of 3 or more letters";
    EXPECT_EQ(pattern("star"), 180) << "the standard table's centre";
    // Numbers bypass the name lookup and scale over the whole channel: 0.1 times 255 is 25.5, cut
    // to 25.
    EXPECT_EQ(resolveFeature("laserPattern", FeatureValue::numeric(0.1f), laser).at("Pattern"), 25);

    testing::LogCapture log;
    EXPECT_EQ(pattern("Zigzag"), 0);
    EXPECT_EQ(log.messages(kLogCategory), QStringList{"Pattern 'Zigzag' not found in channel 'Pattern' value ranges"});

    // A pattern channel found by its semantic name; without ranges it gives 0 and logs nothing.
    const auto bare = testProfile({{ChannelType::custom, "FX", "laserEffect"}}, FixtureCategory::laser);
    EXPECT_EQ(resolveFeature("pattern", FeatureValue::semantic("circle"), bare), (Bytes{{"laserEffect", 0}}));
    EXPECT_TRUE(supportedLaserFeatures(bare).empty());
    EXPECT_TRUE(resolveFeature("pattern", FeatureValue::semantic("circle"), movingHead()).empty());
    // Still only the Zigzag message: neither the channel without ranges nor the profile without a
    // pattern channel logs anything.
    EXPECT_EQ(log.messages(kLogCategory).size(), 1);
}

TEST(SemanticSceneResolverTest, SupportedFeaturesUseTheRawNames) {
    const auto profile = testProfile({{ChannelType::strobe, "Strobe"},
                                      {ChannelType::zoom, "Zoom"},
                                      {ChannelType::goboRotation, "Rot"},
                                      {ChannelType::laserSize, "Size", "laserSize"}});
    // The order is the resolver's own, not the profile's, where strobe comes first. The laser size
    // channel adds no second "zoom" beside the real one.
    EXPECT_EQ(supportedFeatures(profile), (std::vector<std::string>{"zoom", "strobeRate", "goboRotation"}));
}

TEST(SemanticSceneResolverTest, NamedColors) {
    EXPECT_EQ(namedColor("Warm White"), (RGBColor{255, 244, 229}));
    EXPECT_EQ(namedColor("deep purple"), (RGBColor{100, 0, 150}));
    // Letter case is ignored but the space is not, unlike in aim presets, where spaces and hyphens
    // are dropped.
    EXPECT_EQ(namedColor("warmwhite"), std::nullopt);
    EXPECT_EQ(colorFromValue(Json("ICE BLUE")), (RGBColor{100, 200, 255}));
    // Out-of-range numbers clamp, and 7.0 counts as whole. A missing part, a fraction or a number
    // written as text rejects the whole colour, so no partly filled colour comes back.
    EXPECT_EQ(colorFromValue(Json{{"r", 300}, {"g", -5}, {"b", 7.0}}), (RGBColor{255, 0, 7}));
    EXPECT_EQ(colorFromValue(Json{{"r", 1}, {"g", 2}}), std::nullopt);
    EXPECT_EQ(colorFromValue(Json{{"r", 1}, {"g", 2}, {"b", 2.5}}), std::nullopt);
    EXPECT_EQ(colorFromValue(Json{{"r", 1}, {"g", "2"}, {"b", 3}}), std::nullopt);
    EXPECT_EQ(colorFromValue(Json(12)), std::nullopt);
}

}  // namespace
}  // namespace velumbra
