/*
 * Tests the theme through separate Theme objects over in-memory defaults, and through the shared
 * theme where a real widget has to repaint. Each Theme built here writes to the same application
 * palette, and the shared one outlives its test, so what is forced on it has to be cleared again.
 */
#include "ui/theme.h"

#include "platform/user_defaults.h"
#include "test_environment.h"

#include <QApplication>
#include <QSignalSpy>
#include <QWidget>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

TEST(ThemeTest, AppThemeSettingDecidesAndNotifies) {
    auto defaults = UserDefaults::inMemory();
    Theme theme(*defaults);
    // Attached after construction, so the signal from the constructor's own apply is not counted.
    QSignalSpy spy(&theme, &Theme::appearanceChanged);

    defaults->setValue("appTheme", "dark");
    EXPECT_EQ(theme.appearance(), Appearance::dark);
    EXPECT_EQ(theme.color(ColorToken::background).name(), QLatin1String("#0a0a0c"));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window).name(), QLatin1String("#0a0a0c"));

    defaults->setValue("appTheme", "light");
    EXPECT_EQ(theme.appearance(), Appearance::light);
    EXPECT_EQ(theme.color(ColorToken::background).name(), QLatin1String("#f5f5f7"));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window).name(), QLatin1String("#f5f5f7"));
    // Light to dark and back again; the count relies on a platform palette that starts out light.
    EXPECT_EQ(spy.count(), 2);

    // Setting the same value again changes nothing.
    defaults->setValue("appTheme", "light");
    EXPECT_EQ(spy.count(), 2);

    // An unknown value reads as "system".
    defaults->setValue("appTheme", "sepia");
    EXPECT_EQ(theme.appThemeSetting(), QLatin1String("system"));
}

TEST(ThemeTest, SystemFollowsTheLightnessOfTheWindowColour) {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    QPalette light;
    light.setColor(QPalette::Window, QColor(239, 239, 239));
    EXPECT_EQ(Theme::appearanceOfPalette(dark), Appearance::dark);
    EXPECT_EQ(Theme::appearanceOfPalette(light), Appearance::light);
}

TEST(ThemeTest, ForcedAppearanceWinsAndIsCleared) {
    auto defaults = UserDefaults::inMemory();
    // The stored setting and the forced value disagree on purpose, so the result shows which one
    // wins.
    defaults->setValue("appTheme", "light");
    Theme theme(*defaults);
    theme.setForcedAppearance(Appearance::dark);
    EXPECT_TRUE(theme.isDark());
    // Half of an opaque 255 is 127.5, which rounds to 128.
    EXPECT_EQ(theme.color(ColorToken::textPrimary, 0.5).alpha(), 128);
    theme.setForcedAppearance(std::nullopt);
    EXPECT_FALSE(theme.isDark());
}

// A widget repaints with the other values when the appearance changes, without rebuilding it.
TEST(ThemeTest, WidgetsRepaintOnChange) {
    class Probe : public QWidget {
    public:
        int paints = 0;
        QColor lastBackground;

    protected:
        void paintEvent(QPaintEvent*) override {
            ++paints;
            // Looked up at paint time through the shared theme, so a separate Theme object would
            // not affect it.
            lastBackground = themeColor(ColorToken::background);
        }
    };
    // A fixed start, whatever the platform uses, so that going dark below is a real change.
    Theme::shared().setForcedAppearance(Appearance::light);
    Probe probe;
    probe.resize(20, 20);
    probe.show();
    // Lets the first paint happen before the count is taken.
    QApplication::processEvents();
    const int before = probe.paints;
    Theme::shared().setForcedAppearance(Appearance::dark);
    // update() only schedules a paint, so the test has to wait for it.
    EXPECT_TRUE(testing::waitUntil([&] { return probe.paints > before; }));
    EXPECT_EQ(probe.lastBackground.name(), QLatin1String("#0a0a0c"));
    Theme::shared().setForcedAppearance(std::nullopt);
}

}  // namespace
}  // namespace velumbra
