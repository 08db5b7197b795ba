/*
 * Turns a fixture profile's capabilities into a list of named test scenarios and turns the user's
 * choices into slot values that can be run. A selection holds one scenario name per category;
 * toggling keeps it consistent and merging looks the names up again in the catalogue. Custom
 * inputs and generated sequence steps are converted to the same StepSlotValues. For results, the
 * aim geometry is worked out again as pan and tilt, and DMX values are turned into text lines and
 * head colors. The functions are free of shared mutable state; the static tables are filled once
 * and then only read.
 */
#include "show/programs/ui/semantic_test_model.h"

#include "model/command_vocabulary.h"
#include "model/named_colors.h"

#include <QCollator>
#include <QString>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velumbra {

namespace {

// The name is looked up exactly as written, without the lower-casing commonColorNamed does. The
// fallback keeps a scenario usable when the table lacks the name.
RGBColor catalogueTableColor(const char* name, RGBColor fallback) {
    const auto& table = CommonColors::colors();
    const auto found = table.find(name);
    return found == table.end() ? fallback : found->second;
}

// Each call makes a fresh id, so two catalogues of one profile share names but not ids. That is
// why selections refer to scenarios by name.
SemanticTestScenario catalogueEntry(std::string name, ScenarioCategory category, StepSlotValues values) {
    return {QUuid::createUuid(), std::move(name), category, std::move(values)};
}

StepSlotValues catalogueAim(AimTarget aim) {
    StepSlotValues values;
    values.aim = std::move(aim);
    return values;
}

StepSlotValues catalogueFeatures(std::map<std::string, FeatureValue> features) {
    StepSlotValues values;
    values.features = std::move(features);
    return values;
}

bool profileHasChannelType(const FixtureProfile& profile, ChannelType type) {
    const auto& channels = profile.channels();
    return std::any_of(channels.begin(), channels.end(), [&](const auto& c) { return c.type == type; });
}

// The lambda takes unsigned char because std::tolower is undefined for negative char values. It
// works byte by byte, so multi-byte letters are not folded as letters.
std::string lowerCasedColorName(const std::string& text) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return lower;
}

// Only the requested name is lower-cased, so it matches keys stored in lower case. An unknown name
// gives nullopt, which callers assign directly and so leave the color unset.
std::optional<RGBColor> commonColorNamed(const std::string& name) {
    const auto& table = CommonColors::colors();
    const auto found = table.find(lowerCasedColorName(name));
    return found == table.end() ? std::nullopt : std::optional(found->second);
}

}  // namespace

// The text is also what scenarioCategoryFromRawValue compares against, so changing a string
// changes what can be parsed back. The empty result is for a value that no case handles.
std::string_view rawValue(ScenarioCategory category) {
    switch (category) {
    case ScenarioCategory::aim: return "Aim";
    case ScenarioCategory::color: return "Color";
    case ScenarioCategory::colorAim: return "Color + Aim";
    case ScenarioCategory::features: return "Features";
    }
    return "";
}

// The match is exact, including case and spaces: "Color + Aim" gives colorAim, while "color + aim"
// gives nullopt.
std::optional<ScenarioCategory> scenarioCategoryFromRawValue(std::string_view text) {
    for (ScenarioCategory category : allScenarioCategories())
        if (rawValue(category) == text)
            return category;
    return std::nullopt;
}

// The order matters, because mergeSelectedScenarios walks it and later categories overwrite slots
// set by earlier ones. A category left out here can be neither parsed from text nor merged.
const std::vector<ScenarioCategory>& allScenarioCategories() {
    static const std::vector<ScenarioCategory> all{ScenarioCategory::aim, ScenarioCategory::color,
                                                   ScenarioCategory::colorAim, ScenarioCategory::features};
    return all;
}

