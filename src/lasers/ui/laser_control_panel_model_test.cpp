// The laser panel's model on a real rig: the card dictionary both ways, the read-back (which
// writes nothing), head colour and tilt, master dimming under the power cap, the profile's own
// pattern ranges, the fixture's universe, and the section layout per profile.

#include "lasers/ui/laser_control_panel_model.h"

#include "fixtures/ui/channel_controls_card.h"
#include "fixtures/library/fixture_manager.h"
#include "lasers/laser_service.h"
#include "lasers/ui/laser_control_panel.h"
#include "lasers/ui/laser_card.h"
#include "lasers/ui/laser_ui_test_support.h"
#include "lasers/ui/pattern_selector_grid.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "state/testing/rig_fixture.h"
#include "ui/motion.h"
#include "ui/value_range_selector.h"

#include <QTest>

namespace velumbra {
namespace {

using T = ChannelType;
using testing::laserTestProfile;

// The rig shared by the tests. Lasers are patched into the store before makeState builds the
// state, and attachLasers comes after it because it reaches the laser service through that state.
// Engine calls take a universe index from 0, while a patch names its universe from 1.
struct LaserPanelModelTest : testing::RigFixture {
    // Searches the state's fixtures, so it needs makeState to have run. An id that was not patched
    // gives null, and profileOf dereferences the result, so a test may pass it patched ids only.
    PatchedFixturePtr fixture(const std::string& id) {
        for (const auto& f : state->fixtures())
            if (f->id() == id)
                return f;
        return nullptr;
    }
    FixtureProfile profileOf(const std::string& id) { return *state->fixtureManager().profile(*fixture(id)); }
    // What the state manager does once the engine runs (the rig never starts the services).
    void attachLasers() { LaserService::of(state->dmxStateManager())->attachEngine(&engine()); }
    // The id doubles as the fixture's name. maxPower is a percentage: at 50 a colour of 200 goes
    // out as 100, at the default 100 it goes out unchanged. Saving here makes the patch part of
    // what the state loads.
    void patchLaser(const std::string& id, std::int64_t address, const std::string& profile, std::int64_t universe = 1,
                    float maxPower = 100) {
        storePatchedFixture(*store, PatchedFixture(id, id, profile, address, universe, true,
                                                   FixtureSettingsContainer(LaserSettings{true, maxPower, 0.5f, false})));
        store->save();
    }
    // Each call builds a new model with the panel's starting values, so two calls for one fixture
    // share the engine's channels but no panel state. A given profile replaces the fixture's own,
    // which lays a made-up channel list over the patched address.
    std::unique_ptr<LaserControlPanelModel> model(const std::string& id, std::optional<FixtureProfile> profile = {}) {
        return std::make_unique<LaserControlPanelModel>(*state, fixture(id), profile ? *profile : profileOf(id));
    }
};

// Covers both directions of the dictionary: which keys cardChannels offers for a profile, then
// which channels setCardChannels touches when a single key differs from what the model would
// report.
TEST_F(LaserPanelModelTest, CardDictionaryReadsTheStateAndWritesOnlyWhatChanged) {
    patchLaser("laser", 1, "strahlwerk-rgb-2000");
    makeState();
    attachLasers();
    settle();
    // Fresh: the panel starts green; "off" is not among the profile's own patterns.
    const auto fresh = model("laser")->cardChannels();
    EXPECT_EQ(fresh.at("laserRed"), 0);
    EXPECT_EQ(fresh.at("laserGreen"), 255);
    EXPECT_EQ(fresh.at("laserBlue"), 0);
    EXPECT_EQ(fresh.at("laserPattern"), 0);
    // A profile without a blue channel gives no key at all, which differs from a key holding 0.
    EXPECT_EQ(model("laser", laserTestProfile({{T::laserRed, "R"}, {T::laserGreen, "G"}}))->cardChannels().count("laserBlue"),
              0u);
    // Both size axes have their own semantic channels here, so the plain size key must drop out.
    // Of the two mode channels only the first is offered, under its own name.
    const auto sized = laserTestProfile({{T::laserSize, "Size"},
                                         {T::custom, "H", {}, -1, std::string("horizontalSize")},
                                         {T::custom, "V", {}, -1, std::string("verticalSize")},
                                         {T::mode, "Mode A"},
                                         {T::mode, "Mode B"}});
    // The made-up profile lies at address 1, so its fourth and fifth entries, Mode A and Mode B,
    // are channels 4 and 5. Both get a value, which shows that Mode B is left out for its position
    // and not for being zero.
    engine().setChannel(4, 70, 0);
    engine().setChannel(5, 90, 0);
    const auto channels = model("laser", sized)->cardChannels();
    EXPECT_EQ(channels.count("laserSize"), 0u);
    EXPECT_EQ(channels.at("Mode A"), 70);
    EXPECT_EQ(channels.count("Mode B"), 0u);

    // Setter: X alone moves X (16-bit) and leaves Y where it was; the same colour writes none.
    auto laser = model("laser");
    // The model still holds red as 0. Had the setter sent the colour along with X, channel 5 would
    // fall from 9 to 0.
    engine().setChannel(5, 9, 0);  // red, set elsewhere
    auto edit = laser->cardChannels();
    edit["laserXPosition"] = 255;
    laser->setCardChannels(edit);
    // Full X gives 255 on channel 10. Channel 11 carries Y from the model's starting 0.5: half of
    // 255 is 127.5, cut to 127.
    EXPECT_EQ(channel(10), 255);
    EXPECT_EQ(channel(11), 127);
    EXPECT_EQ(channel(5), 9);
    // A pattern value no range of the profile covers, while "off": nothing.
    const auto gappy = laserTestProfile({{T::laserPattern, "Pattern", {{0, 9, "Off"}, {20, 29, "Dots"}}}});
    // 77 lies outside both ranges, so a write of either pattern's value would show. The edit below
    // asks for 15, which falls in the gap between 9 and 20.
    engine().setChannel(1, 77, 0);
    auto gaps = model("laser", gappy);
    auto patternEdit = gaps->cardChannels();
    patternEdit["laserPattern"] = 15;
    gaps->setCardChannels(patternEdit);
    EXPECT_EQ(channel(1), 77);
}

// Sets channels directly in the engine, syncs, and compares the model's values. The channels are
// then read once more, since a sync that wrote would disturb a running show.
TEST_F(LaserPanelModelTest, ReadBackLoadsValuesAndWritesNothing) {
    patchLaser("laser", 1, "strahlwerk-rgb-2000");
    patchLaser("beams", 101, "strahlwerk-beambar-4");
    makeState();
    attachLasers();
    settle();
    // At address 1 this puts X on channel 1, its fine byte on 2, strobe on 3 and pan on 4.
    const auto fine = laserTestProfile({{T::laserXPosition, "X"}, {T::laserXPositionFine, "X fine"}, {T::strobe, "Strobe"},
                                        {T::pan, "Pan"}});
    engine().setChannel(1, 128, 0);
    engine().setChannel(2, 0, 0);
    engine().setChannel(3, 200, 0);
    engine().setChannel(4, 64, 0);
    auto withFine = model("laser", fine);
    withFine->syncFromDMX();
    // Coarse 128 and fine 0 join to 128 × 256 + 0 = 32768 out of 65535. Strobe stays a raw byte,
    // while pan becomes a fraction of 255.
    EXPECT_DOUBLE_EQ(withFine->values().laserXPos, 32768 / 65535.0);
    EXPECT_DOUBLE_EQ(withFine->values().strobeLevel, 200);
    EXPECT_DOUBLE_EQ(withFine->values().panPosition, 64 / 255.0);
    // The same byte without a fine channel is read on the 8-bit scale, 128 / 255, about 0.502
    // instead of 0.500.
    auto coarse = model("laser", laserTestProfile({{T::laserXPosition, "X"}}));
    coarse->syncFromDMX();
    EXPECT_DOUBLE_EQ(coarse->values().laserXPos, 128 / 255.0);
    // Nothing went back out.
    EXPECT_EQ(channel(4), 64);
    EXPECT_EQ(channel(3), 200);

    // Four heads: an index past the list loads the first head.
    engine().setChannel(106, 40, 0);  // head 1 red
    // The bar starts at 101, so channel 106 is its sixth channel, the red of the first head. Index
    // 5 is chosen before the sync, when the model has not yet read any heads, and the sync has to
    // cope with it.
    auto beams = model("beams");
    beams->setHeadControlMode(LaserHeadControlMode::individual);
    beams->selectHead(5);
    beams->syncFromDMX();
    EXPECT_EQ(beams->values().headStates.size(), 4u);
    EXPECT_DOUBLE_EQ(beams->values().colorR, 40);
}

// Two bars of the same type differ only in their power limit, 50 against 100, so the scaled bytes
// can be compared with the unscaled ones.
TEST_F(LaserPanelModelTest, HeadColourTiltAndMasterDimming) {
    patchLaser("beams", 1, "strahlwerk-beambar-4", 1, 50);
    patchLaser("full", 201, "strahlwerk-beambar-4");
    makeState();
    attachLasers();
    settle();
    auto beams = model("beams");
    // Each head takes four channels and the first red is on channel 6, so the four reds are on 6,
    // 10, 14 and 18.
    const auto red = [&](int head) { return int(channel(6 + 4 * head)); };
    // Individual at index 2: the third head only (at half power); the bar's own pattern, which
    // the heads lack, stays where it is.
    engine().setChannel(5, 132, 0);
    beams->syncFromDMX();
    beams->setHeadControlMode(LaserHeadControlMode::individual);
    beams->selectHead(2);
    auto edit = beams->cardChannels();
    edit["laserRed"] = 200;
    beams->setCardChannels(edit);
    // 200 at half power is 100, and it lands on the third head's red, channel 14, alone.
    EXPECT_EQ((std::vector<int>{red(0), red(1), red(2), red(3)}), (std::vector<int>{0, 0, 100, 0}));
    // The head's stored state holds the byte that went out, 100, and not the 200 that was asked
    // for.
    EXPECT_EQ(beams->values().headStates.at(2).colorR, 100);
    EXPECT_EQ(channel(5), 132);
    beams->setHeadControlMode(LaserHeadControlMode::allHeads);
    edit = beams->cardChannels();
    edit["laserRed"] = 100;
    beams->setCardChannels(edit);
    // Back in the all-heads mode one edit reaches the four reds: 100 at half power is 50 on each.
    EXPECT_EQ((std::vector<int>{red(0), red(1), red(2), red(3)}), (std::vector<int>{50, 50, 50, 50}));
    EXPECT_EQ(channel(5), 132);

    // Head tilt: 16-bit where the head has a fine channel, else coarse only.
    const auto finePair = laserTestProfile({{T::tilt, "Tilt"}, {T::tiltFine, "Tilt fine"}});
    // A 16-bit tilt is the fraction of 65535, cut to a whole number and split in two bytes. 1.0
    // gives 65535, so 255 and 255; 0.5 gives 32767, which is 127 × 256 + 255.
    const struct {
        double tilt;
        int coarse;
        int fine;
    } tilts[] = {{1.0, 255, 255}, {0.5, 127, 255}};
    // Both heads get a copy of the same two tilt channels, and the model starts at head 0, so no
    // head has to be selected and the bytes land on channels 1 and 2.
    for (const auto& row : tilts) {
        auto profile = finePair;
        profile.heads = std::vector<HeadConfiguration>{};
        for (int h = 0; h < 2; ++h)
            profile.heads->emplace_back(h, "Head", 0, std::vector<ChannelDefinition>(profile.channels()), std::nullopt);
        auto tiltModel = model("beams", profile);
        tiltModel->setHeadControlMode(LaserHeadControlMode::individual);
        tiltModel->setSelectedHeadTilt(row.tilt);
        EXPECT_EQ(channel(1), row.coarse) << row.tilt;
        EXPECT_EQ(channel(2), row.fine) << row.tilt;
    }
    // No tilt on the heads: the n-th tilt channel not named "master", coarse only.
    auto plain = laserTestProfile({{T::tilt, "Master Tilt"}, {T::tilt, "Tilt A"}, {T::tilt, "Tilt B"}, {T::tiltFine, "Fine"}});
    plain.heads = std::vector<HeadConfiguration>{};
    for (int h = 0; h < 2; ++h)
        plain.heads->emplace_back(h, "Head", 0, std::vector<ChannelDefinition>{}, std::nullopt);
    // The rows above left values on channels 1 and 2. Clearing the four channels makes sure that a
    // nonzero byte below comes from the fallback.
    for (int address = 1; address <= 4; ++address)
        engine().setChannel(address, 0, 0);
    auto fallback = model("beams", plain);
    fallback->setHeadControlMode(LaserHeadControlMode::individual);
    fallback->selectHead(1);
    fallback->setSelectedHeadTilt(1.0);
    // With "Master Tilt" skipped, head index 1 means the second of the two others, "Tilt B" on
    // channel 3. The fine channel stays at 0 although the tilt is at its end.
    EXPECT_EQ((std::vector<int>{channel(1), channel(2), channel(3), channel(4)}), (std::vector<int>{0, 0, 255, 0}));

    // Master green at 0.5 under the 50 % cap; red and blue are rewritten with it.
    beams->setMasterRGB(1.0, 0.5, 1.0);
    // At half power 1.0 becomes 127.5, cut to 127, and 0.5 becomes 63.75, cut to 63. The uncapped
    // bar below gets 255 and 127 for the same call.
    EXPECT_EQ((std::vector<int>{channel(2), channel(3), channel(4)}), (std::vector<int>{127, 63, 127}));
    auto full = model("full");
    full->setMasterRGB(1.0, 0.5, 1.0);
    EXPECT_EQ((std::vector<int>{channel(202), channel(203), channel(204)}), (std::vector<int>{255, 127, 255}));
}

// "laser" and "far" share address 1 and differ only in their universe, so a write that lost the
// universe would land on the other fixture's channels.
TEST_F(LaserPanelModelTest, ProfilePatternsTheFixturesUniverseAndAProgramLeftPlaying) {
    patchLaser("laser", 1, "strahlwerk-rgb-2000");
    patchLaser("far", 1, "strahlwerk-rgb-2000", 3);
    patchLaser("zero", 21, "strahlwerk-rgb-2000", 0);
    makeState();
    attachLasers();
    settle();
    // The "Circle" tile writes its own middle value and stays lit after a read-back.
    LaserControlPanel panel(*state, fixture("laser"), profileOf("laser"));
    panel.resize(380, 2400);
    panel.show();
    settle();
    // The tile is picked by position, so its name is asserted before the click; a changed pattern
    // order then fails there and not on a puzzling byte.
    auto* circle = panel.card()->patternGrid()->tiles().at(1);
    ASSERT_EQ(circle->pattern().name, "Circle");
    QTest::mouseClick(circle, Qt::LeftButton);
    EXPECT_EQ(channel(2), 11);
    panel.model().syncFromDMX();
    EXPECT_EQ(panel.model().values().selectedPatternId, "circle");
    EXPECT_EQ(panel.card()->store().channels().at("laserPattern"), 11);
    EXPECT_TRUE(circle->isSelected());

    // Universe 3 → index 2, direct engine writes included; universe 0 → index 0.
    auto far = model("far");
    // Rotation and scan speed are changed in one edit, so both writers have to find the third
    // universe. Channel 9 of the first universe must still be 0 afterwards.
    auto edit = far->cardChannels();
    edit["laserRotation"] = 255;
    edit["laserScanSpeed"] = 40;
    far->setCardChannels(edit);
    EXPECT_EQ(channel(9, 2), 255);
    EXPECT_EQ(channel(12, 2), 40);
    EXPECT_EQ(channel(9, 0), 0);
    auto zero = model("zero");
    edit = zero->cardChannels();
    edit["laserRotation"] = 128;
    zero->setCardChannels(edit);
    // The fixture starts at 21 and rotation is its ninth channel, which makes channel 29.
    EXPECT_EQ(channel(29, 0), 128);

}

// The program sets only the scan speed, and the hand edit is on rotation. It must still pause,
// because the pause depends on the program driving the fixture and not on the channel edited.
TEST_F(LaserPanelModelTest, OpeningThePanelLeavesAProgramPlayingARotationPausesIt) {
    patchLaser("laser", 1, "strahlwerk-rgb-2000");
    makeState();
    attachLasers();
    settle();
    SceneConfig config;
    config.id = config.name = "sweep";
    config.fixtures["lasers"] = SceneFixtureSlot("strahlwerk-rgb-2000", std::nullopt, 1);
    config.steps = {SceneStep("a", std::nullopt, 0, 1000, {{"lasers", testing::rawValues({{"laserScanSpeed", 200}})}})};
    addProgram(config);
    ASSERT_TRUE(state->activateSceneConfig("sweep"));
    // The program has to be playing before the panel opens, otherwise the unpaused check below
    // would say nothing about the opening.
    run(0.2);
    LaserControlPanel watcher(*state, fixture("laser"), profileOf("laser"));
    watcher.show();
    settle();
    EXPECT_FALSE(state->sceneConfigPlayback().isPaused());
    auto edit = watcher.model().cardChannels();
    edit["laserRotation"] = 10;
    watcher.model().setCardChannels(edit);
    EXPECT_TRUE(state->sceneConfigPlayback().isPaused());
}

// Drives the section controls through the model and through real clicks, and checks the byte each
// leaves on the channel. At address 1 the four profile entries are channels 1 to 4 in order.
TEST_F(LaserPanelModelTest, SectionControlsWriteTheirBytes) {
    patchLaser("laser", 1, "strahlwerk-rgb-2000");
    makeState();
    attachLasers();
    settle();
    Motion::setAnimationsEnabled(false);
    const auto profile = laserTestProfile({{T::strobe, "Strobe"},
                                           {T::laserBlanking, "Blanking", {{0, 63, "Off"}, {64, 127, "Edges"}}},
                                           {T::laserPattern, "Self Run", {{0, 9, "Off"}, {10, 255, "Run"}}},
                                           {T::custom, "Reset"}});
    LaserControlPanel panel(*state, fixture("laser"), profile);
    panel.resize(380, 2400);
    panel.show();
    settle();
    // Strobe is a raw level from 0 to 255 and is cut, not rounded: 254.7 gives 254.
    panel.model().setStrobeLevel(254.7);
    EXPECT_EQ(channel(1), 254);
    // Both range selectors have two buttons, the first with the same range name in each, so the
    // second button's tool tip tells them apart.
    auto selectors = panel.findChildren<ValueRangeSelector*>();
    ValueRangeSelector* blanking = nullptr;
    ValueRangeSelector* self = nullptr;
    for (auto* selector : selectors) {
        if (selector->buttons().size() == 2 && selector->buttons().at(1)->toolTip() == "Edges")
            blanking = selector;
        if (selector->buttons().size() == 2 && selector->buttons().at(1)->toolTip() == "Run")
            self = selector;
    }
    ASSERT_NE(blanking, nullptr);
    ASSERT_NE(self, nullptr);
    QTest::mouseClick(blanking->buttons().at(1), Qt::LeftButton);
    // A range is sent as its middle, cut to a whole number: 64 to 127 gives 95, 0 to 9 gives 4 and
    // 10 to 255 gives 132.
    EXPECT_EQ(channel(2), 95);
    QTest::mouseClick(self->buttons().at(0), Qt::LeftButton);
    EXPECT_EQ(channel(3), 4);
    QTest::mouseClick(self->buttons().at(1), Qt::LeftButton);
    EXPECT_EQ(channel(3), 132);
    ASSERT_NE(panel.resetButton(), nullptr);
    EXPECT_EQ(panel.resetButton()->toolTip(), "Sends reset command to fixture (Ch 4)");
    // The animation switch is static, so it would carry over into the tests that run next.
    Motion::setAnimationsEnabled(true);
}

// Checks the rules as plain functions over a profile and a mode, without building a panel. The
// titles and badges are joined to one string, so a wrong order fails as well as a missing entry.
TEST_F(LaserPanelModelTest, LayoutFollowsTheProfile) {
    patchLaser("laser", 1, "strahlwerk-rgb-2000");
    patchLaser("beams", 101, "strahlwerk-beambar-4");
    makeState();
    attachLasers();
    const auto rgb = profileOf("laser");
    const auto beams = profileOf("beams");
    // With no blue channel this profile gets the "RG" badge, and with no pattern channel it gets
    // no Effects card.
    const auto resetAndSize = laserTestProfile({{T::custom, "Reset"},
                                                {T::laserHorizontalSize, "H Size", {}, -1, std::string("horizontalSize")},
                                                {T::laserVerticalSize, "V Size", {}, -1, std::string("verticalSize")}});
    const auto badges = [](const FixtureProfile& profile) {
        QStringList texts;
        for (const auto& [text, color] : LaserPanelRules::headerBadges(profile))
            texts << text;
        return texts.join(' ');
    };
    // The two bar rows differ only in the mode: choosing a single head adds the Pan / Tilt card
    // between Laser and Master RGB Dimming.
    const struct {
        FixtureProfile profile;
        LaserHeadControlMode mode;
        QString badges;
        QString sections;
    } rows[] = {
        {rgb, LaserHeadControlMode::allHeads, "RGB", "DMX Channel Monitor|Laser|Extra Controls|Effects|Safety"},
        {beams, LaserHeadControlMode::allHeads, "4-Head RGB",
         "DMX Channel Monitor|Heads|Laser|Master RGB Dimming|Effects|Safety"},
        {beams, LaserHeadControlMode::individual, "4-Head RGB",
         "DMX Channel Monitor|Heads|Laser|Pan / Tilt|Master RGB Dimming|Effects|Safety"},
        {resetAndSize, LaserHeadControlMode::allHeads, "RG",
         "DMX Channel Monitor|Laser|Size (H/V)|Extra Controls|Safety"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(badges(row.profile).toStdString(), row.badges.toStdString()) << row.sections.toStdString();
        EXPECT_EQ(LaserPanelRules::sectionTitles(row.profile, row.mode).join('|').toStdString(), row.sections.toStdString());
    }
    // "Extra Controls" lists the reset channel, not a size one.
    const auto extra = ChannelControlsCard::remainingChannels(
        resetAndSize,
        std::set<ChannelType>(LaserPanelRules::dedicatedChannelTypes().begin(),
                              LaserPanelRules::dedicatedChannelTypes().end()),
        LaserPanelRules::dedicatedSemanticNames());
    ASSERT_EQ(extra.size(), 1u);
    EXPECT_EQ(extra.front().name, "Reset");
}

}  // namespace
}  // namespace velumbra
