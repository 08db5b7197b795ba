// Under a real X server (QT_QPA_PLATFORM=xcb on Xvfb, with xdotool): a pointer drag of the
// palette's Slider tile onto the grid goes through the platform's drag and drop. Skipped on
// the offscreen platform.

#include "ui/ui_test_support.h"
#include "platform/document_database_embedded.h"
#include "show/console/ui/console_view_test_support.h"
#include "show/console/ui/vc_editor_drawer.h"
#include "show/console/ui/vc_grid_view.h"
#include "show/console/ui/vc_widget_palette.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fmt/format.h>

namespace velumbra {
namespace {

class ConsoleOnScreen : public ViewTest {};

// The gesture comes from xdotool, a separate process, so press, moves and release reach the window
// through the X server. The widget made is checked first in this context's store, then through a
// second store that shares only the file, the sign-in and the scheduler with it.
TEST_F(ConsoleOnScreen, APointerDragOfTheSliderTileCreatesAWidgetOthersRead) {
    if (QGuiApplication::platformName() != QLatin1String("xcb") || QStandardPaths::findExecutable("xdotool").isEmpty())
        GTEST_SKIP() << "needs an X server and xdotool";
    // Declared before the context so that it is destroyed after it: the folder is deleted with
    // this object, and the database file lies in it.
    QTemporaryDir folder;
    const QString file = folder.filePath("documents.sqlite");
    testing::TestConsoleViewContext context(
        std::make_shared<EmbeddedDocumentDatabase>(EmbeddedDocumentDatabaseOptions{file, {}, 50}));
    context.load();
    context.store->setEditMode(true);

    // Declared after the context, so the drawer and grid, its children, are gone before the
    // context they were built with.
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    row->setContentsMargins(0, 0, 0, 0);
    auto* drawer = new VCEditorDrawer(context, &window);
    drawer->setFixedWidth(280);
    row->addWidget(drawer);
    auto* grid = new VCGridView(*context.store, context, &window);
    row->addWidget(grid, 1);
    window.resize(1200, 700);
    window.move(0, 0);
    window.show();
    ASSERT_TRUE(testing::waitUntil([&] { return window.isVisible() && grid->width() > 0; }));
    // isVisible() is Qt's own flag, set by show(), and does not tell that the X server has the
    // window on screen yet; the pointer needs it there.
    QTest::qWait(300);

    // xdotool moves the pointer in screen coordinates, hence the mapping to global positions at
    // both ends.
    const QPoint from = drawer->palette()->tiles()[1]->mapToGlobal(drawer->palette()->tiles()[1]->rect().center());
    const QPoint to = grid->mapToGlobal(QPoint(grid->width() - 20, grid->height() - 20));
    QStringList steps{"mousemove", QString::number(from.x()), QString::number(from.y()), "sleep", "0.2",
                      "mousedown", "1", "sleep", "0.2"};
    for (int i = 1; i <= 10; ++i) {
        // Ten even steps, the last exactly on the target: over a distance of 600 pixels the
        // pointer moves 60 at a time. The moves in between let the press grow into a drag before
        // the release.
        const QPoint p = from + (to - from) * i / 10;
        steps << "mousemove" << QString::number(p.x()) << QString::number(p.y()) << "sleep" << "0.05";
    }
    steps << "sleep" << "0.3" << "mouseup" << "1";
    QProcess xdotool;
    // start() returns at once. The wait below keeps this thread handling events, which the drag
    // and drop needs, while the steps run; their pauses add up to 1.2 seconds, well inside the 15
    // allowed.
    xdotool.start("xdotool", steps);
    ASSERT_TRUE(testing::waitUntil([&] {
        // The context's scheduler moves only when told to, so each poll also runs the work that is
        // due on it.
        context.settle();
        return !context.store->layout().widgets.empty();
    }, std::chrono::seconds(15)));
    xdotool.waitForFinished(5000);
    const VCWidget made = context.store->layout().widgets.front();
    EXPECT_EQ(made.type, VCWidgetType::slider);
    EXPECT_EQ(std::make_pair(made.x, made.y), std::make_pair(std::int64_t(10), std::int64_t(5)));
    EXPECT_EQ(context.store->selectedWidgetId(), made.id);

    // A second database instance on the same file reads the widget from the console document.
    context.settle();
    auto second = std::make_shared<EmbeddedDocumentDatabase>(EmbeddedDocumentDatabaseOptions{file, {}, 50});
    VirtualConsoleStore other(VirtualConsoleStore::Dependencies{second, context.rig.auth, context.scheduler,
                                                                 [] { return 1000.0; }});
    other.attach("show-1");
    ASSERT_TRUE(testing::waitUntil([&] { return other.isLoaded() && !other.layout().widgets.empty(); }));
    ASSERT_EQ(other.layout().widgets.size(), 1u);
    EXPECT_EQ(other.layout().widgets.front().id, made.id);

    // This name hides the temporary folder above, so the picture goes to the folder given in the
    // environment and survives the test.
    if (const char* folder = std::getenv("VELUMBRA_VIEW_SNAPSHOTS"))
        window.grab().save(QString::fromStdString(fmt::format("{}/velumbra_vc_on_screen.png", folder)));
}

}  // namespace
}  // namespace velumbra
