/*
 * Checks the resolver against a console rig with one scene, two resolvable spots and one fixture
 * without a profile. The cases go from text and target state, through live values that are changed
 * on the rig between calls, to the JSON form. A change to the rig must show in the next call with
 * the same context.
 */
#include "show/console/virtual_console_resolver.h"

#include "show/console/testing/console_rig.h"
#include "show/console/virtual_console_dispatcher.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace virtual_console_resolver_test {

// The fixed id lets the expected text be written out; the resolver gives it in upper case and
// without braces.
VCWidget widgetWith(VCWidgetAction action, VCWidgetType type, std::optional<std::string> label = std::nullopt) {
    return VCWidget(QUuid(QStringLiteral("0a1b2c3d-0000-4000-8000-00000000000f")), VCPage::defaultPage().id, type,
                    std::move(action), 0, 0, 1, 1, std::move(label));
}

struct Resolver : ::testing::Test {
    testing::ConsoleRig rig;

    void SetUp() override {
        SceneConfig intro;
        intro.id = "intro";
        intro.name = "Intro Look";
        rig.scenePrograms.setSceneConfigs({intro});
        rig.list = {
            std::make_shared<PatchedFixture>("spot-1", "Spot 1", "vireo-spot-230", 1, 1, true, std::nullopt, "15ch"),
            std::make_shared<PatchedFixture>("spot-2", "Spot 2", "vireo-spot-230", 101, 1, true, std::nullopt, "15ch"),
            std::make_shared<PatchedFixture>("ghost", "Ghost", "no-such-profile", 201, 1),
        };
        // "heads" covers the ways a member can drop out: "ghost" has no known profile and
        // "missing" is not in the list. What remains is spot-2, spot-1, spot-2, so the first
        // resolvable member differs from the first fixture of the list and the count is 3.
        rig.addGroup("heads", "Heads", {"ghost", "missing", "spot-2", "spot-1", "spot-2"});
        // A group that exists but has no resolvable member, to tell apart from an unknown group.
        rig.addGroup("unpatched", "Unpatched", {"missing", "ghost"});
    }
};

TEST_F(Resolver, WidgetsResolveByTheirAction) {
    using B = VCButtonAction;
    struct Case {
        VCWidgetAction action;
        std::string label, subtitle;
        bool resolves;
    };
    // A deleted scene and a gone group lose both the name and the target, but "unpatched" still
    // resolves: the group has to exist, not its members.
    const Case cases[] = {
        {VCWidgetAction::button(B::activateScene("intro")), "Activate Scene", "Intro Look", true},
        {VCWidgetAction::button(B::activateScene("deleted")), "Activate Scene", "\u26A0\uFE0E No scene", false},
        {VCWidgetAction::button(B::cueGo()), "Cue GO", "Cue GO", true},
        {VCWidgetAction::button(B::cueBack()), "Cue BACK", "Cue BACK", true},
        {VCWidgetAction::button(B::toggleBlackout()), "Blackout", "Blackout", true},
        {VCWidgetAction::slider(VCSliderTarget::masterIntensity), "Master Intensity", "Master Intensity", true},
        {VCWidgetAction::slider(VCSliderTarget::sceneSpeed), "Scene Speed", "Scene Speed", true},
        {VCWidgetAction::xyPad({"heads"}), "XY", "Heads", true},
        {VCWidgetAction::xyPad({"unpatched"}), "XY", "Unpatched", true},
        {VCWidgetAction::xyPad({"gone"}), "XY", "\u26A0\uFE0E No group", false},
    };
    for (const auto& c : cases) {
        // The type field disagrees on purpose: only the action counts, but for `type`.
        const auto resolved = VirtualConsoleResolver::resolve(widgetWith(c.action, VCWidgetType::slider), rig.context);
        EXPECT_EQ(resolved.widgetId, "0A1B2C3D-0000-4000-8000-00000000000F");
        EXPECT_EQ(resolved.type, "slider");
        EXPECT_EQ(resolved.label, c.label) << c.subtitle;
        EXPECT_EQ(resolved.subtitle, c.subtitle);
        EXPECT_EQ(resolved.targetResolves, c.resolves) << c.subtitle;
    }

    const auto cueGo = VCWidgetAction::button(B::cueGo());
    // An empty label falls back to the action's name, but two blanks are a label of their own.
    EXPECT_EQ(VirtualConsoleResolver::label(widgetWith(cueGo, VCWidgetType::button, "")), "Cue GO");
    EXPECT_EQ(VirtualConsoleResolver::label(widgetWith(cueGo, VCWidgetType::button, "  ")), "  ");
    EXPECT_EQ(VirtualConsoleResolver::label(widgetWith(cueGo, VCWidgetType::button, "Next")), "Next");
}

