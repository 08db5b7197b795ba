/*
 * Turns step timing, slot values and fixture bindings into the short texts, colours, percentages
 * and badges that describe them. The free functions work straight from the values passed in.
 * CellLook instead resolves its own or inherited values to output bytes once, in its constructor,
 * and keeps what those bytes do in output_. Its swatch and level answers come from output_ when it
 * is set and otherwise fall back to the slot's values, while strobe, pattern, gobo and aim are
 * read from the slot's values directly. An empty optional means there is nothing to show, which is
 * how badge() passes from one candidate to the next.
 */
#include "show/programs/ui/matrix_rules.h"

#include "fixtures/library/channel_name_resolver.h"
#include "show/programs/semantic/slot_value_resolution.h"
#include "ui/theme.h"

#include <QStringList>

#include <algorithm>
#include <cfenv>
#include <cmath>

namespace velumbra::matrix {

namespace {

// Fixed here, whereas the other two badges take their colours from the theme.
const QColor kRulesTeal(0x0F, 0x76, 0x6E);

QString rulesUpperFirst(QString text) {
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

// Null means the key is absent, which callers treat differently from a stored 0. The pointer
// refers into the map, so it must not outlive `values` or a change to that entry.
const std::uint8_t* slotChannel(const StepSlotValues& values, const char* key) {
    const auto it = values.channels.find(key);
    return it == values.channels.end() ? nullptr : &it->second;
}

QString rulesText(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// The first matching rule wins, so the order matters: (255, 0, 255) also meets the Purple test and
// (255, 255, 0) the Orange one, and both are caught earlier. Limits are strict, and a colour
// between the rules is spelled out: (220, 70, 70) gives "RGB(220,70,70)".
QString colorName(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    if (r == 255 && g == 255 && b == 255)
        return QStringLiteral("White");
    if (r == 0 && g == 0 && b == 0)
        return QStringLiteral("Black");
    if (r > 200 && g < 60 && b < 60)
        return QStringLiteral("Red");
    if (r < 60 && g > 200 && b < 60)
        return QStringLiteral("Green");
    if (r < 60 && g < 60 && b > 200)
        return QStringLiteral("Blue");
    if (r < 60 && g > 200 && b > 200)
        return QStringLiteral("Cyan");
    if (r > 200 && g > 200 && b < 60)
        return QStringLiteral("Yellow");
    if (r > 200 && g < 60 && b > 200)
        return QStringLiteral("Magenta");
    // Needs less green than the rules above suggest: (255, 140, 0) fails Red because its green is
    // not below 60, fails Yellow because it is not above 200, and ends here.
    if (r > 200 && g > 80 && b < 80)
        return QStringLiteral("Orange");
    if (r > 100 && g < 80 && b > 100)
        return QStringLiteral("Purple");
    if (r > 200 && g > 100 && b > 100)
        return QStringLiteral("Pink");
    return QStringLiteral("RGB(%1,%2,%3)").arg(r).arg(g).arg(b);
}

// With a profile, the channel the key resolves to decides by its shutter state at this value, so a
// high value need not count as strobing. Without a profile, or when the key resolves to no
// channel, any value above 8 counts.
bool slotStrobes(const std::string& key, std::uint8_t value, const FixtureProfile* profile) {
    if (profile) {
        if (const auto index = ChannelNameResolver::resolveChannelName(key, *profile)) {
            for (const auto& channel : profile->channels())
                if (channel.index == *index)
                    return channel.shutterState(value) == ChannelDefinition::ShutterState::strobing;
        }
    }
    return value > 8;
}

// Collects the parts in a fixed order: colour, level, aim, features by name, strobe. For colour,
// level and aim the semantic value hides the raw channels, so neither is reported twice.
QString valuesSummary(const StepSlotValues& values, const FixtureProfile* profile) {
    QStringList parts;
    if (values.color) {
        parts << colorName(values.color->r, values.color->g, values.color->b);
    } else {
        const auto* r = slotChannel(values, "red");
        const auto* g = slotChannel(values, "green");
        const auto* b = slotChannel(values, "blue");
        // All three channels are required; a slot holding just red and green gets no colour word.
        if (r && g && b)
            parts << colorName(*r, *g, *b);
    }
    if (values.intensity) {
        // Intensity is cut down to a whole percent, 0.999 giving "99%", while the dimmer byte
        // below is rounded, 254 giving "100%".
        parts << QString::number(static_cast<long long>(*values.intensity * 100.0f)) + QLatin1Char('%');
    } else if (const auto* dimmer = slotChannel(values, "dimmer")) {
        parts << QString::number(std::lround(double(*dimmer) / 255.0 * 100.0)) + QLatin1Char('%');
    }
    if (values.aim) {
        if (const auto* preset = values.aim->asPreset())
            parts << QStringLiteral("aimed at ") + rulesText(preset->name);
        else
            parts << QStringLiteral("aimed");
    } else if (slotChannel(values, "pan") || slotChannel(values, "tilt")) {
        parts << QStringLiteral("aimed");
    }
    if (values.features) {
        for (const auto& [name, value] : *values.features) {  // std::map: plain name order
            QString text = rulesText(name) + QStringLiteral(": ");
            if (const auto* word = value.asSemantic())
                text += rulesText(*word);
            else if (const auto* level = value.asNumeric())
                text += QString::number(static_cast<long long>(*level * 100.0f)) + QLatin1Char('%');
            parts << text;
        }
    }
    // Here the profile matters: the same byte may mean an open shutter on one fixture and a strobe
    // on another.
    if (const auto* strobe = slotChannel(values, "strobe"); strobe && slotStrobes("strobe", *strobe, profile))
        parts << QStringLiteral("strobing");
    if (!parts.isEmpty())
        return rulesUpperFirst(parts.join(QStringLiteral(", ")));
    // Reached only when no part was produced, so a dimmer at 0 has already returned "0%". The
    // empty check is needed because all_of is true for an empty map, which would turn an unset
    // slot into "Off".
    const bool allZero = !values.channels.empty() &&
                         std::all_of(values.channels.begin(), values.channels.end(), [](const auto& c) { return c.second == 0; });
    return allZero ? QStringLiteral("Off") : QStringLiteral("Not set");
}

QString valuesSummary(const StepSlotValues& values, const std::optional<StepSlotValues>& inherited,
                      std::optional<int> inheritedFromStep, const FixtureProfile* profile) {
    // Inherited values are described only when the slot has none of its own; the two are not
    // merged. The step number goes into the text unchanged, so the caller passes it as it should
    // read, counting from 1 if the steps are shown that way.
    if (values.isEmpty() && inherited && !inherited->isEmpty()) {
        const QString suffix = inheritedFromStep
                                   ? QStringLiteral(" (inherited from Step %1)").arg(*inheritedFromStep)
                                   : QStringLiteral(" (inherited)");
        return valuesSummary(*inherited, profile) + suffix;
    }
    return valuesSummary(values, profile);
}

// The flag is true only for the text with a time, where the program ends by itself. A step waiting
// for GO outranks looping, and looping outranks holding the last step.
ProgramEnd programEnd(const SceneConfig& config, const QLocale& locale) {
    if (config.steps.empty())
        return {};
    // The playback's own timing: each step but the last moves on after its hold (its fade when
    // the hold is 0); the last one ends after its fade plus its hold.
    double ms = 0;
    for (std::size_t i = 0; i < config.steps.size(); ++i) {
        const SceneStep& step = config.steps[i];
        // A negative hold means the step waits for GO, so no total can be given. The first such
        // step is reported, numbered from 1.
        if (step.holdMs < 0)
            return {QStringLiteral("Waits for GO at step %1").arg(i + 1), false};
        // A looping program needs no sum, but the remaining steps must still be searched for one
        // that waits for GO.
        if (config.loop)
            continue;
        // With holds of 2000 and 0 (fade 500), then a last step with fade 1000 and hold 3000, the
        // sum is 2000 + 500 + 4000 = 6500 ms, shown as 6.5 s.
        if (i + 1 < config.steps.size())
            ms += double(step.holdMs == 0 ? step.fadeMs : step.holdMs);
        else
            ms += double(step.fadeMs) + double(step.holdMs);
    }
    if (config.loop)
        return {QStringLiteral("Loops"), false};
    if (config.holdLastStep)
        return {QStringLiteral("Holds the last step"), false};
    return {QStringLiteral("Goes dark after %1 s").arg(locale.toString(ms / 1000.0, 'f', 1)), true};
}

// Below 1000 the bare number of milliseconds is returned without a unit; from 1000 on the text is
// in seconds and ends in "s".
QString durationText(std::int64_t milliseconds, const QLocale& locale) {
    if (milliseconds < 1000)
        return QString::number(milliseconds);
    // One fractional digit at most, ties to even as a number formatter rounds by default.
    const double tenths = std::nearbyint(double(milliseconds) / 100.0);
    // 1250 ms is 12.5 tenths, which ties to 12 and gives 1.2; 1350 ms is 13.5, which ties to 14
    // and gives 1.4.
    const double seconds = tenths / 10.0;
    // The whole-second test uses the rounded tenths, so 1960 ms becomes 20 tenths and reads "2s",
    // not "2.0s".
    QString text = std::fmod(tenths, 10.0) == 0.0 ? locale.toString(static_cast<qlonglong>(seconds))
                                                  : locale.toString(seconds, 'f', 1);
    return text + QLatin1Char('s');
}

// Block and Cue Only use one colour twice, solid for the letter and at 18% opacity for the box
// behind it. Track leaves the switch for the shared return at the end, so every path yields a
// badge.
TrackingBadge trackingBadge(StepTrackingMode mode) {
    switch (mode) {
    case StepTrackingMode::block: {
        QColor box = themeColor(ColorToken::warning);
        box.setAlphaF(0.18f);
        return {QStringLiteral("B"), themeColor(ColorToken::warning), box,
                QStringLiteral("Block — this step ignores inheritance (chase step)")};
    }
    case StepTrackingMode::cueOnly: {
        QColor box = kRulesTeal;
        box.setAlphaF(0.18f);
        return {QStringLiteral("C"), kRulesTeal, box,
                QStringLiteral("Cue Only — applies for this step but doesn't propagate to later steps")};
    }
    case StepTrackingMode::track:
        break;
    }
    return {QStringLiteral("T"), themeColor(ColorToken::textTertiary), themeColor(ColorToken::surfaceSecondary),
            QStringLiteral("Track — this step inherits values from prior steps")};
}

std::vector<std::pair<QString, StepTrackingMode>> trackingModeItems() {
    return {{QStringLiteral("Track — inherit prior values"), StepTrackingMode::track},
            {QStringLiteral("Block — absolute (chase)"), StepTrackingMode::block},
            {QStringLiteral("Cue Only — don't propagate"), StepTrackingMode::cueOnly}};
}

// `index` counts from 0, so an unnamed first step reads "Step 1". A name that is present but empty
// is returned as it is.
QString stepDragText(const SceneStep& step, int index) {
    return step.name ? rulesText(*step.name) : QStringLiteral("Step %1").arg(index + 1);
}

// A slot without any compatible fixture is reported as such even if something is bound. Otherwise
// up to five dots stand for the bound fixtures and the text carries the rest: 0 bound gives
// "auto", 3 give three dots and no text, 7 give five dots and "+2".
HeaderStatus headerStatus(const std::vector<PatchedFixturePtr>& bound, const std::vector<PatchedFixturePtr>& compatible) {
    HeaderStatus status;
    if (compatible.empty()) {
        status.noRigFixture = true;
        status.text = QStringLiteral("no rig fixture");
        return status;
    }
    const int count = int(bound.size());
    status.dots = std::min(count, 5);
    if (count == 0)
        status.text = QStringLiteral("auto");
    else if (count > 5)
        status.text = QStringLiteral("+%1").arg(count - 5);
    return status;
}

// `compatible` supplies only the count shown while nothing is bound.
QString headerTooltip(const std::string& slotName, const std::vector<PatchedFixturePtr>& bound,
                      const std::vector<PatchedFixturePtr>& compatible) {
    if (bound.empty())
        return rulesText(slotName) + QStringLiteral(" — auto-bound by profile (%1 matching)").arg(compatible.size());
    QStringList names;
    for (const auto& fixture : bound)
        names << rulesText(fixture->name());
    // The names are appended after the arg() calls, so a "%1" inside a fixture name is not taken
    // for a placeholder.
    return rulesText(slotName) + QStringLiteral(" — %1 fixture%2: ").arg(bound.size()).arg(bound.size() == 1 ? "" : "s") +
           names.join(QStringLiteral(", "));
}

// One item per compatible fixture, in the given order; a bound fixture that is not among them gets
// no item. The check mark compares ids, so the two lists may hold different objects for the same
// fixture.
std::vector<BindingMenuItem> bindingMenuItems(const std::vector<PatchedFixturePtr>& bound,
                                              const std::vector<PatchedFixturePtr>& compatible) {
    std::vector<BindingMenuItem> items;
    for (const auto& fixture : compatible) {
        const bool checked = std::any_of(bound.begin(), bound.end(), [&](const auto& b) { return b->id() == fixture->id(); });
        items.push_back({rulesText(fixture->name()) + QStringLiteral(" — CH %1").arg(fixture->dmxAddress()), fixture->id(),
                         checked});
    }
    return items;
}

// --- CellLook ---------------------------------------------------------------------------

CellLook::CellLook(StepSlotValues own, std::optional<StepSlotValues> inherited, const FixtureProfile* profile)
    : own_(std::move(own)), inherited_(std::move(inherited)), profile_(profile) {
    // Leaves output_ empty, which sends swatchColor(), swatchLevel() and levelPercent() to the
    // slot's values. It also means that a set output_ implies a non-null profile_.
    if (!profile_ || isBlank())
        return;
    // The bytes this cell sends: the fixture at rest under what the slot resolves to, as the
    // playback writes them; the cell shows what those bytes do, not what the slot asks for.
    std::vector<std::uint8_t> bytes = profile_->restingValues();
    // Only ever grows the buffer: the resting values may cover fewer channels than the fixture's
    // footprint, and the added ones start at 0.
    bytes.resize(std::max(bytes.size(), FixtureReading::footprint(*profile_)), 0);
    // Offsets outside the buffer are dropped, since writing them would touch memory beyond it.
    for (const auto& [offset, value] : resolveSlotValues(displayed(), *profile_, nullptr, nullptr))
        if (offset >= 0 && std::size_t(offset) < bytes.size())
            bytes[std::size_t(offset)] = value;
    output_ = FixtureReading::read(*profile_, bytes);
}

namespace {

QColor qColor(const RGBColor& c) { return QColor(c.r, c.g, c.b); }

}  // namespace

// An inherited value set that is present but empty still makes the cell not blank; valuesSummary()
// is stricter and ignores an empty one.
bool CellLook::isBlank() const { return own_.isEmpty() && !inherited_; }
bool CellLook::isShowingInherited() const { return own_.isEmpty() && inherited_.has_value(); }
bool CellLook::isLaserProfile() const { return profile_ && profile_->category == FixtureCategory::laser; }

// Each laser colour is either on, from 128 up, or off, so red 200, green 100 and blue 130 give
// (255, 0, 255). With none on the result is empty rather than black, letting callers tell "no
// laser colour" from a dark one.
std::optional<QColor> CellLook::laserColor() const {
    const auto& d = displayed();
    const auto on = [&](const char* key) {
        const auto* v = slotChannel(d, key);
        return v && *v >= 128;
    };
    const bool r = on("laserRed"), g = on("laserGreen"), b = on("laserBlue");
    if (!r && !g && !b)
        return std::nullopt;
    return QColor(r ? 255 : 0, g ? 255 : 0, b ? 255 : 0);
}

// A single red, green or blue channel counts as a source even at 0, whereas swatchColor() needs
// all three to build a colour.
bool CellLook::hasNoColorSource() const {
    const auto& d = displayed();
    return !d.color && !slotChannel(d, "red") && !slotChannel(d, "green") && !slotChannel(d, "blue") && !laserColor();
}

std::optional<QColor> CellLook::swatchColor() const {
    // Once the output is known it decides alone: a fixture that emits nothing gets no swatch,
    // whatever colour the slot asks for.
    if (output_)
        return output_->emits ? std::optional<QColor>(qColor(output_->color)) : std::nullopt;
    const auto& d = displayed();
    if (d.color)
        return QColor(d.color->r, d.color->g, d.color->b);
    const auto *r = slotChannel(d, "red"), *g = slotChannel(d, "green"), *b = slotChannel(d, "blue");
    if (r && g && b)
        return QColor(*r, *g, *b);
    if (auto laser = laserColor())
        return laser;
    // A slot that sets only a level is drawn white. The colour check keeps a slot with, say, just
    // a red channel from being shown as white.
    if (hasNoColorSource() && (d.intensity || slotChannel(d, "dimmer")))
        return QColor(Qt::white);
    return std::nullopt;
}

// Follows the same preference as swatchColor(): the output first, then intensity, then the dimmer
// byte scaled to 0..1. Intensity is passed on without clamping.
double CellLook::swatchLevel() const {
    if (output_)
        return output_->emits ? double(output_->level) : 0.0;
    const auto& d = displayed();
    if (d.intensity)
        return *d.intensity;
    if (const auto* dimmer = slotChannel(d, "dimmer"))
        return double(*dimmer) / 255.0;
    // A colour without any level counts as full, so that its swatch does not vanish.
    if (d.color || slotChannel(d, "red") || laserColor())
        return 1.0;
    return 0.0;
}

// Looks at what the slot holds, not at output_. At least one channel is required, because all_of
// on an empty map would report an unset cell as off.
bool CellLook::isOff() const {
    const auto& d = displayed();
    return !d.channels.empty() && !d.color && !d.intensity &&
           std::all_of(d.channels.begin(), d.channels.end(), [](const auto& c) { return c.second == 0; });
}

// "strobe" is asked before "laserStrobe", so if both are strobing the first one's byte sets the
// rate that badge() shows.
std::optional<std::uint8_t> CellLook::activeStrobeValue() const {
    const auto& d = displayed();
    if (const auto* s = slotChannel(d, "strobe"); s && slotStrobes("strobe", *s, profile_))
        return *s;
    if (const auto* s = slotChannel(d, "laserStrobe"); s && slotStrobes("laserStrobe", *s, profile_))
        return *s;
    return std::nullopt;
}

// Maps the byte linearly onto 0 to 20 and never shows less than 1: 255 gives "20Hz", 128 gives
// "10Hz", and 5 rounds to 0 and is raised to "1Hz".
QString CellLook::strobeRateLabel(std::uint8_t value) {
    const long hz = std::max(1L, std::lround(double(value) / 255.0 * 20.0));
    return QString::number(hz) + QStringLiteral("Hz");
}

// Only the first channel of the type is considered, and its ranges translate the slot's byte into
// words. The result is empty if the profile, the channel, its ranges, the byte or a matching range
// is missing.
std::optional<std::string> CellLook::rangeMeaning(ChannelType type, const std::string& key) const {
    if (!profile_)
        return std::nullopt;
    const auto it = std::find_if(profile_->channels().begin(), profile_->channels().end(),
                                 [&](const ChannelDefinition& c) { return c.type == type; });
    if (it == profile_->channels().end() || !it->valueRanges)
        return std::nullopt;
    const auto& d = displayed();
    const std::uint8_t* value = slotChannel(d, key.c_str());
    // The byte may be stored under the channel's semantic name instead of the given key; the key
    // has priority.
    if (!value && it->semanticName)
        value = slotChannel(d, it->semanticName->c_str());
    if (!value)
        return std::nullopt;
    if (const auto* range = it->rangeAt(*value))
        return range->meaning;
    return std::nullopt;
}

// A semantic feature word is returned as it stands, without the excluded words or the cut being
// applied. A numeric feature falls through to the range meaning of the channel byte.
std::optional<QString> CellLook::namedCut(const char* feature, ChannelType type, const char* key,
                                          std::initializer_list<const char*> excluded) const {
    const auto& d = displayed();
    if (d.features)
        if (const auto it = d.features->find(feature); it != d.features->end())
            if (const auto* word = it->second.asSemantic())
                return rulesText(*word);
    const auto meaning = rangeMeaning(type, key);
    if (!meaning)
        return std::nullopt;
    const QString text = rulesText(*meaning);
    const QString lower = text.toLower();
    // The meaning is lowered before the comparison, so the excluded words must be passed in lower
    // case. The whole meaning is tested, including the part cut off below.
    for (const char* word : excluded)
        if (lower.contains(QLatin1String(word)))
            return std::nullopt;
    // Keeps the part before the separator: "Stars · slow" becomes "Stars".
    const int cut = text.indexOf(QStringLiteral(" · "));
    return cut < 0 ? text : text.left(cut);
}

std::optional<QString> CellLook::patternName() const {
    return namedCut("pattern", ChannelType::laserPattern, "laserPattern", {"off", "blackout"});
}

// A range meaning open or none counts as no gobo, so badge() moves on to the aim.
std::optional<QString> CellLook::goboName() const {
    return namedCut("gobo", ChannelType::gobo, "gobo", {"open", "none"});
}

// Coordinates and pan/tilt bytes share one 0..1 scale, with 0.4 to 0.6 inclusive as the centre.
// Pan 128 is 0.50 and tilt 30 is 0.12, giving "C ↑". A centred vertical adds nothing to the text.
std::optional<QString> CellLook::aimSummary() const {
    const auto& d = displayed();
    const auto horizontal = [](double x) {
        return x < 0.4 ? QStringLiteral("← L") : x > 0.6 ? QStringLiteral("R →") : QStringLiteral("C");
    };
    const auto vertical = [](double y) { return y < 0.4 ? QStringLiteral("↑") : y > 0.6 ? QStringLiteral("↓") : QString(); };
    if (d.aim) {
        if (const auto* preset = d.aim->asPreset()) {
            QStringList words = rulesText(preset->name).split(QLatin1Char(' '));
            for (QString& word : words)
                word = rulesUpperFirst(word.toLower());
            return words.join(QLatin1Char(' '));
        }
        // Dereferenced without a check: an aim that is not a preset must hold coordinates. A
        // further kind of aim would need its own branch before this line.
        const auto* c = d.aim->asCoordinates();
        return (horizontal(c->x) + QLatin1Char(' ') + vertical(c->y)).trimmed();
    }
    const auto* pan = slotChannel(d, "pan");
    const auto* tilt = slotChannel(d, "tilt");
    if (!pan && !tilt)
        return std::nullopt;
    QStringList parts;
    if (pan)
        parts << horizontal(*pan / 255.0);
    if (tilt)
        if (QString v = vertical(*tilt / 255.0); !v.isEmpty())
            parts << v;
    // Happens when only tilt is set and it lies in the centre range.
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QLatin1Char(' '));
}

// Matches by substring and the first group wins, so the order of the tests is part of the result:
// "Dotted Line" contains both "line" and "dot" and gets "minus". A name that matches nothing gets
// "sparkles".
QString CellLook::patternIcon(const QString& patternName) {
    const QString name = patternName.toLower();
    const auto any = [&](std::initializer_list<const char*> words) {
        return std::any_of(words.begin(), words.end(), [&](const char* w) { return name.contains(QLatin1String(w)); });
    };
    if (any({"circle", "ring", "oval"}))
        return QStringLiteral("circle");
    if (any({"square", "box", "rect"}))
        return QStringLiteral("square");
    if (any({"triangle"}))
        return QStringLiteral("triangle");
    if (any({"star"}))
        return QStringLiteral("star");
    if (any({"line", "bar", "dash"}))
        return QStringLiteral("minus");
    if (any({"wave", "zig"}))
        return QStringLiteral("waveform.path");
    if (any({"dot", "point"}))
        return QStringLiteral("circle.dotted");
    if (any({"cross", "plus"}))
        return QStringLiteral("plus");
    if (any({"spiral", "swirl"}))
        return QStringLiteral("tornado");
    if (any({"fan"}))
        return QStringLiteral("fan.fill");
    if (any({"text", "letter"}))
        return QStringLiteral("textformat");
    return QStringLiteral("sparkles");
}

// A cell has one badge at most, and the order of the tests is its priority: strobe, pattern, gobo,
// aim, zoom. A strobing cell therefore hides its gobo name.
std::optional<CellBadge> CellLook::badge() const {
    if (const auto strobe = activeStrobeValue())
        return CellBadge{QStringLiteral("bolt.fill"), CellBadge::Tint::yellow, strobeRateLabel(*strobe)};
    if (const auto pattern = patternName())
        return CellBadge{patternIcon(*pattern), CellBadge::Tint::teal, *pattern};
    if (const auto gobo = goboName())
        return CellBadge{QStringLiteral("circle.grid.cross"), CellBadge::Tint::secondary, *gobo};
    if (const auto aim = aimSummary())
        return CellBadge{isLaserProfile() ? QStringLiteral("scope") : QStringLiteral("arrow.up.left.and.arrow.down.right"),
                         CellBadge::Tint::secondary, *aim};
    const auto& d = displayed();
    if (d.features && d.features->count("zoom"))
        return CellBadge{QStringLiteral("plus.magnifyingglass"), CellBadge::Tint::secondary, QStringLiteral("Zoom")};
    return std::nullopt;
}

std::optional<int> CellLook::levelPercent() const {
    // A fixture with a flame channel and no light skips this branch and takes its level from the
    // slot's values below.
    if (output_ && (output_->hasLight || !profile_->hasChannel(ChannelType::flame))) {
        // A fog or haze machine's level is its pump's; a light's is the light it gives.
        const auto percent = [](float fraction) { return int(std::lround(double(fraction) * 100.0)); };
        if (!output_->hasLight)
            return percent(std::max(output_->smoke, output_->haze));
        // A light that emits nothing reads 0 even if its dimmer is up, in step with swatchLevel().
        return percent(output_->emits ? output_->level : 0.0f);
    }
    const auto& d = displayed();
    if (d.intensity) {
        const double percent = double(*d.intensity) * 100.0;
        // Converting an infinity or NaN to int is undefined behaviour, so such an intensity yields
        // no percentage. Finite values are cut, not rounded, as in valuesSummary().
        return std::isfinite(percent) ? std::optional<int>(int(percent)) : std::nullopt;
    }
    if (const auto* dimmer = slotChannel(d, "dimmer"))
        return int(std::lround(double(*dimmer) / 255.0 * 100.0));
    return std::nullopt;
}

// Returns copies of the raw channels only; colour, intensity, aim and features held as semantic
// values do not appear.
std::vector<std::pair<std::string, std::uint8_t>> CellLook::rawLines() const {
    const auto& d = displayed();
    return {d.channels.begin(), d.channels.end()};  // std::map: plain byte order of the keys
}

}  // namespace velumbra::matrix