// Builds the list group by group, adding a group only if the profile supports it. Names must stay
// unique over the whole list, because selecting and merging find an entry by name alone and take
// the first match.
std::vector<SemanticTestScenario> SemanticTestScenario::catalogue(const FixtureProfile& profile) {
    const FixtureCapabilities capabilities = profile.capabilities();
    const bool color = capabilities.colorMode != FixtureCapabilities::ColorMode::none;
    const RGBColor warmAmber = catalogueTableColor("warm amber", {255, 180, 80});
    const RGBColor deepBlue = catalogueTableColor("deep blue", {0, 0, 139});
    std::vector<SemanticTestScenario> list;
    if (capabilities.hasMotion) {
        static const std::pair<const char*, const char*> presets[] = {
            {"Center", "center"},
            {"Left", "left"},
            {"Right", "right"},
            {"Front-Left", "front-left"},
            {"Front-Right", "front-right"},
            {"Back-Left", "back-left"},
            {"Back-Right", "back-right"},
            {"Audience", "audience"},
            {"Down", "down"},
            {"Up", "up"},
            {"Horizontal", "horizontal"},
            {"Home", "home"},
            {"Forward", "forward"},
            {"Back", "back"},
            {"Horizontal Left", "horizontal-left"},
            {"Horizontal Right", "horizontal-right"},
            {"Horizontal Forward", "horizontal-forward"},
            {"Horizontal Back", "horizontal-back"}};
        for (const auto& [label, word] : presets)
            list.push_back(catalogueEntry(std::string("Aim: ") + label, ScenarioCategory::aim, catalogueAim(AimTarget::preset(word))));
        // The first two coordinates are fractions of stage width and depth, with depth 0 at the
        // front; the third is a height and is not scaled. The audience entry below, (0.5, 0.0,
        // 1.5), is the same point aimReadout uses for the audience preset.
        list.push_back(catalogueEntry("Aim: Stage Center Floor", ScenarioCategory::aim, catalogueAim(AimTarget::coordinates(0.5, 0.5, 0.0))));
        list.push_back(catalogueEntry("Aim: Front-Left Corner", ScenarioCategory::aim, catalogueAim(AimTarget::coordinates(0.0, 0.0, 0.0))));
        list.push_back(catalogueEntry("Aim: Back-Right Corner", ScenarioCategory::aim, catalogueAim(AimTarget::coordinates(1.0, 1.0, 0.0))));
        list.push_back(catalogueEntry("Aim: Audience Height", ScenarioCategory::aim, catalogueAim(AimTarget::coordinates(0.5, 0.0, 1.5))));
    }
    if (color) {
        const std::pair<const char*, RGBColor> colors[] = {{"Red", {255, 0, 0}},       {"Green", {0, 255, 0}},
                                                           {"Blue", {0, 0, 255}},      {"White", {255, 255, 255}},
                                                           {"Warm Amber", warmAmber},  {"Deep Blue", deepBlue},
                                                           {"Magenta", {255, 0, 255}}};
        for (const auto& [name, rgb] : colors)
            list.push_back(catalogueEntry(std::string("Color: ") + name, ScenarioCategory::color, StepSlotValues(rgb, 1.0f)));
    }
    if (color && capabilities.hasMotion) {
        // One entry fills both the color and the aim slot, which is why toggleScenario treats this
        // category as exclusive with the separate aim and color ones.
        const auto colorAim = [](RGBColor rgb, const char* word) {
            StepSlotValues values(rgb);
            values.aim = AimTarget::preset(word);
            return values;
        };
        list.push_back(catalogueEntry("Red + Aim Center", ScenarioCategory::colorAim, colorAim({255, 0, 0}, "center")));
        list.push_back(catalogueEntry("Warm Amber + Aim Front-Left", ScenarioCategory::colorAim, colorAim(warmAmber, "front-left")));
        list.push_back(catalogueEntry("Blue + Aim Audience", ScenarioCategory::colorAim, colorAim({0, 0, 255}, "audience")));
    }
    // All feature entries share one category, and a selection holds one name per category, so
    // choosing a gobo entry replaces a chosen zoom entry.
    const auto feature = [&](std::string name, std::map<std::string, FeatureValue> features) {
        list.push_back(catalogueEntry(std::move(name), ScenarioCategory::features, catalogueFeatures(std::move(features))));
    };
    if (profileHasChannelType(profile, ChannelType::zoom)) {
        feature("Zoom: Wide", {{"zoom", FeatureValue::semantic("wide")}});
        feature("Zoom: Narrow", {{"zoom", FeatureValue::semantic("narrow")}});
    }
    if (capabilities.hasLaserPatterns) {
        feature("Pattern: Circle", {{"pattern", FeatureValue::semantic("circle")}});
        feature("Pattern: Line", {{"pattern", FeatureValue::semantic("line")}});
        feature("Pattern: Star", {{"pattern", FeatureValue::semantic("star")}});
    }
    if (profileHasChannelType(profile, ChannelType::gobo)) {
        feature("Gobo: Off", {{"gobo", FeatureValue::semantic("off")}});
        feature("Gobo: Low", {{"gobo", FeatureValue::semantic("low")}});
        feature("Gobo: Medium", {{"gobo", FeatureValue::semantic("medium")}});
        feature("Gobo: High", {{"gobo", FeatureValue::semantic("high")}});
        feature("Gobo: Maximum", {{"gobo", FeatureValue::semantic("maximum")}});
    }
    // Rotation is paired with a medium gobo because turning the wheel slot shows nothing without a
    // pattern in the beam.
    if (profileHasChannelType(profile, ChannelType::goboRotation)) {
        feature("Gobo Rotation: Slow",
                {{"gobo", FeatureValue::semantic("medium")}, {"goboRotation", FeatureValue::semantic("slow")}});
        feature("Gobo Rotation: Fast",
                {{"gobo", FeatureValue::semantic("medium")}, {"goboRotation", FeatureValue::semantic("fast")}});
    }
    return list;
}

