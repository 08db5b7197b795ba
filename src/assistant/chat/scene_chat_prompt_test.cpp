/*
 * Checks the prompt builders piece by piece with small hand-made inputs: first the describers for
 * single things, then the sections of the show state, then the assembly of both halves. Expected
 * texts are mostly spelled out in full, so wording, spacing, rounding and order all count. The
 * describer and section tests call pure functions and need no setup. The assembly tests depend on
 * the template cached in PromptTemplateLoader, so they run in a fixture that resets it and must
 * install their sections before they build.
 */
#include "assistant/chat/prompt_template.h"
#include "assistant/chat/scene_chat_prompt.h"
#include "model/named_colors.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace velumbra {
namespace {

namespace P = SceneChatPrompt;

// Leaves value ranges and description unset, so a test that needs them sets them on the result.
ChannelDefinition promptChannel(std::int64_t index, ChannelType type, std::string name,
                                std::optional<std::string> semantic = std::nullopt) {
    ChannelDefinition channel;
    channel.index = index;
    channel.type = type;
    channel.name = std::move(name);
    channel.semanticName = std::move(semantic);
    return channel;
}

FixtureProfile promptProfile(std::string id, std::string name, std::vector<ChannelDefinition> channels,
                             FixtureCategory category = FixtureCategory::parLight) {
    // Read before the call because the order in which arguments are evaluated is not fixed: the
    // vector could already be moved from when its size is taken.
    const auto count = static_cast<std::int64_t>(channels.size());
    return FixtureProfile(std::move(id), std::move(name), "Testworks", count, std::move(channels), category);
}

// The common base profile. Tests that need several in one library must change the id, which is the
// key.
FixtureProfile rgbPar() {
    return promptProfile("par", "Par", {promptChannel(0, ChannelType::dimmer, "Dimmer"), promptChannel(1, ChannelType::red, "Red"),
                                        promptChannel(2, ChannelType::green, "Green"), promptChannel(3, ChannelType::blue, "Blue")});
}

// Heads without channels or positions, three channels apart, for tests in which the number of
// heads is what counts.
std::vector<HeadConfiguration> promptHeads(int count) {
    std::vector<HeadConfiguration> heads;
    for (int i = 0; i < count; ++i)
        heads.emplace_back(i, fmt::format("Head {}", i + 1), i * 3, std::vector<ChannelDefinition>{}, std::nullopt);
    return heads;
}

// Defaults to an enabled fixture in universe 1 without a mode, the case in which a fixture line
// prints neither a universe nor, for a profile without modes, a mode id.
PatchedFixturePtr promptFixture(std::string id, std::string name, std::string profile, std::int64_t address,
                                std::int64_t universe = 1, bool enabled = true,
                                std::optional<std::string> mode = std::nullopt) {
    return std::make_shared<PatchedFixture>(std::move(id), std::move(name), std::move(profile), address, universe,
                                            enabled, std::nullopt, std::move(mode));
}

// Templates set by a test stay until the next test resets them.
class SceneChatPromptTest : public ::testing::Test {
protected:
    void SetUp() override { PromptTemplateLoader::resetForTesting(); }
    // The cache is shared by the whole process, so a template set here would otherwise reach tests
    // outside this fixture.
    void TearDown() override { PromptTemplateLoader::resetForTesting(); }

