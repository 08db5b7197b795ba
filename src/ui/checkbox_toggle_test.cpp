/*
 * Drives the checkbox with synthetic mouse and enter events and reads its flags, colours and
 * animated values straight afterwards, so animations must have reached their end by then. One test
 * lets a listener veto the change, and the last one compares a picture.
 */
#include "ui/checkbox_toggle.h"

#include "ui/ui_test_support.h"
#include "view_snapshot.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QSignalSpy>
#include <QTest>

namespace velumbra {
namespace {

class CheckboxToggleTest : public ViewTest {
protected:
    void hover(CheckboxToggle& box) {
        // The event goes straight to the box, so its enter handler has run when hover returns,
        // wherever the real pointer is.
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
        QApplication::sendEvent(&box, &enter);
    }
};

TEST_F(CheckboxToggleTest, OneClickWritesTrueOnce) {
    CheckboxToggle box(false);
    box.show();
    QSignalSpy toggled(&box, &QAbstractButton::toggled);
    EXPECT_EQ(box.fillColor().name(), themeColor(ColorToken::surfaceTertiary).name());
    EXPECT_EQ(box.strokeColor().name(), themeColor(ColorToken::border).name());
    QTest::mouseClick(&box, Qt::LeftButton);
    EXPECT_TRUE(box.isOn());
    EXPECT_EQ(toggled.count(), 1);
    EXPECT_EQ(box.fillColor().name(), QLatin1String("#2563eb"));
    EXPECT_EQ(box.strokeColor().name(), QLatin1String("#2563eb"));
    EXPECT_DOUBLE_EQ(box.onProgress(), 1.0);
}

TEST_F(CheckboxToggleTest, PressWinsOverHover) {
    CheckboxToggle box(false);
    box.show();
    hover(box);
    EXPECT_DOUBLE_EQ(box.scale(), 1.05);
    QTest::mousePress(&box, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_TRUE(box.isPressed());
    EXPECT_DOUBLE_EQ(box.scale(), 0.9);
    // The release clears the press flag while the hover flag stays set, so the scale returns to
    // 1.05 and not to 1.0.
    QTest::mouseRelease(&box, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_TRUE(box.isOn());
    EXPECT_DOUBLE_EQ(box.scale(), 1.05);
}

TEST_F(CheckboxToggleTest, ReleaseOutsideDoesNotFlip) {
    CheckboxToggle box(false);
    box.show();
    QTest::mousePress(&box, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    // (60, 60) lies outside the 20-pixel widget: the value must stay, yet the press flag still has
    // to clear.
    QTest::mouseRelease(&box, Qt::LeftButton, Qt::NoModifier, QPoint(60, 60));
    EXPECT_FALSE(box.isOn());
    EXPECT_FALSE(box.isPressed());
}

TEST_F(CheckboxToggleTest, OwnerThatRefusesKeepsItOff) {
    CheckboxToggle box(false);
    box.show();
    // The box connected its own handler in its constructor, so that one runs first and animates
    // towards 1. The nested setOn(false) then emits toggled again, which sends the progress back
    // to 0.
    QObject::connect(&box, &QAbstractButton::toggled, &box, [&box](bool on) {
        if (on)
            box.setOn(false);
    });
    QTest::mouseClick(&box, Qt::LeftButton);
    EXPECT_FALSE(box.isOn());
    EXPECT_DOUBLE_EQ(box.onProgress(), 0.0);
}

TEST_F(CheckboxToggleTest, Snapshot) {
    QWidget panel;
    auto* row = new QHBoxLayout(&panel);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(12);
    row->addWidget(new CheckboxToggle(true));
    row->addWidget(new CheckboxToggle(false));
    auto* hovered = new CheckboxToggle(true);
    // Sets the drawn scale directly, which gives the hover size without an enter event.
    hovered->setScale(1.05);
    row->addWidget(hovered);
    row->addStretch();
    testing::snapshotView(panel, "velumbra_checkbox_toggle", QSize(140, 0).expandedTo(panel.sizeHint()));
}

}  // namespace
}  // namespace velumbra
