// A moving head placed in the active layout and a program aimed at a stage point: every way a
// program starts (console, MIDI, cue, timeline, editor preview) puts the same pan and tilt on
// the wire as the slot resolver gives for that place on that stage.

#include "state/app_state.h"

#include "dmx/engine/playback_compositor.h"
#include "fixtures/library/fixture_manager.h"
#include "inputs/midi_mapping_store.h"
#include "model/vc_page.h"
#include "show/console/virtual_console_store.h"
#include "show/programs/semantic/slot_value_resolution.h"
#include "show/scenes/cue_list_coordinator.h"
#include "show/timeline/show_runner.h"
#include "show/timeline/show_timeline_store.h"
#include "stage/layout/layout_coordinator.h"
#include "state/app_state_stage.h"
#include "show/programs/playback/scene_editor_preview_coordinator.h"
#include "state/testing/rig_fixture.h"

namespace velumbra {
namespace {

using testing::waitUntil;

// The first four channels in this order are what expectedAim() and aimOnWire() both list, so the
// two vectors compare element by element.
constexpr const char* kSpot = "vireo-spot-230";  // pan, pan fine, tilt, tilt fine first

// Puts one head at a known place on a known stage, with a one-step program that aims it at a fixed
// point. The head starts at address 1, so the first four wire values are its pan and tilt bytes.
struct AimOnTheWire : testing::RigFixture {
    void SetUp() override {
        patch("head", 1, 1, kSpot);
        shows->publish(CurrentShow{"show-1", "Show", std::nullopt});
        makeState();
        // The test later writes to these three stores and waits for their callbacks, so set-up
        // goes on only once each reports that it has loaded.
        ASSERT_TRUE(waitUntil([&] {
            return state->midiMappingStore().hasLoaded() && state->virtualConsoleStore().isLoaded()
                   && state->showTimelineStore().hasLoaded();
        }));
        StageConfiguration stage = StageConfiguration::makeDefault();
        stage.width = 16;
        stage.depth = 6;
        state->stage().setStageConfiguration(stage);
        FixturePosition position;
        position.x = 0.2;
        position.y = 0.15;
        position.height = 5;
        state->stage().layoutCoordinator().setFixturePosition(position, "head");

        // The program's step and expectedAim() share this one value, so the wire and the resolver
        // are compared on the same input.
        aimed = StepSlotValues(std::nullopt, 1.0f, {}, AimTarget::coordinates(0.75, 0.8));
        program.id = "aim";
        program.name = "Aim";
        program.fixtures["heads"] = SceneFixtureSlot(kSpot, std::nullopt, 1);
        program.steps = {SceneStep("a", std::nullopt, 0, 60000, {{"heads", aimed}})};
        addProgram(program);
        addSacnReceiver();
    }

    // Pan, pan fine, tilt, tilt fine as the resolver gives them for the head where it stands
    // (what it leaves out stays 0).
    std::vector<int> expectedAim() {
        // Both the profile and the position are taken as present: the head must be patched and
        // placed first, and at() throws if the active layout has no entry for "head".
        const auto working = state->fixtureManager().profile(*state->fixtures().front());
        const StageLayout layout = state->activeStageLayout();
        const auto bytes = resolveSlotValues(aimed, *working, &layout.fixturePositions.at("head"), &layout.stageConfig);
        // EXPECT rather than ASSERT, because the fatal macros need a function that returns void.
        EXPECT_TRUE(bytes.count(0) && bytes.count(2)) << "pan and tilt resolved";
        std::vector<int> aim;
        // Offsets count from the head's first channel. Bytes {0: 180, 2: 90} become {180, 0, 90,
        // 0}.
        for (int offset = 0; offset < 4; ++offset)
            aim.push_back(bytes.count(offset) ? bytes.at(offset) : 0);
        return aim;
    }
    std::vector<int> aimOnWire() {
        // The tick composes a frame from the playback state of this moment; reading without it
        // could show an earlier frame.
        state->playbackCompositor().tick();
        const auto wire = onWire(4);
        return {wire.begin(), wire.begin() + 4};
    }