// Groups come out in enum order and keep catalogue order inside each group. A category without
// scenarios has no key, so look it up with find rather than at.
std::map<ScenarioCategory, std::vector<SemanticTestScenario>> SemanticTestScenario::groupedByCategory(
    const std::vector<SemanticTestScenario>& scenarios) {
    std::map<ScenarioCategory, std::vector<SemanticTestScenario>> groups;
    for (const auto& s : scenarios)
        groups[s.category].push_back(s);
    return groups;
}

// Choosing the name already held clears it; any other name replaces the one in its category. For
// example, with "Aim: Left" and "Color: Red" chosen, toggling "Red + Aim Center" drops both, while
// a chosen feature stays.
void toggleScenario(ScenarioSelection& selection, const SemanticTestScenario& scenario) {
    const ScenarioCategory c = scenario.category;
    const auto found = selection.find(c);
    if (found != selection.end() && found->second == scenario.name)
        selection.erase(found);
    else
        selection[c] = scenario.name;
    // Checked after the change, so that switching a scenario off does not also clear the
    // categories it conflicts with.
    const bool chosen = selection.count(c) > 0;
    if (c == ScenarioCategory::colorAim && chosen) {
        selection.erase(ScenarioCategory::aim);
        selection.erase(ScenarioCategory::color);
    }
    if ((c == ScenarioCategory::aim || c == ScenarioCategory::color) && chosen)
        selection.erase(ScenarioCategory::colorAim);
}

// The separator is added only once there is text before it: "Aim: Left" and "Color: Red" give
// "Aim: Left + Color: Red". No names give an empty string.
std::string MergedScenarios::label() const {
    std::string text;
    for (const auto& name : names)
        text += (text.empty() ? "" : " + ") + name;
    return text;
}

// Combines the chosen scenarios into one set of slots. Names and overwrites follow the fixed
// category order, not the order of clicking, so the same selection gives the same result each
// time.
MergedScenarios mergeSelectedScenarios(const std::vector<SemanticTestScenario>& catalogue,
                                       const ScenarioSelection& selection) {
    MergedScenarios merged;
    for (ScenarioCategory category : allScenarioCategories()) {
        const auto chosen = selection.find(category);
        if (chosen == selection.end())
            continue;
        const auto s = std::find_if(catalogue.begin(), catalogue.end(),
                                    [&](const auto& entry) { return entry.name == chosen->second; });
        // A name that this catalogue does not hold, such as one kept from a profile with other
        // capabilities, is skipped and does not appear in the label.
        if (s == catalogue.end())
            continue;
        const StepSlotValues& v = s->slotValues;
        if (v.aim)
            merged.values.aim = v.aim;
        if (v.color)
            merged.values.color = v.color;
        if (v.intensity)
            merged.values.intensity = v.intensity;
        if (v.features) {
            // The optional map must exist before keys are written to it. Copying key by key keeps
            // features merged from an earlier category unless the same key is set again.
            if (!merged.values.features)
                merged.values.features.emplace();
            for (const auto& [key, value] : *v.features)
                (*merged.values.features)[key] = value;
        }
        merged.names.push_back(s->name);
    }
    return merged;
}

