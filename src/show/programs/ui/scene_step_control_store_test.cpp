// The step/slot values binding: what the cards are shown of a step, and what a card's write
// leaves in the step. Rules over plain values, then the store over a real application state
// with a par on the rig.

#include "show/programs/ui/scene_step_control_store.h"

#include "state/testing/rig_fixture.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace step_store_test {

using testing::kPar;

StepSlotValues channelsOnly(std::map<std::string, std::uint8_t> channels) {
    return StepSlotValues(std::nullopt, std::nullopt, std::move(channels));
}

TEST(StepSlotPresentation, ColourAndIntensityComeFromBytesEachComponentFallingBackToItsLaserKey) {
    const FixtureProfile bare("bare", "Bare", "Maker", 0, {});
    const struct {
        std::map<std::string, std::uint8_t> channels;
        std::optional<RGBColor> colour;
    } cases[] = {
        {{{"red", 1}, {"green", 2}, {"blue", 3}}, RGBColor{1, 2, 3}},
        {{{"laserRed", 4}, {"laserGreen", 5}, {"laserBlue", 6}}, RGBColor{4, 5, 6}},
        {{{"red", 7}, {"laserGreen", 8}, {"blue", 9}, {"laserRed", 99}}, RGBColor{7, 8, 9}},
        {{{"red", 1}, {"green", 2}}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stepslot::presentedValues(channelsOnly(c.channels), &bare, nullptr, nullptr).color, c.colour);
    const auto dimmed = stepslot::presentedValues(channelsOnly({{"dimmer", 51}}), &bare, nullptr, nullptr);
    EXPECT_FLOAT_EQ(*dimmed.intensity, 0.2f);
    // Without a profile nothing is derived.
    EXPECT_EQ(stepslot::presentedValues(channelsOnly({{"dimmer", 51}, {"red", 1}, {"green", 1}, {"blue", 1}}), nullptr,
                                        nullptr, nullptr),
              channelsOnly({{"dimmer", 51}, {"red", 1}, {"green", 1}, {"blue", 1}}));
}

TEST(StepSlotPresentation, TheBoundFixturePassesOverADisabledFirstBindingButRawFadersTakeIt) {
    SceneConfig config;
    config.fixtures["pars"] = SceneFixtureSlot(kPar, std::nullopt, 1);
    auto off = std::make_shared<PatchedFixture>("off", "Off", kPar, 1, 1, false);
    auto on = std::make_shared<PatchedFixture>("on", "On", kPar, 11, 1, true);
    const std::vector<PatchedFixturePtr> fixtures{off, on};
    const SceneBinding binding{"p", {{"pars", {"off"}}}, 0};
    EXPECT_EQ(stepslot::boundFixture(config, "pars", &binding, fixtures), on);
    EXPECT_EQ(stepslot::rawFaderFixture(config, "pars", &binding, fixtures), off);
    EXPECT_EQ(stepslot::boundFixture(config, "pars", nullptr, fixtures), on);
    EXPECT_EQ(stepslot::boundFixture(config, "missing", &binding, fixtures), nullptr);
}

struct StepStoreOnTheRig : testing::RigFixture {
    void SetUp() override {
        patch("par-a", 1);
        makeState();
        doc.config.id = "p";
        doc.config.fixtures["pars"] = SceneFixtureSlot(kPar, std::nullopt, 1);
        doc.config.steps = {SceneStep("s0", std::nullopt, 0, 1000), SceneStep("s1", std::nullopt, 0, 1000),
                            SceneStep("s2", std::nullopt, 0, 1000, {}, StepTrackingMode::block)};
    }
    std::unique_ptr<SceneStepControlStore> storeAt(int step) {
        SceneStepControlStore::Callbacks callbacks;
        callbacks.onDirty = [this] { calls.push_back("dirty"); };
        callbacks.onRefreshPreview = [this] { calls.push_back("refresh"); };
        return std::make_unique<SceneStepControlStore>(*state, doc, step, "pars", std::move(callbacks));
    }
    std::optional<StepSlotValues> own(int step) {
        const auto& values = doc.config.steps[std::size_t(step)].values;
        const auto found = values.find("pars");
        return found == values.end() ? std::nullopt : std::optional(found->second);
    }
    matrix::GridDocument doc;
    std::vector<std::string> calls;
};

TEST_F(StepStoreOnTheRig, AWriteKeepsWhatTheCardChangedAndDropsWhatEqualsTheInheritedValues) {
    const RGBColor red{255, 0, 0};
    const RGBColor blue{0, 0, 255};
    auto first = storeAt(0);
    EXPECT_TRUE(first->profile());
    EXPECT_TRUE(first->supportsClear());

    // Step 0 inherits nothing: the colour is stored, and only the colour (derived bytes stay out).
    first->setColor(red);
    EXPECT_EQ(own(0), StepSlotValues(red));
    EXPECT_EQ(calls, (std::vector<std::string>{"dirty", "refresh"}));
    EXPECT_EQ(first->channels().at("red"), 255);

    // Red then blue shows blue: no derived red byte overrides the later colour.
    first->setColor(blue);
    EXPECT_EQ(first->color(), blue);
    EXPECT_EQ(first->channels().at("red"), 0);
    EXPECT_EQ(first->channels().at("blue"), 255);
    EXPECT_EQ(own(0), StepSlotValues(blue));

    // Step 1 inherits blue: the same colour leaves no entry, another one is stored.
    auto second = storeAt(1);
    EXPECT_EQ(second->color(), blue);
    second->setColor(blue);
    EXPECT_EQ(own(1), std::nullopt);
    second->setColor(red);
    EXPECT_EQ(own(1), StepSlotValues(red));

    // A block step inherits nothing: blue is its own again.
    auto blocked = storeAt(2);
    EXPECT_NE(blocked->color(), blue);
    blocked->setColor(blue);
    EXPECT_EQ(own(2), StepSlotValues(blue));

    // A cleared intensity leaves; the slot shows what it inherits again.
    first->setIntensity(0.5f);
    EXPECT_EQ(own(0), StepSlotValues(blue, 0.5f));
    second->setIntensity(0.25f);
    second->setIntensity(std::nullopt);
    EXPECT_EQ(own(1), StepSlotValues(red));
    EXPECT_FLOAT_EQ(*second->intensity(), 0.5f);

    // A card that moves one byte stores it and lights it live on the slot's fixture.
    calls.clear();
    auto bytes = second->channels();
    bytes["strobe"] = 77;
    second->setChannels(bytes);
    EXPECT_EQ(own(1)->channels, (std::map<std::string, std::uint8_t>{{"strobe", 77}}));
    EXPECT_EQ(channel(5), 77);  // par-a at 1: strobe is address 5
    EXPECT_EQ(calls, (std::vector<std::string>{"dirty", "refresh"}));
}

}  // namespace step_store_test
}  // namespace velumbra