    StepSlotValues aimed;
    SceneConfig program;
};

TEST_F(AimOnTheWire, EveryStartPathAimsTheHeadAtTheStagePoint) {
    const std::vector<int> expected = expectedAim();
    // All zeros is also the cleared state before each start, so such an expectation would let a
    // path that does nothing pass.
    ASSERT_NE(expected, (std::vector<int>{0, 0, 0, 0}));

    // Console button, MIDI pad, cue, timeline clip.
    const QUuid button = QUuid::createUuid();
    // One flag serves three stores in turn. Each wait must end before the flag is reset, or a late
    // callback could count for the next store.
    bool done = false;
    auto& console = state->virtualConsoleStore();
    console.upsertWidget(VCWidget(button, console.layout().pages.front().id, VCWidgetType::button,
                                  VCWidgetAction::button(VCButtonAction::activateScene("aim")), 0, 0, 1, 1),
                         [&] { done = true; });
    // This wait also moves the manual clock, 0.05 per poll, while the other two only poll.
    ASSERT_TRUE(waitUntil([&] {
        scheduler->advance(0.05);
        return done;
    }));
    done = false;
    // Note 60 on channel 0 has to match the event simulated for the MIDI path.
    state->midiMappingStore().upsert(MIDIMapping{QUuid::createUuid(),
                                                 {"generic", MIDITrigger::TriggerKey::note(0, 60), std::nullopt},
                                                 MIDIMappingAction::activateSceneConfig("aim"), std::nullopt,
                                                 Timestamp::now()},
                                     [&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    CueList cues("cues", "Cues", {Cue{"1", 1, "Aim", "aim", 1, 0, std::nullopt}}, false,
                 CueListEndBehavior::holdLastScene);
    // The cue list goes straight into the object store, so it is saved first and AppState is then
    // told to refresh its lists.
    storeCueList(*store, cues);
    store->save();
    state->refreshCueLists();
    ShowTimeline timeline;
    timeline.tracks = {TimelineTrack{QUuid::createUuid(), "Heads", {"head"},
                                     {TimelineClip(QUuid::createUuid(), "aim", 0, 30000, 0, 0, "#E74C3C")}, false}};
    done = false;
    state->showTimelineStore().persist(timeline, [&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));

    struct StartPath {
        const char* name;
        std::function<void()> start;
    };
    const std::vector<StartPath> paths = {
        {"console", [&] { state->triggerVCWidget(consoleUUIDText(button)); }},
        {"MIDI", [&] { state->midiManager().simulateEvent(MIDIEvent::noteOn(0, 60, 100), "Keys"); }},
        {"cue",
         [&] {
             // The list has to be active before go() can fire its first cue.
             state->activateCueList("cues");
             state->cueListCoordinator().go();
         }},
        {"timeline", [&] { state->showRunner().play(); }},
        {"preview", [&] { state->previewSceneStep(program, 0); }},
        {"list", [&] { state->activateSceneConfig("aim"); }},
        {"editor preview", [&] { state->editorPreview().previewStep(program, 0, 0); }},
    };
    // Each path starts from stopped playback and zeroed channels. Without that, the aim left by
    // one path could pass for the result of the next.
    for (const StartPath& path : paths) {
        state->showRunner().stop();
        state->stopCueAndScenePlayback();
        for (int address = 1; address <= 4; ++address)
            engine().setChannel(address, 0, 0);
        run(0.1);
        // A baseline that is not zero ends the test, since later comparisons would prove nothing;
        // a wrong aim below is reported and the next path still runs.
        ASSERT_EQ(aimOnWire(), (std::vector<int>{0, 0, 0, 0})) << path.name;

        path.start();
        run(0.2);
        EXPECT_EQ(aimOnWire(), expected) << path.name;
    }
}

}  // namespace
}  // namespace velumbra
