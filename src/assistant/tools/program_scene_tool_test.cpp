#include "assistant/tools/scene_editing_functions.h"

#include <gtest/gtest.h>

#include <limits>

using namespace velumbra;
using namespace velumbra::SceneEditingFunctions;
using A = SceneEditAction;

namespace {

std::optional<ProgramSceneInput> programInput(const char* arguments) {
    const auto action = handleToolCall("program_scene", parseJson(arguments));
    if (!action)
        return std::nullopt;
    return action->as<A::ProgramScene>()->input;
}

SemanticSlotValues slotOf(const char* slot) {
    return parseSlotValues(parseJson(slot));
}

}  // namespace

TEST(ProgramSceneTool, StepsAndFixtures) {
    EXPECT_EQ(programInput(R"({"steps": []})"), std::nullopt);
    EXPECT_EQ(programInput(R"({"steps": [{}, 5]})"), std::nullopt);
    EXPECT_EQ(programInput(R"({"fixtures": {"A": {"profile_id": "p"}}})"), std::nullopt);

    const auto bare = programInput(R"({"steps": [{}]})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->fixtures, std::nullopt);
    EXPECT_EQ(bare->steps, (std::vector<ProgramSceneStep>{ProgramSceneStep{}}));
    EXPECT_EQ(bare->steps[0].fadeMs, 500);
    EXPECT_EQ(bare->steps[0].holdMs, 1500);

    EXPECT_EQ(programInput(R"({"steps": [{}], "fixtures": {"A": {"profile_id": 7}}})")->fixtures,
              (std::map<std::string, ProgramSceneFixture>{}));
    EXPECT_EQ(programInput(R"({"steps": [{}], "fixtures": {"A": "x"}})")->fixtures, std::nullopt);

    const auto full = programInput(R"({"name": "Blue Wash", "loop": true, "hold_last_step": "yes",
        "fixtures": {"Par 1": {"profile_id": "rgb-par", "mode_id": "3ch"}, "Par 2": {"profile_id": "rgb-par", "mode_id": 3},
                     "Odd": {"mode_id": "x"}},
        "steps": [{"name": "One", "fade_ms": 2.5, "hold_ms": -100, "tracking_mode": "Block"},
                  {"tracking_mode": "cueOnly", "slots": {"Par 1": {"intensity": 1}}},
                  {"values": null, "slots": {"Par 1": {}}},
                  {"values": {"Par 1": {}, "Par 2": 4}}]})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->name, "Blue Wash");
    EXPECT_EQ(full->loop, true);
    EXPECT_EQ(full->holdLastStep, std::nullopt);
    EXPECT_EQ(full->fixtures, (std::map<std::string, ProgramSceneFixture>{{"Par 1", {"rgb-par", "3ch"}},
                                                                        {"Par 2", {"rgb-par", std::nullopt}}}));
    ASSERT_EQ(full->steps.size(), 4u);
    EXPECT_EQ(full->steps[0], (ProgramSceneStep{"One", 500, -100, {}, StepTrackingMode::track}));
    SemanticSlotValues bright;
    bright.intensity = 1.0f;
    EXPECT_EQ(full->steps[1], (ProgramSceneStep{std::nullopt, 500, 1500, {{"Par 1", bright}}, StepTrackingMode::cueOnly}));
    // "values" is there (null), so "slots" is not read.
    EXPECT_TRUE(full->steps[2].values.empty());
    // A map with one member that is not an object is no map at all.
    EXPECT_TRUE(full->steps[3].values.empty());
}

