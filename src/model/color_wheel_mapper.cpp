/*
 * Finds a colour for the free text that describes a colour-wheel position, and converts between
 * wheel values and colours. A text is lowered, stripped of remarks and tried against the tables
 * from the most exact reading to the loosest, where single words are searched and shaded; the
 * first hit ends the search. For a wheel value, the text of the range that holds it is tried first
 * and the built-in wheel answers when that gives nothing. The way back, from colour to value, uses
 * the built-in wheel alone.
 */
#include "model/color_wheel_mapper.h"

#include "model/text_utils.h"

#include <QRegularExpression>
#include <QString>

#include <unordered_map>

namespace velumbra::ColorWheelMapper {

namespace {

using Table = std::unordered_map<std::string, RGBColor>;

// Keys are lower case and contain no spaces, because the callers look up lowered text and retry
// with the spaces removed. A key written as "congo blue" would never match the compact form. The
// table is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const Table& colorNames() {
    static const Table table = {
        {"open", {255, 255, 255}},         {"white", {255, 255, 255}},
        {"openhigh", {255, 255, 255}},     {"red", {255, 0, 0}},
        {"deepred", {180, 0, 0}},          {"lightred", {255, 80, 80}},
        {"orange", {255, 127, 0}},         {"yellow", {255, 255, 0}},
        {"lightyellow", {255, 255, 128}},  {"green", {0, 255, 0}},
        {"lightgreen", {128, 255, 128}},   {"kellygreen", {76, 187, 23}},
        {"cyan", {0, 255, 255}},           {"aqua", {0, 255, 200}},
        {"aquamarine", {127, 255, 212}},   {"blue", {0, 0, 255}},
        {"deepblue", {0, 0, 180}},         {"darkblue", {0, 0, 140}},
        {"lightblue", {128, 180, 255}},    {"mediumblue", {0, 50, 255}},
        {"magenta", {255, 0, 255}},        {"pink", {255, 192, 203}},
        {"amber", {255, 191, 0}},          {"uv", {75, 0, 130}},
        {"lavender", {200, 180, 255}},     {"indigo", {75, 0, 130}},
        {"turquoise", {64, 224, 208}},     {"congo", {0, 50, 180}},
        {"congoblue", {0, 50, 180}},       {"ctb", {200, 220, 255}},
        {"cto", {255, 220, 180}},          {"highcri", {255, 240, 220}},
        {"warmwhite", {255, 220, 180}},    {"purple", {128, 0, 128}},
        {"lime", {191, 255, 0}},           {"fuchsia", {255, 0, 128}},
        {"gold", {255, 215, 0}},           {"coral", {255, 127, 80}},
        {"peach", {255, 218, 185}},        {"rose", {255, 0, 127}},
        {"steel", {176, 196, 222}},        {"steelblue", {176, 196, 222}},
        {"moroccanpink", {255, 127, 127}},
    };
    return table;
}

// Keys are "lee" and three digits with the leading zeros kept, matching the text once "lee 079"
// has been joined to "lee079".
const Table& leeFilters() {
    static const Table table = {
        {"lee071", {0, 64, 255}},    {"lee079", {0, 123, 255}},   {"lee088", {180, 255, 30}},
        {"lee120", {0, 50, 255}},    {"lee135", {255, 83, 0}},    {"lee157", {255, 110, 55}},
        {"lee181", {100, 50, 255}},  {"lee201", {180, 220, 255}}, {"lee202", {210, 230, 255}},
        {"lee204", {255, 150, 42}},  {"lee226", {100, 80, 255}},  {"lee244", {200, 255, 140}},
        {"lee281", {190, 220, 255}}, {"lee325", {0, 100, 70}},    {"lee328", {255, 80, 87}},
        {"lee790", {255, 145, 66}},
    };
    return table;
}

// Looked up with the whole name after its spaces are removed, so "filter 004" matches, while
// "filter 004 orange" does not and is left to the word search, which finds orange.
const Table& filterNumbers() {
    static const Table table = {
        {"filter004", {255, 127, 0}},   {"filter019", {255, 50, 0}},    {"filter025", {255, 140, 0}},
        {"filter026", {255, 0, 0}},     {"filter036", {255, 0, 100}},   {"filter049", {200, 180, 255}},
        {"filter058", {200, 220, 255}}, {"filter068", {0, 100, 255}},   {"filter071", {150, 200, 255}},
        {"filter079", {0, 0, 150}},     {"filter088", {0, 180, 0}},     {"filter089", {0, 150, 0}},
        {"filter090", {0, 0, 100}},     {"filter135", {255, 200, 150}},
    };
    return table;
}

std::optional<RGBColor> lookup(const Table& table, const std::string& key) {
    auto it = table.find(key);
    if (it == table.end())
        return std::nullopt;
    return it->second;
}

// Removes the space character only; tabs and hyphens stay in the key.
std::string withoutSpaces(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != ' ')
            out += c;
    return out;
}

