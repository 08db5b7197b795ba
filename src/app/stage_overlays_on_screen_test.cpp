// What floats over the stage must reach the screen, in 3D (the web view, drawn through the X
// server's OpenGL, here Mesa's software rasteriser) and in 2D. Checked from a grab of the whole
// screen under a private Xvfb, not from one widget's own rendering: the compositing of the web
// view with its sibling widgets happens only on the way to the screen.

#include "app/command_palette_view.h"
#include "app/fixture_inspector_overlay.h"
#include "app/window_test_support.h"
#include "stage/visualization/ui/babylon_stage_view.h"
#include "stage/visualization/ui/software_webgl.h"
#include "stage/visualization/ui/stage_visualization_view.h"
#include "state/app_state_stage.h"
#include "state/navigation.h"
#include "state/selection_manager.h"

#include <QDialog>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QWebEnginePage>
#include <QWindow>

#include <functional>

#include <gtest/gtest.h>

namespace velumbra::window_test {
namespace {

using namespace std::chrono_literals;

const QString kInnerFlag = QStringLiteral("VELUMBRA_TEST_XCB_STAGE_OVERLAYS");

bool innerRun() {
    return qEnvironmentVariableIsSet(kInnerFlag.toUtf8().constData());
}

QJsonObject inspectPage(QWebEnginePage* page) {
    std::optional<QVariant> result;
    page->runJavaScript(QStringLiteral("JSON.stringify(window.Velumbra.inspect())"),
                        [&](const QVariant& v) { result = v; });
    if (!testing::waitUntil([&] { return result.has_value(); }, 20s))
        return {};
    return QJsonDocument::fromJson(result->toString().toUtf8()).object();
}

// The share of a widget's area that the screen shows as the window's own software rendering
// (the widgets painted in their stacking order, the web view's last frame included) draws it.
double shareOnScreen(QWidget* widget, const QImage& screen, const QImage& rendered, QWidget* window) {
    const QPoint origin = widget->mapTo(window, QPoint(0, 0));
    const QPoint onScreen = window->mapToGlobal(QPoint(0, 0));
    const double scale = double(rendered.width()) / std::max(window->width(), 1);
    int compared = 0, same = 0;
    for (int y = 0; y < widget->height(); y += 2) {
        for (int x = 0; x < widget->width(); x += 2) {
            const QPoint at = origin + QPoint(x, y);
            if (!window->rect().contains(at) || !screen.rect().contains(at + onScreen))
                continue;
            const QColor mine = rendered.pixelColor(int(at.x() * scale), int(at.y() * scale));
            const QColor shown = screen.pixelColor(at + onScreen);
            ++compared;
            if (std::abs(mine.red() - shown.red()) <= 24 && std::abs(mine.green() - shown.green()) <= 24 &&
                std::abs(mine.blue() - shown.blue()) <= 24)
                ++same;
        }
    }
    return compared == 0 ? 0 : double(same) / compared;
}

class StageOverlaysOnScreen : public RunningWindowTest {
protected:
    void SetUp() override {
        if (!innerRun())
            return;
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        // As the application does at start: WebGL on the software rasteriser.
        SoftwareWebGL::allowWhenSoftware();
        RunningWindowTest::SetUp();
    }

    void rerun(const char* test) {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            GTEST_SKIP() << "Needs Xvfb (scripts/debian-packages.txt lists it)";
        rerunOnPrivateXvfb(xvfb, QStringLiteral("1440x900x24"), kInnerFlag,
                           QStringLiteral("StageOverlaysOnScreen.") + QString::fromLatin1(test), 240000);
    }

    // A patched par on a full-size window, the stage in `mode` and drawn.
    void openStage(StageViewMode mode) {
        window->resize(1440, 870);
        window->move(0, 0);
        window->show();
        state().setFlag(AppState::Flag::showSceneAIChat, false);
        fixture = state().stage().addFixtureFromProfile("lumora-par-12x8-rgbw", FixturePosition(), std::nullopt, 1);
        ASSERT_NE(fixture, nullptr);
        settle();
        stage = nullptr;
        for (auto* view : window->findChildren<StageVisualizationView*>())
            if (view->objectName() != QStringLiteral("semanticTestStage"))
                stage = view;
        ASSERT_NE(stage, nullptr);
        stage->setViewMode(mode);
        if (mode == StageViewMode::scene3D) {
            ASSERT_TRUE(testing::waitUntil([&] { return stage->findChild<BabylonStageView*>() != nullptr; }, 10s));
            auto* scene = stage->findChild<BabylonStageView*>();
            ASSERT_TRUE(testing::waitUntil([&] { return scene->coordinator().ready(); }, 90s)) << "no viewReady";
            QJsonObject page;
            ASSERT_TRUE(testing::waitUntil([&] {
                page = inspectPage(scene->webView()->page());
                return page[QStringLiteral("drawn")].toInt() >= 1 && page[QStringLiteral("fixtureCount")].toInt() >= 1;
            }, 60s));
            ASSERT_EQ(page[QStringLiteral("engine")].toString(), QStringLiteral("webgl")) << "no WebGL on this display";
        }
    }

