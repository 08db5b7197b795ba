// Two looks built in the scene editor on the quick-start rig with a Spot 230 added, played as a
// cue list from the cue list panel, read back frame by frame from an sACN receiver on loopback:
// each look holds until the next GO, the change crossfades without a dark frame, the Spot's
// shutter is open and its head stays at its default until a look moves it.

#include "fixtures/library/fixture_manager.h"
#include "fixtures/ui/profile_picker_sheet.h"
#include "show/programs/ui/scene_matrix_editor_view.h"
#include "show/programs/ui/scene_step_control_store.h"
#include "show/programs/ui/scene_step_slot_inspector.h"
#include "show/scenes/cue_list_coordinator.h"
#include "show/scenes/ui/cue_editor_sheet.h"
#include "show/scenes/ui/cue_list_panel.h"
#include "state/app_state_seams.h"
#include "state/app_state_stage.h"
#include "state/navigation.h"
#include "state/selection_manager.h"
#include "state/testing/rig_fixture.h"
#include "ui/motion.h"
#include "ui/toggle_chip.h"
#include "ui/view_factories.h"

#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTest>

#include <array>
#include <functional>

namespace velumbra {
namespace looks_cue_list_wire_test {

constexpr const char* kQuickPar = "lumora-par-12x8-rgbw";  // dimmer, red, green, blue, white, strobe, ...
constexpr const char* kSpot = "vireo-spot-230";           // pan, panFine, tilt, tiltFine, speed, dimmer, shutter, ...

// The Spot 230's shutter is open at 0-7 and 128-255; 8-127 strobes.
bool shutterOpen(int value) { return value <= 7 || value >= 128; }

struct LooksOnTheWire : testing::RigFixture {
    void SetUp() override {
        Motion::setAnimationsEnabled(false);
        defaults->setValue(QLatin1String(SceneMatrixEditorView::kCoachKey), true);
        makeState();
        addSacnReceiver();
        programs->startSync("show-1", "user");
        ASSERT_EQ(state->addStarterRig(), 0);
        const auto& profiles = state->fixtureManager().profiles();
        ASSERT_TRUE(profiles.count(kSpot));
        spotAddress = state->stage().nextAvailableAddress(profiles.at(kSpot).channelCount, 1);
        state->addFixture("Spot 1", kSpot, spotAddress, std::nullopt, std::nullopt, 1);
        state->syncManager().save();
        state->refreshFixtures();
        settle();
        for (const auto& fixture : state->fixtures())
            if (fixture->profileId() == kQuickPar && (parAddress == 0 || fixture->dmxAddress() < parAddress))
                parAddress = int(fixture->dmxAddress());
        ASSERT_GT(parAddress, 0);
    }
    void TearDown() override { Motion::setAnimationsEnabled(true); }

    const FixtureProfile& profile(const char* id) { return state->fixtureManager().profiles().at(id); }

    // Builds a look in a new editor as the operator does: slots from the profile picker, values
    // on the inspector's cards, "Hold" on, a name, Save. Returns the saved program's id.
    std::string buildLook(const QString& name, const std::function<void(SceneMatrixEditorView&)>& edit) {
        state->selectionManager().setActiveLevelTwo(LevelTwoContent::sceneEditor(std::nullopt));
        auto editor = std::make_unique<SceneMatrixEditorView>(*state, std::nullopt, nullptr);
        editor->resize(640, 900);
        editor->show();
        settle();
        edit(*editor);
        // A new look ends after its step; the editor says so until Hold keeps it.
        EXPECT_EQ(editor->endText(), QStringLiteral("Goes dark after %1 s").arg(QLocale().toString(2.0, 'f', 1)));
        editor->holdChip()->click();
        EXPECT_EQ(editor->endText(), "Holds the last step");
        editor->nameField()->selectAll();
        QTest::keyClicks(editor->nameField(), name);
        editor->save();
        const std::string id = editor->document().config.id;
        EXPECT_TRUE(testing::waitUntil([&] {
            const SceneConfig* saved = programs->config(id);
            return saved && saved->holdLastStep && saved->name == name.toStdString();
        }));
        editor->closeEditor();
        editor.reset();
        settle();
        return id;
    }
    SceneStepControlStore& slotCard(SceneMatrixEditorView& editor) {
        EXPECT_NE(editor.inspector(), nullptr);
        return editor.inspector()->store();
    }