// Casts each integer from 0 up to sweep to the enum, so OrientationPreset must stay contiguous
// from 0 with sweep last. A preset placed after sweep would be missing from the list.
const std::vector<std::string>& allPresetNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> words;
        for (int i = 0; i <= int(OrientationPreset::sweep); ++i)
            words.emplace_back(rawValue(OrientationPreset(i)));
        return words;
    }();
    return names;
}

// Finds a target point for the aim, takes the vector from the fixture to it, turns that into the
// fixture's own frame and reads off pan and tilt. An aim that is not coordinates must be a preset,
// since asPreset is dereferenced unchecked.
AimReadout aimReadout(const AimTarget& aim, const FixturePosition& position, const StageConfiguration& stage,
                      std::optional<double> panRangeIn, std::optional<double> tiltRangeIn) {
    const double panRange = panRangeIn.value_or(540.0);
    const double tiltRange = tiltRangeIn.value_or(270.0);
    double tx = 0;
    double ty = 0;
    double th = 0;
    if (const auto* point = aim.asCoordinates()) {
        // Given points are held to the stage area, but their height is not limited. Preset targets
        // skip this clamp because some lie far outside the stage on purpose.
        tx = std::clamp(point->x, 0.0, 1.0);
        ty = std::clamp(point->y, 0.0, 1.0);
        th = point->height.value_or(0.0);
    } else {
        const auto preset = orientationPresetFromRawValue(aim.asPreset()->name);
        const double fx = position.x;
        const double fy = position.y;
        const double fh = position.height;
        using P = OrientationPreset;
        // These have no single target point, so the default readout is returned. An unknown preset
        // name ends here too, which makes the dereference in the switch valid.
        if (!preset || *preset == P::home || *preset == P::sweep)
            return {};
        switch (*preset) {
        case P::center: tx = 0.5, ty = 0.5, th = 0; break;
        case P::audience: tx = 0.5, ty = 0.0, th = 1.5; break;
        case P::up: tx = fx, ty = fy, th = fh + 100; break;
        case P::down: tx = fx, ty = fy, th = 0; break;
        // The horizontal presets aim at the fixture's own height, giving a depression of 0 and a
        // tilt of 90. The target lies ten stage depths or widths out, well beyond the stage.
        case P::horizontal: tx = fx, ty = -10, th = fh; break;
        case P::left: tx = 0.1, ty = 0.5, th = 0; break;
        case P::right: tx = 0.9, ty = 0.5, th = 0; break;
        case P::forward: tx = 0.5, ty = 0.15, th = 0; break;
        case P::back: tx = 0.5, ty = 0.85, th = 0; break;
        case P::frontLeft: tx = 0.2, ty = 0.15, th = 0; break;
        case P::frontRight: tx = 0.8, ty = 0.15, th = 0; break;
        case P::backLeft: tx = 0.2, ty = 0.85, th = 0; break;
        case P::backRight: tx = 0.8, ty = 0.85, th = 0; break;
        case P::horizontalLeft: tx = -10, ty = fy, th = fh; break;
        case P::horizontalRight: tx = 10, ty = fy, th = fh; break;
        case P::horizontalForward: tx = fx, ty = -10, th = fh; break;
        case P::horizontalBack: tx = fx, ty = 10, th = fh; break;
        // Both have already returned above; the cases only keep the switch complete for compilers
        // that warn about unhandled values.
        case P::home:
        case P::sweep: break;
        }
    }
    // Fractions become stage units here: on a stage 10 wide, a fixture at x 0.5 aiming at 0.1 gets
    // dx = -4. Without this, pan would be wrong on any stage that is not square.
    const double dx = (tx - position.x) * stage.width;
    const double dy = (ty - position.y) * stage.depth;
    // Rotating by the negative angle cancels the fixture's own rotation. A fixture turned by 90
    // with its target straight to the front (dx 0, dy -5) gets rx = -5 and ry = 0, so a pan of
    // -90.
    const double a = -position.rotation * std::numbers::pi / 180.0;
    const double rx = std::cos(a) * dx - std::sin(a) * dy;
    const double ry = std::sin(a) * dx + std::cos(a) * dy;
    const double distance = std::sqrt(rx * rx + ry * ry);
    // Pan 0 points to the front, where y falls, and grows towards larger x. A target directly
    // above or below has no direction; without the guard, atan2(0, -0) would give 180 instead of
    // 0.
    const double pan = std::abs(rx) < 0.001 && std::abs(ry) < 0.001 ? 0.0 : std::atan2(rx, -ry) * 180.0 / std::numbers::pi;
    // Depression is the angle below the horizon, so tilt is 0 straight down, 90 level and more
    // than 90 upwards. A fixture at height 6 with a floor target 6 away gets 45 for both.
    const double depression = std::atan2(position.height - th, distance) * 180.0 / std::numbers::pi;
    const double tilt = 90.0 - depression;
    AimReadout readout;
    // The middle of the range maps to 0.5: a pan of 90 in a range of 540 gives 90 / 540 + 0.5 =
    // 0.667. Angles outside the range are clamped to its end.
    readout.panNormalized = std::clamp(float(pan / panRange + 0.5), 0.0f, 1.0f);
    readout.tiltNormalized = std::clamp(float(tilt / tiltRange + 0.5), 0.0f, 1.0f);
    // Degrees are derived back from the clamped values, so they show the reachable angle: a tilt
    // of 180 in a range of 270 clamps to 1.0 and reads 135.
    readout.panDegrees = panRange * (double(readout.panNormalized) - 0.5);
    readout.tiltDegrees = tiltRange * (double(readout.tiltNormalized) - 0.5);
    return readout;
}

