/*
 * Builds timed steps that light a fixture's heads in turn, and computes the colours of a gradient
 * chase. The head-based generators choose heads with selectedHeads, arrange them with
 * orderedHeads, take their timing from speedTiming and write colour bytes under keys such as
 * head1Red, which headColor and headColors read back. patternSequence fills the colour and pattern
 * slots instead and knows no heads. Names, summaries and requirements come from one constant
 * table. The gradient path stands apart from the generators: colorPalette blends colours in HSB
 * and colorChaseGrid shifts that palette from step to step.
 */
#include "lasers/movement/preset_sequence_library.h"

#include "show/programs/semantic/semantic_scene_resolver.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace velumbra::PresetSequenceLibrary {

namespace {

struct TypeRow {
    PresetType type;
    std::string_view raw;
    std::string_view snake;
    std::string_view summary;
    Requirements requirements;
};

// The rows must stand in the order of the PresetType enumerators, because row() uses the enum
// value as an index. A new type needs its row at the matching place. The order is also the one in
// which allPresetTypes and availablePresets list their results.
const std::vector<TypeRow>& typeTable() {
    static const std::vector<TypeRow> table = {
        {PresetType::headChase, "headChase", "head_chase", "Heads activate one-by-one in sequence (chase effect)",
         {2, true, false, false}},
        {PresetType::colorChase, "colorChase", "color_chase", "Colors cycle across heads with staggered offset",
         {2, true, false, false}},
        {PresetType::buildUp, "buildUp", "build_up", "Progressive head activation building to full then blackout",
         {2, true, false, false}},
        {PresetType::patternSequence, "patternSequence", "pattern_sequence",
         "Cycle through laser/gobo patterns in sequence", {1, false, true, false}},
        {PresetType::strobeChase, "strobeChase", "strobe_chase", "Strobe effect propagating across heads",
         {2, false, false, true}},
    };
    return table;
}

const TypeRow& row(PresetType type) {
    return typeTable()[std::size_t(type)];
}

std::vector<ColorInput> colorsOrDefault(const std::vector<ColorInput>& colors, std::vector<ColorInput> fallback) {
    return colors.empty() ? fallback : colors;
}

const std::vector<ColorInput> kWhite = {ColorInput::named("white")};

// Head numbers start at 1, as in the keys. Writing the same head again replaces its earlier
// colour.
void putHeadColor(std::map<std::string, std::uint8_t>& channels, std::int64_t head, const RGBColor& color) {
    channels[fmt::format("head{}Red", head)] = color.r;
    channels[fmt::format("head{}Green", head)] = color.g;
    channels[fmt::format("head{}Blue", head)] = color.b;
}

float intensityOf(const Parameters& parameters) {
    return parameters.intensity.value_or(1.0f);
}

// Rounds to the nearest byte, so 0.5 becomes 127.5 and then 128. The clamp comes before the cast
// because converting an out-of-range double to a byte is undefined.
std::uint8_t unitByte(double component) {
    return static_cast<std::uint8_t>(std::clamp(std::round(component * 255.0), 0.0, 255.0));
}

struct HSB {
    double hue;
    double saturation;
    double brightness;
};

// Hue is in turns: the strongest channel chooses the third of the circle, and the difference of
// the other two gives the place within it. A grey has no hue and keeps 0; black also skips the
// division by its zero maximum.
HSB hsbOf(const RGBColor& color) {
    const double r = color.r / 255.0;
    const double g = color.g / 255.0;
    const double b = color.b / 255.0;
    const double largest = std::max({r, g, b});
    const double smallest = std::min({r, g, b});
    const double delta = largest - smallest;
    double hue = 0;
    if (delta > 0) {
        if (largest == r)
            hue = (g - b) / delta / 6.0;
        else if (largest == g)
            hue = ((b - r) / delta + 2.0) / 6.0;
        else
            hue = ((r - g) / delta + 4.0) / 6.0;
        // Wraps a negative hue into the circle. Magenta (255, 0, 255) gives (0 - 1) / 6 = -0.167
        // and becomes 0.833.
        hue -= std::floor(hue);
    }
    return {hue, largest > 0 ? delta / largest : 0.0, largest};
}

// The C++ remainder takes the sign of the dividend, so -1 % 3 is -1 and needs the modulus added to
// become 2. The modulus must be positive.
std::int64_t positiveModulo(std::int64_t value, std::int64_t modulus) {
    const auto rest = value % modulus;
    return rest < 0 ? rest + modulus : rest;
}

// Raises the first letter of each word and lowers the rest, so "light STAR" becomes "Light Star".
// Only ASCII letters change; other bytes, including those of UTF-8 sequences, pass through.
std::string capitalised(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    bool wordStart = true;
    for (char c : text) {
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (space)
            result.push_back(c);
        else if (wordStart)
            result.push_back(c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c);
        else
            result.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
        wordStart = space;
    }
    return result;
}

// Returns a view into the given text, which must outlive the result.
std::string_view trimmed(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

}  // namespace

std::string_view rawValue(PresetType type) {
    return row(type).raw;
}

// The match is exact and case-sensitive; the snake_case names are not accepted here.
std::optional<PresetType> presetTypeFromRawValue(std::string_view text) {
    for (const auto& entry : typeTable())
        if (entry.raw == text)
            return entry.type;
    return std::nullopt;
}

std::string_view snakeCaseName(PresetType type) {
    return row(type).snake;
}

std::string_view presetSummary(PresetType type) {
    return row(type).summary;
}

std::vector<PresetType> allPresetTypes() {
    std::vector<PresetType> types;
    for (const auto& entry : typeTable())
        types.push_back(entry.type);
    return types;
}

Requirements requirements(PresetType type) {
    return row(type).requirements;
}

std::string_view rawValue(Direction direction) {
    switch (direction) {
    case Direction::forward: return "forward";
    case Direction::reverse: return "reverse";
    case Direction::pingPong: return "pingPong";
    }
    return "forward";
}

std::optional<Direction> directionFromRawValue(std::string_view text) {
    // Searching through rawValue keeps both conversions in step, but a new direction must also be
    // added to this list.
    for (auto direction : {Direction::forward, Direction::reverse, Direction::pingPong})
        if (rawValue(direction) == text)
            return direction;
    return std::nullopt;
}

// A specific list is cut down to heads 1 to headCount and sorted, so {3, 1, 9} on four heads gives
// {1, 3}. Duplicates stay, and the result may be empty. The choice of all heads yields at least
// head 1 even for a count of 0, which is why the generators test headCount first.
std::vector<std::int64_t> selectedHeads(const HeadSelection& selection, std::int64_t headCount) {
    std::vector<std::int64_t> heads;
    if (const auto* specific = std::get_if<std::vector<std::int64_t>>(&selection.value)) {
        for (auto head : *specific)
            if (head >= 1 && head <= headCount)
                heads.push_back(head);
        std::stable_sort(heads.begin(), heads.end());
        return heads;
    }
    for (std::int64_t head = 1; head <= std::max<std::int64_t>(headCount, 1); ++head)
        heads.push_back(head);
    return heads;
}

std::vector<std::int64_t> orderedHeads(std::vector<std::int64_t> heads, Direction direction) {
    switch (direction) {
    case Direction::forward: break;
    case Direction::reverse: std::reverse(heads.begin(), heads.end()); break;
    case Direction::pingPong:
        // Appends the inner heads backwards: 1 2 3 4 becomes 1 2 3 4 3 2. Neither end is repeated,
        // so a looped sequence does not play an end head twice in a row. One or two heads stay
        // unchanged, and the size test keeps the unsigned start index from wrapping.
        if (heads.size() > 1)
            for (std::size_t i = heads.size() - 2; i >= 1; --i)
                heads.push_back(heads[i]);
        break;
    }
    return heads;
}

// Custom times pass through unchecked; the named speeds ignore the fadeMs and holdMs fields.
std::pair<std::int64_t, std::int64_t> speedTiming(const Speed& speed) {
    switch (speed.kind) {
    case Speed::Kind::slow: return {500, 1500};
    case Speed::Kind::medium: return {200, 800};
    case Speed::Kind::fast: return {50, 200};
    case Speed::Kind::custom: return {speed.fadeMs, speed.holdMs};
    }
    return {200, 800};
}

// An input that is not RGB must be a named colour, because the result of asNamed() is dereferenced
// without a test.
RGBColor colorOf(const ColorInput& color) {
    if (const auto* rgb = color.asRGB())
        return *rgb;
    return SemanticSceneResolver::namedColor(color.asNamed()->name).value_or(RGBColor{255, 255, 255});
}

// Makes one step for each entry of the ordered list, so a selection with no valid head gives no
// steps. The colour follows the position in the list, not the head: with three heads, three
// colours and ping-pong, head 2 shows the second colour at p = 1 and the first at p = 3.
std::vector<PresetStep> headChase(const Parameters& parameters, std::int64_t headCount) {
    if (headCount < 1)
        return {};
    const auto colors = colorsOrDefault(parameters.colors, kWhite);
    const auto [fade, hold] = speedTiming(parameters.speed);
    const auto heads = orderedHeads(selectedHeads(parameters.headSelection, headCount), parameters.direction);
    std::vector<PresetStep> steps;
    for (std::size_t p = 0; p < heads.size(); ++p) {
        const auto lit = colorOf(colors[p % colors.size()]);
        std::map<std::string, std::uint8_t> channels;
        // Writes every head of the fixture, including unselected ones, so each step states
        // explicitly which heads are dark.
        for (std::int64_t i = 1; i <= headCount; ++i)
            putHeadColor(channels, i, i == heads[p] ? lit : RGBColor{0, 0, 0});
        PresetStep step{fmt::format("Head {}", heads[p]), fade, hold, {}};
        step.slotValues.intensity = intensityOf(parameters);
        step.slotValues.features = parameters.features;
        step.slotValues.channels = std::move(channels);
        steps.push_back(std::move(step));
    }
    return steps;
}

std::vector<PresetStep> colorChase(const Parameters& parameters, std::int64_t headCount) {
    // Without heads there is nothing to chase (head selection would otherwise play head 1).
    if (headCount < 1 || (parameters.stepCount && *parameters.stepCount < 0))
        return {};
    const auto colors = colorsOrDefault(
        parameters.colors, {ColorInput::named("red"), ColorInput::named("green"), ColorInput::named("blue")});
    const auto [fade, hold] = speedTiming(parameters.speed);
    const auto heads = orderedHeads(selectedHeads(parameters.headSelection, headCount), parameters.direction);
    // By default the chase runs twice the longer of the two lists: three colours on four forward
    // heads give 8 steps. A ping-pong list counts with its repeated heads. An explicit count of 0
    // gives no steps.
    const std::int64_t count = parameters.stepCount.value_or(
        2 * std::max<std::int64_t>(std::int64_t(colors.size()), std::int64_t(heads.size())));
    std::vector<PresetStep> steps;
    // Position p shows colour s + p, so each colour moves one position towards the front of the
    // list with every step. Only selected heads get channels here, and a head listed twice keeps
    // the colour of its later position.
    for (std::int64_t s = 0; s < count; ++s) {
        std::map<std::string, std::uint8_t> channels;
        for (std::size_t p = 0; p < heads.size(); ++p)
            putHeadColor(channels, heads[p], colorOf(colors[(std::size_t(s) + p) % colors.size()]));
        PresetStep step{fmt::format("Color {}", s + 1), fade, hold, {}};
        step.slotValues.intensity = intensityOf(parameters);
        step.slotValues.features = parameters.features;
        step.slotValues.channels = std::move(channels);
        steps.push_back(std::move(step));
    }
    return steps;
}

std::vector<PresetStep> buildUp(const Parameters& parameters, std::int64_t headCount) {
    if (headCount < 1)
        return {};
    const auto heads = orderedHeads(selectedHeads(parameters.headSelection, headCount), parameters.direction);
    // Without this test an empty selection would still produce the closing blackout step.
    if (heads.empty())
        return {};
    const auto colors = colorsOrDefault(parameters.colors, kWhite);
    const auto [fade, hold] = speedTiming(parameters.speed);
    const std::size_t n = heads.size();
    std::vector<PresetStep> steps;
    // Step m lights the first m entries of the ordered list; in reverse on three heads that is 3,
    // then 3 and 2, then all three. The colour depends on the head number, so a head keeps its
    // colour as others join. Unselected heads stay dark throughout, even in "All On".
    for (std::size_t m = 1; m <= n; ++m) {
        std::map<std::string, std::uint8_t> channels;
        for (std::int64_t v = 1; v <= headCount; ++v) {
            const bool lit = std::find(heads.begin(), heads.begin() + std::ptrdiff_t(m), v) != heads.begin() + std::ptrdiff_t(m);
            putHeadColor(channels, v, lit ? colorOf(colors[std::size_t(v - 1) % colors.size()]) : RGBColor{0, 0, 0});
        }
        // The last build step is held twice as long, at medium speed 1600 ms instead of 800.
        const bool all = m == n;
        PresetStep step{all ? std::string("All On") : fmt::format("Build {}/{}", m, n), fade, all ? 2 * hold : hold, {}};
        step.slotValues.intensity = intensityOf(parameters);
        step.slotValues.features = parameters.features;
        step.slotValues.channels = std::move(channels);
        steps.push_back(std::move(step));
    }
    std::map<std::string, std::uint8_t> dark;
    for (std::int64_t v = 1; v <= headCount; ++v)
        putHeadColor(dark, v, {0, 0, 0});
    // The blackout sets both intensity and channel bytes to 0. It uses neither the requested
    // intensity nor the features.
    PresetStep blackout{std::string("Blackout"), fade, hold, {}};
    blackout.slotValues.intensity = 0.0f;
    blackout.slotValues.channels = std::move(dark);
    steps.push_back(std::move(blackout));
    return steps;
}

std::vector<PresetStep> patternSequence(const Parameters& parameters) {
    std::vector<std::string> patterns = {"circle", "line", "triangle", "square", "star", "cross"};
    if (parameters.features) {
        const auto& features = *parameters.features;
        // "patterns" takes precedence over "pattern". If neither exists, or the value found is not
        // semantic text, the built-in list stays in use.
        auto entry = features.find("patterns");
        if (entry == features.end())
            entry = features.find("pattern");
        if (entry != features.end()) {
            if (const auto* text = entry->second.asSemantic()) {
                patterns.clear();
                std::string_view rest = *text;
                // Splits at commas and tests for the end only after storing a piece, so the last
                // one is kept. Empty pieces are kept too: "circle,,star" yields three patterns,
                // the middle one empty.
                while (true) {
                    const auto comma = rest.find(',');
                    patterns.emplace_back(trimmed(rest.substr(0, comma)));
                    if (comma == std::string_view::npos)
                        break;
                    rest.remove_prefix(comma + 1);
                }
            }
        }
    }
    const auto colors = colorsOrDefault(parameters.colors, kWhite);
    const auto [fade, hold] = speedTiming(parameters.speed);
    std::vector<PresetStep> steps;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        // Only the step's name is capitalised; the feature below carries the pattern as written.
        PresetStep step{capitalised(patterns[i]), fade, hold, {}};
        // The colour stays a ColorInput for the whole fixture and is not resolved into bytes per
        // head.
        step.slotValues.color = colors[i % colors.size()];
        step.slotValues.intensity = intensityOf(parameters);
        // The map holds just this step's pattern; other entries of parameters.features are not
        // carried over.
        step.slotValues.features = std::map<std::string, FeatureInput>{{"pattern", FeatureInput::semantic(patterns[i])}};
        steps.push_back(std::move(step));
    }
    return steps;
}

