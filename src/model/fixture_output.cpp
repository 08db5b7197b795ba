/*
 * Turns a fixture's raw bytes into its visible output by pairing each channel with its byte and
 * judging ranges by their words. `read` splits the channels into shared and per-head ones, settles
 * blackout, programme and pattern first, then works out the lamp colour, the laser colour and the
 * heads, and last folds the heads back into one result for the whole fixture. The later stages use
 * the flags set by the earlier ones, so the order matters. The word helpers compare whole words,
 * while channel names and laser colour effects are searched for substrings.
 */
#include "model/fixture_output.h"

#include "model/color_wheel_mapper.h"
#include "model/range_wording.h"
#include "model/text_utils.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <set>
#include <string>

namespace velumbra::FixtureReading {

namespace {

using T = ChannelType;

// Lower-case words of letters and digits: "Blackout while pan/tilt moving" is
// {blackout, while, pan, tilt, moving}.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> result;
    std::string current;
    for (const char raw : text) {
        const auto c = static_cast<unsigned char>(raw);
        // Bytes from 0x80 up count as letters, so a UTF-8 character stays inside its word instead
        // of splitting it. They are kept as they are, since only A to Z is lowered.
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c >= 0x80) {
            current.push_back(char(c));
        } else if (c >= 'A' && c <= 'Z') {
            current.push_back(char(c - 'A' + 'a'));
        } else if (!current.empty()) {
            // A moved-from string has an unspecified value, so the clear that follows is needed
            // before the next word is gathered.
            result.push_back(std::move(current));
            current.clear();
        }
    }
    // Text that ends in a letter or digit has no separator behind it to push its last word.
    if (!current.empty())
        result.push_back(std::move(current));
    return result;
}

// Compares whole words, so "red" is not found in "reduced". Both the text's words and the
// candidates must be lower case already.
bool hasWord(const std::vector<std::string>& w, std::initializer_list<std::string_view> any) {
    for (const auto& word : w)
        for (const auto candidate : any)
            if (word == candidate)
                return true;
    return false;
}

// Where the phrase starts in `w`, each position in turn.
template <typename F>
void forEachPhrase(const std::vector<std::string>& w, std::initializer_list<std::string_view> phrase, F&& visit) {
    const std::size_t n = phrase.size();
    // An empty phrase would otherwise match at every position, the one past the last word
    // included.
    if (n == 0 || w.size() < n)
        return;
    // Adding `n` to `at` rather than subtracting it from the size keeps the unsigned arithmetic
    // from wrapping.
    for (std::size_t at = 0; at + n <= w.size(); ++at) {
        std::size_t i = 0;
        for (const auto part : phrase) {
            if (w[at + i] != part)
                break;
            ++i;
        }
        if (i == n)
            visit(at);
    }
}

bool hasPhrase(const std::vector<std::string>& w, std::initializer_list<std::string_view> phrase) {
    bool found = false;
    forEachPhrase(w, phrase, [&](std::size_t) { found = true; });
    return found;
}

float unit(std::uint8_t value) { return float(value) / 255.0f; }

// Mixed sums can pass 255, and a plain cast would wrap them: 300 would become 44 instead of 255.
std::uint8_t clampByte(int value) { return std::uint8_t(std::clamp(value, 0, 255)); }

bool isBlack(const RGBColor& c) { return c.r == 0 && c.g == 0 && c.b == 0; }

// Takes the larger of each component, so red {255, 0, 0} and blue {0, 0, 255} give {255, 0, 255}
// and no sum can overflow.
RGBColor brighter(const RGBColor& a, const RGBColor& b) {
    return {std::max(a.r, b.r), std::max(a.g, b.g), std::max(a.b, b.b)};
}

// A view that owns nothing. An offset below zero or past the end reads 0, so callers may pass a
// profile's offsets unchecked and a buffer shorter than the footprint.
struct Bytes {
    std::span<const std::uint8_t> bytes;
    std::uint8_t at(std::int64_t offset) const {
        return offset >= 0 && std::size_t(offset) < bytes.size() ? bytes[std::size_t(offset)] : 0;
    }
};