// The semantic name wins over the plain one. If two channels share an index, the later one
// replaces the earlier.
std::map<int, std::string> testChannelNames(const FixtureProfile& profile) {
    std::map<int, std::string> names;
    for (const auto& channel : profile.channels())
        names[int(channel.index)] = channel.semanticName.value_or(channel.name);
    return names;
}

FixtureTestResult makeTestResult(const std::string& profileId, const FixtureProfile& profile,
                                 const FixturePosition& position, const StageConfiguration& stage,
                                 const StepSlotValues& values, std::map<int, std::uint8_t> dmxValues) {
    FixtureTestResult result;
    result.id = profileId;
    result.fixtureName = profile.name;
    result.position = position;
    result.profileName = profile.name;
    result.dmxValues = std::move(dmxValues);
    result.channelNames = testChannelNames(profile);
    // Without an aim, or without a pan or tilt channel, the four readout fields keep their
    // defaults. One of the two channels is enough to fill all four.
    if (values.aim && (profileHasChannelType(profile, ChannelType::pan) || profileHasChannelType(profile, ChannelType::tilt))) {
        const AimReadout readout = aimReadout(*values.aim, position, stage, profile.panRange, profile.tiltRange);
        result.panNormalized = readout.panNormalized;
        result.tiltNormalized = readout.tiltNormalized;
        result.panDegrees = readout.panDegrees;
        result.tiltDegrees = readout.tiltDegrees;
    }
    return result;
}

// Aim mode 2 means coordinates and 1 a preset; color mode 2 means components and 1 a name; other
// modes leave the slot unset. With no profile, aim and color are dropped but zoom and pattern
// still pass.
StepSlotValues customSlotValues(const CustomTestInputs& in, const FixtureProfile* profile) {
    StepSlotValues values;
    if (profile && profile->capabilities().hasMotion) {
        if (in.aimMode == 2)
            values.aim = AimTarget::coordinates(in.x, in.y, in.height);
        else if (in.aimMode == 1)
            values.aim = AimTarget::preset(in.preset);
    }
    if (profile) {
        // Clamping has to come before the cast, because converting an out-of-range double to a
        // byte is undefined. So 254.9 becomes 254, 300 becomes 255 and -3 becomes 0.
        const auto component = [](double v) { return std::uint8_t(std::clamp(std::trunc(v), 0.0, 255.0)); };
        if (in.colorMode == 2)
            values.color = RGBColor{component(in.r), component(in.g), component(in.b)};
        else if (in.colorMode == 1)
            values.color = commonColorNamed(in.colorName);
    }
    std::map<std::string, FeatureValue> features;
    if (!in.zoom.empty())
        features["zoom"] = FeatureValue::semantic(in.zoom);
    if (!in.pattern.empty())
        features["pattern"] = FeatureValue::semantic(in.pattern);
    // With no feature given, the slot stays unset rather than holding an empty map; customRunLabel
    // tests only for presence and would otherwise print "features".
    if (!features.empty())
        values.features = std::move(features);
    return values;
}