std::vector<PresetStep> strobeChase(const Parameters& parameters, std::int64_t headCount) {
    if (headCount < 1)
        return {};
    const auto colors = colorsOrDefault(parameters.colors, kWhite);
    // Only the hold time is used, since strobe steps switch with a fade of 0.
    const auto hold = speedTiming(parameters.speed).second;
    const auto first = colorOf(colors.front());
    // The background is a tenth of the first colour, cut down to a whole byte: 255 becomes 25, and
    // values below 10 become 0.
    const auto dim = [](std::uint8_t c) { return static_cast<std::uint8_t>(double(c) * 0.1); };
    const RGBColor dimmed{dim(first.r), dim(first.g), dim(first.b)};
    const auto heads = orderedHeads(selectedHeads(parameters.headSelection, headCount), parameters.direction);
    std::vector<PresetStep> steps;
    for (std::size_t p = 0; p < heads.size(); ++p) {
        const auto lit = colorOf(colors[p % colors.size()]);
        std::map<std::string, std::uint8_t> channels;
        // Heads that are not lit glow in the dimmed colour instead of going dark, including those
        // outside the selection.
        for (std::int64_t i = 1; i <= headCount; ++i)
            putHeadColor(channels, i, i == heads[p] ? lit : dimmed);
        PresetStep step{fmt::format("Strobe {}", heads[p]), 0, hold, {}};
        step.slotValues.intensity = intensityOf(parameters);
        step.slotValues.features = std::map<std::string, FeatureInput>{{"strobe", FeatureInput::semantic("fast")}};
        step.slotValues.channels = std::move(channels);
        steps.push_back(std::move(step));
    }
    return steps;
}

