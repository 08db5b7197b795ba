// The assistant's aim_fixture on a real application state: a spot hung overhead or standing on
// the floor of the stored layout, and an 8-head bar whose body rocks about its length.

#include "platform/app_paths.h"
#include "state/testing/assistant_show_fixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace velumbra {
namespace assistant_aim_edits_test {

using A = SceneEditAction;

// Checks the channel values, result texts and warnings that an AimFixture edit leaves in a scene
// program. The test class caches a bar profile, creates a layout and gives the program two steps;
// tests that expect angles then place a fixture, add a slot for its profile and apply the aim.
// Placing comes before aiming because the angles depend on the stored position and height. The
// expected tilts share one scale: the middle is 127.5, written as 128, and 45 degrees is 42.5 to
// either side of it.
constexpr const char* kRocker = "t-rocker-8";

// A bar whose pan rocks the body about x: pan, tiltAll, tilt1...tilt8, eight red cells, two speeds.
void cacheRocker() {
    // List order fixes the channel index: pan 0, tiltAll 1, tilt1 to tilt8 at 2 to 9, the reds at
    // 10 to 17, the speeds at 18 and 19. channelCount is read from the same names, so it follows
    // when one is added.
    Json list = Json::array();
    std::vector<std::string> names{"pan", "tiltAll"};
    for (int head = 1; head <= 8; ++head)
        names.push_back("tilt" + std::to_string(head));
    for (int head = 1; head <= 8; ++head)
        names.push_back("head" + std::to_string(head) + "Red");
    names.push_back("speed");
    names.push_back("panTiltSpeed");
    for (std::size_t i = 0; i < names.size(); ++i)
        list.push_back(Json{{"index", i}, {"name", names[i]}, {"label", names[i]}, {"defaultValue", 0}});
    const Json profile{
        {"id", kRocker},
        {"name", "Rocker 8"},
        {"manufacturer", "Testworks"},
        {"category", "movingHead"},
        {"physicalModel",
         Json{{"body", Json{{"shape", "box"}, {"width", 1000}, {"height", 100}, {"depth", 100}}}, {"bodyPanAxis", "x"}}},
        {"modes", Json{{"std", Json{{"id", "std"}, {"label", "Standard"}, {"channelCount", names.size()}, {"channels", list}}}}}};
    const QString cache = AppPaths::appSubfolder(QStringLiteral("FixtureProfileCache"));
    QDir().mkpath(cache);
    QFile marker(cache + QStringLiteral("/.schemaVersion"));
    // A failed ASSERT_TRUE returns from the enclosing function, which is why this helper has to
    // return void.
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.write("1");
    marker.close();
    // The file name and the profile's "id" both come from kRocker, so they cannot drift apart. The
    // file is flushed and closed when it goes out of scope.
    QFile file(cache + QStringLiteral("/%1.json").arg(QString::fromUtf8(kRocker)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(profile.dump()));
}

// A single aim (no heads) at a preset word or a point.
A::AimFixture aimAt(std::int64_t step, std::string slot, std::optional<std::string> target = std::nullopt,
                    std::optional<double> x = std::nullopt, std::optional<double> y = std::nullopt) {
    // Heads and speed stay unset here; tests that need them fill them in on the returned payload.
    A::AimFixture payload;
    payload.stepIndex = step;
    payload.slotName = std::move(slot);
    payload.target = std::move(target);
    payload.targetX = x;
    payload.targetY = y;
    return payload;
}

AimHeadEntry headAt(std::int64_t head, std::optional<std::string> target, std::optional<double> x = std::nullopt,
                    std::optional<double> y = std::nullopt) {
    return AimHeadEntry{head, std::move(target), x, y};
}

class AssistantAimEdits : public testing::AssistantShowFixture {
protected:
    // The callback captures this while the base class is still being constructed, so it may touch
    // base members such as store, but nothing that AssistantAimEdits itself might add. The
    // constructor body runs after the base is complete and can reach the layout through state.
    AssistantAimEdits()
        : AssistantShowFixture([this] {
              cacheRocker();
              seed("rocker-1", "Rocker", kRocker, 100);
              store->save();
          }) {
        layouts().createLayout("Stage");
        // Two steps make indices 0 and 1 valid and 2 the first one out of range, which
        // FailuresChangeNothing relies on.
        program.steps = {plainStep("s1"), plainStep("s2")};
    }

    LayoutCoordinator& layouts() { return state->stage().layoutCoordinator(); }
    // x and y are fractions of the stage and height is in metres: y 0.1875 on a stage 8 m deep is
    // 1.5 m.
    void place(const std::string& fixtureId, double x, double y, double height, bool overhead) {
        layouts().setFixturePosition(FixturePosition(x, y, 0, 0, height, overhead), fixtureId);
    }
    void addSlot(const std::string& name, const std::string& profile) {
        ASSERT_TRUE(apply(A{A::AddSlot{name, profile, std::nullopt}}).success);
    }
    ActionResult aim(A::AimFixture payload) { return apply(A{std::move(payload)}); }
    // Returns a reference into program, so it shows later edits too. The step index is unchecked
    // and must exist, while a slot without values in that step makes at() throw.
    const std::map<std::string, std::uint8_t>& channels(const std::string& slot, std::size_t step = 0) {
        return program.steps[step].values.at(slot).channels;
    }
};

// The spot hangs 3 m up, 1.5 m behind the front edge of the 8 m deep stage.
TEST_F(AssistantAimEdits, SpotPresetsAndCoordinates) {
    place("spot-1", 0.5, 0.1875, 3.0, true);
    addSlot("Spot", testing::kSpot);
    // Starting values that an aim must keep (colour, intensity, dimmer) stand beside ones it must
    // replace (pan and tilt), with "Pan" spelled unlike the profile's channel on purpose of the
    // check below.
    program.steps[0].values["Spot"] =
        StepSlotValues(RGBColor{255, 0, 0}, 0.8f, {{"Pan", 10}, {"tilt", 20}, {"dimmer", 200}});

    // The cases run in order on the same step, so each starts from the pan and tilt the one before
    // it wrote.
    struct Case {
        A::AimFixture payload;
        std::string description;
        std::uint8_t pan;
        std::uint8_t tilt;
    };
    const std::string at = ". Fixture at front-center, 3.0m overhead.";
    const Case cases[] = {
        // 1.5 m up, 1.5 m away: 45 degrees from straight down.
        {aimAt(0, "Spot", "audience"), "Spot step 1: aimed at audience (pan=128, tilt=170)" + at, 128, 170},
        {aimAt(0, "Spot", "Straight Down"), "Spot step 1: aimed at down (pan=128, tilt=128)" + at, 128, 128},
        {aimAt(0, "Spot", "home"), "Spot step 1: aimed at home (pan=128, tilt=128)" + at, 128, 128},
        // 3 m to the right at the fixture's depth: a quarter turn of pan, 45 degrees of tilt.
        {aimAt(0, "Spot", std::nullopt, 0.75, 0.1875), "Spot step 1: aimed at front-right (pan=170, tilt=170)" + at, 170, 170},
    };
    for (const auto& c : cases) {
        const auto result = aim(c.payload);
        ASSERT_TRUE(result.success) << result.description;
        EXPECT_EQ(result.description, c.description);
        // The snapshot has to describe the program after the edit, so it is compared with a
        // summary made now.
        EXPECT_EQ(result.stateSnapshot, SceneChatActionApplier::sceneSummary(program));
        EXPECT_TRUE(result.warnings.empty());
        const auto& values = program.steps[0].values.at("Spot");
        // "Pan" named the pan channel too: it goes instead of standing beside "pan".
        EXPECT_EQ(values.channels, (std::map<std::string, std::uint8_t>{
                                       {"dimmer", 200}, {"pan", c.pan}, {"tilt", c.tilt}}))
            << c.description;
        EXPECT_EQ(values.color, (RGBColor{255, 0, 0}));
        EXPECT_EQ(values.intensity, 0.8f);
    }

    // Per head, "audience" is at floor level: 3 m down, 1.5 m away. The spot has no tilt1, so
    // only the shared pan is written.
    A::AimFixture perHead = aimAt(1, "Spot");
    perHead.heads = std::vector<AimHeadEntry>{headAt(1, "audience")};
    // Zero is a real speed, distinct from unset: it puts macroSpeed and panTiltSpeed into the
    // step, whereas the cases above left no speed channel at all.
    perHead.speed = 0;
    const auto result = aim(perHead);
    ASSERT_TRUE(result.success) << result.description;
    EXPECT_EQ(result.description, "Spot step 2: pan=128 (shared), head1→audience(tilt=153)" + at);
    // The angle is atan(1.5 / 3), about 26.6 degrees, or 25.1 on the tilt scale; 127.5 + 25.1
    // rounds to the 153 in the text. That tilt is reported but not stored.
    EXPECT_EQ(channels("Spot", 1), (std::map<std::string, std::uint8_t>{{"dimmer", 200}, {"macroSpeed", 0}, {"pan", 128}, {"panTiltSpeed", 0}}));
}

TEST_F(AssistantAimEdits, FloorStandingSpotAimsFromBelow) {
    place("spot-1", 0.5, 0.1875, 0.5, false);
    addSlot("Spot", testing::kSpot);
    // For a standing fixture the middle of the tilt range points up, so "up" gives the 128 that
    // "down" gives a hung one.
    const auto up = aim(aimAt(0, "Spot", "up"));
    EXPECT_EQ(up.description, "Spot step 1: aimed at up (pan=128, tilt=128). Fixture at front-center, 0.5m floor.");
    EXPECT_EQ(channels("Spot").at("tilt"), 128);
    const auto down = aim(aimAt(0, "Spot", "down"));
    // Down is 180 degrees from the middle, which would need 127.5 + 170 = 297.5, so the value
    // stops at the channel's limit of 255.
    EXPECT_EQ(channels("Spot").at("tilt"), 255) << down.description;
}

TEST_F(AssistantAimEdits, BarHeadsRockTheBodyAndTiltAlongIt) {
    place("rocker-1", 0.5, 0.5, 3.0, true);
    addSlot("Rocker", kRocker);

    // 3 m either side of a fixture 3 m up: 45 degrees along the bar; targetX alone keeps y 0.5.
    A::AimFixture fan = aimAt(0, "Rocker");
    // The stage is 12 m wide, so x 0.25 and 0.75 lie 3 m from the bar's centre. With the bar 3 m
    // up that is 45 degrees each way: 127.5 - 42.5 = 85 and 127.5 + 42.5 = 170.
    fan.heads = std::vector<AimHeadEntry>{headAt(1, std::nullopt, 0.25), headAt(2, std::nullopt, 0.5, 0.5), headAt(3, std::nullopt, 0.75)};
    auto result = aim(fan);
    ASSERT_TRUE(result.success) << result.description;
    // Targets are printed to one decimal, so 0.25 reads 0.2 and 0.75 reads 0.8; the tilts still
    // come from the unrounded points.
    EXPECT_EQ(result.description,
              "Rocker step 1: pan=128 (body rock), head1→0.2,0.5(tilt=85), head2→0.5,0.5(tilt=128), "
              "head3→0.8,0.5(tilt=170). Fixture at mid-center, 3.0m overhead.");
    EXPECT_EQ(result.warnings,
              (std::vector<std::string>{"Only 3/8 heads specified — the other 5 heads' tilts will INHERIT from the "
                                        "previous step. To control all heads, include all 8 heads in the array (set "
                                        "inactive heads to \"center\")."}));
    // tilt4 to tilt8 are absent rather than 0, which is what lets them inherit as the warning
    // says. tiltAll is written as 0 alongside the single tilts.
    EXPECT_EQ(channels("Rocker"), (std::map<std::string, std::uint8_t>{
                                      {"dimmer", 200}, {"pan", 128}, {"tiltAll", 0}, {"tilt1", 85}, {"tilt2", 128}, {"tilt3", 170}}));

    A::AimFixture same = aimAt(1, "Rocker");
    same.heads = std::vector<AimHeadEntry>{headAt(1, "center"), headAt(2, "center"), headAt(3, "center"), headAt(4, "center")};
    result = aim(same);
    // Warning order matters here: the missing heads come first, the equal tilts second.
    ASSERT_EQ(result.warnings.size(), 2u);
    EXPECT_EQ(result.warnings[0].substr(0, 12), "Only 4/8 hea");
    EXPECT_EQ(result.warnings[1], "All 4 heads have the same tilt — correct for uniform movement, but if you wanted a "
                                  "fan/spread effect use different target_x per head.");

    same.heads = std::vector<AimHeadEntry>{headAt(1, "center")};
    EXPECT_EQ(aim(same).warnings.size(), 1u) << "one head never has the same-tilt warning";

    // Without a heads list the bar still accepts a preset, but the text names the method instead
    // of giving pan and tilt values.
    A::AimFixture single = aimAt(0, "Rocker", "audience");
    single.speed = 0;
    result = aim(single);
    ASSERT_TRUE(result.success);
    EXPECT_EQ(result.description,
              "Rocker step 1: aimed at audience via bar kinematics. Fixture at mid-center, 3.0m overhead.");
    // The one speed setting lands on both of the bar's speed channels.
    EXPECT_EQ(channels("Rocker").at("speed"), 0);
    EXPECT_EQ(channels("Rocker").at("panTiltSpeed"), 0);
}

TEST_F(AssistantAimEdits, FailuresChangeNothing) {
    addSlot("Spot", testing::kSpot);
    // Put straight into the map instead of through AddSlot, to get a slot whose profile cannot be
    // found.
    program.fixtures["Lost"] = SceneFixtureSlot("no-such-profile", std::nullopt, 1);
    // Taken after the broken slot is added, so the final comparison covers just what the failing
    // aims do.
    const auto before = programJson(program);
    // Messages count steps from 1, so index 2 is reported as step 3. The last case gives x without
    // y, which a single aim refuses although a head entry accepts it.
    const std::pair<A::AimFixture, std::string> cases[] = {
        {aimAt(2, "Spot", "center"), "Step 3 does not exist. The scene has 2 steps (indices 0-1)."},
        {aimAt(0, "Ghost", "center"), "Fixture slot \"Ghost\" does not exist. Available slots: Lost, Spot"},
        {aimAt(0, "Lost", "center"), "Profile 'no-such-profile' not found"},
        {aimAt(0, "Spot", std::nullopt, 0.3), "Provide either 'target' (named preset) or 'target_x'+'target_y' (custom position)."},
    };
    // Comparing the whole result also pins that a failed aim carries no snapshot and no warnings.
    for (const auto& [payload, text] : cases)
        EXPECT_EQ(aim(payload), (ActionResult{false, text, std::nullopt, {}, {}, {}}));
    EXPECT_EQ(programJson(program), before);
}

}  // namespace assistant_aim_edits_test
}  // namespace velumbra
