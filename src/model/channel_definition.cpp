/*
 * Reads, writes and hashes the definition of a fixture channel and works out what its values do.
 * Range meanings are free text, so a question about a value is mostly answered by finding the
 * range that holds it and looking for keywords in the lower-cased meaning. Shutter, strobe, colour
 * and pattern questions use plain substring searches. Whether a range rests or runs a programme is
 * decided by rangeSense, which splits the text into words and trusts a resting reading only if it
 * knows all of them. Nothing is cached; answers are worked out anew on each call.
 */
#include "model/channel_definition.h"
#include "model/range_wording.h"

#include "model/fixture_profile.h"
#include "model/hashing.h"
#include "model/text_utils.h"

#include <algorithm>
#include <initializer_list>

namespace velumbra {

namespace {

// A decimal number 0-255 with an optional leading plus sign, nothing else.
std::optional<std::uint8_t> parseByte(std::string_view piece) {
    if (!piece.empty() && piece.front() == '+')
        piece.remove_prefix(1);
    // Tested after the sign is removed, so a lone "+" is refused as well as an empty piece.
    if (piece.empty())
        return std::nullopt;
    unsigned value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + unsigned(c - '0');
        // Checking after each digit keeps the sum from overflowing on a long run of digits: "256"
        // and "99999999999" both stop at their third digit or soon after.
        if (value > 255)
            return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

bool isOneOf(ChannelType type, std::initializer_list<ChannelType> types) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

bool isAsciiWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Matches the pattern "<word>\s*\d" anywhere in already lower-cased text.
bool containsWordThenDigit(std::string_view text, std::string_view word) {
    // The search goes on one character after each hit, since an early hit may lack the digit: in
    // "show, show 3" the first "show" fails and the second matches.
    for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        auto pos = at + word.size();
        while (pos < text.size() && isAsciiWhitespace(text[pos]))
            ++pos;
        if (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
            return true;
    }
    return false;
}

// Tells a missing field, a value that is not a string and an unknown type name apart, so that the
// error message points at what is wrong in the data.
ChannelType decodeChannelType(const Json& object) {
    auto it = object.find("type");
    if (it == object.end())
        throw DecodeError("Missing field \"type\"");
    if (!it->is_string())
        throw DecodeError("Field \"type\": Expected a String value for ChannelType");
    const auto& text = it->get_ref<const std::string&>();
    if (auto type = channelTypeFromRawValue(text))
        return *type;
    throw DecodeError("Field \"type\": Cannot initialize ChannelType from invalid String value " + text);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// ChannelValueRange

std::optional<ChannelValueRange> ChannelValueRange::fromRangeText(std::string_view text, std::string meaning) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // Splits at the dashes and drops empty pieces. The bound includes text.size() because a
    // trailing dash puts start exactly there; that last round finds nothing and ends the loop.
    // "0-10" gives two pieces, "10-" one and "1-2-3" three, and only the first is accepted.
    while (start <= text.size()) {
        const auto dash = text.find('-', start);
        const auto end = dash == std::string_view::npos ? text.size() : dash;
        if (end > start)
            pieces.push_back(text.substr(start, end - start));
        if (dash == std::string_view::npos)
            break;
        start = dash + 1;
    }
    if (pieces.size() != 2)
        return std::nullopt;
    // Blanks around the numbers are allowed, so "0 - 10" reads as 0 to 10. A piece made only of
    // blanks counts as a piece but fails here.
    const auto low = parseByte(text::trimBlanks(pieces[0]));
    const auto high = parseByte(text::trimBlanks(pieces[1]));
    if (!low || !high)
        return std::nullopt;
    return ChannelValueRange{*low, *high, std::move(meaning)};
}

std::string ChannelValueRange::shortMeaning() const {
    // The separator is a middle dot in UTF-8 with a space on either side. "Open · slow" is cut to
    // "Open"; a text without it is returned whole.
    static constexpr std::string_view separator = " \xC2\xB7 ";
    const auto at = meaning.find(separator);
    return at == std::string::npos ? meaning : meaning.substr(0, at);
}

void to_json(Json& j, const ChannelValueRange& range) {
    j = Json::object();
    j["minValue"] = range.minValue;
    j["maxValue"] = range.maxValue;
    j["meaning"] = range.meaning;
}

void from_json(const Json& j, ChannelValueRange& range) {
    range.minValue = requireField<std::uint8_t>(j, "minValue");
    range.maxValue = requireField<std::uint8_t>(j, "maxValue");
    range.meaning = requireField<std::string>(j, "meaning");
}

// ---------------------------------------------------------------------------------------
// ChannelDefinition

std::string ChannelDefinition::valueKey(const FixtureProfile& profile) const {
    // The count includes this channel when it belongs to the profile, so 1 means its type is
    // unique and the type name alone serves as the key. Otherwise the semantic name, then the
    // name, then the type with the index (ending in "_4" for index 4) tells the channels apart.
    const auto sameType = std::count_if(profile.channels().begin(), profile.channels().end(),
                                        [&](const ChannelDefinition& c) { return c.type == type; });
    if (sameType <= 1)
        return std::string(rawValue(type));
    if (semanticName && !semanticName->empty())
        return *semanticName;
    if (!name.empty())
        return name;
    return std::string(rawValue(type)) + "_" + std::to_string(index);
}

// The first match in list order wins when ranges overlap. The pointer leads into the caller's
// vector and is valid only as long as that vector is alive and unchanged.
const ChannelValueRange* rangeHolding(const std::vector<ChannelValueRange>& ranges, std::uint8_t value) {
    for (const auto& range : ranges)
        if (range.holds(value))
            return &range;
    return nullptr;
}

const ChannelValueRange* rangeHolding(const std::optional<std::vector<ChannelValueRange>>& ranges, std::uint8_t value) {
    return ranges ? rangeHolding(*ranges, value) : nullptr;
}

bool ChannelDefinition::runsProgrammeAt(std::uint8_t value) const {
    const auto* range = rangeAt(value);
    return range && readsRunning(range->meaning);
}

namespace {

// Expects text that is already lower-cased, as does readsOpen; the searches are for lower-case
// words.
bool readsClosed(const std::string& lowerMeaning) {
    return text::contains(lowerMeaning, "closed") || text::contains(lowerMeaning, "blackout");
}

bool readsOpen(const std::string& lowerMeaning) {
    // Closed words win over open ones, so "Closed, no function" does not read as open.
    return !readsClosed(lowerMeaning) && text::containsAny(lowerMeaning, {"open", "no strob", "steady", "no function"});
}

}  // namespace

// Without ranges any value above 10 counts as strobing. With ranges the meaning decides, and a
// value that no range holds does not strobe.
bool strobesAt(std::uint8_t value, const std::optional<std::vector<ChannelValueRange>>& ranges) {
    if (!ranges || ranges->empty())
        return value > 10;
    const auto* range = rangeHolding(*ranges, value);
    if (!range)
        return false;
    const auto meaning = text::lowercased(range->meaning);
    if (text::containsAny(meaning, {"strob", "pulsation", "pulse", "flash", "flicker", "random"}))
        return !text::contains(meaning, "no strob");
    return false;
}

std::uint8_t ChannelDefinition::shutterOpenValue() const {
    const std::uint8_t d = defaultValue;
    if (valueRanges) {
        // A non-zero default is preferred when its own range reads as open. Zero is not tried
        // here; a range that starts at zero can still be picked by the loop below.
        if (d != 0) {
            if (const auto* range = rangeHolding(*valueRanges, d); range && readsOpen(text::lowercased(range->meaning)))
                return d;
        }
        for (const auto& range : *valueRanges)
            if (readsOpen(text::lowercased(range.meaning)))
                return range.lowValue();
    }
    // With no range that reads as open, a non-zero default is used as it is. The fallback 8 stays
    // under the threshold of 10 in strobesAt, so a channel without ranges is not set strobing by
    // it.
    return d != 0 ? d : 8;
}

ChannelDefinition::ShutterState ChannelDefinition::shutterState(std::uint8_t value) const {
    // Strobing is asked first, so a range that mentions both strobing and closed counts as
    // strobing. Whatever is neither strobing nor closed is open, including a value outside all
    // ranges.
    if (strobesAt(value, valueRanges))
        return ShutterState::strobing;
    if (valueRanges)
        if (const auto* range = rangeHolding(*valueRanges, value); range && readsClosed(text::lowercased(range->meaning)))
            return ShutterState::closed;
    return ShutterState::open;
}

std::optional<ChannelValueRange> ChannelDefinition::manualColorRange() const {
    if (type != ChannelType::laserColorEffect || !valueRanges)
        return std::nullopt;
    // The first range in list order that names manual or RGB control is returned as a copy, so the
    // result does not depend on the channel staying alive. manualColorValue takes its minValue.
    for (const auto& range : *valueRanges) {
        const auto meaningText = text::lowercased(range.meaning);
        if (text::containsAny(meaningText, {"manualrgb", "manual", "rgb"}))
            return range;
    }
    return std::nullopt;
}

std::optional<std::uint8_t> ChannelDefinition::manualColorValue() const {
    const auto range = manualColorRange();
    return range ? std::optional<std::uint8_t>(range->minValue) : std::nullopt;
}

std::optional<std::uint8_t> ChannelDefinition::patternOnValue() const {
    // The lowest value used to show a pattern, also where a range starts lower. With 0-10 "Off"
    // and 11-255 "Patterns" the result is 11; a first visible range of 0-50 also gives 11, and one
    // of 64-127 gives 64.
    static constexpr std::uint8_t lowestVisible = 11;
    if (type != ChannelType::laserPattern)
        return std::nullopt;
    if (!valueRanges)
        return lowestVisible;
    for (const auto& range : *valueRanges) {
        const auto meaningText = text::lowercased(range.meaning);
        if (text::contains(meaningText, "off") || text::contains(meaningText, "blackout"))
            continue;
        return std::max(range.minValue, lowestVisible);
    }
    // Reached when the list is empty or when all its ranges read as off or blackout.
    return lowestVisible;
}

std::optional<std::uint8_t> ChannelDefinition::autoModeDefaultValue() const {
    using T = ChannelType;
    // Channels with a plain job of their own are ruled out by type before any wording is read, so
    // a name such as "Music dimmer" on a dimmer channel cannot make it automatic.
    if (isOneOf(type, {T::red,           T::green,        T::blue,       T::white,     T::amber,        T::uv,
                       T::colorWheel,    T::dimmer,       T::strobe,     T::pan,       T::panFine,      T::tilt,
                       T::tiltFine,      T::mode,         T::smoke,      T::haze,      T::fan,          T::flame,
                       T::flameIgnition, T::laserRed,     T::laserGreen, T::laserBlue, T::laserPattern, T::ledPattern,
                       T::gobo,          T::goboRotation, T::focus,      T::prism,     T::zoom}))
        return std::nullopt;

    const auto nameText = text::lowercased(semanticName ? *semanticName : name);
    // This must come before the search for "program" below: "programmer" and "programming" contain
    // that word, and "Program speed" only sets how a programme runs.
    if (text::containsAny(nameText, {"fine", "speed", "sensitivity", "reset", "curve", "personality", "programmer",
                                     "programming", "fade"}))
        return std::nullopt;

    const bool automaticByName =
        type == T::builtInEffect
        || text::containsAny(nameText,
                             {"autoprog", "auto program", "lasereffect", "selfpropel", "self-propel", "self propel",
                              "soundactive", "sound active", "sound-active", "music", "program"});

    // For types other than these three the name alone decides. The range texts are consulted only
    // for colour macro and custom channels, because a built-in effect is automatic by its type.
    if (!isOneOf(type, {T::colorMacro, T::custom, T::builtInEffect}))
        return automaticByName ? std::optional<std::uint8_t>(defaultValue) : std::nullopt;

    if (automaticByName)
        return defaultValue;
    int automaticCount = 0;
    int maintenanceCount = 0;
    if (valueRanges) {
        for (const auto& range : *valueRanges) {
            automaticCount += isAutomaticModeText(range.meaning) ? 1 : 0;
            maintenanceCount += isMaintenanceFunctionText(range.meaning) ? 1 : 0;
        }
    }
    // Ranges vote, and a tie goes to automatic: two automatic and two maintenance ranges give the
    // default value, one against two gives none. One text can count on both sides.
    if (automaticCount >= 1 && automaticCount >= maintenanceCount)
        return defaultValue;
    return std::nullopt;
}

bool ChannelDefinition::isCMYChannel() const {
    return cmyComponent().has_value();
}

std::optional<char> ChannelDefinition::cmyComponent() const {
    // Either name is enough, but it has to be the whole name: "Cyan" matches in any letter case,
    // "Cyan fine" does not.
    const auto semantic = text::lowercased(semanticName ? *semanticName : std::string());
    const auto plain = text::lowercased(name);
    if (semantic == "cyan" || plain == "cyan")
        return 'c';
    if (semantic == "magenta" || plain == "magenta")
        return 'm';
    if (semantic == "yellow" || plain == "yellow")
        return 'y';
    return std::nullopt;
}

void to_json(Json& j, const ChannelDefinition& channel) {
    j = Json::object();
    j["index"] = channel.index;
    j["type"] = std::string(rawValue(channel.type));
    j["name"] = channel.name;
    j["defaultValue"] = channel.defaultValue;
    // Absent ranges leave the key out, while an empty list is written as an empty array, so the
    // two stay distinct in the JSON.
    if (channel.valueRanges)
        j["valueRanges"] = *channel.valueRanges;
    putOptional(j, "channelDescription", channel.channelDescription);
    putOptional(j, "semanticName", channel.semanticName);
}

void from_json(const Json& j, ChannelDefinition& channel) {
    // Checked before the fields are read, so that a number or list in place of a channel gives an
    // error that names the type expected.
    if (!j.is_object())
        throw DecodeError("Expected an object for ChannelDefinition");
    channel.index = requireField<std::int64_t>(j, "index");
    channel.type = decodeChannelType(j);
    channel.name = requireField<std::string>(j, "name");
    channel.defaultValue = requireField<std::uint8_t>(j, "defaultValue");
    channel.valueRanges = optionalField<std::vector<ChannelValueRange>>(j, "valueRanges");
    channel.channelDescription = optionalField<std::string>(j, "channelDescription");
    channel.semanticName = optionalField<std::string>(j, "semanticName");
}

// ---------------------------------------------------------------------------------------
// Range keywords

bool isAutomaticModeText(std::string_view textIn) {
    // The listed phrases count wherever they occur, even beside "off". Only the bare word
    // "program" is held back by a denial: "Program 5" is automatic, "No program" and "Program off"
    // are not.
    const auto t = text::lowercased(textIn);
    if (text::containsAny(t, {"auto program",       "auto-program",   "autoprogram",  "self-propel",
                              "self propel",        "selfpropel",     "sound active", "sound-active",
                              "sound mode",         "voice control",  "music",        "internal program",
                              "built-in",           "built in",       "audio sync",   "automatic program",
                              "automatic movement", "automatic mode", "chase",        "dream",
                              "color fade",         "colour fade",    "color change", "colour change",
                              "color jump",         "colour jump",    "show mode"}))
        return true;
    if (text::contains(t, "program") && !text::contains(t, "no ") && !text::contains(t, "off"))
        return true;
    // "Effect" and "show" are too common to count alone, so a number must follow: "Effect 3" and
    // "show12" match, "Effect speed" does not.
    return containsWordThenDigit(t, "effect") || containsWordThenDigit(t, "show");
}

bool isMaintenanceFunctionText(std::string_view textIn) {
    const auto t = text::lowercased(textIn);
    // The space in " hz" belongs to the match: "25 Hz" is found, while "25Hz" is not.
    return text::containsAny(t, {"motor reset",  "tilt reset",     "pan reset",      "motors reset",
                                 "lamp on",      "lamp off",       "hibernat",       "sun protection",
                                 "fan mode",     "fan control",    "display on",     "display off",
                                 "dimmer curve", "dimmer mode",    "refresh rate",   " hz",
                                 "pwm",          "home all",       "shutdown",       "calibrat",
                                 "scan motor",   "pan/tilt speed", "pan tilt speed", "mspeed"});
}

namespace {

// The words of a lower-cased text: runs of letters and digits; any other ASCII character and
// the middle dot, dashes and ellipsis separate. Other non-ASCII bytes stay inside their word,
// so that a word of another language is one unknown word, never a known one cut short.
std::vector<std::string> wordsOf(const std::string& lower) {
    std::vector<std::string> words;
    std::string word;
    const auto flush = [&] {
        // The move leaves the string in an unspecified state, so the clear after it is what makes
        // it ready for the next word. Empty words are never stored, however many separators follow
        // one another.
        if (!word.empty())
            words.push_back(std::move(word));
        word.clear();
    };
    for (std::size_t i = 0; i < lower.size(); ++i) {
        // Taken as unsigned because plain char may be signed; a UTF-8 byte would then be negative
        // and pass the test for ASCII below.
        const auto c = static_cast<unsigned char>(lower[i]);
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            word.push_back(char(c));
            continue;
        }
        if (c < 0x80) {
            flush();
            continue;
        }
        const std::string_view rest(lower.data() + i, lower.size() - i);
        std::size_t separator = 0;
        // The marks are the middle dot, en dash, em dash, ellipsis and no-break space, each given
        // as its UTF-8 bytes.
        for (const std::string_view mark : {"\xC2\xB7", "\xE2\x80\x93", "\xE2\x80\x94", "\xE2\x80\xA6", "\xC2\xA0"})
            if (rest.substr(0, mark.size()) == mark)
                separator = mark.size();
        if (separator) {
            flush();
            // The loop adds the last step itself: for the two-byte middle dot i moves on by one
            // here and by one more in the loop header.
            i += separator - 1;
            continue;
        }
        word.push_back(char(c));
    }
    // Stores a word that runs up to the end of the text, with no separator after it.
    flush();
    return words;
}

bool isOneWordOf(const std::string& word, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

bool isNumber(const std::string& word) {
    // Would be true for an empty word, but wordsOf yields none.
    return std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Words that say a fixture runs something of its own.
bool isRunningWord(const std::string& w) {
    return isOneWordOf(w, {"auto", "automatic", "autoprogram", "autoprograms", "sound", "music", "audio", "show",
                           "shows", "random", "chase", "chases", "program", "programs", "programme", "programmes",
                           "demo"});
}
// Words that switch something off or keep it still.
bool isOffWord(const std::string& w) {
    return isOneWordOf(w, {"off", "blackout", "black", "closed", "close", "dark", "none", "stop", "stopped",
                           "disabled", "disarmed", "safe", "locked"});
}
// Off words that darken the whole output on their own.
bool isDarkWord(const std::string& w) { return isOneWordOf(w, {"blackout", "black", "closed", "close", "dark"}); }
// What a fixture's whole output is called.
bool isOutputWord(const std::string& w) {
    return isOneWordOf(w, {"all", "laser", "lasers", "output", "outputs", "light", "lights", "beam", "beams", "shutter",
                           "led", "leds", "diode", "diodes", "emission", "everything"});
}
bool isControlWord(const std::string& w) { return isOneWordOf(w, {"manual", "dmx"}); }
// Words that name what is off or controlled, or only join: known, saying nothing on their own.
bool isNeutralWord(const std::string& w) {
    return isNumber(w) || isOutputWord(w)
           || isOneWordOf(w, {"no", "open", "the", "a", "an", "and", "or", "is", "are", "be", "switched", "turned", "set",
                              "to", "at", "by", "via", "only", "mode", "modes", "every", "whole", "fixture", "unit",
                              "device", "channel", "channels", "value", "values", "control", "controlled", "operation",
                              "direct", "rgb", "colour", "color", "colours", "colors", "wheel", "function", "functions",
                              "feature", "features", "strobe", "strobes", "strobing", "flash", "effect", "effects",
                              "rotation", "prism", "gobo", "gobos", "movement", "motion", "motor", "motors", "pan",
                              "tilt", "macro", "macros", "pattern", "patterns", "fog", "haze", "smoke", "flame", "fire",
                              "safety", "dimmer", "intensity", "fan", "internal"});
}

}  // namespace

// Collects facts about the words first, corrects them for phrases that mislead, then decides. The
// reading as off or plain control needs all words to be known, since one unknown word could change
// the meaning; the reading as running does not. An empty text has no known words and ends as
// unknown.
RangeSense rangeSense(std::string_view textIn) {
    const auto words = wordsOf(text::lowercased(textIn));
    bool known = !words.empty();
    // "Program speed", "Sound sensitivity": a setting of a programme, not the programme running.
    bool setting = false;
    bool off = false, dark = false, output = false, open = false, control = false, negation = false,
         running = false;
    for (const auto& w : words) {
        const bool runningWord = isRunningWord(w);
        running = running || runningWord;
        if (isOffWord(w))
            off = true;
        dark = dark || isDarkWord(w);
        output = output || isOutputWord(w);
        open = open || w == "open";
        control = control || isControlWord(w);
        negation = negation || w == "no";
        setting = setting || isOneWordOf(w, {"speed", "sensitivity", "rate", "time", "duration", "volume"});
        if (!runningWord && !isOffWord(w) && !isControlWord(w) && !isNeutralWord(w))
            known = false;
    }
    // A programme is off only where its own name is switched off ("Sound off", "No program",
    // "Auto program off"); an off that names something else ("Auto program, no strobe", "Sound
    // to light, strobe off") leaves the programme running.
    bool everyProgrammeOff = running;
    for (std::size_t i = 0; i < words.size();) {
        if (!isRunningWord(words[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < words.size() && isRunningWord(words[end]))
            ++end;
        // Consecutive running words form one name, so the denial is looked for only just before or
        // after the whole group. In "Auto program off" the group is "auto program" and "off"
        // follows it; in "Sound off, music" the second group has no denial, so everyProgrammeOff
        // turns false.
        const bool before = i > 0 && isOneWordOf(words[i - 1], {"no", "non"});
        const bool after = end < words.size() && isOffWord(words[end]);
        everyProgrammeOff = everyProgrammeOff && (before || after);
        i = end;
    }
    // With no programme named, an "off" or "no" anywhere is enough: "Strobe off" and "No strobe"
    // are both switched off.
    const bool switchedOff = running ? everyProgrammeOff : (off || negation);
    // "Black light" is ultraviolet, not the output dark.
    for (std::size_t i = 0; i + 1 < words.size(); ++i)
        if (words[i] == "black" && (words[i + 1] == "light" || words[i + 1] == "lights"))
            known = false;
    // The test above needs two separate words, so the joined spelling is looked for on its own.
    if (std::find(words.begin(), words.end(), "blacklight") != words.end())
        known = false;
    // "No blackout" keeps the light on: a darkening word under a "no" is not read at all.
    if (negation && dark)
        known = false;
    if (known && (!running || switchedOff)) {
        // The order matters, as the output going dark is the strongest reading. "Laser off" and
        // "Blackout" give outputOff, "Strobe off" and "Shutter open" give featureOff, and "Manual"
        // gives plainControl.
        if (dark || (switchedOff && output && !open))
            return RangeSense::outputOff;
        if (switchedOff || open)
            return RangeSense::featureOff;
        if (control)
            return RangeSense::plainControl;
    }
    // Runs without needing all words known: "Sound active" counts although "active" is not in the
    // lists. The phrase search adds texts without a running word, such as "Colour jump". A setting
    // word blocks both, so "Program speed" ends as unknown.
    if (!setting && ((running && !switchedOff) || isAutomaticModeText(textIn)))
        return RangeSense::runs;
    return RangeSense::unknown;
}

// Orders the senses by how well a range serves as a resting place, the highest being best; 0 means
// it does not serve at all.
int restRank(RangeSense sense) {
    switch (sense) {
    case RangeSense::outputOff: return 3;
    case RangeSense::featureOff: return 2;
    case RangeSense::plainControl: return 1;
    case RangeSense::unknown:
    case RangeSense::runs: return 0;
    }
    return 0;
}

bool readsOutputOff(std::string_view text) { return rangeSense(text) == RangeSense::outputOff; }

// True for output off, feature off and plain control, the three senses ranked above 0.
bool readsRestingPlace(std::string_view text) { return restRank(rangeSense(text)) > 0; }

bool readsRunning(std::string_view text) { return rangeSense(text) == RangeSense::runs; }

}  // namespace velumbra

std::size_t std::hash<velumbra::ChannelValueRange>::operator()(
    const velumbra::ChannelValueRange& range) const noexcept {
    std::size_t seed = 0;
    velumbra::hashCombine(seed, range.minValue);
    velumbra::hashCombine(seed, range.maxValue);
    velumbra::hashCombine(seed, range.meaning);
    return seed;
}

std::size_t std::hash<velumbra::ChannelDefinition>::operator()(
    const velumbra::ChannelDefinition& channel) const noexcept {
    std::size_t seed = 0;
    velumbra::hashCombine(seed, channel.index);
    velumbra::hashCombine(seed, channel.type);
    velumbra::hashCombine(seed, channel.name);
    velumbra::hashCombine(seed, channel.defaultValue);
    // Whether ranges are present is hashed on its own; without it a channel with no ranges and one
    // with an empty list would add the same to the seed.
    velumbra::hashCombine(seed, channel.valueRanges.has_value());
    if (channel.valueRanges)
        for (const auto& range : *channel.valueRanges)
            velumbra::hashCombine(seed, range);
    velumbra::hashCombine(seed, channel.channelDescription);
    velumbra::hashCombine(seed, channel.semanticName);
    return seed;
}
