/*
 * Checks the hex parser case by case and compares the palette's tables with expected values
 * written out a second time here. The parser cases run as one parameterised suite; the colour and
 * font tests loop over local tables and name the failing token through a scoped trace. The
 * remaining tests cover alias lookup, alias uniqueness, the gradient's geometry and the link URLs.
 */
#include "ui/brand_palette.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

namespace velumbra {
namespace {

// The expected channels are given in the order red, green, blue, alpha, although eight-digit text
// puts alpha first.
struct HexCase {
    const char* text;
    int r, g, b, a;
};

class ColorFromHexTest : public ::testing::TestWithParam<HexCase> {};

// Comparing the channels as one tuple shows all four values in a single failure message.
TEST_P(ColorFromHexTest, ParsesLikeTheHexScanner) {
    const HexCase& c = GetParam();
    const QColor color = colorFromHex(QString::fromUtf8(c.text));
    EXPECT_EQ(std::make_tuple(color.red(), color.green(), color.blue(), color.alpha()),
              std::make_tuple(c.r, c.g, c.b, c.a))
        << "text: '" << c.text << "'";
}

// Some results worth tracing: "808" has three characters, so each digit is multiplied by 17 and
// gives 136, 0, 136. "0xFFFF" has six characters and the value 0x00FFFF, hence red 0. "0xFF00FF"
// has eight, so its missing top byte becomes alpha 0. Eight G's also give alpha 0, while six G's
// stay opaque. In the accented case the scan reads only the e, 14, and stops at the combining
// mark, so blue is 14 * 17 = 238.
INSTANTIATE_TEST_SUITE_P(
    Cases, ColorFromHexTest,
    ::testing::Values(HexCase{"#2563EB", 37, 99, 235, 255}, HexCase{"2563EB", 37, 99, 235, 255},
                      HexCase{"2563eb", 37, 99, 235, 255}, HexCase{"  2563EB \n", 37, 99, 235, 255},
                      HexCase{"FFF", 255, 255, 255, 255}, HexCase{"0F0", 0, 255, 0, 255},
                      HexCase{"808", 136, 0, 136, 255}, HexCase{"802563EB", 37, 99, 235, 128},
                      // unusable text: opaque black
                      HexCase{"", 0, 0, 0, 255}, HexCase{"12345", 0, 0, 0, 255}, HexCase{"1234567", 0, 0, 0, 255},
                      HexCase{"GGGGGG", 0, 0, 0, 255}, HexCase{"#", 0, 0, 0, 255},
                      // length counts characters, not digits read
                      HexCase{"GGGGGGGG", 0, 0, 0, 0}, HexCase{"12GG56", 0, 0, 18, 255},
                      // only the ends are trimmed; a 0x prefix is read by the scanner
                      HexCase{"#12 456", 0, 0, 18, 255}, HexCase{"0xFFFF", 0, 255, 255, 255},
                      HexCase{"0x00FF", 0, 0, 255, 255}, HexCase{"0xFF00FF", 255, 0, 255, 0},
                      // an accented letter is kept by the trim and counts as one character
                      HexCase{"e\xCC\x81" "12", 0, 0, 238, 255}, HexCase{"ABCDE\xC3\xA9", 0x0A, 0xBC, 0xDE, 255}),
    // Named by position: the default name prints the case's bytes, pointer included, so the names
    // ctest found at build time matched nothing when run.
    [](const ::testing::TestParamInfo<HexCase>& info) { return "case" + std::to_string(info.index); });

TEST(BrandPaletteTest, AdaptiveColoursResolvePerAppearance) {
    struct Case {
        ColorToken token;
        const char* light;
        const char* dark;
    };
    // The hex text is in lower case with a leading # because it is compared with QColor::name(),
    // which writes that form.
    const Case cases[] = {
        {ColorToken::background, "#f5f5f7", "#0a0a0c"},       {ColorToken::surface, "#ffffff", "#121214"},
        {ColorToken::surfaceSecondary, "#f0f0f2", "#1a1a1e"}, {ColorToken::surfaceTertiary, "#e8e8ec", "#242428"},
        {ColorToken::surfaceActive, "#dddde3", "#2a2a30"},    {ColorToken::textPrimary, "#1c1c1e", "#f4f4f5"},
        {ColorToken::textSecondary, "#6b6b73", "#a1a1aa"},    {ColorToken::textTertiary, "#a0a0a8", "#71717a"},
        {ColorToken::textInverse, "#f4f4f5", "#09090b"},      {ColorToken::border, "#d4d4d8", "#27272a"},
        {ColorToken::borderSubtle, "#e4e4e8", "#1f1f23"},     {ColorToken::divider, "#e4e4e8", "#27272a"},
        {ColorToken::accent, "#2563eb", "#2563eb"},           {ColorToken::accentSecondary, "#0f766e", "#0f766e"},
        {ColorToken::success, "#22c55e", "#22c55e"},          {ColorToken::warning, "#f59e0b", "#f59e0b"},
        {ColorToken::danger, "#ef4444", "#ef4444"},           {ColorToken::errorText, "#ef4444", "#ef4444"},
        {ColorToken::positive, "#22c55e", "#22c55e"},
    };
    // Makes a token added to the palette but not to this table fail the test. It asserts, so the
    // loop does not run on an incomplete list.
    ASSERT_EQ(std::size(cases), BrandPalette::allColorTokens().size());
    for (const Case& c : cases) {
        SCOPED_TRACE(BrandPalette::tokenName(c.token));
        EXPECT_EQ(BrandPalette::color(c.token, Appearance::light).name(), QLatin1String(c.light));
        EXPECT_EQ(BrandPalette::color(c.token, Appearance::dark).name(), QLatin1String(c.dark));
        // QColor::name() leaves alpha out, so opacity needs its own check.
        EXPECT_EQ(BrandPalette::color(c.token, Appearance::dark).alpha(), 255);
        // isAdaptive() goes by position in the enum, so it is compared with whether the two
        // expected values differ. This catches a token declared in the wrong group.
        EXPECT_EQ(BrandPalette::isAdaptive(c.token), QLatin1String(c.light) != QLatin1String(c.dark));
    }
    // Compares the light and dark values together, through AdaptiveColor's own equality.
    EXPECT_EQ(BrandPalette::color(ColorToken::errorText), BrandPalette::color(ColorToken::danger));
    EXPECT_EQ(BrandPalette::color(ColorToken::positive), BrandPalette::color(ColorToken::success));
}

TEST(BrandPaletteTest, FontsHaveFixedSizesAndWeights) {
    struct Case {
        FontToken token;
        int size;
        int weight;
    };
    const Case cases[] = {{FontToken::titleLarge, 28, QFont::Bold},  {FontToken::title, 20, QFont::DemiBold},
                          {FontToken::headline, 14, QFont::DemiBold}, {FontToken::body, 13, QFont::Normal},
                          {FontToken::caption, 11, QFont::Normal},    {FontToken::captionStrong, 11, QFont::DemiBold},
                          {FontToken::mono, 12, QFont::Medium}};
    for (const Case& c : cases) {
        SCOPED_TRACE(BrandPalette::tokenName(c.token));
        // pixelSize() returns -1 for a font sized in points, so this also proves that the size was
        // set in pixels.
        EXPECT_EQ(BrandPalette::font(c.token).pixelSize(), c.size);
        EXPECT_EQ(BrandPalette::font(c.token).weight(), c.weight);
    }
}

TEST(BrandPaletteTest, AliasesNameExistingTokens) {
    // A few names whose pieces disagree or differ from the token name.
    EXPECT_EQ(BrandPalette::colorTokenForAlias("Brand.panelBackground"), ColorToken::surfaceSecondary);
    EXPECT_EQ(BrandPalette::colorTokenForAlias("BrandColor.border"), ColorToken::border);
    EXPECT_EQ(BrandPalette::colorTokenForAlias("BrandColor.surface"), ColorToken::surface);
    EXPECT_EQ(BrandPalette::colorTokenForAlias("Theme.textMuted"), ColorToken::textTertiary);
    EXPECT_EQ(BrandPalette::colorTokenForAlias("BrandColors.accentBlue"), ColorToken::accent);
    EXPECT_EQ(BrandPalette::colorTokenForAlias("Brand.divider"), ColorToken::divider);
    // An unknown alias must give an empty result and not some default token.
    EXPECT_EQ(BrandPalette::colorTokenForAlias("NoSuch.colour"), std::nullopt);
    EXPECT_EQ(BrandPalette::fontTokenForAlias("Brand.captionSemiboldFont"), FontToken::captionStrong);
    // This headline maps to the title token, while the one below maps to the headline token.
    EXPECT_EQ(BrandPalette::fontTokenForAlias("Theme.fontHeadline"), FontToken::title);
    EXPECT_EQ(BrandPalette::fontTokenForAlias("BrandFont.headline"), FontToken::headline);

    // Every alias appears once.
    std::set<std::string_view> seen;
    // insert() reports false for a name already present. The set is not cleared between the two
    // loops, so a name used for both a colour and a font fails too.
    for (const auto& alias : BrandPalette::colorAliases())
        EXPECT_TRUE(seen.insert(alias.alias).second) << alias.alias;
    for (const auto& alias : BrandPalette::fontAliases())
        EXPECT_TRUE(seen.insert(alias.alias).second) << alias.alias;
}

TEST(BrandPaletteTest, GradientAndLinks) {
    const QLinearGradient gradient = BrandPalette::brandGradient(QRectF(0, 0, 48, 48));
    EXPECT_EQ(gradient.start(), QPointF(0, 0));
    EXPECT_EQ(gradient.finalStop(), QPointF(48, 48));
    // Asserts because front() and back() below need a non-empty list. With exactly two stops they
    // are the start and end colours.
    ASSERT_EQ(gradient.stops().size(), 2);
    EXPECT_EQ(gradient.stops().front().second.name(), QLatin1String("#2563eb"));
    EXPECT_EQ(gradient.stops().back().second.name(), QLatin1String("#0f766e"));
    EXPECT_EQ(BrandPalette::privacyPolicyURL().path(), QLatin1String("/privacy"));
    EXPECT_EQ(BrandPalette::termsOfServiceURL().path(), QLatin1String("/terms"));
    EXPECT_EQ(BrandPalette::supportEmailURL().scheme(), QLatin1String("mailto"));
}

}  // namespace
}  // namespace velumbra
