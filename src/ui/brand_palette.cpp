/*
 * Turns hex text into colours and serves colours, fonts, a gradient and link URLs from fixed
 * tables. Hex text is trimmed, its leading digits are read as one number, and its length in
 * characters decides how that number splits into channels. The colour table goes through that
 * parser once, on the first colour lookup, into an array indexed by token; the font table fills a
 * similar array on the first font lookup. Name and alias lookups scan their tables and yield a
 * token, which the caller then hands to the colour or font getter.
 */
#include "ui/brand_palette.h"

#include "platform/text_characters.h"

#include <QFontDatabase>

#include <array>
#include <cstdint>
#include <mutex>

namespace velumbra {

namespace {

// Decides what the trim in colorFromHex leaves at the ends of the text. Combining marks count as
// kept so that an accent at the end is not cut off its base letter, which would change the text
// being measured.
bool isKept(char32_t c) {
    const QChar::Category category = QChar::category(c);
    return QChar::isLetterOrNumber(c) || category == QChar::Mark_NonSpacing ||
           category == QChar::Mark_SpacingCombining || category == QChar::Mark_Enclosing;
}

// Accepts ASCII digits and letters only. The -1 doubles as the stop signal in scanHex and as the
// test for a real 0x prefix.
int hexDigit(char32_t c) {
    if (c >= '0' && c <= '9')
        return int(c - '0');
    if (c >= 'a' && c <= 'f')
        return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return int(c - 'A' + 10);
    return -1;
}

// An optional 0x prefix, then the longest run of hex digits; saturates on overflow.
std::uint64_t scanHex(const QList<uint>& codePoints) {
    // The prefix is skipped only when a hex digit follows it. A bare "0x" therefore reads as the
    // digit 0 and stops at the x. The size test comes first because the condition looks at index
    // 2.
    qsizetype i = 0;
    if (codePoints.size() >= 3 && codePoints[0] == '0' && (codePoints[1] == 'x' || codePoints[1] == 'X') &&
        hexDigit(codePoints[2]) >= 0)
        i = 2;
    std::uint64_t value = 0;
    bool overflow = false;
    for (; i < codePoints.size(); ++i) {
        const int digit = hexDigit(codePoints[i]);
        if (digit < 0)
            break;
        // A value above this bound already uses its top four bits, which the next shift would push
        // out. Sixteen F digits still fit and a seventeenth sets the flag; leading zeros do not
        // count towards the limit.
        if (value > (UINT64_MAX >> 4))
            overflow = true;
        value = (value << 4) | std::uint64_t(digit);
    }
    // Saturation does not affect colorFromHex: text with that many digits is longer than eight
    // characters and takes its default branch.
    return overflow ? UINT64_MAX : value;
}

}  // namespace

// Works on code points, so a character outside the basic plane is tested whole and not as two
// surrogates. Only the ends are trimmed: "#12 456" becomes "12 456", whose inner space still
// counts as a character and ends the digit scan.
QColor colorFromHex(QStringView text) {
    QList<uint> codePoints = text.toUcs4();
    qsizetype begin = 0;
    qsizetype end = codePoints.size();
    while (begin < end && !isKept(codePoints[begin]))
        ++begin;
    while (end > begin && !isKept(codePoints[end - 1]))
        --end;
    codePoints = codePoints.mid(begin, end - begin);
    // The cast only renames the element type, as both are 32-bit code units. The text is rebuilt
    // because the character count must be taken after trimming.
    const QString trimmed = QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()),
                                              codePoints.size());

    // The number and the length are found independently, so the scan may stop early while the
    // length still picks the format. "12GG56" scans as 0x12 but has six characters, which gives
    // red 0, green 0, blue 18.
    const std::uint64_t v = scanHex(codePoints);
    // These starting values are the result for every length without a case below.
    int r = 0, g = 0, b = 0, a = 255;
    switch (graphemeCount(trimmed)) {
    case 3:
        // Multiplying by 17 repeats the digit, as n * 17 equals n * 16 + n. F becomes 255 and 8
        // becomes 0x88, or 136.
        r = int(((v >> 8) & 0xF) * 17);
        g = int(((v >> 4) & 0xF) * 17);
        b = int((v & 0xF) * 17);
        break;
    case 6:
        r = int((v >> 16) & 0xFF);
        g = int((v >> 8) & 0xFF);
        b = int(v & 0xFF);
        break;
    case 8:
        // The highest byte is alpha, so "802563EB" gives alpha 128 and the colour 37, 99, 235.
        a = int((v >> 24) & 0xFF);
        r = int((v >> 16) & 0xFF);
        g = int((v >> 8) & 0xFF);
        b = int(v & 0xFF);
        break;
    default:
        break;
    }
    return QColor(r, g, b, a);
}

