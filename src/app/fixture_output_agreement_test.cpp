// Every fixture of the bundled library and a family of outside profile documents, patched over
// the real decoder and application state, at rest, in a lit look played by a scene program,
// with every byte at full and with levels at full over white and beam patterns at 0: the stage derivation, /state/visual (over HTTP), the 3D page's frame,
// the 2D stage and the scene editor's slot cell all say what the engine's frame makes the
// fixture do: whether light leaves it, in what colour, per head, whether its laser draws and
// how hard it pumps.

#include "app/outside_profile_documents.h"
#include "app/stage_scene_content.h"
#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_test_support.h"
#include "fixtures/library/fixture_manager.h"
#include "fixtures/library/fixture_profile_store.h"
#include "model/fixture_output.h"
#include "platform/app_paths.h"
#include "show/programs/ui/matrix_rules.h"
#include "stage/layout/ui/stage_lighting_renderer.h"
#include "stage/visualization/babylon_stage_coordinator.h"
#include "stage/visualization/visual_state_derivation.h"
#include "state/testing/rig_fixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace velumbra {
namespace fixture_output_agreement_test {

using Range = testing::ProfileRange;
using Channel = testing::ProfileChannel;
const auto document = testing::outsideProfileDocument;
const auto cache = testing::cacheOutsideProfile;

// Shapes the bundled library does not have.
std::vector<Json> outsideProfiles() {
    return {
        document("o-blinder-white", "blinder", {{"dimmer", 0}, {"white", 0}}),
        document("o-fog-other", "other", {{"smoke", 0, {{0, 9, "Off"}, {10, 255, "Output"}}}, {"fan", 0}}),
        document("o-haze-other", "other", {{"haze", 0}, {"fan", 0}}),
        document("o-par-movement-blackout", "parLight",
                 {{"mode", 0, {{0, 99, "No blackout on movement"}, {100, 255, "Blackout while pan/tilt moving"}}},
                  {"dimmer", 0},
                  {"red", 0},
                  {"green", 0},
                  {"blue", 0}}),
        document("o-white-strobe", "strobe",
                 {{"dimmer", 0}, {"strobe", 0, {{0, 9, "Open"}, {10, 255, "Strobe slow to fast"}}}, {"white", 0}}),
        document("o-laser-manual", "laser",
                 {{"mode", 60, {{0, 49, "Laser off"}, {50, 149, "Manual"}, {150, 255, "Auto"}}},
                  {"pattern", 0, {{0, 9, "Circle"}, {10, 255, "Patterns"}}},
                  {"colorMacro", 0, {{0, 9, "White"}, {10, 255, "Red"}}}}),
        document("o-effect-auto", "effect",
                 {{"mode", 20, {{0, 9, "Auto"}, {10, 99, "Show"}, {100, 255, "DMX mode"}}},
                  {"red", 0},
                  {"green", 0},
                  {"blue", 0}}),
    };
}

// Records what the coordinator sends the page; frames complete at once.
class PageChannel final : public StagePageChannel {
public:
    void evaluate(const QString& script) override { scripts.push_back(script); }
    void evaluate(const QString& script, std::function<void()> done) override {
        scripts.push_back(script);
        done();
    }
    // The last frame the page was sent.
    Json lastFrame() const {
        static const QString prefix = QStringLiteral("window.Velumbra.pushFrame(");
        for (auto it = scripts.rbegin(); it != scripts.rend(); ++it)
            if (it->startsWith(prefix))
                return parseJson(it->mid(prefix.size(), it->size() - prefix.size() - 1).toStdString());
        return Json();
    }
    std::vector<QString> scripts;
};

bool anyColor(const Json& color) { return color["r"] != 0 || color["g"] != 0 || color["b"] != 0; }

struct Agreement : testing::RigFixture {
    void SetUp() override {
        for (const auto& profile : outsideProfiles())
            cache(profile);
        makeState();
        settle();
        MCPBridgeHandlers::registerStateHandlers(routes, services);
        http = std::make_unique<testing::BridgeHttp>(*state, routes, scheduler);

        std::int64_t address = 1;
        for (const auto& [id, profile] : state->fixtureManager().profiles()) {
            const auto fixture = state->addFixture(id, id, address, std::nullopt, std::nullopt, 1);
            ASSERT_TRUE(fixture) << id;
            const auto effective = state->fixtureManager().effectiveProfile(*fixture);
            ASSERT_TRUE(effective) << id;
            address += std::max<std::int64_t>(std::int64_t(FixtureReading::footprint(*effective)), 1);
            ASSERT_LE(address, 513) << "the rig outgrew one universe";
        }
        store->save();
        state->refreshFixtures();
        state->startServices();  // the engine and its visualisation, as the application starts them
        settle();
        ASSERT_GE(state->fixtures().size(), 20u);
    }

    std::vector<std::uint8_t> frame() {
        run(0.25);
        const auto& current = engine().currentFrame(0);
        std::vector<std::uint8_t> bytes(512);
        for (int a = 1; a <= 512; ++a)
            bytes[std::size_t(a - 1)] = current.channel(a);
        return bytes;
    }