TEST_F(Resolver, LiveValuesFollowTheRig) {
    const auto xy = [](const char* group) { return widgetWith(VCWidgetAction::xyPad({group}), VCWidgetType::xyPad); };
    // Puts the pad's fixtures at (0, 1) first, so that spot-2 at (0, 0) differs from spot-1
    // afterwards.
    ASSERT_TRUE(VirtualConsoleDispatcher::setXY(xy("heads"), 0.0, 1.0, rig.context).ok());
    // Move spot-2 elsewhere: the pad shows the first resolvable member, spot-2.
    rig.dmx.setFixturePanTilt(*rig.list[1], 0.0f, 0.0f, std::nullopt, *rig.fixtureManager->profile(*rig.list[1]));

    const auto heads = VirtualConsoleResolver::resolve(xy("heads"), rig.context);
    EXPECT_EQ(heads.liveXY, (XYValue{0.0, 0.0}));
    EXPECT_EQ(heads.groupFixtureCount, 3) << "an id listed twice counts twice; unpatched and unprofiled do not count";
    EXPECT_FALSE(heads.liveValue);

    const auto unpatched = VirtualConsoleResolver::resolve(xy("unpatched"), rig.context);
    EXPECT_FALSE(unpatched.liveXY);
    // The count is present and 0 here, and absent for the unknown group below.
    EXPECT_EQ(unpatched.groupFixtureCount, 0);
    const auto gone = VirtualConsoleResolver::resolve(xy("gone"), rig.context);
    EXPECT_FALSE(gone.liveXY);
    EXPECT_FALSE(gone.groupFixtureCount);

    rig.dmx.setMasterIntensity(0.3f);
    const auto master = VirtualConsoleResolver::resolve(
        widgetWith(VCWidgetAction::slider(VCSliderTarget::masterIntensity), VCWidgetType::slider), rig.context);
    // Widening a float to double loses nothing, so the match with double(0.3f) is exact; the
    // double 0.3 is another number.
    EXPECT_EQ(master.liveValue, double(0.3f));
    EXPECT_FALSE(master.liveXY);
    EXPECT_FALSE(master.groupFixtureCount);

    const VCWidget speed = widgetWith(VCWidgetAction::slider(VCSliderTarget::sceneSpeed), VCWidgetType::slider);
    // 0.1 is raised to 0.25 and 8 is held at the top, so both ends repeat; 2 gives ln 8 / ln 16 =
    // 0.75. The logarithm is taken in single precision, hence the tolerance below.
    const std::pair<float, double> table[] = {{0.1f, 0}, {0.25f, 0}, {1, 0.5}, {2, 0.75}, {4, 1}, {8, 1}};
    for (const auto& [multiplier, position] : table) {
        rig.speed = multiplier;
        EXPECT_NEAR(*VirtualConsoleResolver::liveValue(speed, rig.context), position, 1e-6) << multiplier;
    }
}

TEST_F(Resolver, AButtonsJsonLeavesTheLiveFieldsOut) {
    const auto resolved = VirtualConsoleResolver::resolve(
        widgetWith(VCWidgetAction::button(VCButtonAction::toggleBlackout()), VCWidgetType::button), rig.context);
    const Json j = resolved;
    EXPECT_EQ(j, (Json{{"widgetId", "0A1B2C3D-0000-4000-8000-00000000000F"},
                       {"type", "button"},
                       {"label", "Blackout"},
                       {"subtitle", "Blackout"},
                       {"targetResolves", true}}));
    // Keys that were left out must come back as empty optionals, or this comparison fails.
    EXPECT_EQ(j.get<ResolvedWidget>(), resolved);

    const auto pad = VirtualConsoleResolver::resolve(
        widgetWith(VCWidgetAction::xyPad({"heads"}), VCWidgetType::xyPad), rig.context);
    const Json padJson = pad;
    // Nothing has moved the heads in this case; the pad still has a position to report.
    EXPECT_EQ(padJson["groupFixtureCount"], 3);
    EXPECT_TRUE(padJson["liveXY"].contains("x"));
    EXPECT_EQ(padJson.get<ResolvedWidget>(), pad);
}

}  // namespace
}  // namespace velumbra