// Each character in `separators` splits on its own; the string is not matched as a whole. With
// dropEmpty false, "red//blue" split at "/+" gives "red", "" and "blue", and an empty text gives
// one empty part.
std::vector<std::string> splitAt(std::string_view text, std::string_view separators, bool dropEmpty) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : text) {
        if (separators.find(c) != std::string_view::npos) {
            if (!dropEmpty || !current.empty())
                parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!dropEmpty || !current.empty())
        parts.push_back(current);
    return parts;
}

// The search resumes behind the inserted text, so a replacement that itself contains `from` is not
// replaced again. `from` must not be empty, since an empty pattern matches at each position and
// the loop would not end.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

// The slots are in ascending order without gaps. The first thirteen are 16 values wide and the
// last spans 208 to 255. White occurs at both ends, and the order decides which of the two
// dmxValue picks.
const std::vector<WheelSlot>& defaultWheel() {
    static const std::vector<WheelSlot> wheel = {
        {0, 15, {255, 255, 255}, "Open/White"},  {16, 31, {255, 0, 0}, "Red"},
        {32, 47, {255, 127, 0}, "Orange"},       {48, 63, {255, 255, 0}, "Yellow"},
        {64, 79, {0, 255, 0}, "Green"},          {80, 95, {0, 255, 255}, "Cyan"},
        {96, 111, {0, 0, 255}, "Blue"},          {112, 127, {255, 0, 255}, "Magenta"},
        {128, 143, {255, 192, 203}, "Pink"},     {144, 159, {255, 165, 0}, "Amber"},
        {160, 175, {64, 224, 208}, "Turquoise"}, {176, 191, {75, 0, 130}, "Indigo"},
        {192, 207, {230, 230, 250}, "Lavender"}, {208, 255, {255, 255, 255}, "Open/White"},
    };
    return wheel;
}