    // One output frame; the channels of the first par (dimmer, red, green, blue) and the Spot
    // (pan, tilt, dimmer, shutter) as received.
    struct Look {
        std::array<int, 4> par;
        int pan, tilt, dimmer, shutter;
    };
    Look frame() {
        const auto wire = onWire(std::size_t(std::max<std::int64_t>(parAddress + 4, spotAddress + 7)));
        Look look{};
        for (int i = 0; i < 4; ++i)
            look.par[std::size_t(i)] = wire[std::size_t(parAddress - 1 + i)];
        const std::size_t spot = std::size_t(spotAddress - 1);
        look.pan = wire[spot];
        look.tilt = wire[spot + 2];
        look.dimmer = wire[spot + 5];
        look.shutter = wire[spot + 6];
        return look;
    }

    int parAddress = 0;
    std::int64_t spotAddress = 0;
};

TEST_F(LooksOnTheWire, TwoLooksInACueListHoldCrossfadeOpenTheShutterAndKeepTheHeadHome) {
    const std::string red = buildLook(QStringLiteral("Red Wash"), [&](SceneMatrixEditorView& e) {
        e.addSlot(profile(kQuickPar));
        slotCard(e).setColor(RGBColor{255, 0, 0});
        slotCard(e).setIntensity(1.0f);
    });
    const std::string blue = buildLook(QStringLiteral("Blue Spot"), [&](SceneMatrixEditorView& e) {
        e.addSlot(profile(kQuickPar));
        slotCard(e).setColor(RGBColor{0, 0, 255});
        slotCard(e).setIntensity(1.0f);
        e.addSlot(profile(kSpot));
        slotCard(e).setIntensity(1.0f);
        auto channels = slotCard(e).channels();
        channels["pan"] = 200;  // the position card moves the head
        slotCard(e).setChannels(channels);
    });

    // The cue list from the panel's "+": both looks, the second with a 2 s fade.
    const SectionViewFactory* factory = ViewFactories::shared().section(SidebarSection::cues);
    ASSERT_NE(factory, nullptr);
    std::unique_ptr<CueListPanel> panel(static_cast<CueListPanel*>((*factory)(*state, nullptr)));
    panel->show();
    panel->createButton()->click();
    CueEditorSheet* sheet = panel->sheet();
    ASSERT_NE(sheet, nullptr);
    sheet->setName("Show");
    sheet->addCue(red, "Red Wash");
    sheet->addCue(blue, "Blue Spot");
    ASSERT_TRUE(sheet->setFadeSeconds(1, 2.0));
    EXPECT_EQ(sheet->outcomeText(0), "Holds its look until GO (the scene holds)");
    sheet->confirmButton()->click();
    settle();
    ASSERT_EQ(panel->cueLists().size(), 1u);
    panel->chooseList(0);
    CueListCoordinator& cues = state->cueListCoordinator();
    ASSERT_TRUE(cues.activeCueListId());

    // Before any GO the head is where a new fixture starts: its profile's default.
    Look look = frame();
    EXPECT_EQ(look.pan, 128) << "pan";
    EXPECT_EQ(look.tilt, 128) << "tilt";

    panel->goButton()->click();
    look = frame();
    EXPECT_EQ(look.par, (std::array<int, 4>{255, 255, 0, 0}));
    EXPECT_EQ(look.pan, 128) << "the first look leaves the head alone";
    EXPECT_EQ(look.tilt, 128);

    // The look holds: ten seconds later the first cue is still on, nothing followed.
    run(10.0);
    look = frame();
    EXPECT_EQ(cues.currentCueIndex(), 0);
    EXPECT_EQ(look.par, (std::array<int, 4>{255, 255, 0, 0}));
    EXPECT_TRUE(state->sceneConfigPlayback().isPlaying());

    // GO: two seconds of crossfade from red to blue, the par at full all the way through.
    panel->goButton()->click();
    ASSERT_EQ(cues.currentCueIndex(), 1);
    int previousRed = 255;
    for (int k = 1; k <= 88; ++k) {
        look = frame();
        const double t = k / 88.0;
        SCOPED_TRACE(k);
        EXPECT_EQ(look.par[0], 255) << "dimmer";
        EXPECT_NEAR(look.par[1], 255 * (1 - t), 2.0) << "red";
        EXPECT_NEAR(look.par[3], 255 * t, 2.0) << "blue";
        EXPECT_LE(look.par[1], previousRed);
        EXPECT_GT(look.par[1] + look.par[3], 200) << "no dark frame";
        previousRed = look.par[1];
    }
    run(0.5);
    look = frame();
    EXPECT_EQ(look.par, (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(look.dimmer, 255);
    EXPECT_TRUE(shutterOpen(look.shutter)) << "shutter " << look.shutter;
    EXPECT_EQ(look.pan, 200) << "the second look moves the head";

    // It holds too.
    run(10.0);
    EXPECT_EQ(cues.currentCueIndex(), 1);
    EXPECT_EQ(frame().par, (std::array<int, 4>{255, 0, 0, 255}));
}

}  // namespace looks_cue_list_wire_test
}  // namespace velumbra