    // The whole screen, and the window as its own widgets paint it, after the page has drawn.
    std::pair<QImage, QImage> grabs() {
        settle();
        QTest::qWait(1500);
        settle();
        return {QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_ARGB32),
                window->grab().toImage().convertToFormat(QImage::Format_ARGB32)};
    }

    void expectDrawn(const std::vector<std::pair<const char*, QWidget*>>& overlays, const char* where) {
        const auto [screen, rendered] = grabs();
        for (const auto& [name, widget] : overlays) {
            ASSERT_NE(widget, nullptr) << name;
            ASSERT_TRUE(widget->isVisible()) << name;
            EXPECT_GE(shareOnScreen(widget, screen, rendered, window), 0.9)
                << name << " is not drawn over the stage in " << where;
        }
        if (const char* folder = std::getenv("VELUMBRA_VIEW_SNAPSHOTS"))
            screen.save(QString::fromLocal8Bit(folder) + QStringLiteral("/stage-overlays-") + QString::fromLatin1(where) +
                        QLatin1Char('-') + QString::number(++shots) + QStringLiteral(".png"));
    }

    // The stage's own controls; then a selected fixture's inspector; then the command palette.
    void expectOverlaysDrawn(const char* where) {
        expectDrawn({{"the 2D/3D switcher", stage->findChild<QWidget*>(QStringLiteral("stageModeSwitcher"))},
                     {"the Stage button", window->findChild<QPushButton*>(QStringLiteral("stageSettingsButton"))},
                     {"the Assistant pill", window->findChild<QPushButton*>(QStringLiteral("openAssistantPill"))}},
                    where);

        state().selectionManager().selectFixture(fixture->id(), false);
        ASSERT_TRUE(testing::waitUntil([&] {
            auto* inspector = window->findChild<FixtureInspectorOverlay*>();
            return inspector && inspector->isVisible() && inspector->width() > 0;
        }, 10s));
        expectDrawn({{"the inspector", window->findChild<FixtureInspectorOverlay*>()}}, where);

        state().setFlag(AppState::Flag::showCommandPalette, true);
        ASSERT_TRUE(testing::waitUntil([&] {
            auto* palette = window->findChild<CommandPaletteView*>();
            return palette && palette->isVisible() && palette->searchField()->isVisible();
        }, 10s));
        expectDrawn({{"the palette's search field", window->findChild<CommandPaletteView*>()->searchField()}}, where);
        state().setFlag(AppState::Flag::showCommandPalette, false);
    }

    PatchedFixturePtr fixture;
    int shots = 0;
    StageVisualizationView* stage = nullptr;
};

TEST_F(StageOverlaysOnScreen, OverTheWebViewIn3D) {
    if (!innerRun())
        return rerun("OverTheWebViewIn3D");
    openStage(StageViewMode::scene3D);
    expectOverlaysDrawn("3D");
}

// The toolkit composites the window through OpenGL once the web view is in it; back in 2D the
// window gets a new native window and is plain raster again (every repaint on a software
// rasteriser would otherwise composite the whole window), drawn whole; 3D comes back.
TEST_F(StageOverlaysOnScreen, BackIn2DTheWindowIsRasterAgainAndDrawn) {
    if (!innerRun())
        return rerun("BackIn2DTheWindowIsRasterAgainAndDrawn");
    ASSERT_TRUE(SoftwareWebGL::rendersInSoftware()) << "this display has a GPU";
    openStage(StageViewMode::scene3D);
    ASSERT_EQ(window->windowHandle()->surfaceType(), QSurface::OpenGLSurface);
    const QRect frame = window->geometry();

    stage->setViewMode(StageViewMode::topDown2D);
    ASSERT_TRUE(testing::waitUntil([&] { return window->windowHandle()->surfaceType() == QSurface::RasterSurface; }, 10s));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->geometry(), frame);
    expectOverlaysDrawn("2D-after-3D");

    stage->setViewMode(StageViewMode::scene3D);
    ASSERT_TRUE(testing::waitUntil([&] { return stage->findChild<BabylonStageView*>() != nullptr; }, 10s));
    auto* scene = stage->findChild<BabylonStageView*>();
    ASSERT_TRUE(testing::waitUntil([&] { return scene->coordinator().ready(); }, 90s)) << "no viewReady";
    ASSERT_TRUE(testing::waitUntil([&] { return inspectPage(scene->webView()->page())[QStringLiteral("drawn")].toInt() >= 1; }, 60s));
    EXPECT_EQ(window->windowHandle()->surfaceType(), QSurface::OpenGLSurface);
    expectDrawn({{"the 2D/3D switcher", stage->findChild<QWidget*>(QStringLiteral("stageModeSwitcher"))}}, "3D-again");
}

