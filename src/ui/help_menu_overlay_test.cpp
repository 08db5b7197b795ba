// The keyboard shortcut panel on its own: its table, key caps, sideways scrolling and closing.

#include "ui/help_menu_overlay.h"

#include "ui/ui_test_support.h"
#include "view_snapshot.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

class HelpMenuOverlayTest : public ViewTest {};

// Labels come back in child order, so the comparisons below check the order of the keys as well as
// their text.
QStringList capsOf(QWidget* row) {
    QStringList caps;
    for (KeyCap* cap : row->findChildren<KeyCap*>())
        caps << cap->label();
    return caps;
}

TEST_F(HelpMenuOverlayTest, FiveSectionsInCapitalsWithOneCapPerLabel) {
    HelpMenuOverlay overlay([] {});
    QStringList titles;
    for (QLabel* title : overlay.findChildren<QLabel*>("shortcutSectionTitle"))
        titles << title->text();
    EXPECT_EQ(titles, (QStringList{"NAVIGATION", "CAMERA", "CAMERA PRESETS", "FIXTURE (MOUSE)", "FIXTURE (KEYBOARD)"}));

    std::map<QString, QStringList> rows;
    for (QWidget* row : overlay.findChildren<QWidget*>("shortcutRow")) {
        const QString description = row->findChild<QLabel*>("shortcutDescription")->text();
        // Descriptions may repeat across sections; the first row found keeps the entry, so a later
        // one cannot replace its keys.
        if (!rows.count(description))
            rows[description] = capsOf(row);
    }
    // A description that is absent makes operator[] insert an empty list, so a lost row fails the
    // comparison instead of crashing.
    EXPECT_EQ(rows["Scenes panel"], (QStringList{"Ctrl", "Shift", "S"}));
    // Alternatives can share a cap: "2 / 3" is one label, so this row has two caps, while Q and E
    // further down are two separate labels.
    EXPECT_EQ(rows["2D / 3D view"], (QStringList{"Ctrl", "2 / 3"}));
    EXPECT_EQ(rows["Orbit"], QStringList{"Arrow Keys"});
    EXPECT_EQ(rows["Height"], (QStringList{"Alt", "Shift", "Up/Down"}));
    EXPECT_EQ(rows["Move up / down"], (QStringList{"Q", "E"}));
    EXPECT_EQ(rows["Adjust height"], (QStringList{"Alt", "Drag"}));
    testing::snapshotView(overlay, "velumbra_keyboard_shortcuts", QSize(1180, 0));
}

TEST_F(HelpMenuOverlayTest, NarrowWindowScrollsSidewaysWithoutABar) {
    HelpMenuOverlay overlay([] {});
    overlay.resize(500, overlay.sizeHint().height());
    overlay.show();
    QApplication::processEvents();
    auto* scroll = overlay.sectionsScrollArea();
    EXPECT_EQ(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
    // Asserted, because with a range of zero the wheel check at the end could not move the bar
    // whatever the handler did.
    ASSERT_GT(scroll->horizontalScrollBar()->maximum(), 0);
    // The panel keeps the full width; the sections move under it.
    EXPECT_EQ(overlay.panel()->width(), 500 - 2 * HelpMenuOverlay::sideInset);
    // The delta is purely vertical, -240 or two notches of 120 towards the user, so the horizontal
    // bar moves only if the vertical wheel is turned into sideways scrolling.
    QWheelEvent wheel(QPointF(50, 20), scroll->mapToGlobal(QPointF(50, 20)), QPoint(), QPoint(0, -240), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // The event goes to the viewport, as a real wheel event would, and the scroll area handles it
    // from there. sendEvent returns after delivery, so the value can be read at once.
    QApplication::sendEvent(scroll->viewport(), &wheel);
    EXPECT_GT(scroll->horizontalScrollBar()->value(), 0);
}

TEST_F(HelpMenuOverlayTest, EscapeAndCloseCallCloseAndEscapeGoesNoFurther) {
    int closed = 0;
    QWidget host;
    host.resize(900, 400);
    // The host owns the overlay and deletes it. The counter is declared before the host, so it
    // outlives the callback that refers to it.
    auto* overlay = new HelpMenuOverlay([&] { ++closed; }, &host);
    host.show();
    QApplication::setActiveWindow(&host);
    QApplication::processEvents();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(overlay, &escape);
    EXPECT_TRUE(escape.isAccepted());
    EXPECT_EQ(closed, 1);
    // A key other than Escape must leave the count at 1.
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    QApplication::sendEvent(overlay, &other);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(overlay->closeButton()->toolTip(), "Close");
    overlay->closeButton()->click();
    EXPECT_EQ(closed, 2);
}

}  // namespace
}  // namespace velumbra
