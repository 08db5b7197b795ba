// The effects browser's filter, figures and playback over the shared engine, and the panel's
// timelines on the wire (sACN to a receiver on loopback, manual clock): the reset pulse, also
// after the panel closed, and an effect's frames, which Stop leaves in place.

#include "lasers/ui/laser_effects_browser.h"

#include "fixtures/library/fixture_manager.h"
#include "lasers/laser_effects_engine.h"
#include "lasers/laser_service.h"
#include "lasers/ui/laser_control_panel.h"
#include "lasers/ui/laser_ui_test_support.h"
#include "state/testing/rig_fixture.h"

#include <QLabel>
#include <QTest>

#include <cmath>

namespace velumbra {
namespace {

// Keeps the order of the input, so the checks below can look an effect up by id without comparing
// whole effects.
QStringList effectIds(const std::vector<LaserEffect>& effects) {
    QStringList ids;
    for (const auto& effect : effects)
        ids << QString::fromStdString(effect.id);
    return ids;
}

TEST(LaserEffectsBrowserRulesTest, FilterPercentAndDuration) {
    using LaserEffectsBrowserRules::filteredEffects;
    // No category and an empty search both mean no restriction, so the whole library comes back.
    EXPECT_EQ(filteredEffects(std::nullopt, "").size(), LaserEffectsLibrary::allEffects().size());
    // The dereference needs "beam-sweep" to exist in the library, and the name is read from there
    // so that rewording the effect doesn't break the checks.
    const auto sweep = *LaserEffectsLibrary::effect("beam-sweep");
    const QString name = QString::fromStdString(sweep.name);
    // Case-insensitive on name and description, within the category; the id is not searched.
    EXPECT_TRUE(effectIds(filteredEffects(std::nullopt, name.toUpper())).contains("beam-sweep"));
    EXPECT_TRUE(effectIds(filteredEffects(LaserEffectCategory::beamShow, name)).contains("beam-sweep"));
    // The same name that matches under beamShow finds nothing here, because both conditions must
    // hold at once.
    EXPECT_TRUE(filteredEffects(LaserEffectCategory::tunnel, name).empty());
    EXPECT_TRUE(filteredEffects(std::nullopt, "beam-sweep").empty());
    // A search that was trimmed would become empty and let every effect through; a single space
    // has to match a real space in the name or description.
    for (const auto& effect : filteredEffects(std::nullopt, " "))
        EXPECT_TRUE(effect.name.find(' ') != std::string::npos || effect.description.find(' ') != std::string::npos);
    for (const auto& effect : filteredEffects(LaserEffectCategory::chase, ""))
        EXPECT_EQ(effect.category, LaserEffectCategory::chase);

    // 0.999 gives 99.9 and is cut to 99, so 100 never shows before the end; 1.7 gives 170 and is
    // clamped to 100, and -0.2 is clamped to 0.
    const std::pair<double, int> percents[] = {{std::nan(""), 0}, {0.999, 99}, {1.7, 100}, {-0.2, 0}, {0.5, 50}};
    for (const auto& [progress, percent] : percents)
        EXPECT_EQ(LaserEffectsBrowserRules::progressPercent(progress), percent) << progress;
    // The unit changes at exactly 1000 ms: 999 stays in milliseconds, 1000 becomes "1.0s". 12345
    // ms is 12.345 s, shown with one decimal.
    const std::pair<std::int64_t, const char*> durations[] = {
        {0, "0ms"}, {999, "999ms"}, {1000, "1.0s"}, {1500, "1.5s"}, {12345, "12.3s"}};
    for (const auto& [ms, text] : durations)
        EXPECT_EQ(LaserEffectCard::formatDuration(ms), text) << ms;
}

// Looks fixtures, profiles and the effects engine up in the running state, so call these helpers
// only after makeState().
struct LaserPanelWireTest : testing::RigFixture {
    PatchedFixturePtr fixture(const std::string& id) {
        for (const auto& f : state->fixtures())
            if (f->id() == id)
                return f;
        return nullptr;
    }
    // The id must be patched and its profile known, since both results are dereferenced unchecked.
    FixtureProfile profileOf(const std::string& id) { return *state->fixtureManager().profile(*fixture(id)); }
    // What the state manager does once the engine runs (the rig never starts the services).
    void attachLasers() { LaserService::of(state->dmxStateManager())->attachEngine(&engine()); }
    LaserEffectsEngine& effects() { return LaserService::of(state->dmxStateManager())->laserEffectsEngine(); }
};

TEST_F(LaserPanelWireTest, BrowserPlaysReplacesAndFollowsTheEngine) {
    patch("laser", 1, 1, "strahlwerk-rgb-2000");
    patch("other", 21, 1, "strahlwerk-rgb-2000");
    makeState();
    attachLasers();
    settle();
    LaserEffectsBrowser browser(*state, fixture("laser"), profileOf("laser"));
    browser.resize(720, 560);
    browser.show();
    EXPECT_EQ(browser.nowPlayingBar(), nullptr);
    browser.stopPlayback();  // idle: nothing happens
    EXPECT_FALSE(effects().isPlaying());
    ASSERT_NE(browser.card("beam-sweep"), nullptr);
    QTest::mouseClick(browser.card("beam-sweep")->playButton(), Qt::LeftButton);
    EXPECT_EQ(effects().currentEffectId(), "beam-sweep");
    // Starting a second effect replaces the first: the engine has one current effect, and the card
    // of the old one must drop its playing state.
    QTest::mouseClick(browser.card("tunnel-pulse")->playButton(), Qt::LeftButton);
    EXPECT_EQ(effects().currentEffectId(), "tunnel-pulse");
    EXPECT_FALSE(browser.card("beam-sweep")->isPlaying());
    EXPECT_EQ(browser.card("tunnel-pulse")->playButton()->text(), "Stop");
    ASSERT_NE(browser.nowPlayingBar(), nullptr);
    EXPECT_EQ(browser.nowPlayingName()->text().toStdString(), LaserEffectsLibrary::effect("tunnel-pulse")->name);

    // Started elsewhere, for another fixture: shown here too.
    const auto chase = *LaserEffectsLibrary::effect("color-chase");
    // Goes straight to the engine, bypassing the browser, so the card and the bar can only change
    // by following the engine.
    effects().play(chase, {LaserEffectTarget{fixture("other").get(), profileOf("other")}});
    EXPECT_TRUE(browser.card("color-chase")->isPlaying());
    EXPECT_EQ(browser.nowPlayingName()->text().toStdString(), chase.name);
    // The clock hasn't been advanced since the start, so an effect that doesn't loop still stands
    // at 0%.
    EXPECT_EQ(browser.nowPlayingProgress()->text(), chase.isLooping ? "Looping" : "0%");
    browser.setCategory(LaserEffectCategory::tunnel);
    for (auto* card : browser.cards())
        EXPECT_EQ(card->effect().category, LaserEffectCategory::tunnel);
    // The first pill is "All"; it lifts the tunnel filter, and with no search text set the full
    // library returns.
    QTest::mouseClick(browser.pills().front(), Qt::LeftButton);
    EXPECT_EQ(browser.cards().size(), LaserEffectsLibrary::allEffects().size());
    // Stops the shared engine's effect even though it was started for the other fixture.
    browser.stopPlayback();
    EXPECT_EQ(browser.nowPlayingBar(), nullptr);
}

TEST_F(LaserPanelWireTest, ResetPulseAndEffectFramesOnTheWire) {
    // The laser starts at address 1 and channels follow the list order, so Reset is channel 5,
    // read as index 4 on the wire, and Strobe is channel 6.
    const auto profile = testing::laserTestProfile(
        {{ChannelType::laserPattern, "Pattern", {{0, 9, "Off"}, {10, 255, "Beams"}}}, {ChannelType::laserRed, "Red"},
         {ChannelType::laserGreen, "Green"}, {ChannelType::laserBlue, "Blue"}, {ChannelType::custom, "Reset"},
         {ChannelType::strobe, "Strobe"}});
    patch("laser", 1, 1, "strahlwerk-rgb-2000");
    makeState();
    attachLasers();
    addSacnReceiver();
    settle();
    // The second pass destroys the panel halfway through the pulse; the release to 0 must still
    // come, so it can't depend on the panel being alive.
    for (const bool closeEarly : {false, true}) {
        SCOPED_TRACE(closeEarly);
        auto panel = std::make_unique<LaserControlPanel>(*state, fixture("laser"), profile);
        panel->show();
        settle();
        ASSERT_NE(panel->resetButton(), nullptr);
        QTest::mouseClick(panel->resetButton(), Qt::LeftButton);
        EXPECT_EQ(onWire(5).at(4), 255);
        scheduler->advance(0.5);
        if (closeEarly)
            panel.reset();
        // 0.5 + 0.45 = 0.95 s of advances: the pulse is still held. The next 0.05 s completes its
        // second and lets it go.
        scheduler->advance(0.45);
        EXPECT_EQ(onWire(5).at(4), 255);
        scheduler->advance(0.05);
        EXPECT_EQ(onWire(5).at(4), 0);
        // Written past the panel, so the model learns of it only by reading the stage again. That
        // happens with a delay after the reset: the model still holds 0 after the next 0.4 s and
        // has 180 another 0.05 s later.
        engine().setChannel(6, 180, 0);  // the strobe, changed elsewhere
        scheduler->advance(0.4);  // 1.47 s after the press
        if (panel) {
            EXPECT_EQ(panel->model().values().strobeLevel, 0);
        }
        scheduler->advance(0.05);
        if (panel) {
            EXPECT_EQ(panel->model().values().strobeLevel, 180);
        }
        // Channel 6 is also part of the sum checked further down, where a leftover 180 could pass
        // for light from the effect.
        engine().setChannel(6, 0, 0);
    }

    // A quick effect's frames reach the laser; Stop leaves the last values.
    LaserControlPanel panel(*state, fixture("laser"), profileOf("laser"));
    // This panel uses the fixture's own library profile, not the six-channel one built above.
    panel.show();
    settle();
    ASSERT_FALSE(panel.quickEffectButtons().empty());
    QTest::mouseClick(panel.quickEffectButtons().front(), Qt::LeftButton);
    EXPECT_EQ(effects().currentEffectId(), "beam-sweep");
    EXPECT_TRUE(panel.quickEffectButtons().front()->isActive());
    EXPECT_FALSE(panel.stopEffectButton()->isActive());
    run(0.5);
    const auto playing = onWire(13);
    // Summed over channels 5 to 7 because a frame need not light each of them.
    EXPECT_GT(playing.at(4) + playing.at(5) + playing.at(6), 0);
    QTest::mouseClick(panel.stopEffectButton(), Qt::LeftButton);
    EXPECT_FALSE(effects().isPlaying());
    // The stop button counts as active while nothing plays, the reverse of the quick effect
    // buttons.
    EXPECT_TRUE(panel.stopEffectButton()->isActive());
    // Taken right after Stop and compared a second later, so both a late frame and a fade to black
    // would show.
    const auto stopped = onWire(13);
    run(1.0);
    EXPECT_EQ(onWire(13), stopped);
}

}  // namespace
}  // namespace velumbra