std::optional<RGBColor> color(std::string_view meaning) {
    const auto lowered = text::lowercased(meaning);
    // Has to come before the lookups, since texts about movement or mixed positions may also
    // contain colour names. Without it, "split colours red/green" would be cut at the slash
    // further down and answer green.
    if (text::containsAny(lowered, {"scroll", "rotate", "split", "index", "stop", "nothing", "no function", "mixing",
                                    "speed", "clockwise", "counter-clockwise", "positioning", "proportional"}))
        return std::nullopt;

    // Drop a parenthesised remark ("Congo Blue (slow)").
    static const QRegularExpression remark(QStringLiteral(R"(\s*\(.*\))"));
    QString stripped = QString::fromStdString(lowered);
    // The pattern is greedy: it runs from the first opening bracket to the last closing one,
    // together with the blanks in front. "red (slow) blue (fast)" is thus reduced to "red".
    const auto match = remark.match(stripped);
    if (match.hasMatch())
        stripped.remove(match.capturedStart(), match.capturedLength());
    const std::string name(text::trimBlanks(stripped.toStdString()));
    const auto& names = colorNames();

    if (auto c = lookup(names, name))
        return c;
    // Compound names must be tried before single words. "congo blue" becomes "congoblue" and gives
    // 0, 50, 180; the word search would stop at plain blue. In the same way "dark blue" gets its
    // own entry, 0, 0, 140, and not blue shaded to 0, 0, 153.
    const auto compact = withoutSpaces(name);
    if (auto c = lookup(names, compact))
        return c;

    // For a slot with two colours, the first part that is a known name wins: "red + blue" gives
    // red. Text without a separator comes back as one part, which has already been tried, hence
    // the demand for two.
    const auto parts = splitAt(name, "/+", false);
    if (parts.size() >= 2) {
        for (const auto& part : parts)
            if (auto c = lookup(names, withoutSpaces(text::trimBlanks(part))))
                return c;
    }

    // rfind with position 0 tests for a prefix. "lee 201 full ct blue" is joined to "lee201 full
    // ct blue", and its first piece is the table key; without this step the word search would
    // answer plain blue.
    if (name.rfind("lee", 0) == 0) {
        const auto joined = replaceAll(name, "lee ", "lee");
        const auto pieces = splitAt(joined, " -", false);
        if (!pieces.empty())
            if (auto c = lookup(leeFilters(), pieces.front()))
                return c;
        // For a number not in the table, the description behind the dash may still be a known
        // name: "lee 106 - deep red" gives deepred, 180, 0, 0. The 3 skips the dash and the blanks
        // around it. "primary red" is no entry, so that text goes on to the word search.
        const auto dash = name.find(" - ");
        if (dash != std::string::npos)
            if (auto c = lookup(names, withoutSpaces(std::string_view(name).substr(dash + 3))))
                return c;
    }

    if (name.rfind("filter", 0) == 0)
        if (auto c = lookup(filterNumbers(), compact))
            return c;

    // Words are searched from the last to the first, so "orange red" gives red. Empty words are
    // dropped because " - " would otherwise produce them.
    const auto words = splitAt(name, " -_", true);
    for (auto it = words.rbegin(); it != words.rend(); ++it) {
        auto c = lookup(names, *it);
        if (!c)
            continue;
        const auto has = [&](std::initializer_list<std::string_view> wanted) {
            for (const auto& word : words)
                for (auto w : wanted)
                    if (word == w)
                        return true;
            return false;
        };
        // Tested before the light words, so "deep light red" is darkened: 255 * 0.6 is 153.
        // Fractions are cut off, so dark orange turns 127 into 76.
        if (has({"dark", "deep"})) {
            const auto darker = [](std::uint8_t v) { return static_cast<std::uint8_t>(double(v) * 0.6); };
            return RGBColor{darker(c->r), darker(c->g), darker(c->b)};
        }
        // Moves each component 40 percent of the way to 255. Pale blue becomes 102, 102, 255: the
        // zeros rise to 102 and the full blue stays.
        if (has({"light", "pale", "soft"})) {
            const auto lighter = [](std::uint8_t v) {
                return static_cast<std::uint8_t>(double(v) + double(255 - v) * 0.4);
            };
            return RGBColor{lighter(c->r), lighter(c->g), lighter(c->b)};
        }
        return c;
    }
    return std::nullopt;
}

// Only one range is consulted. If its text names no colour, the built-in wheel answers for the
// value, even when a later range also holds it.
RGBColor color(std::uint8_t dmx, const std::vector<ChannelValueRange>& ranges) {
    if (const auto* range = rangeHolding(ranges, dmx))
        if (auto c = color(range->meaning))
            return *c;
    return defaultColor(dmx);
}

RGBColor defaultColor(std::uint8_t dmx) {
    // Because the slots cover each byte value, the loop finds one for any input; 150 falls in 144
    // to 159 and gives 255, 165, 0. The return after the loop matters only if the table is edited
    // to leave a gap.
    for (const auto& slot : defaultWheel())
        if (slot.start <= dmx && dmx <= slot.end)
            return slot.color;
    return RGBColor::white;
}

std::uint8_t dmxValue(const RGBColor& target) {
    const WheelSlot* best = nullptr;
    long bestDistance = 0;
    for (const auto& slot : defaultWheel()) {
        const long dr = long(target.r) - slot.color.r;
        const long dg = long(target.g) - slot.color.g;
        const long db = long(target.b) - slot.color.b;
        // The squared distance ranks the slots in the same order as the true distance, so no root
        // is needed.
        const long distance = dr * dr + dg * dg + db * db;
        // The strict comparison keeps the earlier slot on a tie. White therefore maps to 0 to 15
        // and gives 7, not to the white slot at the end, which would give 231.
        if (!best || distance < bestDistance) {
            best = &slot;
            bestDistance = distance;
        }
    }
    // `best` is set because the wheel is not empty. The middle is rounded down: red's slot, 16 to
    // 31, gives 23. It lies inside the slot, so defaultColor of the result returns that slot's
    // colour.
    return static_cast<std::uint8_t>((unsigned(best->start) + best->end) / 2);
}

}  // namespace velumbra::ColorWheelMapper
