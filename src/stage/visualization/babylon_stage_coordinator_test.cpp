/*
 * Drives the coordinator with no browser: a recording channel stands in for the page, storing each
 * script and holding frame completions until a test releases them. The test class keeps the host's
 * state in plain members, and every call of its input builder packs them into a fresh value. Tests
 * change a member, send an update or a page event, then compare the scripts sent, the callbacks
 * run or the selections written back. Most start by attaching the channel and sending "viewReady",
 * since nothing reaches the page before that.
 */
#include "stage/visualization/babylon_stage_coordinator.h"

#include "stage/visualization/visualization_engine.h"

#include "dmx/engine/testing/profiles.h"

#include "log_capture.h"
#include "test_environment.h"

#include <QCoreApplication>
#include <QJsonArray>

#include <gtest/gtest.h>

namespace velumbra {
namespace babylon_stage_coordinator_test {

// Records every script; frame calls complete only when the test says so.
class RecordingChannel : public StagePageChannel {
public:
    void evaluate(const QString& script) override { scripts.push_back(script); }
    // Keeping the completion instead of running it leaves the frame in flight, which lets a test
    // look at what the coordinator does while the page is still busy.
    void evaluate(const QString& script, std::function<void()> done) override {
        scripts.push_back(script);
        pending.push_back(std::move(done));
    }
    // Completes the oldest frame in flight. At least one must be pending, as front() on an empty
    // vector is undefined.
    void completeFrame() {
        // The callback leaves the list before it runs, because finishing one frame may send the
        // next, which appends to the same vector.
        auto done = std::move(pending.front());
        pending.erase(pending.begin());
        done();
    }
    // Returns copies in the order sent, so a result stays valid after the scripts are cleared.
    // Prefixes passed here end in "(" to match one whole function name.
    std::vector<QString> calls(const QString& prefix) const {
        std::vector<QString> out;
        for (const auto& s : scripts)
            if (s.startsWith(prefix))
                out.push_back(s);
        return out;
    }
    std::vector<QString> scripts;
    std::vector<std::function<void()>> pending;
};

// Sets neither a mode nor a DMX address, so fixtures made here keep the same defaults for both.
PatchedFixtureAttributes fixture(const std::string& id, bool enabled = true, std::string profile = "par") {
    PatchedFixtureAttributes f;
    f.id = id;
    f.name = "Fixture " + id;
    f.profileId = std::move(profile);
    f.isEnabled = enabled;
    return f;
}

// Always holds states for A and B, whatever fixtures a test uses. Red alone is set, so a frame can
// be recognised by its colour number: red 1 becomes 1 << 16 = 65536.
VisualizationSnapshot snapshot(std::uint8_t red, double timestamp = 1) {
    VisualizationSnapshot s;
    s.timestamp = timestamp;
    for (const char* id : {"A", "B"}) {
        FixtureVisualizationState st;
        st.fixtureId = id;
        st.colorR = red;
        st.intensity = 1;
        s.fixtureStates[id] = st;
    }
    return s;
}

// Elements made here differ in id and x alone; rotation keeps its default, which the signature
// test expects to print as 0.
StageElement element(const std::string& id, float x) {
    StageElement e;
    e.id = id;
    e.type = StageElementType::trussStraight;
    e.name = "Truss";
    e.position = {x, 0, 1};
    e.width = 3;
    e.height = 0.3f;
    e.depth = 0.3f;
    return e;
}

// Builds a message as the page posts it, with the event name beside the payload's own fields. The
// payload is taken by value, so the caller's object is not changed.
QJsonObject event(const char* type, QJsonObject payload = {}) {
    payload.insert(QStringLiteral("event"), QString::fromLatin1(type));
    return payload;
}

class BabylonStageCoordinatorTest : public ::testing::Test {
protected:
    // Layout and fixtures are copied, so a later change to those members needs a new call. The
    // selections and the preset are bindings over the members, so even an older value reads and
    // writes the current ones.
    BabylonStageInputs inputs() {
        BabylonStageInputs in;
        in.layout.stageConfig = stage;
        in.fixtures = fixtures;
        in.selectedFixtureIds = StageBinding<IdSet>::over(selected);
        in.selectedElementIds = StageBinding<IdSet>::over(selectedElements);
        in.cameraPreset = StageBinding<CameraPreset>::over(preset);
        in.layout.stageElements = elements;
        in.layout.fixturePositions = positions;
        return in;
    }
    // The channel has to be attached before "viewReady", because that event sends the scene
    // straight away.
    void makeReady(BabylonStageInputs in) {
        coordinator = std::make_unique<BabylonStageCoordinator>(std::move(in));
        coordinator->setChannel(&channel);
        coordinator->handleEvent("viewReady", {});
    }
    // Clears the recorded scripts first, so afterwards they hold what this one update sent.
    // Pending completions are kept.
    void update() {
        channel.scripts.clear();
        coordinator->update(inputs());
    }

