// The semantic test detail panel over a real application state on a manual clock, with the
// engine's universe 1 sent as Art-Net to a receiver on loopback: a scenario run and "Apply to
// DMX" put their bytes on the wire at the virtual fixture's address, and a generated sequence
// plays there step by step until it is stopped, regenerated or its panel goes away.

#include "show/programs/ui/semantic_test_detail_view.h"

#include "dmx/output/artnet_output_backend.h"
#include "fixtures/library/fixture_manager.h"
#include "show/programs/ui/semantic_test_widgets.h"
#include "state/app_state_stage.h"
#include "state/semantic_test_state.h"
#include "state/testing/rig_fixture.h"
#include "ui/motion.h"
#include "ui/theme.h"
#include "view_snapshot.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

namespace velumbra {
namespace semantic_detail_test {

using testing::kPar;
constexpr std::size_t kArtDmxChannel1 = 18;  // offset of channel 1 in an ArtDmx packet

struct SemanticTestOnTheWire : testing::RigFixture {
    void SetUp() override {
        Motion::setAnimationsEnabled(false);
        patch("par-a", 1);
        makeState();
        ArtNetOutputBackend::Options options;
        options.port = artnetReceiver.port();
        options.clock = scheduler->sharedClock();
        artnet = std::make_shared<ArtNetOutputBackend>("127.0.0.1", 0, false, std::nullopt, std::move(options));
        artnet->start();
        engine().outputRegistry().addBackend(artnet, 0);
    }
    void TearDown() override {
        artnet->stop();
        Motion::setAnimationsEnabled(true);
    }

    SemanticTestState& test() { return state->stage().semanticTestState(); }

