// The whole system prompt of a seeded show against texts checked by hand, in the C locale and
// under a comma-decimal locale. A mismatch writes the built text beside the build for review.

#include "assistant/chat/prompt_template.h"
#include "assistant/chat/scene_chat_prompt.h"

#include "test_environment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace velumbra {
namespace {

namespace P = SceneChatPrompt;

// Channel with no value ranges or description; callers add those afterwards. The semantic name
// matters where a type repeats, as with the bar's eight reds, because the type alone can't then
// serve as the value key.
ChannelDefinition goldenChannel(std::int64_t index, ChannelType type, std::string name,
                                std::optional<std::string> semantic = std::nullopt) {
    ChannelDefinition channel;
    channel.index = index;
    channel.type = type;
    channel.name = std::move(name);
    channel.semanticName = std::move(semantic);
    return channel;
}

P::ProfileMap goldenProfiles() {
    P::ProfileMap library;
    // Takes the profile by value, so callers keep their own copy. The key is copied out of
    // profile.id before the profile is moved into the entry, and a second profile under an
    // existing id would be dropped by emplace.
    auto add = [&](FixtureProfile profile) { library.emplace(profile.id, std::move(profile)); };

    FixtureProfile par("tw-par", "Glowcan Par", "Testworks", 4,
                       {goldenChannel(0, ChannelType::dimmer, "Dimmer"), goldenChannel(1, ChannelType::red, "Red"),
                        goldenChannel(2, ChannelType::green, "Green"), goldenChannel(3, ChannelType::blue, "Blue")});
    par.physicalModel = PhysicalModel{};
    // A width of 350 is expected to print as physical_width: 0.35m.
    par.physicalModel->body.width = 350;
    add(par);

    std::vector<ChannelDefinition> barChannels{goldenChannel(0, ChannelType::dimmer, "Dimmer"),
                                               goldenChannel(1, ChannelType::strobe, "Strobe")};
    std::vector<HeadConfiguration> barHeads;
    for (int head = 1; head <= 8; ++head) {
        // Two shared channels come first, then three per head: head 1 starts at 2, head 8 at 23,
        // and its blue sits at 25, which gives the 26 channels declared for the profile below.
        const auto base = 2 + (head - 1) * 3;
        std::vector<ChannelDefinition> own;
        for (const auto& [offset, type, color] : {std::tuple{0, ChannelType::red, "Red"}, std::tuple{1, ChannelType::green, "Green"},
                                                  std::tuple{2, ChannelType::blue, "Blue"}}) {
            own.push_back(goldenChannel(base + offset, type, fmt::format("Head {} {}", head, color),
                                        fmt::format("head{}{}", head, color)));
            // The head's channels also go into the flat list, in index order, so a channel's place
            // there equals its index. Names read "Head 3 Red" and semantic names "head3Red".
            barChannels.push_back(own.back());
        }
        // Head numbers are zero-based here while the labels count from one. Dividing by 7.0 keeps
        // the fraction: head 1 lies at 0, head 4 at about 0.43 and head 8 at 1.
        barHeads.emplace_back(head - 1, fmt::format("Head {}", head), base, own, RelativePosition{(head - 1) / 7.0, 0});
    }
    FixtureProfile bar("tw-bar-8", "Strand Bar 8", "Testworks", 26, barChannels, FixtureCategory::ledBar);
    bar.heads = barHeads;
    add(bar);

    auto wheel = goldenChannel(5, ChannelType::colorWheel, "Color Wheel");
    wheel.valueRanges = std::vector<ChannelValueRange>{{0, 9, "Open"}, {10, 19, "Red"}, {20, 29, "Blue"}};
    auto gobo = goldenChannel(6, ChannelType::gobo, "Gobo");
    // A description and no ranges, so the channel list has to fall back on the text in
    // parentheses; the wheel above covers the range form.
    gobo.channelDescription = "Rotating gobo wheel with seven patterns";
    std::vector<ChannelDefinition> spotChannels{goldenChannel(0, ChannelType::pan, "Pan"),
                                                goldenChannel(1, ChannelType::panFine, "Pan Fine"),
                                                goldenChannel(2, ChannelType::tilt, "Tilt"),
                                                goldenChannel(3, ChannelType::tiltFine, "Tilt Fine"),
                                                goldenChannel(4, ChannelType::dimmer, "Dimmer"),
                                                wheel,
                                                gobo,
                                                goldenChannel(7, ChannelType::zoom, "Zoom"),
                                                goldenChannel(8, ChannelType::focus, "Focus"),
                                                goldenChannel(9, ChannelType::prism, "Prism"),
                                                goldenChannel(10, ChannelType::strobe, "Shutter")};
    FixtureProfile spot("tw-spot", "Orbit Spot", "Testworks", 11, spotChannels, FixtureCategory::movingHead);
    spot.panRange = 540.5;
    // spotChannels was passed to the constructor as an lvalue, so it is still full here. The
    // "basic" mode takes its first five entries, pan to dimmer, which is why those must stay at
    // the front. The true flag marks "std" as the mode for fixtures that choose none.
    spot.modes = std::vector<FixtureDMXMode>{{"std", "Standard", 11, spotChannels, true, std::nullopt},
                                             {"basic", "Basic", 5,
                                              std::vector<ChannelDefinition>(spotChannels.begin(), spotChannels.begin() + 5),
                                              false, std::nullopt}};
    spot.aiNotes = std::map<std::string, std::string>{{"shutter", "Open the shutter for light."}};
    spot.aiControlPrompt = "Aim with pan and tilt; open dimmer and shutter.";
    add(spot);

    auto pattern = goldenChannel(3, ChannelType::laserPattern, "Pattern");
    pattern.valueRanges = std::vector<ChannelValueRange>{{0, 9, "Off"}};
    const char* names[] = {"circle", "line", "wave", "star", "tunnel", "grid", "spiral", "fan", "cross"};
    // Nine ranges of twenty values that follow "Off" without a gap: i = 0 gives 10-29 and i = 8
    // gives 170-189, still within a byte. Nine is one more than the eight patterns a slot summary
    // names, so the "+1 more" ending is reached.
    for (int i = 0; i < 9; ++i)
        pattern.valueRanges->push_back({std::uint8_t(10 + i * 20), std::uint8_t(29 + i * 20), fmt::format("Pattern {}", names[i])});
    add(FixtureProfile("tw-laser", "Prism Laser", "Testworks", 4,
                       {goldenChannel(0, ChannelType::laserRed, "Red"), goldenChannel(1, ChannelType::laserGreen, "Green"),
                        goldenChannel(2, ChannelType::laserBlue, "Blue"), pattern},
                       FixtureCategory::laser));
    add(FixtureProfile("tw-haze", "Mist Hazer", "Testworks", 2,
                       {goldenChannel(0, ChannelType::haze, "Haze"), goldenChannel(1, ChannelType::fan, "Fan")},
                       FixtureCategory::hazeMachine));
    return library;
}

// One show that reaches the limits and special cases of the prompt together. The default member
// initialisers run before the constructor body, which then fills the rest. Changing a name, number
// or count here changes the golden texts.
struct GoldenShow {
    SceneConfig scene;
    P::ProfileMap profiles = goldenProfiles();
    std::vector<PatchedFixturePtr> fixtures;
    P::ElementMap elements;
    StageConfiguration stage;
    P::PositionMap positions;
    // Indexes are zero-based, so index 0 reads as universe 1. They are listed in reverse here.
    std::vector<UniverseConfig> universes{{1, "Effects", "lasers and haze"}, {0, "Main Rig", "front wash"}};
    std::vector<std::string> warnings;
    std::vector<P::ChatSceneRef> scenes;
    std::vector<P::ChatGroupRef> groups{{"g1", "Front Pars", 3}, {"g2", "Spots", 1}};