// A set of channels by type, with the byte each carries: the profile's own (outside any head
// block) or one head's.
struct ChannelSet {
    // The pointers lead into the profile's channels, so a set must not outlive the profile it was
    // filled from. Order is kept, and the lookups below return the first channel of a type when
    // there are several.
    std::vector<std::pair<const ChannelDefinition*, std::uint8_t>> channels;

    // None means there is no such channel, which callers treat differently from a channel that is
    // there and carries 0.
    std::optional<std::uint8_t> value(T type) const {
        for (const auto& [channel, byte] : channels)
            if (channel->type == type)
                return byte;
        return std::nullopt;
    }
    const ChannelDefinition* first(T type) const {
        for (const auto& [channel, byte] : channels)
            if (channel->type == type)
                return channel;
        return nullptr;
    }
    bool has(T type) const { return first(type) != nullptr; }
    bool hasAny(std::initializer_list<T> types) const {
        for (const auto type : types)
            if (has(type))
                return true;
        return false;
    }
};

// The lamp colour the colour channels of one set mix: red, green and blue with white, amber
// and UV added; none where the set has no colour channel of these kinds.
std::optional<RGBColor> additiveColor(const ChannelSet& set) {
    // A set that has such channels, all at 0, gives black and not none; `read` relies on this to
    // keep an RGB lamp at zero dark instead of falling back to white.
    if (!set.hasAny({T::red, T::green, T::blue, T::white, T::amber, T::uv}))
        return std::nullopt;
    const int w = set.value(T::white).value_or(0);
    const int a = set.value(T::amber).value_or(0);
    const int u = set.value(T::uv).value_or(0);
    // White lifts all three components, amber lifts red and half as much green, UV lifts blue and
    // a third as much red. With red 50, white 100, amber 60 and UV 90 the sums are 50+100+60+30 =
    // 240, 100+30 = 130 and 100+90 = 190.
    return RGBColor{clampByte(set.value(T::red).value_or(0) + w + a + u / 3),
                    clampByte(set.value(T::green).value_or(0) + w + a / 2),
                    clampByte(set.value(T::blue).value_or(0) + w + u)};
}

std::optional<RGBColor> cmyColor(const ChannelSet& set, const FixtureProfile& profile) {
    std::optional<std::uint8_t> c, m, y;
    for (const auto& [channel, byte] : set.channels) {
        const auto component = channel->cmyComponent();
        if (component == 'c')
            c = byte;
        else if (component == 'm')
            m = byte;
        else if (component == 'y')
            y = byte;
    }
    // All three components are needed; a profile with only two of them gives none, and the caller
    // picks its fallback.
    if (!c || !m || !y)
        return std::nullopt;
    if (profile.capabilities().colorMode == FixtureCapabilities::ColorMode::cmyInverted)
        return RGBColor{*c, *m, *y};
    // Here a byte says how much light is taken away: cyan at 255 leaves red at 0, and all three at
    // 0 leave white.
    return RGBColor{std::uint8_t(255 - *c), std::uint8_t(255 - *m), std::uint8_t(255 - *y)};
}

bool isAtmosphericCategory(FixtureCategory category) {
    return category == FixtureCategory::smokeMachine || category == FixtureCategory::hazeMachine
           || category == FixtureCategory::flameThrower;
}

// Matches parts of words in the semantic name and the plain name together, so "sensitiv" covers
// both "sensitive" and "sensitivity".
bool namesARate(const ChannelDefinition& channel) {
    const auto name = text::lowercased(channel.semanticName.value_or(std::string()) + " " + channel.name);
    return text::containsAny(name, {"speed", "sensitiv", "fine", "rate", "time", "fade"});
}

