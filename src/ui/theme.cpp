/*
 * Decides between light and dark and carries the result to the whole application. A forced
 * appearance comes before the stored setting, and the setting before the lightness of the platform
 * palette. computeAppearance only works out the answer; apply stores it, installs the palette,
 * asks for repaints and emits the signal, in that order. Two separate helpers fit a font to a
 * width and pick a readable text colour.
 */
#include "ui/theme.h"

#include "platform/user_defaults.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace velumbra {

namespace {

// The palette the platform gave the application, before the theme replaced it.
const QPalette& platformPalette() {
    // Captured once, on the first call, which the Theme constructor makes before its first apply.
    // A Theme created later would otherwise read back the palette an earlier one installed and
    // take it for the platform's.
    static const QPalette palette = QGuiApplication::palette();
    return palette;
}

}  // namespace

Theme& Theme::shared() {
    static Theme* instance = [] {
        // The application object owns the theme and deletes it, so shared() needs a living
        // QApplication.
        auto* theme = new Theme(UserDefaults::standard(), qApp);
        return theme;
    }();
    return *instance;
}

Theme::Theme(UserDefaults& defaults, QObject* parent)
    : QObject(parent), defaults_(defaults), systemPalette_(platformPalette()) {
    connect(&defaults_, &UserDefaults::changed, this, [this](const QString& key) {
        if (key == QLatin1String(kAppThemeKey))
            refresh();
    });
    appearance_ = computeAppearance();
    // Installs the palette even when the result is light, the value appearance_ starts with.
    apply(appearance_, true);
}

QColor Theme::color(ColorToken token, double opacity) const {
    QColor c = color(token);
    // Scales the token's own alpha instead of replacing it, so a colour that is already
    // translucent gets fainter still.
    c.setAlphaF(float(c.alphaF() * opacity));
    return c;
}

QString Theme::appThemeSetting() const {
    const QString value = defaults_.string(QLatin1String(kAppThemeKey)).value_or(QStringLiteral("system"));
    if (value == QLatin1String("light") || value == QLatin1String("dark"))
        return value;
    return QStringLiteral("system");
}

void Theme::setForcedAppearance(std::optional<Appearance> appearance) {
    forced_ = appearance;
    // Forced, so the signal goes out even when the appearance stays the same; refresh stays silent
    // in that case.
    apply(computeAppearance(), true);
}

Appearance Theme::appearanceOfPalette(const QPalette& palette) {
    // HSL lightness is the mean of the largest and smallest channel: grey 30 gives about 0.12,
    // dark, and grey 239 about 0.94, light. Exactly 0.5 counts as light.
    return palette.color(QPalette::Active, QPalette::Window).lightnessF() < 0.5 ? Appearance::dark
                                                                                : Appearance::light;
}

Appearance Theme::computeAppearance() const {
    if (forced_)
        return *forced_;
    const QString setting = appThemeSetting();
    if (setting == QLatin1String("dark"))
        return Appearance::dark;
    if (setting == QLatin1String("light"))
        return Appearance::light;
    return appearanceOfPalette(systemPalette_);
}

void Theme::refresh() {
    const Appearance next = computeAppearance();
    // While an appearance is forced, a changed setting still computes to the forced value, so
    // nothing happens until the force is cleared.
    if (next != appearance_)
        apply(next, false);
}

QPalette Theme::paletteFor(Appearance a) {
    auto c = [a](ColorToken token) { return BrandPalette::color(token, a); };
    QPalette palette;
    palette.setColor(QPalette::Window, c(ColorToken::background));
    palette.setColor(QPalette::WindowText, c(ColorToken::textPrimary));
    palette.setColor(QPalette::Base, c(ColorToken::surface));
    palette.setColor(QPalette::AlternateBase, c(ColorToken::surfaceSecondary));
    palette.setColor(QPalette::Text, c(ColorToken::textPrimary));
    palette.setColor(QPalette::PlaceholderText, c(ColorToken::textTertiary));
    palette.setColor(QPalette::Button, c(ColorToken::surfaceSecondary));
    palette.setColor(QPalette::ButtonText, c(ColorToken::textPrimary));
    palette.setColor(QPalette::BrightText, c(ColorToken::textInverse));
    palette.setColor(QPalette::ToolTipBase, c(ColorToken::surface));
    palette.setColor(QPalette::ToolTipText, c(ColorToken::textPrimary));
    palette.setColor(QPalette::Highlight, c(ColorToken::accent));
    palette.setColor(QPalette::HighlightedText, QColor(Qt::white));
    palette.setColor(QPalette::Link, c(ColorToken::accent));
    palette.setColor(QPalette::LinkVisited, c(ColorToken::accent));
    palette.setColor(QPalette::Light, c(ColorToken::surface));
    palette.setColor(QPalette::Midlight, c(ColorToken::surfaceTertiary));
    palette.setColor(QPalette::Mid, c(ColorToken::border));
    palette.setColor(QPalette::Dark, c(ColorToken::border));
    palette.setColor(QPalette::Shadow, QColor(0, 0, 0, 80));
    // setColor without a group sets the disabled colours too, so these have to come after the
    // calls above or they would be overwritten.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, c(ColorToken::textTertiary));
    return palette;
}

void Theme::apply(Appearance appearance, bool force) {
    if (!force && applied_ && appearance == appearance_)
        return;
    // Stored before the palette goes out, because widgets reacting to the change read their
    // colours through this object.
    appearance_ = appearance;
    applied_ = true;
    // The palette change reaches every widget as a PaletteChange, which repaints it.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QApplication::setPalette(paletteFor(appearance));
        // Widgets that paint with themeColor do not take those colours from their palette, so each
        // is asked to repaint.
        for (QWidget* widget : QApplication::allWidgets())
            widget->update();
    }
    Q_EMIT appearanceChanged(appearance);
}

QFont fittedFont(QFont font, const QString& text, double width, double minimumScale) {
    // pixelSize is -1 for a font set in points. The factor assumes 96 pixels to 72 points, so 9
    // points become 12 pixels.
    if (font.pixelSize() <= 0)
        font.setPixelSize(std::max(1, int(std::lround(font.pointSizeF() * 4.0 / 3.0))));
    // Rounded up so the font never goes below the scale: 12 pixels at 0.7 is 8.4, which gives 9.
    // Text still too wide at that size is left too wide.
    const int smallest = std::max(1, int(std::ceil(font.pixelSize() * minimumScale)));
    while (font.pixelSize() > smallest && QFontMetricsF(font).horizontalAdvance(text) > width)
        font.setPixelSize(font.pixelSize() - 1);
    return font;
}

QColor textColorOn(const QColor& fill) {
    const QColor rgb = fill.toRgb();
    // Pure yellow gives 0.886 and gets black text; pure blue gives 0.114 and gets white. Alpha
    // plays no part.
    const double luminance = (0.299 * rgb.red() + 0.587 * rgb.green() + 0.114 * rgb.blue()) / 255.0;
    return luminance > 0.6 ? QColor(Qt::black) : QColor(Qt::white);
}

}  // namespace velumbra