    // Replaces the whole cached template: a section missing from the map is missing from the
    // template, and nothing carries over from an earlier call.
    static void useTemplate(std::map<std::string, std::string> sections) {
        PromptTemplateLoader::setCurrentForTesting({"test", std::move(sections), {"test", std::nullopt}});
    }
    // Leaves profiles, fixtures, stage elements, positions, universes and console targets empty,
    // so the result shows the placeholder texts and the default four universes. Arguments cover
    // just what the assembly tests vary.
    static P::SplitPrompt build(const SceneConfig& scene, const StageConfiguration& stage = {},
                                std::optional<std::string> showName = std::nullopt, bool isAuto = false,
                                std::vector<std::string> warnings = {}) {
        return P::buildSplitPrompt(scene, {}, {}, {}, stage, {}, {}, warnings, showName, isAuto, {}, {});
    }
};

// ---- 20.120 describers

TEST(SceneChatDescriptions, StageElementLines) {
    StageElement element;
    element.name = "Truss A";
    element.type = StageElementType::trussStraight;
    // Chosen for rounding to one decimal: -1.25 is an exact tie and goes to the even digit, -1.2,
    // while 0.04 gives 0.0. With no rotation and nothing mounted, both of those parts are left
    // out.
    element.position = {-1.25f, 3.0f, 0.04f};
    element.width = 2.0f;
    element.height = 0.3f;
    element.depth = 0.3f;
    EXPECT_EQ(P::stageElementLine(element), "- \"Truss A\" (trussStraight) at (-1.2, 3.0, 0.0), 2.0x0.3x0.3m");
    element.mountedFixtureIds = {"f1"};
    // Rotation is shown in whole degrees, so 89.6 gives 90. One mounted fixture takes the
    // singular, two below take the plural.
    element.rotation = 89.6f;
    EXPECT_EQ(P::stageElementLine(element),
              "- \"Truss A\" (trussStraight) at (-1.2, 3.0, 0.0), 2.0x0.3x0.3m, rot: 90deg, 1 fixture mounted");
    element.mountedFixtureIds = {"f1", "f2"};
    // NaN must count as a rotation and be printed as "nandeg", not be dropped as if it were zero.
    element.rotation = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(P::stageElementLine(element),
              "- \"Truss A\" (trussStraight) at (-1.2, 3.0, 0.0), 2.0x0.3x0.3m, rot: nandeg, 2 fixtures mounted");
}

TEST(SceneChatDescriptions, ChannelListEntries) {
    // Range 0 covers the single value 0 and so prints as "0=r0" without a dash; the others span
    // ten values, such as 10-19. Counts up to 25 fit in a byte, since the last range is then
    // 240-249.
    auto ranged = [](int count) {
        std::vector<ChannelValueRange> ranges;
        for (int i = 0; i < count; ++i)
            ranges.push_back({std::uint8_t(i * 10), std::uint8_t(i == 0 ? 0 : i * 10 + 9), fmt::format("r{}", i)});
        return ranges;
    };
    // Twenty ranges are the most that are written out; with 21 the same text is followed by "...
    // +1 more".
    const std::string twenty = "0=r0, 10-19=r1, 20-29=r2, 30-39=r3, 40-49=r4, 50-59=r5, 60-69=r6, 70-79=r7, 80-89=r8, "
                               "90-99=r9, 100-109=r10, 110-119=r11, 120-129=r12, 130-139=r13, 140-149=r14, 150-159=r15, "
                               "160-169=r16, 170-179=r17, 180-189=r18, 190-199=r19";
    const std::string longText(200, 'x');
    // Ranges win over the description, an empty range list counts as none, and an empty
    // description adds no parentheses. In the long case the cut is at 80 characters, not bytes:
    // the first letter takes two bytes in UTF-8 but counts as one, leaving room for 79 x's.
    // Counting bytes would keep one x fewer.
    struct Case {
        std::optional<std::vector<ChannelValueRange>> ranges;
        std::optional<std::string> description;
        std::string expected;
    } cases[] = {
        {ranged(20), std::nullopt, "dimmer [" + twenty + "]"},
        {ranged(21), "ignored", "dimmer [" + twenty + ", ... +1 more]"},
        {std::vector<ChannelValueRange>{}, "Master level", "dimmer (Master level)"},
        {std::nullopt, "\u00C5" + longText, "dimmer (\u00C5" + longText.substr(0, 79) + ")"},
        {std::nullopt, "", "dimmer"},
        {std::nullopt, std::nullopt, "dimmer"},
    };
    for (const auto& c : cases) {
        // Named "Dim" so that the expected "dimmer" can come from the type alone: a type that
        // occurs once is its own key.
        auto channel = promptChannel(0, ChannelType::dimmer, "Dim");
        channel.valueRanges = c.ranges;
        channel.channelDescription = c.description;
        EXPECT_EQ(P::channelListText(promptProfile("p", "P", {channel})), c.expected);
    }
    // Keys are value keys: repeated types go by semantic name, then name.
    EXPECT_EQ(P::channelListText(promptProfile("p", "P", {promptChannel(0, ChannelType::red, "Red 1", "head1Red"),
                                                          promptChannel(1, ChannelType::red, "Red 2"),
                                                          promptChannel(2, ChannelType::pan, "Pan")})),
              "head1Red, Red 2, pan");
}

TEST(SceneChatDescriptions, SlotValueLines) {
    // A palette reference is not spelled out, so a slot that holds nothing else gives no line at
    // all, not an empty one.
    StepSlotValues palette;
    palette.colorPaletteId = "pal";
    EXPECT_EQ(P::slotValuesLine("A", palette), std::nullopt);

    StepSlotValues floorAim;
    // Without a height the aim has two numbers and no "h=" part. 0.125 is an exact tie at two
    // decimals and gives 0.12.
    floorAim.aim = AimTarget::coordinates(0.125, 0.5);
    EXPECT_EQ(P::slotValuesLine("A", floorAim), "  A: aim: (0.12, 0.50)");
    floorAim.aim = AimTarget::coordinates(1, 0.333, 2);
    EXPECT_EQ(P::slotValuesLine("A", floorAim), "  A: aim: (1.00, 0.33, h=2.0)");

    // Fixes the order of the parts: colour, intensity, aim, features, then raw channel values.
    // Features and channels are each given out of order and expected by key, so gobo precedes zoom
    // and fan precedes zz. Numeric features get two decimals, semantic ones quotes, and the
    // intensity 0.75 rounds to 0.8.
    StepSlotValues all(RGBColor{255, 0, 7}, 0.75f, {{"zz", 9}, {"fan", 200}}, AimTarget::preset("center"),
                       std::map<std::string, FeatureValue>{{"zoom", FeatureValue::semantic("wide")},
                                                           {"gobo", FeatureValue::numeric(0.5f)}});
    EXPECT_EQ(P::slotValuesLine("Spot", all), "  Spot: color: RGB(255,0,7), intensity: 0.8, aim: \"center\", "
                                              "gobo: 0.50, zoom: \"wide\", fan: 200, zz: 9");
}

TEST(SceneChatDescriptions, SlotControlSummaries) {
    P::ProfileMap library;
    // Takes a copy, which lets the test go on changing a profile after adding it and add the
    // variant as well.
    auto add = [&](FixtureProfile profile) { library.emplace(profile.id, std::move(profile)); };
    add(rgbPar());
    add(promptProfile("fog", "Fog", {promptChannel(0, ChannelType::smoke, "Smoke")}, FixtureCategory::smokeMachine));
    // Semantic names of the head1Red form mark the colour as per-head even without head
    // configurations, hence the expected "(0 heads)".
    auto perHead = promptProfile("ph", "PerHead", {promptChannel(0, ChannelType::red, "R", "head1Red"),
                                                   promptChannel(1, ChannelType::green, "G", "head1Green")});
    add(perHead);
    // The opposite case: plain RGB channels plus two heads. The colour stays "RGB", the heads are
    // named separately, and the head presets are offered.
    auto rgbBar = promptProfile("bar", "Bar", {promptChannel(0, ChannelType::red, "Red"), promptChannel(1, ChannelType::green, "Green"),
                                               promptChannel(2, ChannelType::blue, "Blue")});
    rgbBar.heads = promptHeads(2);
    add(rgbBar);
    auto mover = promptProfile("mh", "Mover", {promptChannel(0, ChannelType::pan, "Pan"), promptChannel(1, ChannelType::tilt, "Tilt")},
                               FixtureCategory::movingHead);
    add(mover);
    // The id must change before the second add, because emplace keeps the entry already stored
    // under an id and would drop the variant.
    mover.id = "mh-range";
    // The movement line gives ranges once this is set: 540.5 shows as 540, next to a tilt of 270
    // although the test sets no tilt range.
    mover.panRange = 540.5;
    add(mover);
    // Three tilts, one of them for all heads. The per-head list is expected to name tilt1 and
    // tilt2 but not tiltAll, which gets the warning line instead.
    auto twin = promptProfile("twin", "Twin", {promptChannel(0, ChannelType::pan, "Pan"), promptChannel(1, ChannelType::tilt, "Tilt All", "tiltAll"),
                                               promptChannel(2, ChannelType::tilt, "Tilt 1", "tilt1"),
                                               promptChannel(3, ChannelType::tilt, "Tilt 2", "tilt2")},
                               FixtureCategory::movingHead);
    twin.heads = promptHeads(2);
    add(twin);
    // Adds an "Off" range before the numbered patterns; it is expected neither in the list nor in
    // the count. Nine and eight patterns lie on both sides of the limit of eight names, so just
    // the first ends in "+1 more".
    auto patterns = [&](std::string id, int count) {
        auto pattern = promptChannel(0, ChannelType::laserPattern, "Pattern");
        pattern.valueRanges = std::vector<ChannelValueRange>{{0, 9, "Off"}};
        for (int i = 1; i <= count; ++i)
            pattern.valueRanges->push_back({std::uint8_t(i * 10), std::uint8_t(i * 10 + 9), fmt::format("p{}", i)});
        add(promptProfile(std::move(id), "Laser", {pattern}, FixtureCategory::laser));
    };
    patterns("laser9", 9);
    patterns("laser8", 8);

    // An unknown profile and one with smoke alone both give a single line, since no control,
    // feature or preset line applies to them.
    struct Case {
        std::string profileId;
        std::string expected;
    } cases[] = {
        {"missing", "- \"S\" (unknown profile: missing)"},
        {"fog", "- \"S\" (Fog, 1ch)"},
        {"par", "- \"S\" (Par, 4ch)\n  Color: RGB | Dimmer: yes"},
        {"ph", "- \"S\" (PerHead, 2ch)\n  Color: RGB per-head (0 heads)"},
        {"bar", "- \"S\" (Bar, 3ch, 2 heads)\n  Color: RGB | per-head (2 heads)\n"
                "  Presets (apply_preset): headChase, colorChase, buildUp"},
        {"mh", "- \"S\" (Mover, 2ch)\n  Movement: pan/tilt"},
        {"mh-range", "- \"S\" (Mover, 2ch)\n  Movement: pan/tilt (540/270)"},
        {"twin", "- \"S\" (Twin, 4ch, 2 heads)\n  Movement: pan/tilt\n  Per-head: 2 heads with individual tilts "
                 "(tilt1, tilt2). Use aim_fixture with heads array for per-head targeting.\n  \u26A0\uFE0F tiltAll "
                 "overrides individual tilts when non-zero. Set tiltAll=0 for per-head control."},
        {"laser9", "- \"S\" (Laser, 1ch)\n  Features: patterns: p1, p2, p3, p4, p5, p6, p7, p8, +1 more\n"
                   "  Presets (apply_preset): patternSequence"},
        {"laser8", "- \"S\" (Laser, 1ch)\n  Features: patterns: p1, p2, p3, p4, p5, p6, p7, p8\n"
                   "  Presets (apply_preset): patternSequence"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(P::slotControlSummary("S", SceneFixtureSlot(c.profileId, std::nullopt, 1), library), c.expected)
            << c.profileId;
    // The same profile id as a case above, now with an empty library, so the lookup and not the id
    // decides what is unknown.
    EXPECT_EQ(P::slotControlSummary("S", SceneFixtureSlot("par", std::nullopt, 1), {}), "- \"S\" (unknown profile: par)");
}

TEST(SceneChatDescriptions, ProfileCatalogue) {
    auto zeta = rgbPar();
    zeta.id = "z-par";
    zeta.name = "Zeta";
    auto alpha = promptProfile("a-mover", "Alpha", {promptChannel(0, ChannelType::pan, "Pan")}, FixtureCategory::movingHead);
    // Stored as 16, 8, 8 channels and expected from smallest to largest. On the tie std stays
    // ahead of alt, as stored and against the alphabet. The 1ch before the list is the profile's
    // own count, not that of a mode.
    alpha.modes = std::vector<FixtureDMXMode>{{"ext", "Extended", 16, {}, false, std::nullopt},
                                              {"std", "Standard", 8, {}, true, std::nullopt},
                                              {"alt", "Alt", 8, {}, false, std::nullopt}};
    auto single = promptProfile("m-one", "Mono", {promptChannel(0, ChannelType::dimmer, "Dim")}, FixtureCategory::dimmerPack);
    // A single mode leaves nothing to choose, so the catalogue line ends without a list of modes
    // or the advice on picking one.
    single.modes = std::vector<FixtureDMXMode>{{"only", "Only", 1, {}, true, std::nullopt}};
    const P::ProfileMap library{{zeta.id, zeta}, {alpha.id, alpha}, {single.id, single}};
    EXPECT_EQ(P::profileCatalogText(library),
              "- a-mover: Alpha (Testworks, 1ch, Moving Heads) \u2014 modes (mode_id:channels, smallest\u2192largest): "
              "std:8ch, alt:8ch, ext:16ch. DEFAULT to the LARGEST mode (most control \u2014 per-head color/tilt); "
              "choose a SMALLER mode ONLY if count\u00D7largest would overflow the universe.\n"
              "- m-one: Mono (Testworks, 1ch, Dimmers)\n"
              "- z-par: Zeta (Testworks, 4ch, PAR Lights)");
    // An empty library gives an empty text, not a placeholder. The type is spelled out because a
    // bare {} would fit both overloads.
    EXPECT_EQ(P::profileCatalogText(P::ProfileMap{}), "");
}

// ---- 20.112 show state

TEST(SceneChatShowState, FixtureListsGroupOnlyAboveTenEnabled) {
    const P::ProfileMap library{{"par", rgbPar()}};
    std::vector<PatchedFixturePtr> ten;
    // Ten identical fixtures at one address could be grouped, but ten enabled is still the limit
    // for listing each one.
    for (int i = 0; i < 10; ++i)
        ten.push_back(promptFixture(fmt::format("f{}", i), fmt::format("P{}", i), "par", 1));
    const std::string line0 = "- name: \"P0\", profile_id: \"par\", address: 1, 4ch, category: PAR Lights\n"
                              "  [RGB, requires: dimmer>0]";
    const auto listed = P::fixturesText(ten, library, {});
    // One character longer than the entry, so that the line break after it is checked too.
    EXPECT_EQ(listed.substr(0, line0.size() + 1), line0 + "\n");
    // Two lines for each of ten fixtures make 20 lines, joined by 19 line breaks with none at the
    // end.
    EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 19);

    auto eleven = ten;
    // The eleventh enabled fixture turns grouping on. It shares profile and address with the
    // others but not the universe, so it stays out of the group and, being alone, keeps the
    // ordinary single form. The disabled one after it is reduced to the count at the end.
    eleven.push_back(promptFixture("g", "Other U", "par", 1, 2));
    eleven.push_back(promptFixture("off", "Off", "par", 1, 1, false));
    EXPECT_EQ(P::fixturesText(eleven, library, {}),
              "- 10\u00D7 Par, profile_id: \"par\", address: 1, 4ch, category: PAR Lights\n"
              "  Names: \"P0\", \"P1\", \"P2\", \"P3\", \"P4\", \"P5\", \"P6\", \"P7\", \"P8\", \"P9\"\n"
              "  [RGB, requires: dimmer>0]\n"
              "- name: \"Other U\", profile_id: \"par\", address: 1, 4ch, category: PAR Lights, universe: 2\n"
              "  [RGB, requires: dimmer>0]\n"
              "(1 disabled fixture not shown)");

    EXPECT_EQ(P::fixturesText({}, library, {}), "No fixtures patched in the show.");
    // All fixtures disabled is not the same as none patched: the text gives their number instead
    // of the placeholder.
    EXPECT_EQ(P::fixturesText({promptFixture("a", "A", "par", 1, 1, false), promptFixture("b", "B", "par", 5, 1, false),
                               promptFixture("c", "C", "par", 9, 1, false)},
                              library, {}),
              "(3 disabled fixtures not shown)");
}

TEST(SceneChatShowState, FixtureLines) {
    auto wide = rgbPar();
    wide.id = "wide";
    wide.physicalModel = PhysicalModel{};
    wide.physicalModel->body.width = 350;
    auto flat = wide;
    flat.id = "flat";
    // Zero counts as no known width, so the physical_width line is dropped instead of showing
    // 0.00m.
    flat.physicalModel->body.width = 0;
    auto moded = rgbPar();
    moded.id = "moded";
    // Both modes hold one dimmer channel while the profile has colour, so a missing "RGB" in the
    // expected text proves that the mode was applied. Mode "a" declares 3 channels against its
    // list of one, which shows that the printed count comes from the declared number.
    moded.modes = std::vector<FixtureDMXMode>{{"a", "A", 3, {promptChannel(0, ChannelType::dimmer, "Dim")}, false, std::nullopt},
                                              {"b", "B", 1, {promptChannel(0, ChannelType::dimmer, "Dim")}, true, std::nullopt}};
    const P::ProfileMap library{{"wide", wide}, {"flat", flat}, {"moded", moded}};
    // Keyed by fixture id. The fixtures named "z" below have no entry, so their lines carry no
    // stage coordinates or zone.
    P::PositionMap positions;
    positions["x"] = FixturePosition(0.2, 0.9, 0, 0, 3, true);
    positions["y"] = FixturePosition(0.5, 0.1, 0, 0, 0.2, false);
    // The unknown profile keeps its mode id and position but gets no capability line. Universe 2
    // is printed, universe 1 is left out. With no mode chosen, "moded" falls back to "b", its
    // default, and the line names that mode.
    struct Case {
        PatchedFixturePtr fixture;
        std::string expected;
    } cases[] = {
        {promptFixture("x", "Gone", "missing", 7, 2, true, "m1"),
         "- name: \"Gone\", profile_id: \"missing\", address: 7, 0ch, category: unknown, universe: 2, mode_id: \"m1\", "
         "stage_x: 0.20, stage_y: 0.90, position: back-left, overhead"},
        {promptFixture("y", "Wide", "wide", 12),
         "- name: \"Wide\", profile_id: \"wide\", address: 12, 4ch, category: PAR Lights, stage_x: 0.50, stage_y: 0.10, "
         "position: front\n  [RGB, requires: dimmer>0]\n  physical_width: 0.35m"},
        {promptFixture("z", "Flat", "flat", 1), "- name: \"Flat\", profile_id: \"flat\", address: 1, 4ch, category: PAR "
                                                "Lights\n  [RGB, requires: dimmer>0]"},
        {promptFixture("z", "Default", "moded", 1), "- name: \"Default\", profile_id: \"moded\", address: 1, 1ch, "
                                                    "category: PAR Lights, mode_id: \"b\"\n  [requires: dimmer>0]"},
        {promptFixture("z", "Chosen", "moded", 1, 1, true, "a"), "- name: \"Chosen\", profile_id: \"moded\", address: 1, "
                                                                 "3ch, category: PAR Lights, mode_id: \"a\"\n  [requires: dimmer>0]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(P::fixtureLine(*c.fixture, library, positions), c.expected);
}

TEST(SceneChatShowState, StageZones) {
    struct Case {
        double x, y;
        // Both 0.35 and 0.65 still belong to the centre. Small y is the front of the stage and
        // large y the back; when one axis is central, the label names the other alone.
        const char* expected;
    } cases[] = {{0.35, 0.35, "center-stage"}, {0.65, 0.65, "center-stage"}, {0.2, 0.9, "back-left"},
                 {0.5, 0.1, "front"},          {0.9, 0.5, "right"},          {0.1, 0.5, "left"},
                 {0.5, 0.9, "back"},           {0.9, 0.1, "front-right"}};
    for (const auto& c : cases)
        EXPECT_EQ(P::stageZoneLabel(c.x, c.y), c.expected) << c.x << "," << c.y;
}

TEST(SceneChatShowState, StepListings) {
    SceneConfig scene;
    // One step more than is listed in full: steps 0-4 and 16-20 remain, and the 11 from 5 to 15
    // become a note.
    for (int i = 0; i < 21; ++i)
        scene.steps.emplace_back(fmt::format("s{}", i), fmt::format("N{}", i), 100, 200);
    // A missing name falls back to the one-based number, so index 0 reads "Step 1". The empty name
    // on the next step is still a name and prints as "".
    scene.steps[0].name = std::nullopt;
    scene.steps[1].name = "";
    // Set as b, then a, and expected in key order. The slot "p" holds a palette reference alone
    // and must leave no line.
    scene.steps[0].values["b"] = StepSlotValues(RGBColor{1, 2, 3});
    scene.steps[0].values["a"] = StepSlotValues(std::nullopt, 1.0f);
    scene.steps[0].values["p"].colorPaletteId = "pal";
    const auto text = P::stepsText(scene);
    EXPECT_TRUE(text.starts_with("Step 0 \"Step 1\" \u2014 fade: 100ms, hold: 200ms\n  a: intensity: 1.0\n  b: color: RGB(1,2,3)\n"
                                   "Step 1 \"\" \u2014 fade: 100ms, hold: 200ms\nStep 2 \"N2\" \u2014"))
        << text;
    EXPECT_NE(text.find("\nStep 4 \"N4\" \u2014 fade: 100ms, hold: 200ms\n... (11 steps omitted \u2014 use "
                        "get_fixture_details or read step values via tool calls) ...\nStep 16 \"N16\""),
              std::string::npos);
    EXPECT_EQ(text.find("Step 5 "), std::string::npos);
    EXPECT_TRUE(text.ends_with("\nStep 20 \"N20\" \u2014 fade: 100ms, hold: 200ms"));

    // Exactly twenty steps are listed in full, including step 10 from the middle.
    scene.steps.pop_back();
    const auto twenty = P::stepsText(scene);
    EXPECT_EQ(twenty.find("omitted"), std::string::npos);
    EXPECT_NE(twenty.find("\nStep 10 \"N10\""), std::string::npos);
    // The bare section gives an empty text; the placeholder for no steps is expected from the
    // assembled prompt.
    EXPECT_EQ(P::stepsText(SceneConfig{}), "");
}

TEST(SceneChatShowState, UniversesConsoleTargetsAndShowName) {
    // The range in the closing hint, 1-4, has to follow the number of universes listed.
    EXPECT_EQ(P::universesSection({}),
              "## DMX UNIVERSES (4 universes \u2014 each holds 512 channels)\n- Universe 1: \"Universe 1\"\n- Universe 2: "
              "\"Universe 2\"\n- Universe 3: \"Universe 3\"\n- Universe 4: \"Universe 4\"\nEach fixture shows its "
              "`universe: N` in FIXTURES IN THE SHOW. To re-route a fixture to a different universe, use "
              "move_fixture_to_universe (universe must be 1\u20134).");
    // Index 0 is shown as universe 1. With a single universe the heading is singular, and the hint
    // about moving fixtures gives way to one about adding universes.
    EXPECT_EQ(P::universesSection({{0, "Main", ""}}),
              "## DMX UNIVERSES (1 universe \u2014 each holds 512 channels)\n- Universe 1: \"Main\"\nThis show has a "
              "single universe. To use more, add universes in DMX Output settings.");

    std::vector<P::ChatSceneRef> scenes;
    // One above the limit of sixty, so "Scene 59" is the last one named and "Scene 60" falls under
    // "+1 more".
    for (int i = 0; i < 61; ++i)
        scenes.push_back({fmt::format("id{}", i), fmt::format("Scene {}", i)});
    std::vector<P::ChatGroupRef> groups;
    // Exactly at the limit of forty, so all groups are named. Using the index as the fixture count
    // covers "0 fixtures" and "1 fixture" at once.
    for (int i = 0; i < 40; ++i)
        groups.push_back({fmt::format("g{}", i), fmt::format("G{}", i), i});
    const auto section = P::consoleTargetsSection(scenes, groups).value();
    EXPECT_NE(section.find("\n- \"Scene 59\"\n- \u2026 +1 more\nFixture groups (for xyPad widgets):\n- \"G0\" (0 fixtures)\n"
                           "- \"G1\" (1 fixture)\n"),
              std::string::npos);
    EXPECT_EQ(section.find("Scene 60"), std::string::npos);
    EXPECT_TRUE(section.ends_with("- \"G39\" (39 fixtures)"));
    groups.push_back({"g40", "G40", 2});
    // Without scenes their list and its heading disappear. The group lines are cut from the
    // earlier section, which works because the groups come last there, and the 41st group adds the
    // "+1 more".
    EXPECT_EQ(P::consoleTargetsSection({}, groups).value(),
              "## VIRTUAL CONSOLE TARGETS\nUse configure_virtual_console to build the operator dashboard. Reference "
              "these by name:\nFixture groups (for xyPad widgets):\n" +
                  section.substr(section.find("- \"G0\"")) + "\n- \u2026 +1 more");
    EXPECT_EQ(P::consoleTargetsSection({}, {}), std::nullopt);

    // A missing or empty name gives no section, whichever way the auto-named flag is set.
    EXPECT_EQ(P::currentShowSection(std::nullopt, true), std::nullopt);
    EXPECT_EQ(P::currentShowSection(std::string(), false), std::nullopt);
    EXPECT_EQ(P::currentShowSection(std::string("Gala"), false),
              "## CURRENT SHOW\nName: \"Gala\" \u2014 named deliberately; do NOT rename it.");
    // The flag decides between two opposite instructions: a deliberate name must be kept, an
    // automatic one may be changed once.
    const auto automatic = P::currentShowSection(std::string("Neon Tide"), true).value();
    EXPECT_TRUE(automatic.starts_with("## CURRENT SHOW\nName: \"Neon Tide\" \u2014 an auto-generated placeholder"));
    EXPECT_TRUE(automatic.ends_with("(e.g. \"add a PAR\", \"make it blue\"). Rename at most once."));
}

TEST(SceneChatShowState, ProfileDetails) {
    auto profile = rgbPar();
    // Written in reverse and expected in key order. The empty control prompt and the single mode
    // below must each leave no heading.
    profile.aiNotes = std::map<std::string, std::string>{{"z", "last"}, {"a", "first"}};
    profile.aiControlPrompt = "";
    profile.modes = std::vector<FixtureDMXMode>{{"only", "Only", 4, {}, true, std::nullopt}};
    EXPECT_EQ(P::fixtureDetailsText(profile), "Par (Testworks, 4ch, PAR Lights)\nChannels: dimmer, red, green, blue\n"
                                              "FIXTURE NOTES:\n  [a] first\n  [z] last");
    profile.aiNotes = std::map<std::string, std::string>{};
    profile.aiControlPrompt = "Open the dimmer first.";
    // A second mode brings the list of modes. It is pushed last but expected first, so the stored
    // order is not the printed one.
    profile.modes->push_back({"a-min", "Minimal", 1, {}, false, std::nullopt});
    EXPECT_EQ(P::fixtureDetailsText(profile), "Par (Testworks, 4ch, PAR Lights)\nChannels: dimmer, red, green, blue\n"
                                              "AI CONTROL GUIDE:\n  Open the dimmer first.\nAvailable modes:\n"
                                              "- a-min: Minimal (1ch)\n- only: Only (4ch)");
}

// ---- 20.111 assembly

TEST_F(SceneChatPromptTest, StaticHalfPartsDefaultsAndStageFilling) {
    // With no sections at all the half still has the default opening sentence and the colour list,
    // which is generated in code and not taken from the template.
    useTemplate({});
    const auto colors = "## COMMON COLORS\n" + CommonColors::colorListDescription();
    EXPECT_EQ(build(SceneConfig{}).staticInstructions, "You are a lighting design assistant.\n\n" + colors);

    // An empty intro is left out and, unlike a missing one, does not bring back the default
    // sentence. Placeholders are filled in stagePositioning and stageElementCoordinates, while in
    // stageDirections they must pass through untouched. The colour list comes after the stage
    // sections and before the inst_ section.
    useTemplate({{"intro", ""},
                 {"stagePositioning", "{{halfWidthNeg}} {{stageWidth}} {{halfWidthPos}} {{backgroundColorHex}} {{floorColorHex}}"},
                 {"stageDirections", "{{halfWidthNeg}}"},
                 {"stageElementCoordinates", "{{halfDepthNeg}}/{{halfDepthPos}}/{{stageDepth}}"},
                 {"inst_resultsContract", "last"}});
    StageConfiguration stage;
    stage.width = 10;
    stage.depth = 7;
    stage.backgroundR = 10;
    stage.backgroundG = 20;
    stage.backgroundB = 255;
    stage.floorR = 0;
    // Each component takes two upper-case hex digits, so 0, 0xAB and 1 give 00AB01; without
    // padding the zeros would be lost.
    stage.floorG = 0xAB;
    stage.floorB = 1;
    EXPECT_EQ(build(SceneConfig{}, stage).staticInstructions,
              "-5.0 10 5.0 0A14FF 00AB01\n\n{{halfWidthNeg}}\n\n-3.5/3.5/7\n\n" + colors + "\n\nlast");

    // The full width is rounded to 13, but the halves are taken from 12.6 itself, giving 6.3 and
    // not 6.5.
    stage.width = 12.6;
    const auto variables = P::stageVariables(stage);
    EXPECT_EQ(variables.at("stageWidth"), "13");
    EXPECT_EQ(variables.at("halfWidthPos"), "6.3");
    EXPECT_EQ(variables.at("halfWidthNeg"), "-6.3");
}

TEST_F(SceneChatPromptTest, DynamicHalfSections) {
    useTemplate({{"sceneNaming", "NAME IT"}});
    SceneConfig scene;
    scene.name = "New Scene";
    // One step and no slots is still a fresh scene, so no CURRENT SCENE block is expected.
    scene.steps.emplace_back("s0", std::nullopt, 0, 1000);
    const std::string universes = P::universesSection({});
    // The part common to the first three builds. It starts with the universes, so whatever is
    // expected before it is the show name and the naming section.
    const std::string tail = universes + "\n\n## FIXTURES IN THE SHOW (patched fixtures in the current rig)\nNo fixtures "
                             "patched in the show.\nWhen adding a fixture slot, prefer using a profile from an "
                             "already-patched fixture above.\n\n## FIXTURE SLOTS\nNo fixture slots defined yet.\n\n"
                             "## CURRENT STEP VALUES\nStep 0 \"Step 1\" \u2014 fade: 0ms, hold: 1000ms\n\n"
                             "## STAGE ELEMENTS ON STAGE\nNo stage elements placed.";
    EXPECT_EQ(build(scene, {}, std::string("Gala")).dynamicState,
              *P::currentShowSection(std::string("Gala"), false) + "\n\nNAME IT\n\n" + tail);

    // The naming section depends on the exact name "New Scene": a different case here and a suffix
    // below both suppress it.
    scene.name = "New scene";
    EXPECT_EQ(build(scene).dynamicState, tail);
    scene.name = "New Scene 2";
    EXPECT_EQ(build(scene, {}, std::string()).dynamicState, tail);

    // A second step (or a slot) brings the current scene block; a present description ends it.
    scene.name = "New Scene";
    scene.steps.emplace_back("s1", "Two", 0, 0);
    scene.description = "";
    // The name asks for the naming section but the template no longer has it. Its separator
    // remains, which is why the text starts with two line breaks.
    useTemplate({});
    const auto withBlock = build(scene).dynamicState;
    EXPECT_TRUE(withBlock.starts_with("\n\n## CURRENT SCENE\nName: New Scene\nSteps: 2\nFixture Slots: 0\nLoop: false\n"
                                      "Description: \n\n## DMX UNIVERSES ("))
        << withBlock;
    scene.name = "Other";
    // Without a description its line stays blank, so one line break more stands before the next
    // heading than after a present one.
    scene.description = std::nullopt;
    scene.loop = true;
    scene.steps.pop_back();
    // Back to one step, so the slot alone must bring the scene block.
    scene.fixtures.emplace("Par", SceneFixtureSlot("par", std::nullopt, 1));
    EXPECT_TRUE(build(scene).dynamicState.starts_with("## CURRENT SCENE\nName: Other\nSteps: 1\nFixture Slots: 1\n"
                                                      "Loop: true\n\n\n## DMX UNIVERSES ("));
    scene.steps.clear();
    EXPECT_NE(build(scene).dynamicState.find("## CURRENT STEP VALUES\nNo steps defined yet."), std::string::npos);

    std::vector<std::string> warnings;
    // Twelve warnings against a limit of ten: the first ten are kept, in order, and the section
    // closes the prompt.
    for (int i = 1; i <= 12; ++i)
        warnings.push_back(fmt::format("w{}", i));
    const auto warned = build(scene, {}, std::nullopt, false, warnings).dynamicState;
    EXPECT_TRUE(warned.ends_with("## RECENT PLAYBACK WARNINGS\nThese warnings were produced when the last scene step "
                                 "was previewed. Fix the underlying cause before declaring the scene done.\n- w1\n- w2\n"
                                 "- w3\n- w4\n- w5\n- w6\n- w7\n- w8\n- w9\n- w10"));
    // The helper passes no scenes or groups, so the whole console section is absent, heading
    // included; the same holds for the warnings when there are none.
    EXPECT_EQ(warned.find("VIRTUAL CONSOLE TARGETS"), std::string::npos);
    EXPECT_EQ(build(scene).dynamicState.find("RECENT PLAYBACK WARNINGS"), std::string::npos);
}

}  // namespace
}  // namespace velumbra