TEST(ProgramSceneTool, ColoursSingleAndPerHead) {
    const auto red = ColorInput::named("red");
    const auto blue = ColorInput::rgb(0, 0, 255);
    const struct {
        const char* slot;
        std::optional<ColorInput> color;
        std::optional<std::vector<std::optional<ColorInput>>> perHead;
    } cases[] = {
        {R"({"color": "warm amber"})", ColorInput::named("warm amber"), std::nullopt},
        {R"({"color": "#ff0000"})", ColorInput::named("#ff0000"), std::nullopt},
        {R"({"color": {"r": 300, "g": -5, "b": 128}})", ColorInput::rgb(255, 0, 128), std::nullopt},
        {R"({"color": {"r": 255, "g": 0}})", std::nullopt, std::nullopt},
        {R"({"color": {"r": 127.5, "g": 0, "b": 0}})", std::nullopt, std::nullopt},
        {R"({"color": ["red"]})", red, std::nullopt},
        {R"({"color": [5]})", std::nullopt, std::nullopt},
        {R"({"color": ["red", 5, {"r": 0, "g": 0, "b": 255}]})", std::nullopt,
         std::vector<std::optional<ColorInput>>{red, std::nullopt, blue}},
        {R"({"color": [5, 6]})", std::nullopt, std::nullopt},
        {R"({"color": []})", std::nullopt, std::nullopt},
        {R"({"color": 5})", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto values = slotOf(c.slot);
        EXPECT_EQ(values.color, c.color) << c.slot;
        EXPECT_EQ(values.perHeadColors, c.perHead) << c.slot;
    }
}

TEST(ProgramSceneTool, IntensityAimFeaturesAndChannels) {
    const struct {
        const char* slot;
        std::optional<float> intensity;
    } intensities[] = {
        {R"({"intensity": 75})", 1.0f},   {R"({"intensity": -0.2})", 0.0f}, {R"({"intensity": "0.5"})", std::nullopt},
        {R"({"intensity": 0.25})", 0.25f}, {R"({"intensity": 1e39})", std::nullopt},
    };
    for (const auto& c : intensities)
        EXPECT_EQ(slotOf(c.slot).intensity, c.intensity) << c.slot;

    const struct {
        const char* slot;
        std::optional<AimInput> aim;
    } aims[] = {
        {R"({"aim": "center"})", AimInput::preset("center")},
        {R"({"aim": {"preset": "up", "x": 0.2, "y": 0.3}})", AimInput::preset("up")},
        {R"({"aim": {"x": 0.5}})", std::nullopt},
        {R"({"aim": {"x": 2, "y": -1}})", AimInput::coordinates(2, -1)},
        {R"({"aim": {"x": 0.5, "y": 0.5, "height": 3}})", AimInput::coordinates(0.5, 0.5, 3.0)},
        {R"({"aim": {"preset": 4, "x": 0.1, "y": 0.2, "height": "x"}})", AimInput::coordinates(0.1, 0.2)},
        {R"({"aim": 3})", std::nullopt},
    };
    for (const auto& c : aims)
        EXPECT_EQ(slotOf(c.slot).aim, c.aim) << c.slot;

    EXPECT_EQ(slotOf(R"({"zoom": "wide", "features": {"zoom": 0.3, "gobo": "off", "iris": 1}})").features,
              (std::map<std::string, FeatureInput>{{"zoom", FeatureInput::semantic("wide")},
                                                   {"gobo", FeatureInput::semantic("off")}}));
    EXPECT_EQ(slotOf(R"({"gobo_rotation": 0.5, "strobe": true, "speed": 1e39})").features,
              (std::map<std::string, FeatureInput>{{"gobo_rotation", FeatureInput::numeric(0.5f)}}));
    EXPECT_EQ(slotOf(R"({"features": "zoom"})").features, std::nullopt);

    EXPECT_EQ(slotOf(R"({"channels": {"dimmer": 300, "red": 127.5, "green": "x", "blue": -3}})").channels,
              (std::map<std::string, std::uint8_t>{{"dimmer", 255}, {"red", 128}, {"blue", 0}}));
    EXPECT_EQ(slotOf(R"({"channels": {}})").channels, (std::map<std::string, std::uint8_t>{}));
    EXPECT_EQ(slotOf(R"({"channels": [1]})").channels, std::nullopt);

    EXPECT_EQ(slotOf(R"({"unknown": 1, "colour": "red"})"), SemanticSlotValues{});
}