    FixtureProfile profileOf(const PatchedFixture& fixture) {
        return *state->fixtureManager().effectiveProfile(fixture);
    }

    static std::vector<std::uint8_t> bytesOf(const std::vector<std::uint8_t>& wire, const PatchedFixture& fixture,
                                             const FixtureProfile& profile) {
        std::vector<std::uint8_t> bytes(FixtureReading::footprint(profile));
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const std::size_t at = std::size_t(fixture.dmxAddress() - 1) + i;
            bytes[i] = at < wire.size() ? wire[at] : 0;
        }
        return bytes;
    }

    // Every view agrees with what the frame makes each fixture do; `look` is the slot values
    // that made the frame (none at rest and at full).
    void agree(const std::string& phase, const std::optional<StepSlotValues>& look) {
        SCOPED_TRACE(phase);
        const auto wire = frame();
        const ArrayChannelProvider wireChannels(wire);
        // The engine's frames reach the visualisation on the main loop: wait for this one.
        const auto caughtUp = [&] {
            state->visualizationEngine().updateSnapshot();
            const auto& current = state->visualizationEngine().currentSnapshot();
            if (!current)
                return false;
            for (const auto& fixture : state->fixtures()) {
                const auto* seen = current->state(fixture->id());
                if (!seen || *seen != fixtureState(fixture->attributes(), profileOf(*fixture), wireChannels))
                    return false;
            }
            return true;
        };
        EXPECT_TRUE(testing::waitUntil(caughtUp, std::chrono::milliseconds(10000)));
        const auto& snapshot = state->visualizationEngine().currentSnapshot();
        ASSERT_TRUE(snapshot);

        const auto visual = http->get("/state/visual");
        ASSERT_EQ(visual.status, 200);
        std::map<std::string, Json> active;
        for (const auto& object : visual.body["activeFixtures"])
            active[object["fixtureId"]] = object;

        BabylonStageInputs inputs;
        fillStageContent(*state, inputs);
        BabylonStageCoordinator page(inputs);
        PageChannel channel;
        page.setChannel(&channel);
        page.handleEvent("viewReady", {});
        const Json packet = channel.lastFrame();
        ASSERT_TRUE(packet.is_object());

        std::unordered_map<std::string, FixturePosition> positions;
        const auto fixtures = state->fixtures();
        for (std::size_t i = 0; i < fixtures.size(); ++i)
            positions[fixtures[i]->id()] = FixturePosition(double(i % 6) / 6.0 + 0.05, double(i / 6) / 6.0 + 0.05, 0, 0, 3, true);
        const auto profiles = state->fixtureManager().profiles();
        StageLightingInputs plan{&*snapshot, &positions, &fixtures, &profiles, 0, 0};
        const auto ops = planLighting(plan, QSizeF(1200, 800), 1000.0);

        for (const auto& fixture : fixtures) {
            const std::string& id = fixture->id();
            SCOPED_TRACE(fixture->profileId());
            const auto profile = profileOf(*fixture);
            const FixtureOutput out = FixtureReading::read(profile, bytesOf(wire, *fixture, profile));
            const bool light = out.emits || out.laserEmits;
            const bool atmospheric = profile.category == FixtureCategory::smokeMachine
                                     || profile.category == FixtureCategory::hazeMachine;
            const bool flame = profile.category == FixtureCategory::flameThrower;

            // The derivation: the engine's own state is the one the frame gives.
            const auto* seen = snapshot->state(id);
            if (!seen) {
                ADD_FAILURE() << "no state";
                continue;
            }
            EXPECT_EQ(*seen, fixtureState(fixture->attributes(), profile, wireChannels));
            if (!flame) {
                EXPECT_EQ(seen->isEmitting(), atmospheric ? out.pumps() : light);
            }
            if (light && !out.isLaser) {
                EXPECT_EQ((RGBColor{seen->colorR, seen->colorG, seen->colorB}), out.color);
            }

            // /state/visual.
            if (!flame) {
                EXPECT_EQ(active.count(id) == 1, atmospheric ? out.pumps() : light);
            }
            if (active.count(id) && active[id].contains("color")) {
                EXPECT_EQ(active[id]["color"], (Json{{"r", out.color.r}, {"g", out.color.g}, {"b", out.color.b}}));
            }

            // The 3D page: its lens and cone light only where light leaves; lines only where
            // the laser draws; head cells only where the head gives light.
            const auto slot = page.slotTable().at(id);
            std::size_t row = 0;
            while (row < packet["id"].size() && packet["id"][row] != slot)
                ++row;
            ASSERT_LT(row, packet["id"].size());
            const bool pageOn = (packet["fx"][row].get<std::int64_t>() & 1) != 0 && packet["int"][row].get<double>() > 0.001;
            EXPECT_EQ(pageOn, light);
            if (packet.contains("laser"))
                for (const auto& laser : packet["laser"])
                    if (laser["s"] == slot) {
                        EXPECT_EQ(laser["c"] != 0, out.laserEmits);
                    }
            if (packet.contains("heads") && packet["heads"].contains(std::to_string(slot))) {
                const auto& cells = packet["heads"][std::to_string(slot)];
                ASSERT_EQ(cells.size(), out.heads.size());
                for (std::size_t h = 0; h < cells.size(); ++h)
                    EXPECT_EQ(cells[h]["col"] != 0 && cells[h]["int"].get<double>() > 0, out.heads[h].emits) << "head " << h;
            }
            if (packet.contains("atmo"))
                for (const auto& atmo : packet["atmo"])
                    if (atmo["s"] == slot) {
                        EXPECT_NEAR(atmo["smoke"].get<double>(), out.smoke, 1e-6);
                        EXPECT_NEAR(atmo["haze"].get<double>(), out.haze, 1e-6);
                    }

            // The 2D stage draws light only where light leaves.
            if (!seen->strobeActive && !flame) {
                const bool drawn = std::any_of(ops.begin(), ops.end(), [&](const LightingDrawOp& op) {
                    return op.fixtureId && *op.fixtureId == id && op.pass != LightingPass::glow;
                });
                const bool glows = std::any_of(ops.begin(), ops.end(), [&](const LightingDrawOp& op) {
                    return op.fixtureId && *op.fixtureId == id && op.pass == LightingPass::glow;
                });
                if (!light) {
                    EXPECT_FALSE(drawn || (glows && !atmospheric));
                } else {
                    EXPECT_TRUE(drawn || glows);
                }
            }

            // The scene editor's cell for the look reads what the frame does.
            if (look) {
                const matrix::CellLook cell(*look, std::nullopt, &profile);
                ASSERT_TRUE(cell.output());
                EXPECT_EQ(cell.output()->emits || cell.output()->laserEmits, light);
                if (light) {
                    EXPECT_EQ(cell.output()->color, out.color);
                    EXPECT_EQ(cell.levelPercent(), int(std::lround(double(out.level) * 100)));
                }
                if (!out.hasLight && !flame) {
                    EXPECT_EQ(cell.levelPercent(), int(std::lround(double(std::max(out.smoke, out.haze)) * 100)));
                }
            }
        }
    }