std::vector<PresetStep> generate(PresetType type, const Parameters& parameters, std::int64_t headCount) {
    switch (type) {
    case PresetType::headChase: return headChase(parameters, headCount);
    case PresetType::colorChase: return colorChase(parameters, headCount);
    case PresetType::buildUp: return buildUp(parameters, headCount);
    case PresetType::patternSequence: return patternSequence(parameters);
    case PresetType::strobeChase: return strobeChase(parameters, headCount);
    }
    return {};
}

// These conditions repeat the requirements column of the type table by hand, so a change to one
// must be made in the other. Here a laser pattern run needs one head, the chases and the build-up
// two.
std::vector<PresetType> availablePresets(const FixtureCapabilities& capabilities, std::int64_t headCount) {
    std::vector<PresetType> types;
    const bool color = capabilities.colorMode != FixtureCapabilities::ColorMode::none;
    for (const auto& entry : typeTable()) {
        bool allowed = false;
        switch (entry.type) {
        case PresetType::headChase:
        case PresetType::colorChase:
        case PresetType::buildUp: allowed = headCount >= 2 && color; break;
        case PresetType::patternSequence: allowed = headCount >= 1 && capabilities.hasLaserPatterns; break;
        case PresetType::strobeChase: allowed = headCount >= 2 && capabilities.hasStrobe; break;
        }
        if (allowed)
            types.push_back(entry.type);
    }
    return types;
}

