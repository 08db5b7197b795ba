/*
 * Checks the button look at three levels: the colour table, single buttons driven by simulated
 * input or direct state changes, and a reference picture of the variants. The pixel tests apply
 * the style, fix the size, grab the button into an image and compare one pixel with a colour
 * computed from the theme. Results are read straight after a state change, so the tests need
 * animations to have reached their end value by then.
 */
#include "ui/button_style.h"

#include "ui/icons.h"
#include "ui/ui_test_support.h"
#include "view_snapshot.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>

namespace velumbra {
namespace {

using Style = VelumbraButtonStyle::Style;

// A fully transparent colour becomes "clear" whatever its red, green and blue, so the table need
// not fix channels that cannot be seen. Other colours print as #AARRGGBB, so alpha is compared
// too.
QString describe(const QColor& color) { return color.alpha() == 0 ? QStringLiteral("clear") : color.name(QColor::HexArgb); }

TEST(ButtonStyleColorsTest, PerVariantAppearanceAndPressedState) {
    struct Case {
        Style style;
        bool pressed;
        Appearance appearance;
        const char* fill;
        const char* foreground;
        const char* border;
    };
    // A pressed filled variant keeps its hue and drops its fill alpha from ff to cc, 204 of 255 or
    // 0.8, while foreground and border stay the same. Ghost has no fill to dim, so its pressed
    // state gains an opaque one instead.
    const Case cases[] = {
        {Style::primary, false, Appearance::light, "#ff2563eb", "#ffffffff", "#802563eb"},
        {Style::primary, true, Appearance::light, "#cc2563eb", "#ffffffff", "#802563eb"},
        {Style::primary, true, Appearance::dark, "#cc2563eb", "#ffffffff", "#802563eb"},
        {Style::secondary, false, Appearance::light, "#fff0f0f2", "#ff1c1c1e", "#ffd4d4d8"},
        {Style::secondary, true, Appearance::light, "#ccf0f0f2", "#ff1c1c1e", "#ffd4d4d8"},
        {Style::secondary, false, Appearance::dark, "#ff1a1a1e", "#fff4f4f5", "#ff27272a"},
        {Style::danger, false, Appearance::light, "#ffef4444", "#ffffffff", "#80ef4444"},
        {Style::danger, true, Appearance::dark, "#ccef4444", "#ffffffff", "#80ef4444"},
        {Style::ghost, false, Appearance::light, "clear", "#ff1c1c1e", "clear"},
        {Style::ghost, true, Appearance::light, "#ffe8e8ec", "#ff1c1c1e", "clear"},
        {Style::ghost, true, Appearance::dark, "#ff242428", "#fff4f4f5", "clear"},
    };
    for (const Case& c : cases) {
        // Names the failing row, since all rows share the expectations below.
        SCOPED_TRACE(::testing::Message() << int(c.style) << " pressed " << c.pressed << " dark "
                                          << (c.appearance == Appearance::dark));
        const auto colors = VelumbraButtonStyle::colors(c.style, c.pressed, c.appearance);
        EXPECT_EQ(describe(colors.fill), QLatin1String(c.fill));
        EXPECT_EQ(describe(colors.foreground), QLatin1String(c.foreground));
        EXPECT_EQ(describe(colors.border), QLatin1String(c.border));
    }
}

class ButtonStyleViewTest : public ViewTest {};

TEST_F(ButtonStyleViewTest, PressShrinksAndReleaseRestores) {
    QPushButton button("Save");
    VelumbraButtonStyle(Style::primary).apply(&button);
    button.show();
    EXPECT_EQ(button.font().pixelSize(), 14);
    const QFontMetrics metrics(button.font());
    // The extra 32 is the horizontal padding of 16 on both sides; the 16 in the height check is
    // the vertical padding of 8, twice.
    EXPECT_NEAR(button.sizeHint().width(), metrics.horizontalAdvance("Save") + 32, 1);
    EXPECT_NEAR(button.sizeHint().height(), metrics.height() + 16, 1);

    QTest::mousePress(&button, Qt::LeftButton);
    // No wait comes between the press and this check, so the animated scale has to be at its end
    // value already.
    EXPECT_DOUBLE_EQ(VelumbraButtonStyle::currentScale(&button), 0.97);
    QTest::mouseRelease(&button, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(VelumbraButtonStyle::currentScale(&button), 1.0);
}

TEST_F(ButtonStyleViewTest, PressedPrimaryPaintsTheDimmedAccent) {
    QPushButton button("Go");
    VelumbraButtonStyle(Style::primary).apply(&button);
    button.resize(80, 32);
    // A pixel inside the fill, away from the label, over the window background.
    auto fillPixel = [&] {
        // x = 6 lies in the 16-pixel padding left of the label, and half the height keeps clear of
        // the rounded corners. Holding the button down shrinks 80 pixels to 77.6, so the point
        // stays inside the fill.
        const QImage image = button.grab().toImage();
        return image.pixelColor(6, image.height() / 2).name();
    };
    EXPECT_EQ(fillPixel(), QLatin1String("#2563eb"));
    button.setDown(true);
    const QColor accent = themeColor(ColorToken::accent);
    const QColor background = themeColor(ColorToken::background);
    // The pressed fill has an alpha of 0.8, so a fifth of the background shows through: an accent
    // channel of 200 over a background of 100 gives 0.8 * 200 + 0.2 * 100 = 180.
    auto mix = [](int a, int b) { return int(std::lround(0.8 * a + 0.2 * b)); };
    const QColor expected(mix(accent.red(), background.red()), mix(accent.green(), background.green()),
                          mix(accent.blue(), background.blue()));
    const QColor actual(fillPixel());
    EXPECT_NEAR(actual.red(), expected.red(), 1);
    EXPECT_NEAR(actual.green(), expected.green(), 1);
    EXPECT_NEAR(actual.blue(), expected.blue(), 1);
}

TEST_F(ButtonStyleViewTest, ADisabledButtonIsDrawnFaded) {
    QPushButton button("Join");
    VelumbraButtonStyle(Style::primary).apply(&button);
    button.resize(80, 32);
    const auto fillPixel = [&] {
        const QImage image = button.grab().toImage();
        return image.pixelColor(6, image.height() / 2);
    };
    const QColor accent = themeColor(ColorToken::accent);
    const QColor background = themeColor(ColorToken::background);
    // The button is disabled after it was styled, so the fade has to follow the current state. The
    // last check shows that enabling it again brings back the full accent.
    button.setEnabled(false);
    // The accent at the disabled opacity over the background, not the full accent.
    const auto mix = [](int a, int b) {
        return int(std::lround(VelumbraButtonStyle::kDisabledOpacity * a + (1 - VelumbraButtonStyle::kDisabledOpacity) * b));
    };
    const QColor faded = fillPixel();
    EXPECT_NEAR(faded.red(), mix(accent.red(), background.red()), 2);
    EXPECT_NEAR(faded.green(), mix(accent.green(), background.green()), 2);
    EXPECT_NEAR(faded.blue(), mix(accent.blue(), background.blue()), 2);
    button.setEnabled(true);
    EXPECT_EQ(fillPixel().name(), accent.name());
}

TEST_F(ButtonStyleViewTest, ContainerStylesEveryButtonInside) {
    QWidget box;
    auto* row = new QHBoxLayout(&box);
    auto* first = new QPushButton("One");
    auto* second = new QPushButton("Two");
    // Adding to a layout installed on box makes the buttons children of box, so the container call
    // can find them and box deletes them.
    row->addWidget(first);
    row->addWidget(second);
    VelumbraButtonStyle(Style::ghost).applyToButtons(&box);
    for (QPushButton* button : {first, second}) {
        // Starts at a different variant, so the comparison with ghost fails if styleOf leaves its
        // output untouched.
        Style style = Style::primary;
        ASSERT_TRUE(VelumbraButtonStyle::styleOf(button, &style));
        EXPECT_EQ(style, Style::ghost);
    }
}

TEST_F(ButtonStyleViewTest, Snapshot) {
    QWidget panel;
    auto* column = new QVBoxLayout(&panel);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    const std::pair<Style, const char*> variants[] = {
        {Style::primary, "Create Show"}, {Style::secondary, "Cancel"}, {Style::danger, "Sign Out"}, {Style::ghost, "Skip"}};
    for (const auto& [style, text] : variants) {
        auto* row = new QHBoxLayout();
        row->setSpacing(12);
        auto* normal = new QPushButton(QString::fromLatin1(text));
        auto* pressed = new QPushButton(QString::fromLatin1(text) + " (pressed)");
        auto* withIcon = new QPushButton(Icons::icon("plus"), QString::fromLatin1(text));
        withIcon->setIconSize(QSize(14, 14));
        for (QPushButton* button : {normal, pressed, withIcon}) {
            VelumbraButtonStyle(style).apply(button);
            row->addWidget(button);
        }
        // setDown holds the pressed look without a mouse event, so the picture can show it for all
        // four variants at once.
        pressed->setDown(true);
        row->addStretch();
        column->addLayout(row);
    }
    testing::snapshotView(panel, "velumbra_button_style");
}

}  // namespace
}  // namespace velumbra