// The two texts are parsed separately, so unusable text in one leaves the other colour as given.
AdaptiveColor adaptiveColor(QStringView lightHex, QStringView darkHex) {
    AdaptiveColor color;
    color.light = colorFromHex(lightHex);
    color.dark = colorFromHex(darkHex);
    return color;
}

namespace BrandPalette {

namespace {

struct ColorEntry {
    ColorToken token;
    const char* name;
    // Null marks a token with no text of its own; the Colors constructor copies its value from
    // another token.
    const char* light;
    const char* dark;  // null for a fixed colour
};

// One row per ColorToken, in enum order. tokenName() uses the token's number as the row index, so
// a swapped or missing row would pair tokens with the wrong names.
constexpr std::array kColorEntries{
    ColorEntry{ColorToken::background, "background", "F5F5F7", "0A0A0C"},
    ColorEntry{ColorToken::surface, "surface", "FFFFFF", "121214"},
    ColorEntry{ColorToken::surfaceSecondary, "surfaceSecondary", "F0F0F2", "1A1A1E"},
    ColorEntry{ColorToken::surfaceTertiary, "surfaceTertiary", "E8E8EC", "242428"},
    ColorEntry{ColorToken::surfaceActive, "surfaceActive", "DDDDE3", "2A2A30"},
    ColorEntry{ColorToken::textPrimary, "textPrimary", "1C1C1E", "F4F4F5"},
    ColorEntry{ColorToken::textSecondary, "textSecondary", "6B6B73", "A1A1AA"},
    ColorEntry{ColorToken::textTertiary, "textTertiary", "A0A0A8", "71717A"},
    ColorEntry{ColorToken::textInverse, "textInverse", "F4F4F5", "09090B"},
    ColorEntry{ColorToken::border, "border", "D4D4D8", "27272A"},
    ColorEntry{ColorToken::borderSubtle, "borderSubtle", "E4E4E8", "1F1F23"},
    ColorEntry{ColorToken::divider, "divider", "E4E4E8", "27272A"},
    ColorEntry{ColorToken::accent, "accent", "2563EB", nullptr},
    ColorEntry{ColorToken::accentSecondary, "accentSecondary", "0F766E", nullptr},
    ColorEntry{ColorToken::success, "success", "22C55E", nullptr},
    ColorEntry{ColorToken::warning, "warning", "F59E0B", nullptr},
    ColorEntry{ColorToken::danger, "danger", "EF4444", nullptr},
    ColorEntry{ColorToken::errorText, "errorText", nullptr, nullptr},  // same as danger
    ColorEntry{ColorToken::positive, "positive", nullptr, nullptr},   // same as success
};

// Also the size of the value array, so it has to exceed the highest token number. With 19 rows,
// the last token, positive, has index 18.
constexpr std::size_t kColorCount = kColorEntries.size();

struct Colors {
    std::array<AdaptiveColor, kColorCount> values;
    Colors() {
        for (const ColorEntry& entry : kColorEntries) {
            // Skips errorText and positive, which are filled in after the loop.
            if (!entry.light)
                continue;
            const QColor light = colorFromHex(QString::fromLatin1(entry.light));
            // A fixed colour gets the same value on both sides, so resolve() needs no special case
            // for it.
            const QColor dark = entry.dark ? colorFromHex(QString::fromLatin1(entry.dark)) : light;
            values[std::size_t(entry.token)] = AdaptiveColor{light, dark};
        }
        // These copies must follow the loop. Before it, danger and success would still hold
        // default, invalid colours.
        values[std::size_t(ColorToken::errorText)] = values[std::size_t(ColorToken::danger)];
        values[std::size_t(ColorToken::positive)] = values[std::size_t(ColorToken::success)];
    }
};

// Building on first call lets code that runs during static initialisation ask for a colour,
// whatever the order of the source files.
const Colors& colors() {
    static const Colors instance;  // C++ guarantees a one-time, thread-safe initialisation
    return instance;
}

struct FontEntry {
    FontToken token;
    const char* name;
    int pixelSize;
    QFont::Weight weight;
    bool monospaced;
};

// Rows follow the order of FontToken for the same reason as the colour rows: tokenName() indexes
// this table by token number.
constexpr std::array kFontEntries{
    FontEntry{FontToken::titleLarge, "titleLarge", 28, QFont::Bold, false},
    FontEntry{FontToken::title, "title", 20, QFont::DemiBold, false},
    FontEntry{FontToken::headline, "headline", 14, QFont::DemiBold, false},
    FontEntry{FontToken::body, "body", 13, QFont::Normal, false},
    FontEntry{FontToken::caption, "caption", 11, QFont::Normal, false},
    FontEntry{FontToken::captionStrong, "captionStrong", 11, QFont::DemiBold, false},
    FontEntry{FontToken::mono, "mono", 12, QFont::Medium, true},
};

// Takes the family from the platform and overrides only size and weight, so the fonts look native
// on each system.
struct Fonts {
    std::array<QFont, kFontEntries.size()> values;
    Fonts() {
        for (const FontEntry& entry : kFontEntries) {
            QFont font = QFontDatabase::systemFont(entry.monospaced ? QFontDatabase::FixedFont
                                                                    : QFontDatabase::GeneralFont);
            // Setting a pixel size replaces the point size that the system font may carry.
            font.setPixelSize(entry.pixelSize);
            font.setWeight(entry.weight);
            values[std::size_t(entry.token)] = font;
        }
    }
};

// An alias has to be unique, because the lookup returns the first match. The prefix is part of the
// meaning: "Brand.surface" is surfaceSecondary while "BrandColor.surface" is surface, so entries
// cannot be merged by their last part. The views point at string literals and own nothing.
const std::vector<ColorAlias> kColorAliases{
    // Settings sections, logging and laser views
    {"Brand.panelBackground", ColorToken::surfaceSecondary},
    {"Brand.card", ColorToken::surface},
    {"Brand.surface", ColorToken::surfaceSecondary},
    {"Brand.surfaceHover", ColorToken::surfaceTertiary},
    {"Brand.textPrimary", ColorToken::textPrimary},
    {"Brand.textSecondary", ColorToken::textSecondary},
    {"Brand.textTertiary", ColorToken::textTertiary},
    {"Brand.border", ColorToken::border},
    {"Brand.divider", ColorToken::divider},
    {"Brand.accent", ColorToken::accent},
    {"Brand.teal", ColorToken::accentSecondary},
    {"Brand.success", ColorToken::success},
    {"Brand.danger", ColorToken::danger},
    // Main window, scenes, programs, console, shows
    {"BrandColor.background", ColorToken::background},
    {"BrandColor.canvas", ColorToken::background},
    {"BrandColor.panel", ColorToken::surface},
    {"BrandColor.surface", ColorToken::surface},
    {"BrandColor.surfaceMuted", ColorToken::surfaceSecondary},
    {"BrandColor.surfaceRaised", ColorToken::surfaceSecondary},
    {"BrandColor.surfaceSecondary", ColorToken::surfaceSecondary},
    {"BrandColor.surfaceTertiary", ColorToken::surfaceTertiary},
    {"BrandColor.surfaceHover", ColorToken::surfaceTertiary},
    {"BrandColor.controlFill", ColorToken::surfaceActive},
    {"BrandColor.textPrimary", ColorToken::textPrimary},
    {"BrandColor.textSecondary", ColorToken::textSecondary},
    {"BrandColor.textTertiary", ColorToken::textTertiary},
    {"BrandColor.border", ColorToken::border},
    {"BrandColor.borderStrong", ColorToken::border},
    {"BrandColor.borderSubtle", ColorToken::borderSubtle},
    {"BrandColor.divider", ColorToken::divider},
    {"BrandColor.accent", ColorToken::accent},
    {"BrandColor.secondaryAccent", ColorToken::accentSecondary},
    {"BrandColor.success", ColorToken::success},
    {"BrandColor.green", ColorToken::success},
    {"BrandColor.warning", ColorToken::warning},
    {"BrandColor.amber", ColorToken::warning},
    {"BrandColor.danger", ColorToken::danger},
    {"BrandColor.red", ColorToken::danger},
    {"BrandColor.error", ColorToken::errorText},
    // Account views, command palette, connections
    {"BrandColors.background", ColorToken::background},
    {"BrandColors.inputBackground", ColorToken::surface},
    {"BrandColors.surfaceSecondary", ColorToken::surfaceSecondary},
    {"BrandColors.surfaceTertiary", ColorToken::surfaceTertiary},
    {"BrandColors.textPrimary", ColorToken::textPrimary},
    {"BrandColors.textSecondary", ColorToken::textSecondary},
    {"BrandColors.textTertiary", ColorToken::textTertiary},
    {"BrandColors.textInverse", ColorToken::textInverse},
    {"BrandColors.border", ColorToken::border},
    {"BrandColors.borderSubtle", ColorToken::borderSubtle},
    {"BrandColors.divider", ColorToken::divider},
    {"BrandColors.accentBlue", ColorToken::accent},
    {"BrandColors.accentTeal", ColorToken::accentSecondary},
    {"BrandColors.accentGreen", ColorToken::success},
    {"BrandColors.success", ColorToken::positive},
    {"BrandColors.accentAmber", ColorToken::warning},
    {"BrandColors.accentRed", ColorToken::danger},
    {"BrandColors.error", ColorToken::errorText},
    // Group sheets and the scene-program matrix
    {"Theme.background", ColorToken::background},
    {"Theme.canvas", ColorToken::surface},
    {"Theme.surface", ColorToken::surfaceSecondary},
    {"Theme.hoverFill", ColorToken::surfaceTertiary},
    {"Theme.accent", ColorToken::accent},
    {"Theme.teal", ColorToken::accentSecondary},
    {"Theme.success", ColorToken::success},
    {"Theme.warning", ColorToken::warning},
    {"Theme.textPrimary", ColorToken::textPrimary},
    {"Theme.textSecondary", ColorToken::textSecondary},
    {"Theme.textMuted", ColorToken::textTertiary},
    {"Theme.border", ColorToken::border},
    {"Theme.divider", ColorToken::divider},
    // Fixture library and patch views (names without a prefix)
    {"panelBackground", ColorToken::surface},
    {"controlBackground", ColorToken::surfaceSecondary},
    {"controlBackgroundHover", ColorToken::surfaceTertiary},
    {"insetBackground", ColorToken::background},
    {"borderColor", ColorToken::border},
    {"dividerColor", ColorToken::divider},
    {"accentBlue", ColorToken::accent},
    {"accentGreen", ColorToken::success},
    {"accentAmber", ColorToken::warning},
    {"accentRed", ColorToken::danger},
};

// The same word can mean different sizes here: "Theme.fontHeadline" is the 20-pixel title, while
// "BrandFont.headline" is the 14-pixel headline.
const std::vector<FontAlias> kFontAliases{
    {"Brand.bodyFont", FontToken::body},
    {"Brand.captionFont", FontToken::caption},
    {"Brand.captionSemiboldFont", FontToken::captionStrong},
    {"Brand.captionBoldFont", FontToken::captionStrong},
    {"Brand.headlineFont", FontToken::headline},
    {"Brand.titleFont", FontToken::title},
    {"Brand.monoFont", FontToken::mono},
    {"BrandFont.largeTitle", FontToken::titleLarge},
    {"BrandFont.headline", FontToken::headline},
    {"BrandFont.subheadline", FontToken::headline},
    {"BrandFont.body", FontToken::body},
    {"BrandFont.caption", FontToken::caption},
    {"BrandFont.captionSemibold", FontToken::captionStrong},
    {"BrandFont.captionStrong", FontToken::captionStrong},
    {"BrandFont.captionEmphasized", FontToken::captionStrong},
    {"BrandFont.mono", FontToken::mono},
    {"BrandFonts.largeTitle", FontToken::titleLarge},
    {"BrandFonts.title", FontToken::title},
    {"BrandFonts.headline", FontToken::headline},
    {"BrandFonts.body", FontToken::body},
    {"BrandFonts.caption", FontToken::caption},
    {"BrandFonts.captionSemibold", FontToken::captionStrong},
    {"Theme.fontHeadline", FontToken::title},
    {"Theme.fontSubheadline", FontToken::headline},
    {"Theme.fontBody", FontToken::body},
    {"Theme.fontCaption", FontToken::caption},
    {"Theme.fontCaptionStrong", FontToken::captionStrong},
    {"Theme.fontMono", FontToken::mono},
    {"titleFont", FontToken::title},
    {"headlineFont", FontToken::headline},
    {"bodyFont", FontToken::body},
    {"captionFont", FontToken::caption},
};

}  // namespace

// The token is used as an index without a range check, so it must be a declared enumerator. The
// reference points into the static array and may be kept.
const AdaptiveColor& color(ColorToken token) { return colors().values[std::size_t(token)]; }

QColor color(ColorToken token, Appearance appearance) { return color(token).resolve(appearance); }

// Relies on the enum listing the adaptive tokens before accent. A new adaptive token placed after
// accent would be reported as fixed.
bool isAdaptive(ColorToken token) { return token < ColorToken::accent; }

const char* tokenName(ColorToken token) { return kColorEntries[std::size_t(token)].name; }

// Matches whole names, case included. It also finds errorText and positive, which have a name but
// no hex text.
std::optional<ColorToken> colorTokenNamed(std::string_view name) {
    for (const ColorEntry& entry : kColorEntries)
        if (name == entry.name)
            return entry.token;
    return std::nullopt;
}

// The list follows the table and so the enum order, and it includes the two tokens that copy
// another's value.
const std::vector<ColorToken>& allColorTokens() {
    static const std::vector<ColorToken> tokens = [] {
        std::vector<ColorToken> result;
        for (const ColorEntry& entry : kColorEntries)
            result.push_back(entry.token);
        return result;
    }();
    return tokens;
}

// The first call builds all the fonts through QFontDatabase, so a QGuiApplication must exist by
// then.
const QFont& font(FontToken token) {
    static const Fonts instance;
    return instance.values[std::size_t(token)];
}

const char* tokenName(FontToken token) { return kFontEntries[std::size_t(token)].name; }

std::optional<FontToken> fontTokenNamed(std::string_view name) {
    for (const FontEntry& entry : kFontEntries)
        if (name == entry.name)
            return entry.token;
    return std::nullopt;
}

// The end points are the corners of `rect`, so the shape painted with it should use the same
// coordinates. Taking the light value is enough, because both tokens are fixed and their dark
// value is equal.
QLinearGradient brandGradient(const QRectF& rect) {
    QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
    gradient.setColorAt(0.0, color(ColorToken::accent).light);
    gradient.setColorAt(1.0, color(ColorToken::accentSecondary).light);
    return gradient;
}

const QUrl& privacyPolicyURL() {
    static const QUrl url(QStringLiteral("https://velumbra.app/privacy"));
    return url;
}

const QUrl& termsOfServiceURL() {
    static const QUrl url(QStringLiteral("https://velumbra.app/terms"));
    return url;
}

// The mailto scheme lets a URL opener pass this to the mail program and not to a browser.
const QUrl& supportEmailURL() {
    static const QUrl url(QStringLiteral("mailto:support@velumbra.app"));
    return url;
}

// Knows only the alias table. The bare token name "textPrimary" is found by colorTokenNamed() but
// not here, where it needs a prefix such as "Theme.".
std::optional<ColorToken> colorTokenForAlias(std::string_view alias) {
    for (const ColorAlias& entry : kColorAliases)
        if (entry.alias == alias)
            return entry.token;
    return std::nullopt;
}

std::optional<FontToken> fontTokenForAlias(std::string_view alias) {
    for (const FontAlias& entry : kFontAliases)
        if (entry.alias == alias)
            return entry.token;
    return std::nullopt;
}

// Gives the whole tables to callers that need to walk them, for example to check for duplicates.
const std::vector<ColorAlias>& colorAliases() { return kColorAliases; }
const std::vector<FontAlias>& fontAliases() { return kFontAliases; }

}  // namespace BrandPalette

}  // namespace velumbra