std::string customRunLabel(const StepSlotValues& values) {
    std::string label = "Custom:";
    if (values.aim)
        label += " aim";
    if (values.color)
        label += " color";
    if (values.features)
        label += " features";
    return label;
}

// The fraction is cut off, not rounded: 0.5 gives 127.5 and so 127. Values outside 0 to 1 end at 0
// or 255.
std::uint8_t normalizedByte(float value) {
    return std::uint8_t(std::clamp(double(value) * 255.0, 0.0, 255.0));
}

// With prefix "Pan: ", 0.5 and 0 degrees this gives "Pan: 0.500  = 0.0deg -> DMX 127". The byte is
// computed from the normalized value, not read from the result's DMX map, and missing degrees
// print as 0.0.
std::string panTiltLine(std::string_view prefix, float normalized, std::optional<double> degrees) {
    return fmt::format("{}{:.3f}  = {:.1f}deg -> DMX {}", prefix, double(normalized), degrees.value_or(0.0),
                       unsigned(normalizedByte(normalized)));
}

// Returns one entry per head in profile order, including heads without color channels, which come
// out black. A profile without heads gives an empty list.
std::vector<HeadResultColor> perHeadResultColors(const FixtureProfile& profile, const std::map<int, std::uint8_t>& dmxValues) {
    std::vector<HeadResultColor> heads;
    if (!profile.heads)
        return heads;
    for (const auto& head : *profile.heads) {
        const auto value = [&](ChannelType type) -> std::optional<std::uint8_t> {
            for (const auto& channel : head.channels())
                if (channel.type == type) {
                    // Channel indexes inside a head are relative, so the head's offset is added to
                    // reach the profile-wide keys of dmxValues. With offset 6, a channel at index
                    // 2 is read from key 8.
                    const auto found = dmxValues.find(int(head.channelOffset + channel.index));
                    return found == dmxValues.end() ? std::nullopt : std::optional(found->second);
                }
            return std::nullopt;
        };
        // The plain color channel comes first and the laser one stands in when it has no value. A
        // plain value of 0 still counts as a value and is kept.
        const auto component = [&](ChannelType plain, ChannelType laser) {
            if (const auto v = value(plain))
                return *v;
            return value(laser).value_or(std::uint8_t(0));
        };
        heads.push_back({head.headIndex, {component(ChannelType::red, ChannelType::laserRed),
                                          component(ChannelType::green, ChannelType::laserGreen),
                                          component(ChannelType::blue, ChannelType::laserBlue)}});
    }
    return heads;
}

std::string headResultLine(const HeadResultColor& head) {
    return fmt::format("Head {}: R={} G={} B={}", static_cast<long long>(head.headIndex + 1), unsigned(head.color.r),
                       unsigned(head.color.g), unsigned(head.color.b));
}

// Lines follow ascending channel index because the map is ordered. A value of 128 on index 7
// without a name reads "[7] ch7: 128".
std::vector<std::string> channelResultLines(const FixtureTestResult& result) {
    std::vector<std::string> lines;
    for (const auto& [index, value] : result.dmxValues) {
        const auto named = result.channelNames.find(index);
        const std::string name = named != result.channelNames.end() ? named->second : fmt::format("ch{}", index);
        lines.push_back(fmt::format("[{}] {}: {}", static_cast<long long>(index), name, unsigned(value)));
    }
    return lines;
}