    StageConfiguration stage = StageConfiguration::makeDefault();
    std::vector<PatchedFixtureAttributes> fixtures{fixture("A"), fixture("B")};
    std::unordered_map<std::string, StageElement> elements;
    std::unordered_map<std::string, FixturePosition> positions;
    IdSet selected, selectedElements;
    CameraPreset preset = CameraPreset::audience;
    RecordingChannel channel;
    // Declared last and so destroyed first: the coordinator holds a raw pointer to the channel and
    // bindings to the members above, which must outlive it.
    std::unique_ptr<BabylonStageCoordinator> coordinator;
};

TEST_F(BabylonStageCoordinatorTest, NothingIsSentBeforeViewReadyThenTheWholeStateFollowsIt) {
    auto in = inputs();
    in.snapshot = snapshot(200);
    in.aiTargetedFixtureIds = {"B"};
    coordinator = std::make_unique<BabylonStageCoordinator>(in);
    coordinator->setChannel(&channel);
    // Changed after the inputs were made, yet the selection sent below is A, because the binding
    // reads this member when it is needed.
    selected = {"A"};
    coordinator->update(in);
    // A frame pushed before the page is ready is not what it gets later: the frame checked below
    // carries red 200 from the inputs, not this 10.
    coordinator->pushFrame(snapshot(10));
    EXPECT_TRUE(channel.scripts.empty());

    coordinator->handleEvent("viewReady", {});
    // The exact count shows that positions, elements and stage configuration cause no calls of
    // their own here, and that the scene comes before everything that refers to it.
    ASSERT_EQ(channel.scripts.size(), 5u);
    EXPECT_TRUE(channel.scripts[0].startsWith("window.Velumbra.buildScene({"));
    EXPECT_TRUE(channel.scripts[1].startsWith("window.Velumbra.pushFrame({"));
    EXPECT_TRUE(channel.scripts[1].contains(QStringLiteral("\"col\":[13107200,13107200]")));  // 200 << 16
    EXPECT_EQ(channel.scripts[2], "window.Velumbra.setSelection([\"A\"])");
    EXPECT_EQ(channel.scripts[3], "window.Velumbra.setAITargeted([\"B\"])");
    EXPECT_EQ(channel.scripts[4], "window.Velumbra.setCameraPreset('audience')");
    EXPECT_EQ(coordinator->slotTable(), (SlotTable{{"A", 0}, {"B", 1}}));
}

// The stage area builds its 3D view before it fills the inputs: the engine that arrives with a
// later update still brings every new frame, and a replaced engine no longer does.
TEST_F(BabylonStageCoordinatorTest, AnEngineGivenInALaterUpdateDrivesTheFrames) {
    makeReady(inputs());
    VisualizationEngine engine(false), replaced(false);
    auto in = inputs();
    in.visualizationEngine = &engine;
    coordinator->update(in);
    engine.start(fixtures, {}, 1, std::vector<std::uint8_t>(512, 0), 0);
    // Shared by all calls of the lambda below and raised on each, so every tick sees channel
    // values that differ from the previous ones.
    std::uint8_t level = 0;
    // A changed universe, one engine tick: the frames the page is sent.
    const auto framesAfter = [&](VisualizationEngine& e) {
        channel.scripts.clear();
        e.setChannels(std::vector<std::uint8_t>(512, ++level), 0);
        e.tick();
        // Several rounds are run because snapshots arrive on a later turn of the event loop, and a
        // frame held back behind another goes out when that one completes. The inner loop drains
        // completions that themselves queue a frame.
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::processEvents();
            while (!channel.pending.empty())
                channel.completeFrame();
        }
        return channel.calls("window.Velumbra.pushFrame(").size();
    };
    EXPECT_GE(framesAfter(engine), 1u);