    FixtureOutput readingOf(const std::string& id) {
        const auto wire = frame();
        const auto found = std::find_if(state->fixtures().begin(), state->fixtures().end(),
                                        [&](const PatchedFixturePtr& f) { return f->profileId() == id; });
        EXPECT_NE(found, state->fixtures().end()) << id;
        if (found == state->fixtures().end())
            return {};
        const auto& fixture = **found;
        const auto profile = profileOf(fixture);
        return FixtureReading::read(profile, bytesOf(wire, fixture, profile));
    }

    MCPRouteTable routes;
    MCPBridgeServices services;
    std::unique_ptr<testing::BridgeHttp> http;
};

TEST_F(Agreement, EveryViewReadsTheFrameAtRestLitAndAtFull) {
    agree("at rest", std::nullopt);

    // A lit look: every fixture in a slot of its own, white at 78 %.
    const StepSlotValues lit(RGBColor{255, 255, 255}, 0.78f);
    SceneConfig config;
    config.id = config.name = "lit";
    SceneStep step("lit", std::nullopt, 0, 3600000);
    for (const auto& fixture : state->fixtures()) {
        config.fixtures[fixture->id()] = SceneFixtureSlot(fixture->profileId(), std::nullopt, 1);
        step.values[fixture->id()] = lit;
    }
    config.steps = {step};
    addProgram(config);
    ASSERT_TRUE(state->activateSceneConfig("lit"));
    settle();
    agree("lit look", lit);
    // The white-only strobes give the look's light through the channel they have.
    EXPECT_TRUE(readingOf("blitzkern-ledstrobe-960").emits);
    EXPECT_TRUE(readingOf("o-white-strobe").emits);
    // The par whose mode words speak of blackouts on movement is lit.
    EXPECT_TRUE(readingOf("o-par-movement-blackout").emits);
    EXPECT_FALSE(readingOf("nebulor-haze-900").hasLight);

    state->sceneConfigPlayback().deactivate();
    for (int a = 1; a <= 512; ++a)
        engine().setChannel(a, 255, 0);
    agree("every byte at full", std::nullopt);

    // Full again, but with white and beam patterns at 0: levels up over nothing that gives light.
    for (const auto& fixture : state->fixtures()) {
        const auto profile = profileOf(*fixture);
        for (const auto& channel : profile.channels())
            if (channel.type == ChannelType::white || channel.type == ChannelType::laserPattern)
                engine().setChannel(int(fixture->dmxAddress() + channel.index), 0, 0);
    }
    agree("levels at full, white and patterns at 0", std::nullopt);
    EXPECT_FALSE(readingOf("o-blinder-white").emits);
    EXPECT_FALSE(readingOf("o-white-strobe").emits);  // the bundled one runs its sound programme at full
    EXPECT_FALSE(readingOf("strahlwerk-beambar-4").laserEmits);
}

}  // namespace fixture_output_agreement_test
}  // namespace velumbra