    GoldenShow() {
        // Defaults to an enabled fixture in universe 1 with no chosen mode, so the calls below
        // spell out just the exceptions.
        auto patch = [&](const char* id, const char* name, const char* profile, std::int64_t address,
                         std::int64_t universe = 1, bool enabled = true, std::optional<std::string> mode = std::nullopt) {
            fixtures.push_back(std::make_shared<PatchedFixture>(id, name, profile, address, universe, enabled,
                                                                std::nullopt, std::move(mode)));
        };
        // Fourteen fixtures, two of them disabled, leave twelve enabled, above the ten at which
        // identical ones start to be grouped. The three Front Pars share profile, universe and
        // address 1 and collapse into one entry, although other fixtures are patched between them.
        // The laser also has address 1 but sits in universe 2, so it stays apart.
        patch("f-spot2", "Spot 2", "tw-spot", 60);
        patch("f-par-a", "Front Par A", "tw-par", 1);
        patch("f-laser", "Laser", "tw-laser", 1, 2);
        patch("f-par-b", "Front Par B", "tw-par", 1);
        patch("f-old", "Old Par", "tw-par", 200, 1, false);
        patch("f-par-c", "Front Par C", "tw-par", 1);
        patch("f-left", "Par Left", "tw-par", 5);
        patch("f-right", "Par Right", "tw-par", 9);
        patch("f-bar", "Strand Bar", "tw-bar-8", 13);
        patch("f-spot1", "Spot 1", "tw-spot", 40, 1, true, "std");
        // No profile has the id "tw-gone", which covers the line for an unknown profile: 0ch and
        // category unknown, with the mode id still shown.
        patch("f-mystery", "Mystery Box", "tw-gone", 100, 1, true, "m1");
        patch("f-haze", "Hazer", "tw-haze", 110);
        patch("f-old-spot", "Old Spot", "tw-spot", 210, 1, false, "basic");
        patch("f-wash", "Wash 3", "tw-par", 120);

        positions["f-left"] = FixturePosition(0.2, 0.1, 0, 0, 4, true);
        positions["f-right"] = FixturePosition(0.8, 0.1, 0, 0, 4, true);
        positions["f-bar"] = FixturePosition(0.5, 0.05, 0, 0, 0.1, false);
        positions["f-spot1"] = FixturePosition(0.3, 0.8, 0, 0, 5, true);
        positions["f-mystery"] = FixturePosition(0.5, 0.5, 0, 0, 0, false);
        positions["f-par-a"] = FixturePosition(0.1, 0.2, 0, 0, 4, true);  // grouped: not shown

        // Rounds to 13 in the text, while the half widths come from the unrounded value as -6.3
        // and 6.3. The colours below become 0A14FF and 28282E.
        stage.width = 12.6;
        stage.depth = 8;
        stage.backgroundR = 10;
        stage.backgroundG = 20;
        stage.backgroundB = 255;
        stage.floorR = 40;
        stage.floorG = 40;
        stage.floorB = 46;

        StageElement truss("E1", StageElementType::trussStraight, "Front Truss", {0, 4, 3.5f}, 0, 6, 0.3f, 0.3f, {},
                           {"f-left"});
        // Covers what the truss lacks: a rotation, negative coordinates and a tie in rounding,
        // with -2.25 coming out as -2.2.
        StageElement riser("E2", StageElementType::riser, "Drum Riser", {-2, 0, -2.25f}, 45, 1.2f, 0.6f, 1.2f, {}, {});
        StageElement deck("E3", StageElementType::floorSection, "Deck", {1.5f, 0, 0}, 0, 2.4f, 0.2f, 1.2f, {}, {});
        // The map is unordered, so the order of insertion here says nothing about the order in
        // which the elements are printed.
        for (auto* element : {&truss, &riser, &deck})
            elements.emplace(element->id, *element);

        scene.id = "SCENE-1";
        scene.name = "Harbour Sweep";
        scene.description = "Bar chase under sweeping spots";
        scene.loop = true;
        scene.fixtures.emplace("Strand Bar", SceneFixtureSlot("tw-bar-8", std::nullopt, 1));
        scene.fixtures.emplace("Spot 1", SceneFixtureSlot("tw-spot", "std", 1));
        scene.fixtures.emplace("Laser", SceneFixtureSlot("tw-laser", std::nullopt, 1));
        scene.fixtures.emplace("Front Par A", SceneFixtureSlot("tw-par", std::nullopt, 1));
        // Twenty-one steps are one more than are listed in full, so steps 0-4 and 16-20 appear
        // around a note that 11 are omitted. Step 0 has no name and falls back to "Step 1".
        for (int i = 0; i < 21; ++i) {
            SceneStep step(fmt::format("S{}", i), i == 0 ? std::nullopt : std::optional<std::string>(fmt::format("Beat {}", i + 1)),
                           i * 10, 500);
            // The largest red is 20 * 12 = 240, so the cast to a byte loses nothing.
            step.values["Strand Bar"] = StepSlotValues(RGBColor{std::uint8_t(i * 12), 0, 255}, 1.0f);
            // Even steps carry intensity, a coordinate aim with height and both kinds of feature
            // value; odd ones carry just a preset aim. The 0.625 prints as 0.62, a tie going to
            // the even digit.
            if (i % 2 == 0)
                step.values["Spot 1"] = StepSlotValues(std::nullopt, 0.55f, {}, AimTarget::coordinates(0.25, 0.625, 2),
                                                       std::map<std::string, FeatureValue>{{"zoom", FeatureValue::semantic("wide")},
                                                                                           {"gobo", FeatureValue::numeric(0.125f)}});
            else
                step.values["Spot 1"] = StepSlotValues(std::nullopt, std::nullopt, {}, AimTarget::preset("audience"));
            step.values["Laser"] = StepSlotValues(std::nullopt, std::nullopt, {{"pattern", std::uint8_t(15 + i)}});
            step.values["Front Par A"].colorPaletteId = "PAL-1";  // describes to nothing
            scene.steps.push_back(std::move(step));
        }

        // Two more than the ten warnings the prompt keeps, and below, one scene more than the
        // sixty it lists.
        for (int i = 1; i <= 12; ++i)
            warnings.push_back(fmt::format("Step {}: slot \"Laser\" has no visible pattern", i));
        for (int i = 1; i <= 61; ++i)
            scenes.push_back({fmt::format("SC{}", i), fmt::format("Look {}", i)});
    }