RGBColor hsbToRGB(double hue, double saturation, double brightness) {
    // std::clamp would let a NaN through, so it is turned into 0 first.
    const double v = std::isnan(brightness) ? 0.0 : std::clamp(brightness, 0.0, 1.0);
    const double s = std::min(saturation, 1.0);
    // Written as a negation so that a NaN saturation also ends up as grey, together with zero and
    // negative values.
    if (!(s > 0)) {
        const auto grey = unitByte(v);
        return {grey, grey, grey};
    }
    double h = hue - std::floor(hue);
    // Catches a NaN or infinite hue, and a tiny negative one whose wrapped value rounds up to
    // exactly 1.
    if (!(h >= 0 && h < 1))
        h = 0;
    h *= 6.0;
    const int sector = std::min(int(std::floor(h)), 5);
    const double f = h - sector;
    // In each sixth of the circle one channel is at v, one at p, and the third falls along q or
    // rises along t. Hue 0.25 at full saturation and brightness gives h = 1.5, sector 1 and q =
    // 0.5, hence (128, 255, 0).
    const double p = v * (1 - s);
    const double q = v * (1 - s * f);
    const double t = v * (1 - s * (1 - f));
    double r, g, b;
    switch (sector) {
    case 0: r = v, g = t, b = p; break;
    case 1: r = q, g = v, b = p; break;
    case 2: r = p, g = v, b = t; break;
    case 3: r = p, g = q, b = v; break;
    case 4: r = t, g = p, b = v; break;
    default: r = v, g = p, b = q; break;
    }
    return {unitByte(r), unitByte(g), unitByte(b)};
}

