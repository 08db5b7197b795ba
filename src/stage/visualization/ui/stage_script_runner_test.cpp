#include "app/window_test_support.h"
#include "platform/app_notifications.h"
#include "state/app_state_stage.h"

#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

using StageScriptRunnerTest = window_test::WindowTest;

TEST_F(StageScriptRunnerTest, CameraPresetReachesThePage) {
    makeState();
    state->stage().setCameraPreset(CameraPreset::topDown);  // no view: nothing happens

    QWebEngineView web;
    bool loaded = false;
    QObject::connect(&web, &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
    web.setHtml(QStringLiteral("<script>window.calls = []; window.Velumbra = { setCameraPreset: function (name) "
                               "{ window.calls.push(name); } };</script>"));
    ASSERT_TRUE(testing::waitUntil([&] { return loaded; }, std::chrono::seconds(30)));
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
    EXPECT_EQ(calls, QStringLiteral("stageLeft"));
}

}  // namespace
}  // namespace velumbra
