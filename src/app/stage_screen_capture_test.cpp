// The screenshot route in the running application's window on a private X display: the 3D stage
// is captured as the screen shows it, with the page's own drawing and the web view's size.

#include "app/window_test_support.h"
#include "bridge/mcp_route_table.h"
#include "stage/visualization/ui/software_webgl.h"
#include "state/app_state_stage.h"

#include <QGuiApplication>
#include <QImage>
#include <QStandardPaths>
#include <QWidget>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

constexpr const char* kOnXvfb = "VELUMBRA_TEST_XCB_STAGE_SCREENSHOT";

// The window runs only in the run on the private display; the outer run starts that run.
class StageScreenshot : public window_test::RunningWindowTest {
protected:
    void SetUp() override {
        if (!qEnvironmentVariableIsSet(kOnXvfb))
            return;
        // As the application starts: WebGL on a software renderer too, so the stage stays 3D.
        SoftwareWebGL::allowWhenSoftware();
        RunningWindowTest::SetUp();
    }
    void TearDown() override {
        if (qEnvironmentVariableIsSet(kOnXvfb))
            RunningWindowTest::TearDown();
    }

    Json screenshot() {
        HTTPRequest request;
        request.method = "GET";
        request.path = "/state/screenshot";
        std::optional<HTTPResponse> reply;
        MCPRouteTable::shared().route(request, state(), [&](HTTPResponse r) { reply = std::move(r); });
        EXPECT_TRUE(testing::waitUntil([&] { return reply.has_value(); }));
        return reply ? parseJson(reply->jsonData) : Json();
    }
};

// The share of pixels darker than the window's light background: the stage page's own colour.
double darkShare(const QImage& image) {
    int dark = 0;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            dark += qGray(image.pixel(x, y)) < 60;
    const int samples = ((image.height() + 3) / 4) * ((image.width() + 3) / 4);
    return samples ? double(dark) / samples : 0.0;
}

TEST_F(StageScreenshot, TheRouteCapturesTheThreeDStageAsShown) {
    if (!qEnvironmentVariableIsSet(kOnXvfb)) {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            GTEST_SKIP() << "Needs Xvfb (scripts/debian-packages.txt lists it)";
        window_test::rerunOnPrivateXvfb(xvfb, QStringLiteral("1280x800x24"), QString::fromLatin1(kOnXvfb),
                                        QStringLiteral("StageScreenshot.*"), 180000);
        return;
    }
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QWidget* view = nullptr;
    ASSERT_TRUE(testing::waitUntil([&] {
        view = qobject_cast<QWidget*>(state().stage().stageWebView());
        return view && view->isVisible() && view->width() > 0 && view->height() > 0;
    }, std::chrono::seconds(30)));

    // The page paints its dark stage once it has loaded; until then the capture may be blank.
    Json reply;
    QImage image;
    testing::waitUntil([&] {
        reply = screenshot();
        image = QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(reply.value("image", ""))), "PNG");
        return reply.value("source", "") == "stage3D" && darkShare(image) > 0.5;
    }, std::chrono::seconds(60));
    EXPECT_EQ(reply.value("source", ""), "stage3D") << dumpJson(reply).substr(0, 200);
    EXPECT_EQ(reply.value("mimeType", ""), "image/png");
    EXPECT_EQ(reply.value("width", 0), view->width());
    EXPECT_EQ(reply.value("height", 0), view->height());
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), view->size() * view->devicePixelRatio());
    EXPECT_GT(darkShare(image), 0.5);
}

}  // namespace
}  // namespace velumbra
