// "POST /camera/setPreset" over a real bridge server and application state; the web view's
// script runner records the scripts and answers as a page would.

#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_test_support.h"
#include "state/app_state_stage.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace mcp_camera_route_test {

class CameraRoute : public ::testing::Test {
protected:
    CameraRoute() {
        MCPBridgeHandlers::registerCameraHandlers(routes);
        http = std::make_unique<testing::BridgeHttp>(*fixture.state, routes, fixture.scheduler);
        AppStageState::setScriptRunner(
            [this](QObject* view, const QString& script, std::function<void(const QVariant&)> done) {
                EXPECT_EQ(view, &webView);
                scripts.push_back(script.toStdString());
                if (done)
                    done(pageAnswer);
            });
    }
    ~CameraRoute() override { AppStageState::setScriptRunner({}); }

    void refused(const Json& body, const std::string& error) {
        const auto reply = http->post("/camera/setPreset", body);
        EXPECT_EQ(reply.status, 400) << dumpJson(body);
        EXPECT_EQ(reply.body, (Json{{"ok", false}, {"error", error}})) << dumpJson(body);
    }
    // The preset's name as the page's call receives it.
    std::string lastCall() const {
        if (scripts.empty())
            return {};
        const std::string& s = scripts.back();
        const auto open = s.find("setCameraPreset('");
        return open == std::string::npos ? std::string() : s.substr(open + 17, s.find('\'', open + 17) - open - 17);
    }

    testing::BridgeTestState fixture;
    MCPRouteTable routes;
    std::unique_ptr<testing::BridgeHttp> http;
    QObject webView;
    std::vector<std::string> scripts;
    QVariant pageAnswer;
};

TEST_F(CameraRoute, PresetsByNumberAndName) {
    fixture.state->stage().setStageWebView(&webView);
    struct Case {
        Json preset;
        std::string script, display;
    };
    for (const Case& c : {Case{2, "topDown", "Top Down"}, Case{1, "audience", "Audience"},
                          Case{5.0, "backstage", "Backstage"}, Case{"Stage Left", "stageLeft", "Stage Left"},
                          Case{"stage left", "stageLeft", "Stage Left"}, Case{"STAGELEFT", "stageLeft", "Stage Left"},
                          Case{"stageLeft", "stageLeft", "Stage Left"}, Case{"stage right", "stageRight", "Stage Right"},
                          Case{"topdown", "topDown", "Top Down"}}) {
        const auto reply = http->post("/camera/setPreset", {{"preset", c.preset}});
        EXPECT_EQ(reply.status, 200) << dumpJson(c.preset);
        EXPECT_EQ(reply.body, (Json{{"ok", true}, {"preset", c.display}})) << dumpJson(c.preset);
        EXPECT_EQ(lastCall(), c.script) << dumpJson(c.preset);
    }
}

TEST_F(CameraRoute, BadPresetsAreReportedBeforeTheMissingView) {
    const std::string invalid = "Invalid preset. Use 1-5 or a name: audience, topDown, stageLeft, stageRight, backstage.";
    const std::string missing =
        "Missing 'preset'. Use: 1 (audience), 2 (topDown), 3 (stageLeft), 4 (stageRight), 5 (backstage), or a name string.";
    const auto badCases = [&] {
        refused(Json::object(), missing);
        refused({{"preset", 0}}, "Invalid preset number 0. Use 1-5.");
        refused({{"preset", 6}}, "Invalid preset number 6. Use 1-5.");
        refused({{"preset", -1}}, "Invalid preset number -1. Use 1-5.");
        for (const Json& bad : {Json("2"), Json("stage-left"), Json("stage_left"), Json(" audience"), Json("audience "),
                                Json("stage  left"), Json(2.5), Json(nullptr), Json(true), Json::array({2}),
                                Json::object(), Json(1e300)})
            refused({{"preset", bad}}, invalid);
    };
    badCases();
    // Without a mounted 3D view: a bad preset still gets its own message, a good one the view's.
    refused({{"preset", 2}}, "Stage 3D WebView not mounted (e.g. Virtual Console is showing). Open the 3D stage first.");
    fixture.state->stage().setStageWebView(&webView);
    badCases();
    EXPECT_TRUE(scripts.empty());
}

TEST_F(CameraRoute, APageThatCannotRunTheCallStillGetsTheSuccessReply) {
    fixture.state->stage().setStageWebView(&webView);
    pageAnswer = QStringLiteral("TypeError: Cannot read properties of undefined (reading 'setCameraPreset')");
    const auto reply = http->post("/camera/setPreset", {{"preset", 3}});
    EXPECT_EQ(reply.body, (Json{{"ok", true}, {"preset", "Stage Left"}}));
    ASSERT_EQ(scripts.size(), 1u);
    // The script catches its own failure and hands back the text.
    EXPECT_NE(scripts[0].find("catch (e) { return String(e); }"), std::string::npos);
}

}  // namespace mcp_camera_route_test
}  // namespace velumbra