// Gives at least one colour, even for a count of 0 or less. One input colour is repeated; none
// gives evenly spaced hues i / n, which stop short of 1 because that is red again.
std::vector<RGBColor> colorPalette(const std::vector<ColorInput>& colors, std::int64_t count) {
    const std::int64_t n = std::max<std::int64_t>(count, 1);
    std::vector<RGBColor> palette;
    palette.reserve(std::size_t(n));
    if (colors.size() == 1) {
        palette.assign(std::size_t(n), colorOf(colors.front()));
        return palette;
    }
    if (colors.empty()) {
        for (std::int64_t i = 0; i < n; ++i)
            palette.push_back(hsbToRGB(double(i) / double(n), 1, 1));
        return palette;
    }
    std::vector<HSB> stops;
    for (const auto& color : colors)
        stops.push_back(hsbOf(colorOf(color)));
    const auto k = std::int64_t(stops.size());
    for (std::int64_t i = 0; i < n; ++i) {
        // The stops form a closed ring, so the last one blends back into the first. Two colours
        // over four entries give q = 0, 0.5, 1 and 1.5: the first, halfway, the second, and
        // halfway back.
        const double q = double(i) / double(n) * double(k);
        const double whole = std::floor(q);
        const auto j = positiveModulo(std::int64_t(whole), k);
        const auto next = (j + 1) % k;
        const double t = q - whole;
        double difference = stops[std::size_t(next)].hue - stops[std::size_t(j)].hue;
        // Takes the shorter way round the hue circle. From 0.9 to 0.1 the difference -0.8 becomes
        // 0.2; a blended hue may then leave 0 to 1, and hsbToRGB wraps it.
        if (difference > 0.5)
            difference -= 1;
        else if (difference < -0.5)
            difference += 1;
        const auto& a = stops[std::size_t(j)];
        const auto& b = stops[std::size_t(next)];
        palette.push_back(hsbToRGB(a.hue + difference * t, a.saturation + (b.saturation - a.saturation) * t,
                                   a.brightness + (b.brightness - a.brightness) * t));
    }
    return palette;
}

