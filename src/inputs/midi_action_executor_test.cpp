/*
 * These tests pass hand-made events to the executor and check two things: the ordered list of
 * calls a recording target received, and the state of the real DMX state manager that target owns.
 * Changes made directly on the manager, such as blackout or master intensity, do not appear in the
 * list, so they are read from the manager itself. Each case uses a fresh target or clears the
 * list, because calls pile up from one event to the next.
 */
#include "inputs/midi_action_executor.h"

#include "dmx/engine/dmx_state_manager.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velumbra {
namespace midi_action_executor_test {

using Kind = MIDIMappingAction::Kind;

// Records the executor's calls in order; the DMX state manager is a real one.
class RecordingTarget : public MIDIActionTarget {
public:
    std::vector<std::string> calls;
    // Stands for a change that comes from remote state; the executor should then push nothing.
    bool remote = false;
    // The answer for every program id, whatever its text.
    bool knownProgram = true;
    DMXStateManager dmx;

    void saveUndoState() override { calls.push_back("undo"); }
    void cueGo() override { calls.push_back("cueGo"); }
    void cueBack() override { calls.push_back("cueBack"); }
    void cueJump(std::int64_t index) override { calls.push_back("cueJump " + std::to_string(index)); }
    void activateCueList(const std::string& id) override { calls.push_back("activateCueList " + id); }
    // Not recorded, since it is a question and not an effect. An unknown program can therefore be
    // expected to leave the list empty.
    bool hasSceneConfig(const std::string&) const override { return knownProgram; }
    bool activateSceneConfig(const std::string& id) override {
        calls.push_back("activateSceneConfig " + id);
        return knownProgram;
    }
    void sceneGoNext() override { calls.push_back("sceneGo"); }
    void sceneGoBack() override { calls.push_back("sceneBack"); }
    void scenePause() override { calls.push_back("scenePause"); }
    void sceneResume() override { calls.push_back("sceneResume"); }
    void triggerVCWidget(const std::string& id) override { calls.push_back("trigger " + id); }
    void setVCSlider(const std::string& id, double v) override {
        // A fixed six decimals, so the value can be compared as text.
        calls.push_back("slider " + id + " " + fmt::format("{:.6f}", v));
    }
    DMXStateManager* dmxStateManager() override { return &dmx; }
    void applyColorToAllFixtures(RGBColor) override { calls.push_back("applyColor"); }
    bool isApplyingRemoteState() const override { return remote; }
    void pushCurrentStateToCloud() override { calls.push_back("push"); }
};

using Calls = std::vector<std::string>;
// A note-on with a velocity above 0, which makes it a press.
const MIDIEvent press = MIDIEvent::noteOn(9, 36, 100);

TEST(MIDIActionExecutor, TriggerActionsRunOnAPressOnly) {
    struct Case {
        MIDIMappingAction action;
        Calls calls;
    };
    // Blackout lists the push alone because the toggle itself happens in the manager. Activating a
    // scene program has a test of its own below.
    const Case cases[] = {
        {MIDIMappingAction::simple(Kind::goNextCue), {"undo", "cueGo"}},
        {MIDIMappingAction::simple(Kind::goPreviousCue), {"undo", "cueBack"}},
        {MIDIMappingAction::jumpToCue(0), {"undo", "cueJump 0"}},
        {MIDIMappingAction::activateCueList("c1"), {"activateCueList c1"}},
        {MIDIMappingAction::simple(Kind::sceneGoNextStep), {"undo", "sceneGo"}},
        {MIDIMappingAction::simple(Kind::sceneGoPreviousStep), {"undo", "sceneBack"}},
        {MIDIMappingAction::simple(Kind::scenePause), {"scenePause"}},
        {MIDIMappingAction::simple(Kind::sceneResume), {"sceneResume"}},
        {MIDIMappingAction::simple(Kind::toggleBlackout), {"push"}},
        {MIDIMappingAction::triggerVCWidget("W"), {"trigger W"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action.identifier());
        RecordingTarget target;
        MIDIActionExecutor::execute(c.action, press, target);
        // A program change counts as a press too, so the expected calls appear twice in the list.
        MIDIActionExecutor::execute(c.action, MIDIEvent::programChange(0, 3), target);
        Calls twice = c.calls;
        twice.insert(twice.end(), c.calls.begin(), c.calls.end());
        EXPECT_EQ(target.calls, twice);
        // None of these is a press: a release, a note-on of velocity 0, which acts as a release,
        // and a controller change even at its full value of 127.
        for (const auto& nothing : {MIDIEvent::noteOff(9, 36), MIDIEvent::noteOn(9, 36, 0), MIDIEvent::controlChange(0, 1, 127)}) {
            target.calls.clear();
            MIDIActionExecutor::execute(c.action, nothing, target);
            EXPECT_TRUE(target.calls.empty()) << nothing.description();
        }
    }
}

TEST(MIDIActionExecutor, ASceneProgramStartedFromMIDIGetsNoExtraGO) {
    RecordingTarget target;
    MIDIActionExecutor::execute(MIDIMappingAction::activateSceneConfig("p1"), press, target);
    // The undo state is the look before the program takes the stage.
    EXPECT_EQ(target.calls, (Calls{"undo", "activateSceneConfig p1"}));
    // An unknown program advances nothing else and leaves no undo state that would undo nothing.
    target.calls.clear();
    // hasSceneConfig now says no, and the executor leaves before it saves an undo state.
    target.knownProgram = false;
    MIDIActionExecutor::execute(MIDIMappingAction::activateSceneConfig("nope"), press, target);
    EXPECT_TRUE(target.calls.empty());
}

TEST(MIDIActionExecutor, GlobalIntensityFollowsTheAxis) {
    struct Case {
        MIDIValueAxis axis;
        MIDIEvent event;
        float expected;
    };
    // The value is normalised first and then goes through the axis: controller 64 becomes 64 / 127
    // = 0.504, a program change counts as 1, a release as 0, and the inverted axis turns 0 into 1.
    // In the last row the axis gives 2 and the manager holds it at 1.
    const Case cases[] = {
        {{0, 1, false}, MIDIEvent::controlChange(0, 1, 127), 1.0f},
        {{0, 1, false}, MIDIEvent::controlChange(0, 1, 64), float(64 / 127.0)},
        {{0, 1, false}, MIDIEvent::programChange(0, 1), 1.0f},
        {{0, 1, false}, MIDIEvent::noteOff(0, 1), 0.0f},
        {{0, 1, true}, MIDIEvent::controlChange(0, 1, 0), 1.0f},
        {{0, 2, false}, MIDIEvent::controlChange(0, 1, 127), 1.0f},  // the master tops out at full
    };
    for (const auto& c : cases) {
        RecordingTarget target;
        // Differs from every expected value, so an event that was ignored would fail the check.
        target.dmx.setGlobalIntensity(0.5f);
        MIDIActionExecutor::execute(MIDIMappingAction::globalIntensity(c.axis), c.event, target);
        EXPECT_FLOAT_EQ(target.dmx.globalIntensity(), c.expected) << c.event.description();
        EXPECT_EQ(target.calls, (Calls{"push"})) << "the master writes no fixture";
    }
}

TEST(MIDIActionExecutor, GlobalHueAndSaturation) {
    RecordingTarget target;
    const auto hue = MIDIMappingAction::globalColorHue();
    // The hue circle closes: both ends of the controller land on red.
    for (std::uint8_t value : {0, 127}) {
        MIDIActionExecutor::execute(hue, MIDIEvent::controlChange(0, 1, value), target);
        // The cast makes a failure print a number; a std::uint8_t would be streamed as a
        // character.
        EXPECT_EQ(target.dmx.globalColor(), (RGBColor{255, 0, 0})) << int(value);
    }
    // 43 / 127 = 0.339 lies just past green at one third, so the green channel is at full.
    MIDIActionExecutor::execute(hue, MIDIEvent::controlChange(0, 1, 43), target);
    EXPECT_EQ(target.dmx.globalColor(), ColorConversion::hsbToRGBColor(43 / 127.0, 1, 1));
    EXPECT_EQ(target.dmx.globalColor().g, 255);

    // Saturation of black keeps hue 0 and lifts the brightness to 0.01.
    target.dmx.setGlobalColor({0, 0, 0});
    // Leaves out the calls of the hue events above, so the last check sees those of the saturation
    // event alone.
    target.calls.clear();
    MIDIActionExecutor::execute(MIDIMappingAction::globalColorSaturation(), MIDIEvent::controlChange(0, 1, 127), target);
    const RGBColor c = target.dmx.globalColor();
    EXPECT_LE(c.r, 2);
    EXPECT_EQ(c, ColorConversion::hsbToRGBColor(0, 1, 0.01));
    // The fixtures get the colour before the push, so the pushed state already has it.
    EXPECT_EQ(target.calls, (Calls{"applyColor", "push"}));
}

TEST(MIDIActionExecutor, RemoteStateChangesLocallyWithoutAPush) {
    RecordingTarget target;
    target.remote = true;
    // Controller 0 gives intensity 0, a visible change on the manager although nothing may be
    // pushed.
    MIDIActionExecutor::execute(MIDIMappingAction::globalIntensity(), MIDIEvent::controlChange(0, 1, 0), target);
    MIDIActionExecutor::execute(MIDIMappingAction::simple(Kind::toggleBlackout), press, target);
    EXPECT_FLOAT_EQ(target.dmx.globalIntensity(), 0.0f);
    EXPECT_TRUE(target.dmx.isBlackout());
    EXPECT_TRUE(target.calls.empty());
}

TEST(MIDIActionExecutor, SliderGetsTheAxisValueAndTheDefaultTargetDoesNothing) {
    RecordingTarget target;
    MIDIActionExecutor::execute(MIDIMappingAction::vcSlider("S", {0, 1, true}), MIDIEvent::controlChange(0, 1, 127),
                                target);
    // Controller 127 is 1.0, which the inverted axis turns into 0.
    EXPECT_EQ(target.calls, (Calls{"slider S 0.000000"}));
    // The base class itself, with none of its methods overridden.
    MIDIActionTarget nothing;
    // Runs each kind numbered from 0 up to setVCSlider; one declared after it would not be
    // covered. The event is a press, so trigger actions get past the first check and reach the
    // target. There is no expectation: the test passes if the calls return.
    for (int k = 0; k <= int(Kind::setVCSlider); ++k)
        MIDIActionExecutor::execute(MIDIMappingAction::simple(Kind(k)), press, nothing);
}

}  // namespace
}  // namespace velumbra
