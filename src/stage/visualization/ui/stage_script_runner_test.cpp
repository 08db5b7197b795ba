/*
 * Runs camera preset calls from the application state against a real web page and reads back what
 * the page recorded. The fixture builds a state on a temporary store, and each test loads a small
 * stub page, hands its view to the state and then calls setCameraPreset(). Page loads and script
 * answers arrive asynchronously, so the tests wait on values set by callbacks before they check a
 * result.
 */
#include "dmx/output/physical_output_provider.h"
#include "dmx/output/siudi_interface.h"
#include "dmx/output/usb_dmx_interface.h"
#include "model/patched_fixture_store.h"
#include "platform/local_object_store.h"
#include "platform/user_defaults.h"
#include "show/scenes/show_record_store.h"
#include "state/app_state.h"
#include "test_environment.h"
#include "platform/app_notifications.h"
#include "state/app_state_stage.h"

#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

class StageScriptRunnerTest : public ::testing::Test {
protected:
    // The store must be open before the state is built, because the state takes it by reference,
    // and the services borrow the defaults as a bare pointer.
    void makeState() {
        store = LocalObjectStore::openFile(folder.filePath(QStringLiteral("LocalStore.sqlite")),
                                           {patchedFixtureEntitySchema(), lightingSceneEntitySchema(),
                                            fixtureGroupEntitySchema(), cueListEntitySchema()});
        AppStateServices services;
        services.defaults = defaults.get();
        services.outputs = std::make_shared<PhysicalOutputProvider>(
            *defaults, std::make_shared<USBDMXInterface>(), std::make_shared<SIUDIInterface>());
        state = std::make_unique<AppState>(*store, std::move(services));
    }

    // Members are destroyed in reverse order, so the state goes before the defaults and the store
    // it was built on.
    testing::ScopedAppSupportFolder support;
    QTemporaryDir folder;
    std::unique_ptr<LocalObjectStore> store;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::unique_ptr<AppState> state;
};

TEST_F(StageScriptRunnerTest, CameraPresetReachesThePage) {
    makeState();
    state->stage().setCameraPreset(CameraPreset::topDown);  // no view: nothing happens

    QWebEngineView web;
    bool loaded = false;
    QObject::connect(&web, &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
    web.setHtml(QStringLiteral("<script>window.calls = []; window.Velumbra = { setCameraPreset: function (name) "
                               "{ window.calls.push(name); } };</script>"));
    ASSERT_TRUE(testing::waitUntil([&] { return loaded; }, std::chrono::seconds(30)));
    // The view is handed over by notification here; the other test sets it directly.
    AppNotifications::shared().post(AppNotifications::stageWebViewReady, QVariant::fromValue<QObject*>(&web));
    ASSERT_EQ(state->stage().stageWebView(), &web);

    state->stage().setCameraPreset(CameraPreset::stageLeft);
    QString calls;
    bool answered = false;
    // Scripts run in order: this read comes after the preset's call.
    web.page()->runJavaScript(QStringLiteral("window.calls.join(',')"), [&](const QVariant& v) {
        calls = v.toString();
        answered = true;
    });
    ASSERT_TRUE(testing::waitUntil([&] { return answered; }, std::chrono::seconds(30)));
    // One name only: the topDown call made before there was a view was dropped, not queued.
    EXPECT_EQ(calls, QStringLiteral("stageLeft"));
}

TEST_F(StageScriptRunnerTest, APageWithoutTheCameraCallAnswersWithItsError) {
    makeState();
    QWebEngineView web;
    bool loaded = false;
    QObject::connect(&web, &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
    // The page has no Velumbra object, so calling into it throws a TypeError.
    web.setHtml(QStringLiteral("<script>window.calls = [];</script>"));
    ASSERT_TRUE(testing::waitUntil([&] { return loaded; }, std::chrono::seconds(30)));
    state->stage().setStageWebView(&web);

    std::vector<std::string> errors;
    state->stage().setCameraPreset(CameraPreset::topDown, [&](const std::string& e) { errors.push_back(e); });
    ASSERT_TRUE(testing::waitUntil([&] { return !errors.empty(); }, std::chrono::seconds(30)));
    EXPECT_NE(errors[0].find("TypeError"), std::string::npos) << errors[0];

    // A page that runs the call reports nothing.
    bool defined = false;
    // The trailing 1 makes the script's result a plain number instead of the object just assigned.
    web.page()->runJavaScript(QStringLiteral("window.Velumbra = { setCameraPreset: function (n) { window.calls.push(n); } }; 1"),
                              [&](const QVariant&) { defined = true; });
    ASSERT_TRUE(testing::waitUntil([&] { return defined; }, std::chrono::seconds(30)));
    // The read-back below is queued after this call, so once it is answered the preset has already
    // run.
    state->stage().setCameraPreset(CameraPreset::backstage, [&](const std::string& e) { errors.push_back(e); });
    QString calls;
    bool answered = false;
    web.page()->runJavaScript(QStringLiteral("window.calls.join(',')"), [&](const QVariant& v) {
        calls = v.toString();
        answered = true;
    });
    ASSERT_TRUE(testing::waitUntil([&] { return answered; }, std::chrono::seconds(30)));
    EXPECT_EQ(calls, QStringLiteral("backstage"));
    // Still the one error from the first call, so the second call added none.
    EXPECT_EQ(errors.size(), 1u);
}

}  // namespace
}  // namespace velumbra