// Uses the same capability tests as the catalogue, so a badge goes with the matching scenario
// group. "RGB" appears for any color mode other than none.
std::vector<std::string> profileBadges(const FixtureProfile& profile) {
    const FixtureCapabilities capabilities = profile.capabilities();
    std::vector<std::string> badges;
    if (capabilities.hasMotion)
        badges.emplace_back("PT");
    if (capabilities.colorMode != FixtureCapabilities::ColorMode::none)
        badges.emplace_back("RGB");
    if (capabilities.hasLaserPatterns)
        badges.emplace_back("Laser");
    if (profileHasChannelType(profile, ChannelType::gobo))
        badges.emplace_back("Gobo");
    return badges;
}

// The returned pointers refer to entries of the given map, so the caller must keep that map alive
// and its entries in place while using the groups.
std::vector<std::pair<FixtureCategory, std::vector<const FixtureProfile*>>> groupedTestProfiles(
    const std::map<std::string, FixtureProfile>& profiles) {
    std::vector<const FixtureProfile*> sorted;
    for (const auto& entry : profiles)
        sorted.push_back(&entry.second);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Being stable, the sort leaves names that differ only in case in the map's id order, so the
    // list does not shift between calls.
    std::stable_sort(sorted.begin(), sorted.end(), [&](const FixtureProfile* a, const FixtureProfile* b) {
        return collator.compare(QString::fromStdString(a->name), QString::fromStdString(b->name)) < 0;
    });
    std::vector<std::pair<FixtureCategory, std::vector<const FixtureProfile*>>> groups;
    // Filtering the sorted list once per category keeps the name order inside each group.
    // Categories without profiles get no group and so no heading.
    for (FixtureCategory category : allFixtureCategories()) {
        std::vector<const FixtureProfile*> members;
        for (const FixtureProfile* p : sorted)
            if (p->category == category)
                members.push_back(p);
        if (!members.empty())
            groups.emplace_back(category, std::move(members));
    }
    return groups;
}

std::vector<std::string> namedColorPickerItems() {
    std::vector<std::string> names;
    for (const auto& entry : CommonColors::colors())
        names.push_back(entry.first);
    std::sort(names.begin(), names.end());
    return names;
}

// Picks the first color of this fixed order not yet in use: with red and blue taken, it returns
// green. Names are compared exactly, and nullopt means that all eight are taken.
std::optional<std::string> nextSequenceColor(const std::vector<std::string>& colors) {
    for (const char* name : {"red", "green", "blue", "yellow", "magenta", "cyan", "orange", "purple"})
        if (std::find(colors.begin(), colors.end(), name) == colors.end())
            return std::string(name);
    return std::nullopt;
}

std::vector<PresetSequenceLibrary::PresetType> offeredPresetTypes(const FixtureProfile* profile) {
    if (!profile)
        return {};
    const FixtureCapabilities capabilities = profile->capabilities();
    return PresetSequenceLibrary::availablePresets(capabilities, capabilities.headCount);
}

// Text inputs that match no known speed or direction fall back to medium and forward. A null
// profile is allowed and counts as a single head.
std::vector<PresetSequenceLibrary::PresetStep> generateTestSequence(const SequenceInputs& inputs,
                                                                    const FixtureProfile* profile) {
    using namespace PresetSequenceLibrary;
    const Speed speed = inputs.speed == "slow" ? Speed::slow() : inputs.speed == "fast" ? Speed::fast() : Speed::medium();
    const Direction direction = inputs.direction == "reverse"    ? Direction::reverse
                                : inputs.direction == "pingPong" ? Direction::pingPong
                                                                 : Direction::forward;
    Parameters parameters;
    for (const auto& name : inputs.colorNames)
        parameters.colors.push_back(ColorInput::named(name));
    parameters.speed = speed;
    parameters.direction = direction;
    parameters.headSelection = HeadSelection::all();
    parameters.intensity = float(inputs.intensity);
    // Each bar of a strip repeats the profile's heads, so 4 heads on 3 bars give 12. Both factors
    // are at least 1, which keeps the total from reaching 0.
    const std::int64_t heads = profile && profile->heads && !profile->heads->empty() ? std::int64_t(profile->heads->size()) : 1;
    const std::int64_t bars = inputs.stripBars < 2 ? 1 : inputs.stripBars;
    const std::int64_t total = heads * bars;
    // A color chase over several bars is laid out as one grid across all heads, so the chase runs
    // along the whole strip. Each frame becomes one step with the same fade and hold; other cases
    // go through generate.
    if (inputs.stripBars >= 2 && inputs.type == PresetType::colorChase) {
        const auto [fade, hold] = speedTiming(speed);
        const auto frames = colorChaseGrid(total, parameters.colors, direction, std::nullopt);
        std::vector<PresetStep> steps;
        for (std::size_t i = 0; i < frames.size(); ++i)
            steps.push_back(stripColorStep(std::int64_t(i), frames[i], fade, hold, inputs.intensity));
        return steps;
    }
    return generate(inputs.type, parameters, total);
}