    in.visualizationEngine = &replaced;
    coordinator->update(in);
    replaced.start(fixtures, {}, 1, std::vector<std::uint8_t>(512, 0), 0);
    // The new engine is measured before the old one, which proves the channel still works when the
    // old engine then yields zero frames.
    EXPECT_GE(framesAfter(replaced), 1u);
    EXPECT_EQ(framesAfter(engine), 0u);
}

// A look put back at launch stands still, so no new frame follows it: a page that becomes ready
// (or rebuilds its scene) after it draws the engine's newest frame, not the older one the inputs
// carried when they were made.
TEST_F(BabylonStageCoordinatorTest, AReadyOrRebuiltPageDrawsTheEnginesNewestFrame) {
    fixtures = {fixture("A", true, "rgbd"), fixture("B", true, "rgbd")};
    VisualizationEngine engine(false);
    std::vector<std::uint8_t> restored(512, 0);
    // Both fixtures keep the same default address, so these two channels light both: full red
    // gives 255 << 16 = 16711680 twice in the frame.
    restored[0] = 255;  // red
    restored[3] = 255;  // dimmer
    engine.start(fixtures, {{"rgbd", testing::rgbdPar()}}, 1, restored, 0);
    engine.updateSnapshot();
    auto in = inputs();
    in.snapshot = snapshot(0);  // made before the restore
    in.visualizationEngine = &engine;
    coordinator = std::make_unique<BabylonStageCoordinator>(in);
    coordinator->setChannel(&channel);
    coordinator->update(in);
    // Delivers the engine's snapshot while the page is not ready yet. No later frame follows, so
    // the coordinator has to get the red state to the page when "viewReady" comes.
    QCoreApplication::processEvents();
    const auto lastFrame = [&] {
        // Copied before draining, so the result is the last frame sent up to now. The drain then
        // leaves nothing in flight that would hold back the next frame.
        const auto frames = channel.calls("window.Velumbra.pushFrame(");
        while (!channel.pending.empty())
            channel.completeFrame();
        return frames.empty() ? QString() : frames.back();
    };
    const QString red = QStringLiteral("\"col\":[16711680,16711680]");
    coordinator->handleEvent("viewReady", {});
    EXPECT_TRUE(lastFrame().contains(red)) << lastFrame().toStdString();
    channel.scripts.clear();
    // A third enabled fixture changes the shown set and forces the rebuild. The colour check after
    // it leaves the array open, since an entry for C follows the two red ones.
    fixtures.push_back(fixture("C", true, "rgbd"));
    in = inputs();
    // The stale black snapshot is handed in again, so a rebuild that drew from the inputs would
    // lose the red.
    in.snapshot = snapshot(0);
    in.visualizationEngine = &engine;
    coordinator->update(in);
    ASSERT_EQ(channel.calls("window.Velumbra.buildScene(").size(), 1u);
    EXPECT_TRUE(lastFrame().contains(QStringLiteral("\"col\":[16711680,16711680"))) << lastFrame().toStdString();
}

TEST_F(BabylonStageCoordinatorTest, AViewReadyWithoutWebGLIsReportedOnceAndStillBuilds) {
    makeReady(inputs());
    int unavailable = 0;
    // Connected after the first "viewReady", which had no "webgl" field, so the count covers the
    // events sent below.
    QObject::connect(coordinator.get(), &BabylonStageCoordinator::webGLUnavailable, [&] { ++unavailable; });
    coordinator->handleEvent("viewReady", QJsonObject{{"webgl", true}});
    coordinator->handleEvent("viewReady", QJsonObject{{"webgl", "false"}});  // not a Bool: no news
    EXPECT_TRUE(coordinator->webGLAvailable());
    channel.scripts.clear();
    coordinator->handleEvent("viewReady", QJsonObject{{"webgl", false}});
    coordinator->handleEvent("viewReady", QJsonObject{{"webgl", false}});
    // Two events said false, but the signal marks the change from available to unavailable, so the
    // second adds nothing.
    EXPECT_EQ(unavailable, 1);
    EXPECT_FALSE(coordinator->webGLAvailable());
    ASSERT_FALSE(channel.scripts.empty());
    EXPECT_TRUE(channel.scripts[0].startsWith("window.Velumbra.buildScene({"));
}

TEST_F(BabylonStageCoordinatorTest, OnlyChangesOfTheShownFixturesOrTheirModesRebuild) {
    makeReady(inputs());
    struct Case {
        const char* what;
        std::function<void(std::vector<PatchedFixtureAttributes>&)> change;
        bool rebuilds;
    };
    // The cases run in order on the same list and build on each other: f[2] is the C added by the
    // second case. "remove disabled" takes C away again, and "remove enabled" then removes B.
    const std::vector<Case> cases = {
        {"rename", [](auto& f) { f[0].name = "New"; }, false},
        {"add disabled", [](auto& f) { f.push_back(fixture("C", false)); }, false},
        {"enable it", [](auto& f) { f[2].isEnabled = true; }, true},
        {"change mode", [](auto& f) { f[2].selectedModeId = "8ch"; }, true},
        {"change profile", [](auto& f) { f[2].profileId = "wash"; }, true},
        {"disable it", [](auto& f) { f[2].isEnabled = false; }, true},
        {"remove disabled", [](auto& f) { f.pop_back(); }, false},
        {"remove enabled", [](auto& f) { f.pop_back(); }, true},
    };
    for (const auto& c : cases) {
        c.change(fixtures);
        update();
        EXPECT_EQ(channel.calls("window.Velumbra.buildScene(").size(), c.rebuilds ? 1u : 0u) << c.what;
    }
}

TEST_F(BabylonStageCoordinatorTest, PositionsWaitForTheEndOfAPageDrag) {
    makeReady(inputs());
    // Has to differ from the position the page already has; B gets no entry and so must not appear
    // in the call.
    positions["A"] = FixturePosition(0.2, 0.3, 0, 0, 3, true);
    coordinator->handleEvent("dragBegan", {});
    update();
    EXPECT_TRUE(channel.calls("window.Velumbra.updateFixturePositions(").empty());

    coordinator->handleEvent("dragEnded", {});
    update();
    const auto sent = channel.calls("window.Velumbra.updateFixturePositions(");
    // The update made during the drag must not have recorded the position as sent, or this later
    // one would find no change and the page would keep the old place.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].contains(QStringLiteral("\"id\":\"A\"")));
    EXPECT_FALSE(sent[0].contains(QStringLiteral("\"id\":\"B\"")));
    update();
    EXPECT_TRUE(channel.scripts.empty());
}

TEST_F(BabylonStageCoordinatorTest, ElementsAreSentWhenTheirShapeChangesNotTheirName) {
    elements = {{"E1", element("E1", 0)}, {"E2", element("E2", 2)}};
    makeReady(inputs());
    elements["E1"].name = "Renamed";
    // Neither the name nor the mounted fixtures are part of the elements signature, so this update
    // sends nothing at all.
    elements["E1"].mountedFixtureIds = {"A"};
    update();
    EXPECT_TRUE(channel.scripts.empty());
    elements["E2"].position.x = 2.5f;
    update();
    ASSERT_EQ(channel.scripts.size(), 1u);
    EXPECT_TRUE(channel.scripts[0].startsWith("window.Velumbra.updateElements(["));
    // One element moved, but the call carries the whole list, including the unchanged E1.
    EXPECT_TRUE(channel.scripts[0].contains(QStringLiteral("\"E1\"")) && channel.scripts[0].contains(QStringLiteral("\"E2\"")));
    // Each element reads id|type|position|rotation|size, joined by ";". The order comes from
    // sorting by id, as the layout's map is unordered; without it, equal layouts could give
    // different signatures.
    EXPECT_EQ(StagePageScript::elementsSignature(inputs().layout),
              "E1|trussStraight|0,0,1|0|3,0.3,0.3;E2|trussStraight|2.5,0,1|0|3,0.3,0.3");
}

TEST_F(BabylonStageCoordinatorTest, CameraAndStageConfigAreSentOncePerChange) {
    makeReady(inputs());
    // The build already carried this state and the preset followed it, so an unchanged update
    // right after must stay silent.
    update();
    EXPECT_TRUE(channel.scripts.empty());
    preset = CameraPreset::stageRight;
    update();
    EXPECT_EQ(channel.scripts, std::vector<QString>{"window.Velumbra.setCameraPreset('stageRight')"});
    update();
    EXPECT_TRUE(channel.scripts.empty());
    auto in = inputs();
    in.layout.stageConfig.width = 14;
    channel.scripts.clear();
    coordinator->update(in);
    ASSERT_EQ(channel.scripts.size(), 1u);
    EXPECT_TRUE(channel.scripts[0].startsWith("window.Velumbra.setStageConfig({"));
}

TEST_F(BabylonStageCoordinatorTest, TenFramesDuringOneEvaluationLeadToOneMoreFrameCarryingTheTenth) {
    makeReady(inputs());
    channel.scripts.clear();
    coordinator->pushFrame(snapshot(1));
    // Each of these ten snapshots replaces the one waiting, since there is a single pending slot.
    // They share one timestamp, so the newest is the last pushed, not the one with the highest
    // time.
    for (int i = 2; i <= 11; ++i)
        coordinator->pushFrame(snapshot(std::uint8_t(i)));
    ASSERT_EQ(channel.calls("window.Velumbra.pushFrame(").size(), 1u);
    channel.completeFrame();
    const auto frames = channel.calls("window.Velumbra.pushFrame(");
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(frames[1].contains(QStringLiteral("\"col\":[720896,720896]")));  // 11 << 16
    // Nothing waits any more, so this completion ends the evaluation instead of sending a third
    // frame.
    channel.completeFrame();
    EXPECT_FALSE(coordinator->isEvaluating());
    EXPECT_EQ(channel.calls("window.Velumbra.pushFrame(").size(), 2u);
}

TEST_F(BabylonStageCoordinatorTest, CameraOnlyHostsBuildACameraOnlyScene) {
    auto in = inputs();
    in.cameraControlOnly = true;
    in.fixtures.clear();
    makeReady(in);
    ASSERT_FALSE(channel.scripts.empty());
    EXPECT_TRUE(channel.scripts[0].contains(QStringLiteral("\"interactionMode\":\"cameraOnly\"")));
    EXPECT_TRUE(channel.scripts[0].contains(QStringLiteral("\"fixtures\":[]")));
    EXPECT_TRUE(channel.calls("window.Velumbra.updateFixturePositions(").empty());
}

TEST_F(BabylonStageCoordinatorTest, SelectionEventsFallBackToTheLocalSelection) {
    makeReady(inputs());
    // Takes a raw JSON value so that null and wrongly typed fields can be sent as well as
    // booleans.
    const auto select = [&](const char* id, QJsonValue additive) {
        coordinator->handleEvent("fixtureSelected", QJsonObject{{"id", id}, {"additive", additive}});
    };
    select("A", QJsonValue());
    EXPECT_EQ(selected, IdSet{"A"});
    // An additive select toggles: A is already selected, so it is removed and the set becomes
    // empty.
    select("A", true);
    EXPECT_EQ(selected, IdSet{});
    // Adds B to the empty set, so that the next, non-additive select has something to replace: the
    // result is A alone, not A and B.
    select("B", true);
    select("A", "yes");  // not a Bool: not additive
    EXPECT_EQ(selected, IdSet{"A"});
    coordinator->handleEvent("elementSelected", QJsonObject{{"id", "E1"}});
    EXPECT_EQ(selectedElements, IdSet{"E1"});
    coordinator->handleEvent("selectionCleared", {});
    EXPECT_TRUE(selected.empty() && selectedElements.empty());

    std::vector<std::pair<std::string, bool>> calls;
    auto in = inputs();
    in.onFixtureSelect = [&](const std::string& id, bool additive) { calls.emplace_back(id, additive); };
    coordinator->update(in);
    select("B", true);
    EXPECT_EQ(calls, (std::vector<std::pair<std::string, bool>>{{"B", true}}));
    // Once the host supplies a callback, the coordinator leaves the bound selection alone and the
    // host decides what to do with it.
    EXPECT_TRUE(selected.empty());
}

TEST_F(BabylonStageCoordinatorTest, EventsReachTheirCallbacksAndMalformedOnesDoNothing) {
    elements = {{"E1", element("E1", 0)}};
    auto in = inputs();
    std::vector<std::string> log;
    in.onPositionChange = [&](const std::string& id, const FixturePosition& p) {
        // The page sends just x and y; height 3 and overhead true in the expected line are filled
        // in on the coordinator's side.
        log.push_back(fmt::format("moved {} {} {} {} {}", id, p.x, p.y, p.height, p.isOverhead));
    };
    in.onFixtureMount = [&](const std::string& f, const std::string& e, Simd3 o) {
        log.push_back(fmt::format("mount {} {} {} {} {}", f, e, o.x, o.y, o.z));
    };
    in.onFixtureDrop = [&](const FixtureDragData& d, const FixturePosition& p) {
        log.push_back(fmt::format("drop {} '{}' {} {} {}", d.profileId, d.profileName, enumName(d.category), p.x, p.y));
    };
    in.onElementDrop = [&](StageElementType t, Simd3 p) {
        log.push_back(fmt::format("element {} {} {} {}", enumName(t), p.x, p.y, p.z));
    };
    // The host receives a whole element: its own copy with the moved fields replaced, so name and
    // width are still there.
    in.onElementPositionChange = [&](const std::string& id, const StageElement& e) {
        log.push_back(fmt::format("elementMoved {} {} {} {} {}", id, e.name, e.position.x, e.rotation, e.width));
    };
    in.onResolveDropPreview = [](const std::string&, const FixturePosition& p) {
        return FixturePosition(p.x + 0.1, 0.5, 0, 0, 3, true);
    };
    makeReady(in);
    channel.scripts.clear();
    const QJsonArray three{1, 0, 2}, two{1, 0};
    coordinator->handleEvent("fixtureMoved", QJsonObject{{"id", "A"}, {"x", 0.25}, {"y", 0.75}});
    coordinator->handleEvent("fixtureMoved", QJsonObject{{"id", "A"}, {"x", 0.25}});
    coordinator->handleEvent("fixtureMounted", QJsonObject{{"fixtureId", "A"}, {"elementId", "E1"}, {"localOffset", three}});
    coordinator->handleEvent("fixtureMounted", QJsonObject{{"fixtureId", "A"}, {"elementId", "E1"}, {"localOffset", two}});
    coordinator->handleEvent("fixtureDropped", QJsonObject{{"profileId", "par"}, {"x", 0.5}, {"y", 0.25}});
    coordinator->handleEvent("elementDropped", QJsonObject{{"type", "trussCorner"}, {"pos", three}});
    coordinator->handleEvent("elementDropped", QJsonObject{{"type", "scaffold"}, {"pos", three}});
    coordinator->handleEvent("elementDropped", QJsonObject{{"type", "riser"}, {"pos", two}});
    // Without a "rotation" field the element's own rotation, 0, is kept; the next event sets 90.
    coordinator->handleEvent("elementMoved", QJsonObject{{"id", "E1"}, {"pos", three}});
    coordinator->handleEvent("elementMoved", QJsonObject{{"id", "E1"}, {"pos", three}, {"rotation", 90}});
    coordinator->handleEvent("elementMoved", QJsonObject{{"id", "nope"}, {"pos", three}});
    coordinator->handleEvent("cameraChanged", QJsonObject{{"alpha", 1}});
    coordinator->handleEvent("somethingElse", {});
    // Thirteen events give six lines. A missing y, a two-number vector, an unknown element type
    // and an unknown element id each drop their event without a callback.
    EXPECT_EQ(log, (std::vector<std::string>{
                       "moved A 0.25 0.75 3 true",
                       "mount A E1 1 0 2",
                       "drop par '' other 0.5 0.25",
                       "element trussCorner 1 0 2",
                       "elementMoved E1 Truss 1 0 3",
                       "elementMoved E1 Truss 1 90 3",
                   }));
    EXPECT_TRUE(channel.scripts.empty());
    // The "cameraChanged" event above must not write to the preset binding.
    EXPECT_EQ(preset, CameraPreset::audience);

    coordinator->handleEvent("dropPreviewQuery", QJsonObject{{"profileId", "par"}, {"x", 0.25}, {"y", 0.5}});
    // The resolver's answer is sent, not the pointer's position: x is 0.25 + 0.1 = 0.35, and y is
    // its fixed 0.5.
    EXPECT_EQ(channel.scripts, std::vector<QString>{"window.Velumbra.setDropPreviewResolved(0.35,0.5)"});
}

TEST_F(BabylonStageCoordinatorTest, LogAndErrorEventsWriteTheLogAndReportErrors) {
    makeReady(inputs());
    std::vector<std::string> reports;
    coordinator->setErrorReporter([&](const std::string& m) { reports.push_back(m); });
    testing::LogCapture capture;
    // A log event without "msg" still writes a line, with nothing after the prefix, and is not
    // reported as an error.
    coordinator->handleEvent("log", {});
    coordinator->handleEvent("error", QJsonObject{{"msg", "no WebGL"}});
    EXPECT_EQ(reports, std::vector<std::string>{"Babylon: no WebGL"});
    EXPECT_EQ(capture.messages("com.velumbra.BabylonStageView"),
              (QStringList{QStringLiteral("[Babylon] "), QStringLiteral("[Babylon] no WebGL")}));
}

TEST_F(BabylonStageCoordinatorTest, ScriptMessagesAreHandledOnALaterTurn) {
    makeReady(inputs());
    coordinator->receiveScriptMessage(event("fixtureSelected", {{"id", "B"}}));
    // An event name that is not a string must be ignored and must not disturb the valid message
    // queued before it.
    coordinator->receiveScriptMessage(QJsonObject{{"event", 3}});
    EXPECT_TRUE(selected.empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(selected, IdSet{"B"});
}

TEST(StagePageScriptTest, StringLiteralsKeepHostilePayloadsInsideTheQuotes) {
    const QString hostile = QStringLiteral("{\"a\":\"it's\\\\\"}\r\n\u2028\u2029');alert(1);//");
    // The single quotes, both backslashes and the four line breaks are escaped, while double
    // quotes pass unchanged. The text after the second single quote therefore stays data instead
    // of running as script.
    EXPECT_EQ(StagePageScript::stringLiteral(hostile),
              QStringLiteral("'{\"a\":\"it\\'s\\\\\\\\\"}\\r\\n\\u2028\\u2029\\');alert(1);//'"));
    EXPECT_EQ(StagePageScript::number(120), "120.0");
    EXPECT_EQ(StagePageScript::number(0.1), "0.1");
    EXPECT_EQ(StagePageScript::number(-3), "-3.0");
}

TEST_F(BabylonStageCoordinatorTest, DropsCarryThePointerAndTheQuotedPayload) {
    makeReady(inputs());
    channel.scripts.clear();
    coordinator->previewDrop(R"({"elementType":"riser"})", 120, 40.5);
    // These two bytes can never begin valid UTF-8, so the drop is refused. The exact script list
    // below shows that nothing was sent for it.
    EXPECT_FALSE(coordinator->commitDrop(QByteArray("\xff\xfe", 2), 1, 1));
    EXPECT_TRUE(coordinator->commitDrop("x'y", 1, 2));
    coordinator->clearDropPreview();
    EXPECT_EQ(channel.scripts, (std::vector<QString>{
                                   R"(window.Velumbra.dropPreviewAt(120.0,40.5,'{"elementType":"riser"}'))",
                                   R"(window.Velumbra.commitDropAt(1.0,2.0,'x\'y'))",
                                   "window.Velumbra.clearDropPreview()",
                               }));
}

}  // namespace
}  // namespace velumbra
