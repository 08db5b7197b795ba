/*
 * Exercises the preview coordinator against a real DMXEngine whose time comes from a ManualClock,
 * and checks the bytes on stage after each call. The shared fixture patches three pars of one
 * profile, binds two of them to slots and leaves the third free, so that tests can see which
 * channels stay untouched. Patch universes count from 1 and engine universes from 0: a par patched
 * in universe 2 is read back in universe 1.
 */
#include "show/programs/playback/scene_editor_preview_coordinator.h"

#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/testing/profiles.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

// Its public fields are the application state, so a test can start a program, solo a slot or
// repatch a par between two calls. Palettes, stage and positions are always absent, which confines
// the tests to plain channel values.
class PreviewContext : public SceneEditorPreviewContext {
public:
    std::optional<std::string> playing;
    std::map<std::string, SceneBinding> bindings;
    std::vector<PatchedFixturePtr> list;
    std::map<std::string, FixtureProfile> byId{{"rgbd", velumbra::testing::rgbdPar()}};
    std::optional<SoloPreviewSlot> solo;
    DMXEngine* engine = nullptr;

    std::optional<std::string> activePlaybackConfigId() const override { return playing; }
    std::optional<SceneBinding> sceneBinding(const std::string& id) const override {
        const auto found = bindings.find(id);
        return found == bindings.end() ? std::nullopt : std::make_optional(found->second);
    }
    const std::vector<PatchedFixturePtr>& fixtures() const override { return list; }
    const std::map<std::string, FixtureProfile>& profiles() const override { return byId; }
    PaletteCollection paletteCollection() const override { return {}; }
    std::optional<StageConfiguration> stageConfig() const override { return std::nullopt; }
    std::optional<FixturePosition> fixturePosition(const std::string&) const override { return std::nullopt; }
    DMXEngine* dmxEngine() const override { return engine; }
    std::optional<SoloPreviewSlot> soloPreviewSlot() const override { return solo; }
};

// Builds slot values that hold nothing but named channel bytes.
StepSlotValues channels(std::map<std::string, std::uint8_t> values) {
    return StepSlotValues(std::nullopt, std::nullopt, std::move(values));
}

// The coordinator holds the context weakly, so the shared pointer here is what keeps it alive. The
// engine is declared before the context that points to it and is therefore destroyed after it.
struct Preview : ::testing::Test {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    DMXEngine engine{4, clock};
    std::shared_ptr<PreviewContext> context = std::make_shared<PreviewContext>();
    SceneEditorPreviewCoordinator preview;
    SceneConfig config;

    void SetUp() override {
        context->engine = &engine;
        // The wash par in universe 1, the spot par in universe 2, a par of no slot beside them.
        context->list = {std::make_shared<PatchedFixture>("wash-1", "Wash", "rgbd", 1, 1),
                         std::make_shared<PatchedFixture>("spot-1", "Spot", "rgbd", 10, 2),
                         std::make_shared<PatchedFixture>("free", "Free", "rgbd", 30, 1)};
        context->bindings["prog"] = SceneBinding{"prog", {{"wash", {"wash-1"}}, {"spot", {"spot-1"}}}, 0};
        preview.setContext(context);
        config.id = "prog";
        config.fixtures = {{"wash", SceneFixtureSlot("rgbd", std::nullopt, 1)},
                           {"spot", SceneFixtureSlot("rgbd", std::nullopt, 1)}};
        // Step a sets the wash's dimmer and the spot's red; step b gives the spot no values, so it
        // has to fall back to rest.
        config.steps = {SceneStep("a", std::nullopt, 0, 0, {{"wash", channels({{"dimmer", 200}})}, {"spot", channels({{"red", 50}})}}),
                        SceneStep("b", std::nullopt, 0, 0, {{"wash", channels({{"green", 80}})}}, StepTrackingMode::block)};
    }

    // Reads a par's four channels in profile order: red, green, blue, dimmer.
    std::vector<int> bytes(int address, int universe) {
        std::vector<int> out;
        for (int i = 0; i < 4; ++i)
            out.push_back(engine.getChannel(address + i, universe));
        return out;
    }
    // The clock must move before the tick, since the tick is what makes the engine act on the new
    // time.
    void at(double t) {
        clock->set(t);
        engine.tick();
    }
};

