/*
 * Runs the snapshot and applyColorToFixtures against a real state manager and checks the channel
 * values that reach its engine. The fake application only supplies profiles and records the
 * pauses. The par used throughout has red, green, blue and dimmer on four consecutive channels, so
 * a par at address 1 has its dimmer on channel 4.
 */
#include "dmx/engine/live_dmx_snapshot.h"
#include "dmx/engine/apply_color_to_fixtures.h"
#include "dmx/engine/dmx_application_context.h"
#include "dmx/engine/dmx_state_manager.h"
#include "dmx/engine/testing/profiles.h"
#include "model/patched_fixture.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

using testing::channel;
using testing::profile;

// Stands in for the application around a real DMXStateManager. A fixture whose profile id is not
// in the map gets null, which is how the tests make an unknown fixture.
class FakeApp final : public DMXApplicationContext {
public:
    DMXStateManager manager;
    std::map<std::string, FixtureProfile> profiles;
    std::vector<std::string> events;  // "pause:<id>" and the order of writes checked through it

    std::shared_ptr<const FixtureProfile> profileFor(const PatchedFixture& fixture) const override {
        const auto it = profiles.find(fixture.profileId());
        if (it == profiles.end())
            return nullptr;
        // Each call returns a new profile with the fixture's mode applied, so the result does not
        // depend on later changes to the map.
        return std::make_shared<const FixtureProfile>(it->second.applyingMode(fixture.selectedModeId()));
    }
    void pauseScenePlaybackIfControlling(const PatchedFixture& fixture) override {
        // The write comes after the pause: the fixture's red is still unwritten here.
        events.push_back(fmt::format("pause:{}:{}", fixture.id(),
                                     manager.dmxEngine().getChannel(static_cast<int>(fixture.dmxAddress()), 0)));
    }
    // The interface hands out a mutable manager from a const method; the cast is well defined
    // because the tests create their FakeApp objects non-const.
    DMXStateManager* dmxStateManager() const override { return const_cast<DMXStateManager*>(&manager); }
};

TEST(ApplyColorToFixtures, SkipsDisabledAndUnknownAndPausesBeforeWriting) {
    FakeApp app;
    app.profiles["rgbd"] = testing::rgbdPar();
    PatchedFixture a("a", "a", "rgbd", 1), off("off", "off", "rgbd", 10, 1, false), lost("lost", "lost", "gone", 20);
    ParLightSettings square;
    square.dimmerCurve = DimmerCurve::square;
    PatchedFixture curved("c", "c", "rgbd", 30, 1, true, FixtureSettingsContainer(square));
    applyColorToFixtures({&a, &off, &lost, &curved}, {255, 0, 0}, app, 0.5f);
    // The disabled fixture and the one without a profile are not even paused. The trailing 0 is
    // the red channel at the time of the pause, before 255 is written.
    EXPECT_EQ(app.events, (std::vector<std::string>{"pause:a:0", "pause:c:0"}));
    const auto& engine = app.manager.dmxEngine();
    EXPECT_EQ(engine.getChannel(1, 0), 255);  // the colour at full, the intensity on the dimmer
    // 0.5 * 255 is 127.5, which is cut to 127; with the square curve below, 0.25 * 255 is 63.75
    // and becomes 63.
    EXPECT_EQ(engine.getChannel(4, 0), 127);
    EXPECT_EQ(engine.getChannel(10, 0), 0);
    EXPECT_EQ(engine.getChannel(33, 0), 63);  // 0.5 squared
}

TEST(LiveDMXSnapshot, RefreshReadsChannelsColourAndIntensity) {
    FakeApp app;
    auto& engine = app.manager.dmxEngine();
    PatchedFixture par("p", "p", "rgbd", 10, 1);
    // From address 10 these are red, green, blue and dimmer.
    engine.setChannelsImmediately({{10, 255}, {11, 128}, {12, 0}, {13, 200}}, 0);
    const auto rgbd = testing::rgbdPar();

    LiveDMXSnapshot snapshot;
    snapshot.refresh({&par}, &rgbd, app);
    EXPECT_EQ(snapshot.color(), (RGBColor{255, 128, 0}));
    EXPECT_FLOAT_EQ(*snapshot.intensity(), 200.0f / 255.0f);
    EXPECT_EQ(snapshot.channels(), (std::map<std::string, std::uint8_t>{{"dimmer", 200}}));

    // Only red and blue: colour with green 0. Two gobo channels keyed by name; CMY left out.
    const auto odd = profile(
        "odd", {channel(0, ChannelType::red), channel(1, ChannelType::blue), channel(2, ChannelType::gobo, "Gobo A"),
                channel(3, ChannelType::gobo, "Gobo B"), channel(4, ChannelType::custom, "Cyan")});
    // The same bytes read through another layout: 128 on channel 11 is now blue, and channels 12
    // and 13 are the two gobos.
    snapshot.refresh({&par}, &odd, app);
    EXPECT_EQ(snapshot.color(), (RGBColor{255, 0, 128}));
    EXPECT_EQ(snapshot.channels(), (std::map<std::string, std::uint8_t>{{"Gobo A", 0}, {"Gobo B", 200}}));

    // No dimmer: the global intensity.
    app.manager.setGlobalIntensity(0.3f);
    const auto head = profile("h", {channel(0, ChannelType::pan)});
    snapshot.refresh({&par}, &head, app);
    EXPECT_FALSE(snapshot.color());
    EXPECT_FLOAT_EQ(*snapshot.intensity(), 0.3f);

    // An empty list and a missing profile each clear the snapshot, although the earlier refreshes
    // had filled it.
    snapshot.refresh({}, &head, app);
    EXPECT_TRUE(snapshot.channels().empty());
    EXPECT_FALSE(snapshot.intensity());
    snapshot.refresh({&par}, nullptr, app);
    EXPECT_FALSE(snapshot.color());
}

TEST(LiveDMXSnapshot, StoreSettersWriteTheFixtures) {
    FakeApp app;
    app.profiles["rgbd"] = testing::rgbdPar();
    PatchedFixture par("p", "p", "rgbd", 1, 1);
    auto& engine = app.manager.dmxEngine();
    LiveDMXSnapshot snapshot;

    snapshot.setColor(RGBColor{10, 20, 30}, {&par}, app);  // no intensity yet: full
    EXPECT_EQ(engine.getChannel(1, 0), 10);
    EXPECT_EQ(engine.getChannel(4, 0), 255);

    snapshot.setIntensity(std::nullopt, {&par}, app);  // none: 0 with the current colour
    EXPECT_EQ(snapshot.intensity(), 0.0f);
    EXPECT_EQ(engine.getChannel(4, 0), 0);

    // Opens the dimmer again, so that the 0 expected on channel 4 below comes from the black
    // colour and not from the earlier intensity of 0.
    snapshot.setIntensity(1.0f, {&par}, app);
    snapshot.setColor(std::nullopt, {&par}, app);  // none: black
    EXPECT_EQ(snapshot.color(), (RGBColor{0, 0, 0}));
    EXPECT_EQ(engine.getChannel(1, 0), 0);
    EXPECT_EQ(engine.getChannel(4, 0), 0);  // black is dark: the dimmer closes too

    LiveDMXSnapshot fresh;  // no colour: white at the new intensity
    // The par is still black in the engine at this point. The setter does not read that back;
    // white follows from the new snapshot having no colour of its own.
    fresh.setIntensity(0.5f, {&par}, app);
    EXPECT_EQ(engine.getChannel(2, 0), 255);
    EXPECT_EQ(engine.getChannel(4, 0), 127);
}

}  // namespace
}  // namespace velumbra