    // Changes nothing in the show, so the test can build twice and compare.
    P::SplitPrompt build() const {
        return P::buildSplitPrompt(scene, profiles, fixtures, elements, stage, positions, universes, warnings,
                                   std::string("Harbour Lights"), true, scenes, groups);
    }
};

std::string goldenText(const char* name) {
    QFile file(testing::sourceTreePath(QStringLiteral("src/assistant/chat/testdata/%1").arg(QLatin1String(name))));
    // A non-fatal check, since gtest's ASSERT macros can't be used in a function that returns a
    // value. If the file doesn't open, the text read is empty and the comparison fails as well.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll().toStdString();
}

void expectGolden(const std::string& built, const char* name) {
    const std::string expected = goldenText(name);
    if (built == expected)
        return;
    // Resolved against the working directory of the test run, not the source tree, so a golden
    // file is never overwritten.
    const QString path = QDir::current().absoluteFilePath(QStringLiteral("%1.actual").arg(QLatin1String(name)));
    QFile out(path);
    if (out.open(QIODevice::WriteOnly))
        out.write(QByteArray::fromStdString(built));
    // Non-fatal, so a mismatch in the first half doesn't stop the second from being compared and
    // written too.
    ADD_FAILURE() << name << " differs; the built text is in " << path.toStdString();
}

class SceneChatPromptGolden : public ::testing::Test {
protected:
    // The golden test sets no template of its own, so it must drop one that an earlier test in the
    // same process left in the cache.
    void SetUp() override { PromptTemplateLoader::resetForTesting(); }
    void TearDown() override { PromptTemplateLoader::resetForTesting(); }
};

TEST_F(SceneChatPromptGolden, SeededShowGivesTheCheckedTextsInEveryLocale) {
    const GoldenShow show;
    const auto prompt = show.build();
    expectGolden(prompt.staticInstructions, "golden_static_instructions.txt");
    expectGolden(prompt.dynamicState, "golden_dynamic_state.txt");

    // In force until the end of the test body, so the build below runs under it. The golden
    // comparisons above are already done, and a machine without such a locale skips just this last
    // part.
    testing::ScopedCommaDecimalLocale comma;
    if (!comma.active())
        GTEST_SKIP() << testing::ScopedCommaDecimalLocale::kNoCommaLocale;
    // Compares with the first build instead of the files, so a failure here points to the locale
    // alone.
    EXPECT_EQ(show.build(), prompt);
}

}  // namespace
}  // namespace velumbra