// Whether this channel, at this byte, runs a built-in programme.
bool runsProgramme(const ChannelDefinition& channel, std::uint8_t value) {
    if (!(channel.type == T::mode || channel.type == T::builtInEffect || channel.type == T::custom
          || channel.type == T::colorMacro || channel.type == T::ledPattern || channel.type == T::laserMacro
          || channel.type == T::ledColor))
        return false;
    // Must come before the name test further down: a custom channel called "Program speed"
    // contains "program", yet its byte sets a rate and starts nothing.
    if (namesARate(channel))
        return false;
    const auto* range = rangeHolding(channel.valueRanges, value);
    const auto name = text::lowercased(channel.semanticName.value_or(std::string()) + " " + channel.name);
    const bool namedForProgrammes = text::containsAny(name, {"program", "auto", "show", "macro"});
    // A channel that exists to run effects runs one at any byte its ranges do not name; a range
    // runs one only where its words say so, the same reading the rest rule rests by.
    if (!range && (channel.type == T::builtInEffect || (channel.type == T::custom && namedForProgrammes)))
        return value != 0;
    // With no range holding the byte, the remaining channel types, such as a mode or colour macro
    // channel, run nothing.
    return range && rangeRunsProgramme(range->meaning);
}

}  // namespace

bool rangeHoldsOutputDark(std::string_view text, bool wholeFixture) {
    // This shared reading is asked first and settles the matter, before the conditional words
    // below can rule a blackout out.
    if (readsOutputOff(text))
        return true;
    const auto w = words(text);
    if (w.empty())
        return false;
    // A blackout that comes with movement or on a condition is a setting, not a dark output.
    if (hasWord(w, {"while", "when", "during", "if", "until", "moving", "movement", "move", "moves", "motion"}))
        return false;
    // Only the single word counts, and only for a channel that speaks for the whole fixture,
    // because a shutter's "Off" can mean that it does not strobe.
    if (wholeFixture && w.size() == 1 && w[0] == "off")
        return true;
    bool dark = false;
    const auto phrase = [&](std::initializer_list<std::string_view> p) {
        forEachPhrase(w, p, [&](std::size_t at) {
            // Only the word directly before the phrase negates it, and each occurrence is judged
            // alone. "Without blackout" is not dark, while "No blackout, shutter closed" still is,
            // through "closed".
            const bool negated = at > 0 && (w[at - 1] == "no" || w[at - 1] == "not" || w[at - 1] == "without"
                                            || w[at - 1] == "non");
            if (!negated)
                dark = true;
        });
    };
    phrase({"blackout"});
    phrase({"black", "out"});
    phrase({"closed"});
    // The subject must stand right before "off", so "Beams off" matches and "Off beams" does not.
    for (const auto* subject : {"beam", "beams", "laser", "lasers", "output", "light", "lights", "all", "lamp",
                                "diodes", "led", "leds"})
        phrase({subject, "off"});
    return dark;
}

bool rangeRunsProgramme(std::string_view text) {
    // The rest rule's own vocabulary: a byte it rests on never reads here as a programme.
    return readsRunning(text);
}

