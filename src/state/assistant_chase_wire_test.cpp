// A positional chase the assistant programmed, played by the scene-program playback and read
// back from the wire: three pars and the 8-head bar, centre out, mirrored, head by head.

#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "state/testing/assistant_show_fixture.h"

#include <gtest/gtest.h>

#include <set>

namespace velumbra {
namespace assistant_chase_wire_test {

using A = SceneEditAction;

class AssistantChaseWire : public testing::ShowEditFixture {
protected:
    void place(const std::string& name, double x) {
        layouts().setFixturePosition(FixturePosition(x, 0.4, 0, 0, 3.0, true), fixtureNamed(name)->id());
    }
};

// Pars at 1, 8 and 15 (dimmer, red, green, blue, ...); the bar at 22 (dimmer, strobe, then
// red, green, blue of heads 1 to 8).
TEST_F(AssistantChaseWire, StopsLightCentreFirstThenMirroredPairsOutward) {
    ASSERT_TRUE(apply(A{A::SetFixtureEnabled{"Par 3", true}}).success);
    place("Par 1", 0.2);
    place("Par 2", 0.5);
    place("Par 3", 0.8);
    place("Bar", 0.5);  // its heads sit at 0.43 ... 0.57: none in the centre band

    PositionalChaseInput input;
    input.name = "Out";
    input.fixtureNames = std::vector<std::string>{"Par 1", "Par 2", "Par 3", "Bar"};
    input.perHead = true;
    input.colors = {ColorInput::named("red"), ColorInput::named("blue")};
    input.holdMs = 1000;
    const auto result = apply(A{A::ProgramPositionalChase{input}});
    ASSERT_TRUE(result.success) << result.description;
    std::vector<std::optional<std::string>> names;
    for (const auto& step : program.steps)
        names.push_back(step.name);
    ASSERT_EQ(names, (std::vector<std::optional<std::string>>{"Par 2", "Bar H4 + Bar H5", "Bar H3 + Bar H6",
                                                               "Bar H2 + Bar H7", "Bar H1 + Bar H8", "Par 1 + Par 3"}));

    // The binding reaches the published catalogue before the program plays.
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        const auto& bindings = state->sceneConfigSyncManager().sceneBindings();
        const auto found = bindings.find(program.id);
        return found != bindings.end() && found->second.slotBindings.size() == 4;
    }));
    addSacnReceiver();
    addProgram(program);
    ASSERT_TRUE(state->activateSceneConfig(program.id));

    const int parAt[] = {1, 8, 15};  // Par 1, Par 2, Par 3
    // Lit par: dimmer and its colour; dark: 0 on dimmer and colour channels.
    auto parOn = [](const std::vector<int>& wire, int address) {
        return std::vector<int>{wire[std::size_t(address - 1)], wire[std::size_t(address)],
                                wire[std::size_t(address + 1)], wire[std::size_t(address + 2)]};
    };
    auto headOn = [](const std::vector<int>& wire, int head) {
        const std::size_t red = std::size_t(23 + 3 * (head - 1));
        return std::vector<int>{wire[red], wire[red + 1], wire[red + 2]};
    };
    const std::vector<int> red{255, 0, 0}, blue{0, 0, 255}, off{0, 0, 0};
    struct Lit {
        std::set<int> pars;   // 0-based: Par 1, Par 2, Par 3
        std::set<int> heads;  // 1-based
    };
    const Lit order[] = {{{1}, {}}, {{}, {4, 5}}, {{}, {3, 6}}, {{}, {2, 7}}, {{}, {1, 8}}, {{0, 2}, {}}};
    for (std::size_t step = 0; step < std::size(order); ++step) {
        if (step > 0) {
            state->sceneConfigPlayback().goNext();
            run(0.05);
        }
        const auto wire = onWire(48);
        const auto& colour = step % 2 == 0 ? red : blue;
        for (int p = 0; p < 3; ++p) {
            const bool lit = order[step].pars.count(p) > 0;
            const auto expected = lit ? std::vector<int>{255, colour[0], colour[1], colour[2]} : std::vector<int>{0, 0, 0, 0};
            EXPECT_EQ(parOn(wire, parAt[p]), expected) << "step " << step + 1 << ", Par " << p + 1;
        }
        EXPECT_EQ(wire[21], order[step].heads.empty() ? 0 : 255) << "bar dimmer, step " << step + 1;
        for (int head = 1; head <= 8; ++head)
            EXPECT_EQ(headOn(wire, head), order[step].heads.count(head) ? colour : off)
                << "step " << step + 1 << ", head " << head;
    }
}

}  // namespace assistant_chase_wire_test
}  // namespace velumbra