// Maximised under a window manager, the window back in 2D (a new native window) still goes back
// to the frame it had before when un-maximised, rather than keeping the screen's size as its own.
TEST_F(StageOverlaysOnScreen, AMaximisedWindowBackIn2DUnmaximisesToItsFrame) {
    if (!innerRun())
        return rerun("AMaximisedWindowBackIn2DUnmaximisesToItsFrame");
    ASSERT_TRUE(SoftwareWebGL::rendersInSoftware()) << "this display has a GPU";
    const QString manager = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (manager.isEmpty())
        GTEST_SKIP() << "Needs openbox (scripts/debian-packages.txt lists it)";
    QProcess wm;
    wm.start(manager, {QStringLiteral("--sm-disable")});
    ASSERT_TRUE(wm.waitForStarted());
    struct Stop {
        QProcess& process;
        ~Stop() {
            process.terminate();
            process.waitForFinished(5000);
        }
    } stop{wm};
    openStage(StageViewMode::scene3D);
    const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
    window->showNormal();
    window->setGeometry(200, 120, 1000, 600);
    ASSERT_TRUE(testing::waitUntil([&] { return window->geometry().size() == QSize(1000, 600); }, 10s));
    window->showMaximized();
    ASSERT_TRUE(testing::waitUntil([&] { return window->frameGeometry().width() >= screen.width() - 8; }, 10s))
        << "not maximised by the window manager";

    stage->setViewMode(StageViewMode::topDown2D);
    ASSERT_TRUE(testing::waitUntil([&] { return window->windowHandle()->surfaceType() == QSurface::RasterSurface; }, 10s));
    ASSERT_TRUE(testing::waitUntil([&] { return window->isVisible() && window->isMaximized(); }, 10s));
    settle();
    window->showNormal();
    EXPECT_TRUE(testing::waitUntil([&] { return window->geometry().size() == QSize(1000, 600); }, 10s))
        << "un-maximised to " << window->geometry().width() << " x " << window->geometry().height();
}

// Whatever view held a web view, leaving it lets the window go back to raster: the 3D stage
// switched to 2D, and Controllers with its 3D stage preview left for the 2D stage (its hidden
// preview kept the window composited through OpenGL for the rest of the session).
TEST_F(StageOverlaysOnScreen, LeavingAnyViewThatHeldAWebViewGoesBackToRaster) {
    if (!innerRun())
        return rerun("LeavingAnyViewThatHeldAWebViewGoesBackToRaster");
    ASSERT_TRUE(SoftwareWebGL::rendersInSoftware()) << "this display has a GPU";
    openStage(StageViewMode::topDown2D);
    struct Case {
        const char* view;
        std::function<void()> enter;
        std::function<void()> leave;
    };
    const std::vector<Case> cases = {
        {"the 3D stage", [&] { stage->setViewMode(StageViewMode::scene3D); },
         [&] { stage->setViewMode(StageViewMode::topDown2D); }},
        {"Controllers", [&] { state().selectionManager().setActiveSection(SidebarSection::virtualConsole); },
         [&] { state().selectionManager().setActiveSection(std::nullopt); }},
    };
    const auto surface = [&] { return window->windowHandle()->surfaceType(); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.view);
        ASSERT_TRUE(testing::waitUntil([&] { return surface() == QSurface::RasterSurface; }, 10s));
        c.enter();
        ASSERT_TRUE(testing::waitUntil([&] { return window->findChild<BabylonStageView*>() != nullptr; }, 10s));
        ASSERT_TRUE(testing::waitUntil([&] { return surface() == QSurface::OpenGLSurface; }, 10s));
        c.leave();
        EXPECT_TRUE(testing::waitUntil([&] { return surface() == QSurface::RasterSurface; }, 10s));
        EXPECT_EQ(window->findChild<BabylonStageView*>(), nullptr);
        EXPECT_TRUE(window->isVisible());
    }
    expectDrawn({{"the 2D/3D switcher", stage->findChild<QWidget*>(QStringLiteral("stageModeSwitcher"))}},
                "2D-after-Controllers");

    // A dialog closed over the raster-again window leaves nothing of its picture there (no
    // compositor here, as on a plain window manager: the window must repaint what it uncovers).
    QDialog dialog(window);
    dialog.setStyleSheet(QStringLiteral("background: #FF00FF;"));
    dialog.resize(stage->width() * 2 / 3, stage->height() * 2 / 3);
    dialog.move(stage->mapToGlobal(QPoint(stage->width() / 6, stage->height() / 6)));
    dialog.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::qWait(500);
    dialog.close();
    expectDrawn({{"the stage under the closed dialog", stage}}, "2D-after-a-dialog");
}

TEST_F(StageOverlaysOnScreen, OverThe2DStage) {
    if (!innerRun())
        return rerun("OverThe2DStage");
    openStage(StageViewMode::topDown2D);
    expectOverlaysDrawn("2D");
}

}  // namespace
}  // namespace velumbra::window_test