RGBColor colorNamedByRange(std::uint8_t value, const std::vector<ChannelValueRange>& ranges) {
    const ChannelValueRange* range = nullptr;
    // Where ranges overlap, the first in the list that holds the value wins.
    for (const auto& candidate : ranges)
        if (candidate.minValue <= value && value <= candidate.maxValue) {
            range = &candidate;
            break;
        }
    if (!range)
        return {0, 0, 0};
    const auto w = words(range->meaning);
    // Comes before the colour words, so a range such as "Red off" gives black.
    if (hasWord(w, {"off", "blackout", "closed"}))
        return {0, 0, 0};
    // Single letters count as well, since "R+G" is split into the words r and g.
    const bool red = hasWord(w, {"red", "r"}), green = hasWord(w, {"green", "g"}), blue = hasWord(w, {"blue", "b"});
    if (red && green && blue)
        return {255, 255, 255};
    // Pairs are tested before single colours; otherwise "Red + Blue" would return plain red and
    // never reach magenta.
    if (red && green)
        return {255, 255, 0};
    if (red && blue)
        return {255, 0, 255};
    if (green && blue)
        return {0, 255, 255};
    if (hasWord(w, {"rgb", "multi", "multicolor", "multicolour"}) || hasPhrase(w, {"all", "colors"})
        || hasPhrase(w, {"all", "colours"}))
        return {255, 255, 255};
    if (red)
        return {255, 0, 0};
    if (green)
        return {0, 255, 0};
    if (blue)
        return {0, 0, 255};
    if (hasWord(w, {"yellow"}))
        return {255, 255, 0};
    if (hasWord(w, {"cyan"}))
        return {0, 255, 255};
    if (hasWord(w, {"magenta", "pink"}))
        return {255, 0, 255};
    if (hasWord(w, {"orange"}))
        return {255, 128, 0};
    if (hasWord(w, {"purple", "violet"}))
        return {128, 0, 255};
    if (hasWord(w, {"white"}))
        return {255, 255, 255};
    if (hasWord(w, {"warm"}))
        return {255, 200, 100};
    // Grey is not black, so a laser that takes its colour from a macro range with no colour word
    // still counts as drawing.
    return {128, 128, 128};
}

std::optional<RGBColor> laserColorEffectColor(std::uint8_t value, const ChannelDefinition* channel) {
    if (value == 0 || !channel || !channel->valueRanges || channel->valueRanges->empty())
        return std::nullopt;
    const auto* range = rangeHolding(channel->valueRanges, value);
    if (!range)
        return std::nullopt;
    const auto w = text::lowercased(range->meaning);
    // The width of the range, at least 1, so that a range of a single value does not divide by
    // zero.
    int d = int(range->maxValue) - int(range->minValue);
    if (d == 0 || d == 1)
        d = 1;
    // How far the byte stands into its range, from 0 at the low end to 1 at the high end. In a
    // range of 10 to 60, byte 35 gives 25 / 50 = 0.5.
    const float p = float(int(value) - int(range->minValue)) / float(d);
    if (text::contains(w, "manual") || text::contains(w, "rgb"))
        return std::nullopt;
    if (text::contains(w, "original"))
        return RGBColor{255, 255, 255};
    // Truncates and limits before the cast, because converting a float outside the byte's range is
    // undefined. The negated comparison also sends NaN to 0.
    const auto component = [](float v) -> std::uint8_t {
        const float t = std::trunc(v);
        if (!(t > 0))
            return 0;
        return t >= 255 ? 255 : static_cast<std::uint8_t>(t);
    };
    struct Fade {
        std::string_view a, b;
        float r, g, bl;
    };
    // Each fade ends on the colour the next one starts from, so neighbouring ranges join without a
    // jump. Halfway through "Red to yellow" green is 127.5, cut to 127, giving {255, 127, 0}. A
    // range matches when it contains both names, and the first matching row wins.
    const Fade fades[] = {
        {"red", "yellow", 255.0f, 255.0f * p, 0.0f},
        {"yellow", "green", 255.0f - 255.0f * p, 255.0f, 0.0f},
        {"green", "cyan", 0.0f, 255.0f, 255.0f * p},
        {"cyan", "blue", 0.0f, 255.0f - 255.0f * p, 255.0f},
        {"blue", "purple", 128.0f * p, 0.0f, 255.0f},
        {"purple", "red", 128.0f + 127.0f * p, 0.0f, 255.0f - 255.0f * p},
    };
    for (const auto& fade : fades)
        if (text::contains(w, fade.a) && text::contains(w, fade.b))
            return RGBColor{component(fade.r), component(fade.g), component(fade.bl)};
    // Has to precede the plain white test, which would match these texts too and return full
    // white.
    if (text::contains(w, "white50") || text::contains(w, "white 50"))
        return RGBColor{128, 128, 128};
    if (text::contains(w, "white"))
        return RGBColor{255, 255, 255};
    return std::nullopt;
}