// Heads are numbered from 1 across the whole strip, the same counting stepHeadColors uses when it
// reads the colors back. Twelve heads run from "head1Red" to "head12Blue".
PresetSequenceLibrary::PresetStep stripColorStep(std::int64_t index, const std::vector<RGBColor>& frame,
                                                 std::int64_t fadeMs, std::int64_t holdMs, double intensity) {
    PresetSequenceLibrary::PresetStep step;
    step.name = fmt::format("Color {}", index + 1);
    step.fadeMs = fadeMs;
    step.holdMs = holdMs;
    std::map<std::string, std::uint8_t> channels;
    for (std::size_t i = 0; i < frame.size(); ++i) {
        const std::size_t head = i + 1;
        channels[fmt::format("head{}Red", head)] = frame[i].r;
        channels[fmt::format("head{}Green", head)] = frame[i].g;
        channels[fmt::format("head{}Blue", head)] = frame[i].b;
    }
    step.slotValues.channels = std::move(channels);
    step.slotValues.intensity = float(intensity);
    return step;
}

// Only slots that the step sets are copied. A color that is not RGB must be a named one, since it
// is dereferenced unchecked; a name missing from the table leaves the color unset.
StepSlotValues stepTestValues(const PresetSequenceLibrary::PresetStep& step) {
    const SemanticSlotValues& in = step.slotValues;
    StepSlotValues values;
    if (in.color) {
        if (const RGBColor* rgb = in.color->asRGB())
            values.color = *rgb;
        else
            values.color = commonColorNamed(in.color->asNamed()->name);
    }
    if (in.intensity)
        values.intensity = std::clamp(*in.intensity, 0.0f, 1.0f);
    if (in.channels)
        values.channels = *in.channels;
    if (in.features) {
        std::map<std::string, FeatureValue> features;
        for (const auto& [key, feature] : *in.features)
            features[key] = feature.asSemantic() ? FeatureValue::semantic(*feature.asSemantic())
                                                 : FeatureValue::numeric(*feature.asNumeric());
        values.features = std::move(features);
    }
    return values;
}

// Returns seconds, with a floor of 0.05 so that a step without timing cannot give a zero interval.
// Fade 500 and hold 1500 give 2.0; fade 0 and hold 20 give 0.05.
double stepInterval(const PresetSequenceLibrary::PresetStep& step) {
    const double seconds = double(step.fadeMs + step.holdMs) / 1000.0;
    return seconds > 0.05 ? seconds : 0.05;
}

// Returns the colors of all heads over the strip, bar after bar: 4 heads on 2 bars give 8. A step
// without channel values or a profile without heads gives an empty list.
std::vector<RGBColor> stepHeadColors(const PresetSequenceLibrary::PresetStep& step, const FixtureProfile* profile,
                                     int stripBars) {
    if (!step.slotValues.channels)
        return {};
    const std::int64_t heads = profile && profile->heads ? std::int64_t(profile->heads->size()) : 0;
    const std::int64_t count = heads * (stripBars < 2 ? 1 : stripBars);
    std::vector<RGBColor> colors;
    for (std::int64_t n = 1; n <= count; ++n)
        colors.push_back(PresetSequenceLibrary::headColor(*step.slotValues.channels, n));
    return colors;
}

// Shows the step's own timing, so a step shorter than the minimum of stepInterval still prints its
// real numbers.
std::string stepTimingText(const PresetSequenceLibrary::PresetStep& step) {
    return fmt::format("fade: {}ms  hold: {}ms", static_cast<long long>(step.fadeMs), static_cast<long long>(step.holdMs));
}

}  // namespace velumbra