TEST_F(Preview, StepsAreStagedUntilTheirSnapOrCrossfade) {
    engine.setChannel(2, 100, 0);   // something already on the wash par
    engine.setChannel(31, 77, 0);  // and on the par of no slot
    preview.previewStep(config, 0, 2.0);
    EXPECT_EQ(bytes(1, 0), (std::vector<int>{0, 100, 0, 0}));  // nothing moved before the crossfade runs
    at(1.0);
    // Halfway through the two seconds each channel is halfway: green from 100 down to 50, dimmer
    // from 0 up to 100.
    EXPECT_EQ(bytes(1, 0), (std::vector<int>{0, 50, 0, 100}));
    EXPECT_EQ(bytes(10, 1), (std::vector<int>{25, 0, 0, 0}));
    at(2.0);
    EXPECT_EQ(bytes(1, 0), (std::vector<int>{0, 0, 0, 200}));
    EXPECT_EQ(bytes(10, 1), (std::vector<int>{50, 0, 0, 0}));
    EXPECT_EQ(engine.getChannel(31, 0), 77);

    // A block step without values for the spot slot: the spot goes dark at once (snap).
    preview.previewStep(config, 1, 0);
    EXPECT_EQ(bytes(1, 0), (std::vector<int>{0, 80, 0, 0}));
    EXPECT_EQ(bytes(10, 1), (std::vector<int>{0, 0, 0, 0}));

    // One index below the range and one just past the two steps; neither may change the stage.
    for (const int bad : {-1, 2})
        preview.previewStep(config, bad, 0);
    EXPECT_EQ(bytes(1, 0), (std::vector<int>{0, 80, 0, 0}));
}

// The spot's red shares the wash's dimmer: the spot, later in the patch, wins it as in
// playback, though its slot comes first by name; the wash's own channels stay its own.
TEST_F(Preview, AChannelTwoFixturesShareShowsTheOneLaterInThePatch) {
    // With the spot starting at 4, its red falls on the wash's fourth channel, the dimmer, so 50
    // replaces 200 there.
    context->list[1]->setUniverse(1);
    context->list[1]->setDmxAddress(4);
    preview.previewStep(config, 0, 0);
    EXPECT_EQ(bytes(1, 0), (std::vector<int>{0, 0, 0, 50}));
    EXPECT_EQ(bytes(5, 0), (std::vector<int>{0, 0, 0, 0}));
}

TEST_F(Preview, DoesNothingWhileAProgramPlaysOrWithoutItsContext) {
    context->playing = "other";
    preview.previewStep(config, 0, 0);
    preview.previewSlot(config, "wash", 0);
    preview.previewChannel(config, "wash", "red", 9);
    EXPECT_EQ(bytes(1, 0), (std::vector<int>{0, 0, 0, 0}));
    context->playing.reset();

    bool synced = false;
    // The context does not override the push, so the base class calls the callback straight away.
    preview.syncLiveState([&] { synced = true; });
    EXPECT_TRUE(synced);
    // Drops the only strong reference, leaving the coordinator with an expired pointer.
    context.reset();
    preview.previewStep(config, 0, 0);
    EXPECT_EQ(bytes(1, 0), (std::vector<int>{0, 0, 0, 0}));
}

TEST_F(Preview, SlotsAndChannelsWriteAtOnceAndClearingKeepsTheSoloedSlot) {
    preview.previewSlot(config, "spot", 0);
    EXPECT_EQ(bytes(10, 1), (std::vector<int>{50, 0, 0, 0}));
    preview.previewChannel(config, "spot", "blue", 33);
    preview.previewChannel(config, "spot", "no-such-channel", 1);
    EXPECT_EQ(bytes(10, 1), (std::vector<int>{50, 0, 33, 0}));
    // The engine started at zero, so zeros are what the preview remembered and now gives back.
    preview.clearSlot(config, "spot");
    EXPECT_EQ(bytes(10, 1), (std::vector<int>{0, 0, 0, 0}));

    // Soloed in this program: the other slots go dark and the solo shows again.
    preview.previewStep(config, 0, 0);
    context->solo = SoloPreviewSlot{"prog", "spot", 0};
    preview.clearPreview(config);
    EXPECT_EQ(bytes(1, 0), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(bytes(10, 1), (std::vector<int>{50, 0, 0, 0}));

    // Soloed in another program: everything bound goes dark.
    context->solo = SoloPreviewSlot{"another", "spot", 0};
    preview.clearPreview(config);
    EXPECT_EQ(bytes(10, 1), (std::vector<int>{0, 0, 0, 0}));
    // The same addresses in the other universe were never written and stay at zero.
    EXPECT_EQ(bytes(10, 0), (std::vector<int>{0, 0, 0, 0}));
}

}  // namespace
}  // namespace velumbra
