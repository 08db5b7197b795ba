#pragma once
// The application's light/dark appearance and the one place views get colours and fonts.
//
// The user default "appTheme" ("system", "light" or "dark") decides; "system" follows the
// lightness of the platform palette's window colour. On a change the theme installs a matching
// application palette (so stock widgets follow), asks every widget to repaint and emits
// appearanceChanged for views that cache anything.

#include "ui/brand_palette.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPalette>
#include <QString>

#include <optional>

namespace velumbra {

class UserDefaults;

class Theme : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kAppThemeKey = "appTheme";

    // The process-wide theme, reading UserDefaults::standard(). Main thread only.
    static Theme& shared();

    explicit Theme(UserDefaults& defaults, QObject* parent = nullptr);

    Appearance appearance() const { return appearance_; }
    bool isDark() const { return appearance_ == Appearance::dark; }

    // Colours and fonts of the appearance in force.
    QColor color(ColorToken token) const { return BrandPalette::color(token, appearance_); }
    QColor color(ColorToken token, double opacity) const;
    static const QFont& font(FontToken token) { return BrandPalette::font(token); }

    // "system", "light" or "dark" as stored; anything else reads as "system".
    QString appThemeSetting() const;

    // Appearance that wins over the setting (view snapshots, tests); nullopt clears it.
    void setForcedAppearance(std::optional<Appearance> appearance);
    std::optional<Appearance> forcedAppearance() const { return forced_; }

    // Appearance of "system": from the window colour of the platform palette captured at start-up.
    static Appearance appearanceOfPalette(const QPalette& palette);

    // The application palette that stock widgets draw with in `appearance`.
    static QPalette paletteFor(Appearance appearance);

    // Re-reads the setting; normally driven by UserDefaults::changed.
    void refresh();

Q_SIGNALS:
    void appearanceChanged(velumbra::Appearance appearance);

private:
    Appearance computeAppearance() const;
    void apply(Appearance appearance, bool force);

    UserDefaults& defaults_;
    QPalette systemPalette_;
    std::optional<Appearance> forced_;
    Appearance appearance_ = Appearance::light;
    bool applied_ = false;
};

// Shorthands for painting code: the shared theme's colour and font.
inline QColor themeColor(ColorToken token) { return Theme::shared().color(token); }
inline QColor themeColor(ColorToken token, double opacity) { return Theme::shared().color(token, opacity); }
inline const QFont& themeFont(FontToken token) { return Theme::font(token); }

// `font`, shrunk a pixel at a time down to `minimumScale` of its size until `text` fits
// `width` on one line; a label that would be cut at both ends when centred stays whole.
QFont fittedFont(QFont font, const QString& text, double width, double minimumScale = 0.7);

// Black for text on a fill whose luminance ((0.299 r + 0.587 g + 0.114 b) / 255) is above 0.6,
// white otherwise.
QColor textColorOn(const QColor& fill);

}  // namespace velumbra
