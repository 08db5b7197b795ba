#pragma once
// The brand palette: named colours with a light and a dark value, fixed accent and status
// colours, the named fonts, the brand gradient and the product's public links. Views name
// colours and fonts only through these tokens; Theme resolves them for the appearance in force.

#include <QColor>
#include <QFont>
#include <QLinearGradient>
#include <QRectF>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>
#include <string_view>
#include <vector>

namespace velumbra {

enum class Appearance { light, dark };

// Parses "#2563EB", "2563eb", "FFF", "802563EB" (alpha first). Never fails: text it cannot
// use gives opaque black.
QColor colorFromHex(QStringView text);

// A pair of colours; which one is drawn depends on the appearance.
struct AdaptiveColor {
    QColor light;
    QColor dark;

    QColor resolve(Appearance appearance) const { return appearance == Appearance::dark ? dark : light; }
    bool operator==(const AdaptiveColor&) const = default;
};

AdaptiveColor adaptiveColor(QStringView lightHex, QStringView darkHex);

enum class ColorToken {
    // adaptive
    background,
    surface,
    surfaceSecondary,
    surfaceTertiary,
    surfaceActive,
    textPrimary,
    textSecondary,
    textTertiary,
    textInverse,
    border,
    borderSubtle,
    divider,
    // fixed
    accent,
    accentSecondary,
    success,
    warning,
    danger,
    errorText,  // the very value of danger
    positive,   // the very value of success
};

enum class FontToken { titleLarge, title, headline, body, caption, captionStrong, mono };

namespace BrandPalette {

// Built once on first use (thread-safe), then immutable.
const AdaptiveColor& color(ColorToken token);
QColor color(ColorToken token, Appearance appearance);
bool isAdaptive(ColorToken token);
const char* tokenName(ColorToken token);
std::optional<ColorToken> colorTokenNamed(std::string_view name);
const std::vector<ColorToken>& allColorTokens();

// The system font (or the system monospaced font for `mono`) at a fixed pixel size that does
// not follow the user's text size. Sizes are in device-independent pixels.
const QFont& font(FontToken token);
const char* tokenName(FontToken token);
std::optional<FontToken> fontTokenNamed(std::string_view name);

// accent -> accentSecondary from the top-leading to the bottom-trailing corner of `rect`.
QLinearGradient brandGradient(const QRectF& rect);

const QUrl& privacyPolicyURL();
const QUrl& termsOfServiceURL();
const QUrl& supportEmailURL();

// Other names that views use for the same tokens ("BrandColor.surfaceMuted",
// "Brand.panelBackground", "Theme.textMuted", ...). The full table is in docs/ui-foundation.md.
std::optional<ColorToken> colorTokenForAlias(std::string_view alias);
std::optional<FontToken> fontTokenForAlias(std::string_view alias);

struct ColorAlias {
    std::string_view alias;
    ColorToken token;
};
struct FontAlias {
    std::string_view alias;
    FontToken token;
};
const std::vector<ColorAlias>& colorAliases();
const std::vector<FontAlias>& fontAliases();

}  // namespace BrandPalette

}  // namespace velumbra