std::vector<std::vector<RGBColor>> colorChaseGrid(std::int64_t headCount, const std::vector<ColorInput>& colors,
                                                  Direction direction, std::optional<std::int64_t> stepCount) {
    const auto palette = colorPalette(colors, std::max<std::int64_t>(headCount, 1));
    const auto n = std::int64_t(palette.size());
    // Without a step count there are as many steps as heads, which moves the palette through one
    // full turn. Zero and negative counts still give one row.
    const std::int64_t steps = std::max<std::int64_t>(stepCount.value_or(headCount), 1);
    std::vector<std::vector<RGBColor>> grid;
    grid.reserve(std::size_t(steps));
    for (std::int64_t s = 0; s < steps; ++s) {
        std::vector<RGBColor> heads;
        heads.reserve(std::size_t(n));
        for (std::int64_t j = 0; j < n; ++j) {
            // With palette A B C the second row is C A B going forward, so colours move to higher
            // heads, and B C A in reverse. Ping-pong is treated like forward.
            const auto index = direction == Direction::reverse ? positiveModulo(j + s, n) : positiveModulo(j - s, n);
            heads.push_back(palette[std::size_t(index)]);
        }
        grid.push_back(std::move(heads));
    }
    return grid;
}

RGBColor headColor(const std::map<std::string, std::uint8_t>& channels, std::int64_t head) {
    // Uses find so that a lookup never adds an entry, which the const map would not allow anyway.
    const auto read = [&](const std::string& key) {
        const auto it = channels.find(key);
        return it == channels.end() ? std::uint8_t(0) : it->second;
    };
    return {read(fmt::format("head{}Red", head)), read(fmt::format("head{}Green", head)),
            read(fmt::format("head{}Blue", head))};
}

std::vector<RGBColor> headColors(const PresetStep& step, std::int64_t headCount) {
    // The static empty map gives the reference below something lasting to bind to when a step has
    // no channels. Such a step, for example from patternSequence, reads as black on every head, as
    // its colour slot is not consulted.
    static const std::map<std::string, std::uint8_t> empty;
    const auto& channels = step.slotValues.channels ? *step.slotValues.channels : empty;
    std::vector<RGBColor> colors;
    for (std::int64_t head = 1; head <= std::max<std::int64_t>(headCount, 1); ++head)
        colors.push_back(headColor(channels, head));
    return colors;
}

}  // namespace velumbra::PresetSequenceLibrary
