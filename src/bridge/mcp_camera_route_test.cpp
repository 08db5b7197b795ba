// "POST /camera/setPreset" over a real bridge server and application state; the web view's
// script runner records the scripts and answers as a page would.

#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_test_support.h"
#include "logging/error_logger.h"
#include "platform/auth_client_local.h"
#include "platform/clock.h"
#include "platform/document_database_in_memory.h"
#include "platform/user_defaults.h"
#include "state/app_state_stage.h"
#include "test_environment.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace mcp_camera_route_test {

// Each test gets its own server, application state and error reporter. The script runner is the
// one piece that lives outside the object, so the constructor installs it and the destructor must
// take it away again. No web view is mounted here: a test that needs one calls setStageWebView
// itself, which leaves the unmounted case testable.
class CameraRoute : public ::testing::Test {
protected:
    CameraRoute() {
        ErrorLogger::Options options;
        // The reporter gets a plain pointer, so reportDefaults has to outlive it. The member order
        // below sees to that.
        options.defaults = reportDefaults.get();
        options.database = reportDatabase;
        options.auth = std::make_shared<LocalAuthClient>(*reportDefaults);
        options.clock = reportClock;
        options.env = EnvSnapshot{"1.0", "?", "Linux", "PC", "Debian", "stage-pc"};
        reporter = std::make_unique<ErrorLogger>(options);
        MCPBridgeHandlers::registerCameraHandlers(routes, reporter.get());
        http = std::make_unique<testing::BridgeHttp>(*fixture.state, routes, fixture.scheduler);
        AppStageState::setScriptRunner(
            [this](QObject* view, const QString& script, std::function<void(const QVariant&)> done) {
                EXPECT_EQ(view, &webView);
                scripts.push_back(script.toStdString());
                // The answer is handed over inside the same call, so pageAnswer must be set before
                // the request is posted. Left unset it is an invalid QVariant.
                if (done)
                    done(pageAnswer);
            });
    }
    // The runner is static and its lambda holds this fixture's address; left in place, it would
    // reach a destroyed object in the next test.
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
        // The searched text is 17 characters long, so the name starts at open + 17. In
        // "setCameraPreset('topDown')" the match is at 0, the closing quote at 24, and 24 - 17
        // gives the 7 characters of topDown. Without a match the result is empty and the caller's
        // comparison fails.
        return open == std::string::npos ? std::string() : s.substr(open + 17, s.find('\'', open + 17) - open - 17);
    }

    // The error reports that reached the document database.
    std::vector<ErrorLogRecord> reports() {
        std::optional<std::vector<ErrorLogRecord>> out;
        reportDatabase->getDocuments(Query(CollectionPath::fromString("errorLogs")), [&](DocumentResult<QuerySnapshot> r) {
            // Set before the result is checked, so an empty optional means "not answered yet",
            // while a failed query counts as answered with no records.
            out.emplace();
            if (r.ok())
                for (const auto& document : r.value().documents)
                    out->push_back(document.data.get<ErrorLogRecord>());
        });
        EXPECT_TRUE(testing::waitUntil([&] { return out.has_value(); }));
        return out.value_or(std::vector<ErrorLogRecord>{});
    }

    // Members are destroyed in reverse order: the server goes before the routes and state it was
    // built on, and the reporter before its defaults.
    std::unique_ptr<UserDefaults> reportDefaults = UserDefaults::inMemory();
    std::shared_ptr<InMemoryDocumentDatabase> reportDatabase = std::make_shared<InMemoryDocumentDatabase>();
    std::shared_ptr<ManualClock> reportClock = std::make_shared<ManualClock>(1000.0);
    std::unique_ptr<ErrorLogger> reporter;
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
    // The script receives the identifier while the reply carries the display name. A whole number
    // written as 5.0 counts as 5, and names match in any letter case, with or without the single
    // space.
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
    // Run once without a view and once with one: identical replies both times show that the preset
    // is checked before the view.
    const auto badCases = [&] {
        refused(Json::object(), missing);
        refused({{"preset", 0}}, "Invalid preset number 0. Use 1-5.");
        refused({{"preset", 6}}, "Invalid preset number 6. Use 1-5.");
        refused({{"preset", -1}}, "Invalid preset number -1. Use 1-5.");
        // These get the general message because none is a whole number in usable form: the string
        // "2" is not read as a number, and 2.5 and 1e300 are not quoted back as 0 or 6 are. An
        // explicit null differs from a missing key.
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
    // The reply is a success although the page answered with an error text: the page's result does
    // not decide it.
    EXPECT_EQ(reply.body, (Json{{"ok", true}, {"preset", "Stage Left"}}));
    ASSERT_EQ(scripts.size(), 1u);
    // The script catches its own failure and hands back the text.
    EXPECT_NE(scripts[0].find("catch (e) { return String(e); }"), std::string::npos);
}

TEST_F(CameraRoute, AFailingPageIsReportedAtMostOncePerMinute) {
    fixture.state->stage().setStageWebView(&webView);
    pageAnswer = QStringLiteral("TypeError: window.Velumbra is undefined");
    const auto ask = [&](int times) {
        for (int i = 0; i < times; ++i)
            EXPECT_EQ(http->post("/camera/setPreset", {{"preset", 2}}).status, 200);
        // Reports are written on a later turn of the main thread.
        const auto sent = reporter->errorsLoggedThisSession();
        // The result is ignored on purpose, because a round whose failures are held back adds no
        // report and simply uses up the 200 ms.
        testing::waitUntil([&] { return reporter->errorsLoggedThisSession() > sent; }, std::chrono::milliseconds(200));
        return reports().size();
    };
    EXPECT_EQ(ask(3), 1u);
    const auto first = reports().at(0);
    EXPECT_EQ(first.message,
              "Camera preset 'topDown' failed (stage bridge not ready?): TypeError: window.Velumbra is undefined");
    EXPECT_EQ(first.category, "general");
    EXPECT_EQ(first.severity, "error");
    reportClock->advance(59.9);
    // The clock stands at 1059.9, still within the minute that began at 1000.0. These two failures
    // must not restart that minute, or the round at 1060.0 would report nothing.
    EXPECT_EQ(ask(2), 1u);
    reportClock->advance(0.1);  // a full minute after the first
    EXPECT_EQ(ask(2), 2u);
    // Three, two and two calls make seven; only the reports are limited, not the scripts.
    EXPECT_EQ(scripts.size(), 7u);  // every call still reached the page
}

}  // namespace mcp_camera_route_test
}  // namespace velumbra