    std::unique_ptr<SemanticTestDetailView> open(const std::string& profileId) {
        test().selectProfile(state->fixtureManager().profiles().at(profileId), *state);
        auto view = std::make_unique<SemanticTestDetailView>(*state, profileId, test());
        view->resize(380, 900);
        view->show();
        settleView();
        return view;
    }
    void settleView() {
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    void click(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        settleView();
    }

    // Sends one frame and returns the 512 channels of universe 1 as they arrived.
    std::vector<int> wire() {
        engine().tick();
        std::vector<int> channels;
        for (int wait = 0; wait < 100 && channels.empty(); ++wait) {
            while (const auto packet = artnetReceiver.receiveNow())
                if (packet->size() == kArtDmxChannel1 + 512)
                    channels.assign(packet->begin() + kArtDmxChannel1, packet->end());
            if (channels.empty())
                QThread::msleep(2);
        }
        return channels;
    }
    // The wire bytes at the virtual fixture's footprint, by offset.
    std::map<int, int> footprint(const std::vector<int>& channels, int count) {
        std::map<int, int> bytes;
        const int base = int(test().virtualFixture()->dmxAddress());
        for (int i = 0; i < count && base - 1 + i < int(channels.size()); ++i)
            bytes[i] = channels[std::size_t(base - 1 + i)];
        return bytes;
    }
    // What a step should put on the wire: the footprint zeroed, then its resolved bytes.
    std::map<int, int> expectedStep(const SemanticTestDetailView& view, std::size_t index) {
        const FixtureProfile profile = *view.profile();
        std::map<int, int> bytes;
        for (int i = 0; i < int(profile.channelCount); ++i)
            bytes[i] = 0;
        for (const auto& [offset, value] : test().resolve(stepTestValues(view.generatedSteps()[index]), profile, *state))
            bytes[offset] = value;
        return bytes;
    }

    testing::LoopbackUdpReceiver artnetReceiver;
    std::shared_ptr<ArtNetOutputBackend> artnet;
};

TEST_F(SemanticTestOnTheWire, RedScenarioAndApplyToDMXReachTheReceiver) {
    auto view = open(kPar);
    const FixtureProfile par = *view->profile();
    const int base = int(test().virtualFixture()->dmxAddress());
    EXPECT_EQ(test().virtualFixture()->universe(), 1);
    EXPECT_EQ(base, 513 - int(par.channelCount));  // the highest free range; the patched par sits at 1
    const auto offset = [&](ChannelType type) { return int(*par.channelIndex(type)); };
    const auto rgb = [&](const std::vector<int>& channels) {
        return std::vector<int>{channels[std::size_t(base - 1 + offset(ChannelType::red))],
                                channels[std::size_t(base - 1 + offset(ChannelType::green))],
                                channels[std::size_t(base - 1 + offset(ChannelType::blue))]};
    };

    click(view->scenarioRow("Color: Red"));
    ASSERT_TRUE(view->result().has_value());
    EXPECT_EQ(view->lastRunLabel(), "Color: Red");
    EXPECT_TRUE(view->scenarioRow("Color: Red")->isSelected());
    EXPECT_EQ(rgb(wire()), (std::vector<int>{255, 0, 0}));
    EXPECT_TRUE(view->resultLines().contains(QStringLiteral("DMX Channels:")));
    testing::snapshotView(*view, QStringLiteral("velumbra_semantic_test_presets_result"), QSize(380, 900));

    // Cleared from outside, written again by the button.
    for (int i = 0; i < int(par.channelCount); ++i)
        engine().setChannel(base + i, 0, 0);
    engine().snapAll();
    EXPECT_EQ(rgb(wire()), (std::vector<int>{0, 0, 0}));
    click(view->applyButton());
    EXPECT_EQ(rgb(wire()), (std::vector<int>{255, 0, 0}));

    // Tapping the only choice again clears the run and writes the defaults back.
    click(view->scenarioRow("Color: Red"));
    EXPECT_FALSE(view->result().has_value());
    EXPECT_EQ(view->lastRunLabel(), "");
    EXPECT_EQ(test().lastRunSlotValues(), StepSlotValues());
    EXPECT_EQ(rgb(wire()), (std::vector<int>{0, 0, 0}));

    // A custom run clears the scenario choice; its label names what it carried.
    click(view->scenarioRow("Color: Blue"));
    view->setSelectedTab(1);
    settleView();
    view->customInputs().colorMode = 1;
    view->customInputs().colorName = "warm amber";
    click(view->runCustomButton());
    EXPECT_TRUE(view->selectedScenarioNames().empty());
    EXPECT_EQ(view->lastRunLabel(), "Custom: color");
    EXPECT_EQ(rgb(wire()), (std::vector<int>{255, 180, 50}));
    testing::snapshotView(*view, QStringLiteral("velumbra_semantic_test_custom"), QSize(380, 900));
    view->setSelectedTab(2);
    settleView();
    EXPECT_EQ(view->resultLines(), QStringList());  // the sequences tab never shows the result
}

TEST_F(SemanticTestOnTheWire, PlaybackStepsInOrderOnTheManualClockAndStopsWithItsPanel) {
    auto view = open("lumora-bar-8-rgb");
    ASSERT_FALSE(view->offeredTypes().empty());
    view->setSelectedTab(2);
    settleView();
    view->sequenceInputs().colorNames = {"red", "blue"};
    click(view->generateButton());
    const std::size_t count = view->generatedSteps().size();
    ASSERT_GE(count, 3u);
    const int footprintSize = int(view->profile()->channelCount);
    testing::snapshotView(*view, QStringLiteral("velumbra_semantic_test_sequences"), QSize(380, 900));

    click(view->playButton());
    EXPECT_TRUE(view->hasPlaybackTimer());
    EXPECT_EQ(view->playbackIndex(), 0);
    EXPECT_EQ(footprint(wire(), footprintSize), expectedStep(*view, 0));
    // Medium speed: each step holds 0.2 + 0.8 s, then the next replaces it; the last wraps.
    for (std::size_t k = 1; k <= count; ++k) {
        scheduler->advance(0.99);
        EXPECT_EQ(view->playbackIndex(), int((k - 1) % count));
        scheduler->advance(0.01);
        ASSERT_EQ(view->playbackIndex(), int(k % count));
        EXPECT_EQ(footprint(wire(), footprintSize), expectedStep(*view, k % count)) << k;
    }
    EXPECT_TRUE(static_cast<SemanticTestRow*>(view->stepRowButton(0))->isSelected());

    // A click while playing applies that step at once; the armed time still holds.
    scheduler->advance(0.5);
    click(view->stepRowButton(2));
    EXPECT_EQ(view->playbackIndex(), 2);
    EXPECT_EQ(footprint(wire(), footprintSize), expectedStep(*view, 2));
    scheduler->advance(0.5);
    EXPECT_EQ(view->playbackIndex(), 3 % int(count));

    // Generating stops playback and clears the marker; the output keeps the last step.
    click(view->generateButton());
    EXPECT_FALSE(view->hasPlaybackTimer());
    EXPECT_EQ(view->playbackIndex(), std::nullopt);
    const auto kept = footprint(wire(), footprintSize);
    scheduler->advance(3.0);
    EXPECT_EQ(footprint(wire(), footprintSize), kept);

    // A click while stopped shows one step without a timer; play starts again at the first.
    click(view->stepRowButton(1));
    EXPECT_EQ(view->playbackIndex(), 1);
    EXPECT_FALSE(view->hasPlaybackTimer());
    click(view->playButton());
    EXPECT_EQ(view->playbackIndex(), 0);

    // Another preset type leaves the armed step to fire once and do nothing.
    view->selectPresetType(PresetSequenceLibrary::PresetType::headChase);
    settleView();
    EXPECT_TRUE(view->generatedSteps().empty());
    EXPECT_TRUE(view->hasPlaybackTimer());
    scheduler->advance(1.0);
    EXPECT_EQ(view->playbackIndex(), std::nullopt);

    // Playing again, then the panel goes away: nothing more is written.
    click(view->generateButton());
    click(view->playButton());
    ASSERT_TRUE(view->hasPlaybackTimer());
    const auto atClose = footprint(wire(), footprintSize);
    view.reset();
    scheduler->advance(5.0);
    EXPECT_EQ(footprint(wire(), footprintSize), atClose);
}

TEST_F(SemanticTestOnTheWire, ANewVirtualFixtureEndsPlayback) {
    auto view = open("lumora-bar-8-rgb");
    view->setSelectedTab(2);
    settleView();
    click(view->generateButton());
    click(view->playButton());
    ASSERT_TRUE(view->hasPlaybackTimer());
    test().selectProfile(state->fixtureManager().profiles().at(kPar), *state);
    EXPECT_FALSE(view->hasPlaybackTimer());
    const auto before = wire();
    scheduler->advance(3.0);
    EXPECT_EQ(wire(), before);
}

TEST_F(SemanticTestOnTheWire, ModesHeaderAndResultWithPanTiltAndHeads) {
    auto view = open("vireo-wash-19");
    EXPECT_EQ(view->titleText(), QString::fromStdString(state->fixtureManager().profiles().at("vireo-wash-19").name));
    EXPECT_TRUE(view->subtitleText().contains(QStringLiteral("ch ")));
    EXPECT_EQ(view->positionText(), QStringLiteral("x: 0.50  y: 0.50  h: 3.0m  overhead"));
    EXPECT_TRUE(view->capabilityChips()[0].second);  // Motion
    click(view->scenarioRow("Aim: Audience"));
    click(view->scenarioRow("Color: Green"));
    EXPECT_EQ(view->lastRunLabel(), "Aim: Audience + Color: Green");
    ASSERT_TRUE(view->result() && view->result()->panNormalized);
    EXPECT_EQ(view->resultLines().value(0), QStringLiteral("Pan:  0.500  = 0.0deg -> DMX 127"));
    view->setSelectedTab(1);  // the result shows under the custom tab too, nearer the top
    settleView();
    EXPECT_EQ(view->resultLines().value(0), QStringLiteral("Pan:  0.500  = 0.0deg -> DMX 127"));
    testing::snapshotView(*view, QStringLiteral("velumbra_semantic_test_pan_tilt_result"), QSize(380, 1100));

    auto bar = open("lumora-bar-8-rgb");
    bar->setSelectedTab(1);
    bar->customInputs().colorMode = 2;
    click(bar->runCustomButton());
    EXPECT_TRUE(bar->resultLines().contains(QStringLiteral("Per-Head RGB:")));
    testing::snapshotView(*bar, QStringLiteral("velumbra_semantic_test_heads_result"), QSize(380, 1100));

    // A second mode changes the profile seen; choosing it clears the result and the choice.
    const FixtureProfile& spot = state->fixtureManager().profiles().at("vireo-spot-230");
    ASSERT_TRUE(spot.modes && spot.modes->size() >= 2);
    auto spotView = open("vireo-spot-230");
    click(spotView->scenarioRow("Color: Red"));
    const std::string other = (*spot.modes)[1].id == test().selectedModeId() ? (*spot.modes)[0].id : (*spot.modes)[1].id;
    spotView->selectMode(other);
    settleView();
    EXPECT_EQ(test().selectedModeId(), other);
    EXPECT_EQ(test().virtualFixture()->selectedModeId(), other);
    EXPECT_FALSE(spotView->result().has_value());
    EXPECT_TRUE(spotView->selectedScenarioNames().empty());
    EXPECT_EQ(spotView->lastRunLabel(), "Color: Red");
}

}  // namespace semantic_detail_test
}  // namespace velumbra