// Takes the furthest end among the declared count, the profile's channels and the heads' channels,
// because a profile may declare fewer channels than it uses. A head at offset 8 whose last channel
// has index 2 needs 11 bytes. A negative count is treated as 0, and the result is capped at the
// fixture maximum.
std::size_t footprint(const FixtureProfile& profile) {
    std::int64_t end = std::max<std::int64_t>(profile.channelCount, 0);
    for (const auto& channel : profile.channels())
        end = std::max(end, channel.index + 1);
    if (profile.heads)
        for (const auto& head : *profile.heads)
            for (const auto& channel : head.channels())
                end = std::max(end, head.channelOffset + channel.index + 1);
    return std::size_t(std::clamp<std::int64_t>(end, 0, kMaxFixtureChannelCount));
}

FixtureOutput read(const FixtureProfile& profile, std::span<const std::uint8_t> raw) {
    const Bytes bytes{raw};
    FixtureOutput out;
    // A single head is treated as the fixture itself: its channels are not set apart and `heads`
    // stays empty.
    const bool multiHead = profile.heads && profile.heads->size() >= 2;

    // Which offsets belong to a head: those channels speak for their head, not the fixture.
    std::set<std::int64_t> headOffsets;
    if (multiHead)
        for (const auto& head : *profile.heads)
            for (const auto& channel : head.channels())
                headOffsets.insert(head.channelOffset + channel.index);

    ChannelSet own;  // the fixture's shared channels
    ChannelSet all;  // every channel of the profile, heads' included
    for (const auto& channel : profile.channels()) {
        const std::uint8_t byte = bytes.at(channel.index);
        all.channels.emplace_back(&channel, byte);
        // The profile's list may repeat the heads' channels at their absolute positions. Leaving
        // them out here keeps one head's red or dimmer from passing for the whole fixture's.
        if (!headOffsets.count(channel.index))
            own.channels.emplace_back(&channel, byte);
    }

    // Dark by a range: a mode channel speaks for the whole fixture, a shutter only when closed.
    for (const auto& [channel, byte] : all.channels) {
        if (channel->type != T::mode && channel->type != T::strobe)
            continue;
        if (const auto* range = rangeHolding(channel->valueRanges, byte))
            if (rangeHoldsOutputDark(range->meaning, channel->type == T::mode))
                out.blackedOut = true;
    }
    for (const auto& [channel, byte] : all.channels)
        if (runsProgramme(*channel, byte))
            out.runsProgramme = true;

    out.smoke = unit(own.value(T::smoke).value_or(0));
    out.haze = unit(own.value(T::haze).value_or(0));

    // The pattern channel of the fixture: a range reading off takes the laser's beams away.
    const auto patternOffAt = [](const ChannelDefinition* channel, std::uint8_t byte) {
        const auto* range = channel ? rangeHolding(channel->valueRanges, byte) : nullptr;
        return range && rangeHoldsOutputDark(range->meaning, true);
    };
    if (const auto* pattern = all.first(T::laserPattern))
        out.patternOff = patternOffAt(pattern, bytes.at(pattern->index));

    // ---- The lamp: what colour its colour channels make and at what level.
    const bool atmospheric = isAtmosphericCategory(profile.category) || all.hasAny({T::smoke, T::haze, T::flame});
    // Asks which channels exist, not what they carry. A fog machine with LED channels is therefore
    // a lamp too, while one with only smoke and fan channels is not.
    const bool colourChannels = all.hasAny({T::red, T::green, T::blue, T::white, T::amber, T::uv, T::colorWheel,
                                            T::colorMacro, T::dimmer, T::ledColor})
                                || !profile.cmyChannels().empty() || profile.colorWheelChannelIndex().has_value();
    // Laser channels make a laser of any category, so one fixture can be a lamp and a laser at
    // once. The two results are then kept apart until the end.
    out.isLaser = profile.category == FixtureCategory::laser
                  || all.hasAny({T::laserRed, T::laserGreen, T::laserBlue, T::laserPattern});
    // Without a channel that makes light, only a fixture of a lighting kind is taken for a lamp:
    // a mirror ball's motor or an unknown device of kind "other" gives none.
    const bool lightingKind = !atmospheric && profile.category != FixtureCategory::other
                              && profile.category != FixtureCategory::effect;
    // A laser's plain colour channels are its beams' colour; another fixture may have both.
    const bool lamp = (colourChannels && profile.category != FixtureCategory::laser) || (lightingKind && !out.isLaser);

    RGBColor lampColor{0, 0, 0};
    if (lamp) {
        // Black counts as an answer here: colour channels at 0 mean a dark lamp, and the wheel and
        // the white fallback are not tried.
        if (auto c = additiveColor(own)) {
            lampColor = *c;
        } else if (multiHead && std::any_of(profile.heads->begin(), profile.heads->end(), [](const auto& head) {
                       return head.channelIndex(T::red) || head.channelIndex(T::green) || head.channelIndex(T::blue)
                              || head.channelIndex(T::white);
                   })) {
            lampColor = {0, 0, 0};  // the heads carry the colour
        } else {
            if (const auto wheel = profile.colorWheelChannelIndex()) {
                const auto ranges = profile.colorWheelRanges();
                const std::uint8_t value = bytes.at(*wheel);
                lampColor = ranges && !ranges->empty() ? ColorWheelMapper::color(value, *ranges)
                                                       : ColorWheelMapper::defaultColor(value);
            }
            // Reached with no wheel, or with one that gave black. CMY is tried next, and a lamp
            // with no colour at all, such as a blinder with only a dimmer, shines white.
            if (isBlack(lampColor))
                lampColor = cmyColor(own, profile).value_or(RGBColor{255, 255, 255});
        }
    }
    // An effect's LEDs show the colour their colour channel names.
    if (const auto* led = own.first(T::ledColor); led && profile.category == FixtureCategory::effect) {
        const RGBColor named = led->valueRanges ? colorNamedByRange(bytes.at(led->index), *led->valueRanges)
                                                : RGBColor{0, 0, 0};
        // Replaces the colour found above. Where the effect has plain colour channels as well the
        // two are merged, so red at 255 with a "Blue" range gives {255, 0, 255}.
        lampColor = additiveColor(own) ? brighter(*additiveColor(own), named) : named;
    }
    const auto ownDimmer = own.value(T::dimmer);
    float lampLevel = ownDimmer ? unit(*ownDimmer) : 1.0f;
    // Without any level or colour channel a lamp is lit by whatever it is sent.
    if (lamp && !colourChannels && profile.category != FixtureCategory::effect) {
        bool any = false;
        for (const auto& [channel, byte] : all.channels)
            any = any || byte != 0;
        lampLevel = any ? 1.0f : 0.0f;
    }
    out.hasLight = lamp || out.isLaser;

    // ---- The laser's colour: its colour channels, a colour effect, then a colour macro.
    RGBColor laserColor{0, 0, 0};
    if (out.isLaser) {
        // A laser colour channel that exists is used even at 0. Plain channels stand in only for a
        // fixture of the laser category, since elsewhere they belong to the lamp.
        const auto part = [&](T laserType, T plainType) -> std::uint8_t {
            if (auto v = own.value(laserType))
                return *v;
            return profile.category == FixtureCategory::laser ? own.value(plainType).value_or(0) : 0;
        };
        laserColor = {part(T::laserRed, T::red), part(T::laserGreen, T::green), part(T::laserBlue, T::blue)};
        if (const auto* effect = own.first(T::laserColorEffect))
            if (auto c = laserColorEffectColor(bytes.at(effect->index), effect))
                laserColor = *c;
        if (isBlack(laserColor)) {
            const auto* macro = own.first(T::laserMacro);
            // A laser macro channel without ranges cannot name a colour, so it gives way to the
            // plain colour macro.
            if (!macro || !macro->valueRanges)
                macro = own.first(T::colorMacro);
            if (macro && macro->valueRanges)
                laserColor = colorNamedByRange(bytes.at(macro->index), *macro->valueRanges);
        }
    }

    // ---- Heads: their own colour and level, under the fixture's masters.
    if (multiHead) {
        const auto& heads = *profile.heads;
        std::int64_t lowestOffset = heads.front().channelOffset;
        for (const auto& head : heads)
            lowestOffset = std::min(lowestOffset, head.channelOffset);
        // Laser colour channels ahead of the first head are masters over every head's colour.
        const auto sharedPart = [&](T type) -> std::optional<std::uint8_t> {
            const auto index = profile.channelIndex(type);
            // Only a channel ahead of the lowest head offset is shared; one at or beyond it may be
            // a head's own channel repeated in the profile's list.
            if (index && *index < lowestOffset)
                return bytes.at(*index);
            return std::nullopt;
        };
        const auto sr = sharedPart(T::laserRed), sg = sharedPart(T::laserGreen), sb = sharedPart(T::laserBlue);
        const bool sharedMasters = sr || sg || sb;
        const RGBColor shared{sr.value_or(0), sg.value_or(0), sb.value_or(0)};

        for (const auto& head : heads) {
            ChannelSet set;
            for (const auto& channel : head.channels())
                set.channels.emplace_back(&channel, bytes.at(head.channelOffset + channel.index));
            HeadOutput h;
            h.headIndex = head.headIndex;
            // In a fixture that is both, the heads are read as lamp heads, and the laser is
            // reported only for the fixture as a whole.
            h.isLaser = out.isLaser && !lamp;
            float level = lampLevel;
            // A head's dimmer works under the fixture's: both at 128 give 0.502 * 0.502, about
            // 0.25. A head without one takes the fixture's level as it is. `own` here is the
            // head's dimmer byte and hides the channel set of the same name.
            if (const auto own = set.value(T::dimmer))
                level = unit(*own) * (ownDimmer ? unit(*ownDimmer) : 1.0f);
            h.level = level;
            if (h.isLaser) {
                const auto either = [&](T first, T second) -> std::optional<std::uint8_t> {
                    auto v = set.value(first);
                    return v ? v : set.value(second);
                };
                const auto r = either(T::laserRed, T::red), g = either(T::laserGreen, T::green),
                           b = either(T::laserBlue, T::blue);
                RGBColor c;
                if (!r && !g && !b) {
                    // A head with no colour channels shows the laser colour worked out for the
                    // whole fixture.
                    c = laserColor;
                } else if (sharedMasters && !isBlack(shared)) {
                    // Masters at black are taken for absent: the heads' own colour stands.
                    const auto mix = [](std::optional<std::uint8_t> part, std::uint8_t master) {
                        // Scales the head's part by the master: 200 under 128 gives 25600 / 255,
                        // cut to 100, and a master at 255 changes nothing. The product needs an
                        // int, as it does not fit in a byte.
                        return std::uint8_t(int(part.value_or(0)) * int(master) / 255);
                    };
                    c = {mix(r, shared.r), mix(g, shared.g), mix(b, shared.b)};
                } else {
                    c = {r.value_or(0), g.value_or(0), b.value_or(0)};
                }
                // A head's own pattern channel decides for that head, even against the fixture's;
                // only a head without one inherits the fixture's state.
                const auto* ownPattern = set.first(T::laserPattern);
                h.patternOff = ownPattern ? patternOffAt(ownPattern, set.value(T::laserPattern).value_or(0))
                                          : out.patternOff;
                h.emits = !out.blackedOut && !h.patternOff && level > 0 && !isBlack(c);
                h.laserColor = h.emits ? c : RGBColor{0, 0, 0};
                // Keeps the colour the channels ask for even when the head is dark, whereas
                // `laserColor` turns black.
                h.color = c;
            } else {
                h.color = additiveColor(set).value_or(lampColor);
                h.emits = lamp && !out.blackedOut && level > 0 && !isBlack(h.color);
            }
            // Zeroed after `emits` was settled, which already took the blackout into account. The
            // level matters later, when the heads are folded together.
            if (out.blackedOut)
                h.level = 0;
            out.heads.push_back(h);
        }
    }

    // ---- The fixture as a whole.
    if (out.isLaser) {
        const float level = ownDimmer ? unit(*ownDimmer) : 1.0f;
        bool emits = !out.blackedOut && !out.patternOff && level > 0;
        // The flag depends only on the fixture, so it is the same for all heads and the first one
        // can answer for them.
        const bool laserHeads = !out.heads.empty() && out.heads.front().isLaser;
        if (laserHeads) {
            const bool headsColour = std::any_of(profile.heads->begin(), profile.heads->end(), [](const auto& head) {
                return head.channelIndex(T::laserRed) || head.channelIndex(T::laserGreen)
                       || head.channelIndex(T::laserBlue) || head.channelIndex(T::red)
                       || head.channelIndex(T::green) || head.channelIndex(T::blue);
            });
            if (headsColour) {
                RGBColor mixed{0, 0, 0};
                bool any = false;
                for (const auto& h : out.heads)
                    if (h.emits) {
                        any = true;
                        mixed = brighter(mixed, h.laserColor);
                    }
                // Where the heads carry the colour, shared masters alone draw nothing: a head must
                // emit or a programme must run. With a programme and dark heads, the fixture's own
                // laser colour stays in place.
                emits = emits && (any || out.runsProgramme);
                if (any)
                    laserColor = mixed;
            }
        }
        // A programme draws in colours of its own: shown white where the channels give none.
        if (emits && isBlack(laserColor) && out.runsProgramme)
            laserColor = {255, 255, 255};
        out.laserEmits = emits && !isBlack(laserColor);
        out.laserColor = out.laserEmits ? laserColor : RGBColor{0, 0, 0};
        // A pure laser is finished here. A fixture that is also a lamp goes on, with `color` and
        // `level` then describing the lamp and `laserColor` the laser.
        if (!lamp) {
            out.emits = out.laserEmits;
            out.color = out.laserColor;
            out.level = out.laserEmits ? level : 0.0f;
            return out;
        }
    }

    // Neither lamp nor laser, such as a plain fog machine; its smoke and haze levels were set
    // earlier and are returned with it.
    if (!lamp) {
        out.level = 0;
        out.color = {0, 0, 0};
        return out;
    }
    if (!out.heads.empty()) {
        RGBColor mixed{0, 0, 0};
        float level = 0;
        bool any = false;
        for (const auto& h : out.heads) {
            if (!h.emits)
                continue;
            any = true;
            mixed = brighter(mixed, h.color);
            level = std::max(level, h.level);
        }
        // The brightest lit head gives the level. With no head lit, the level drops to 0 only if
        // every head's level is 0; heads that merely have black colours leave it standing, so that
        // a programme can still show white below.
        if (any) {
            lampColor = mixed;
            lampLevel = level;
        } else if (std::none_of(out.heads.begin(), out.heads.end(), [](const HeadOutput& h) { return h.level > 0; })) {
            lampLevel = 0;
        }
    }
    // Comes before the programme's white is applied and also covers fixtures without heads. The
    // colour is left as found, and the zero level is what makes the lamp dark.
    if (out.blackedOut)
        lampLevel = 0;
    // A programme picks its own colours: shown white where the colour channels give none.
    if (out.runsProgramme && isBlack(lampColor) && !out.blackedOut && lampLevel > 0)
        lampColor = {255, 255, 255};
    out.color = lampColor;
    out.level = lampLevel;
    // The laser counts here too, so a fixture emits while its lamp is dark if its beams draw.
    out.emits = (lampLevel > 0 && !isBlack(lampColor)) || out.laserEmits;
    return out;
}

}  // namespace velumbra::FixtureReading
