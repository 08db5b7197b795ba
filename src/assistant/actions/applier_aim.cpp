// Aiming one slot in one step: a named preset or a stage point becomes pan and tilt bytes for
// the fixture bound to the slot, from where it hangs and its profile's ranges. Bars whose body
// rocks about its length aim with bar kinematics; several heads can be aimed one by one.

#include "assistant/actions/applier_work.h"
#include "fixtures/library/channel_name_resolver.h"
#include "lasers/movement/orientation_calculator.h"
#include "model/text_utils.h"
#include "show/programs/semantic/semantic_scene_resolver.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace velumbra::applier {

namespace {

// x and y are fractions of the stage, with 0.1 to the left, 0.9 to the right and y = 0 at the
// audience. z is measured like a fixture's height, 0 being the floor.
struct AimStagePoint {
    double x = 0.5;
    double y = 0.5;
    double z = 0;
};

// The name under which a channel's value is stored in a step: the semantic name where there is
// one, else the plain name.
std::string aimChannelKey(const ChannelDefinition& channel) {
    return channel.semanticName ? *channel.semanticName : channel.name;
}

// Empty both for a missing word and for one that is no known preset; callers that treat these two
// cases differently must look at the word itself.
std::optional<OrientationPreset> aimPresetOf(const std::optional<std::string>& word) {
    if (!word)
        return std::nullopt;
    return orientationPresetFromRawValue(SemanticSceneResolver::canonicalAimPreset(*word));
}

// The point a head entry aims at when a preset names it; floor-level for "audience".
AimStagePoint headPresetPoint(OrientationPreset preset, const FixturePosition& at) {
    using P = OrientationPreset;
    // Fixed spots lie on the floor within the stage. The horizontal presets put the point far
    // outside it at the fixture's own height, which makes the beam level, and "up" puts it 100
    // above the fixture for the same reason.
    switch (preset) {
    case P::center: return {0.5, 0.5, 0};
    case P::audience: return {0.5, 0, 0};
    case P::up: return {at.x, at.y, at.height + 100};
    // These three share the floor point straight below the fixture.
    case P::down:
    case P::home:
    case P::sweep: return {at.x, at.y, 0};
    case P::horizontal:
    case P::horizontalForward: return {at.x, -10, at.height};
    case P::left: return {0.1, 0.5, 0};
    case P::right: return {0.9, 0.5, 0};
    case P::forward: return {0.5, 0.15, 0};
    case P::back: return {0.5, 0.85, 0};
    case P::frontLeft: return {0.2, 0.15, 0};
    case P::frontRight: return {0.8, 0.15, 0};
    case P::backLeft: return {0.2, 0.85, 0};
    case P::backRight: return {0.8, 0.85, 0};
    case P::horizontalLeft: return {-10, at.y, at.height};
    case P::horizontalRight: return {10, at.y, at.height};
    case P::horizontalBack: return {at.x, 10, at.height};
    }
    return {at.x, at.y, 0};
}

std::string oneDecimal(double value) {
    return fmt::format("{:.1f}", value);
}

}  // namespace

std::uint8_t fractionByte(double fraction) {
    return std::uint8_t(std::clamp<long>(std::lround(fraction * 255.0), 0, 255));
}

// Gives the floor point an aim refers to, or nothing when a known preset has no fixed spot, such
// as "up" or "home", whose direction depends on the fixture. An unknown word does not fail: it
// falls back to the coordinates, with 0.5 for a missing one. Without a word, one coordinate is
// enough here.
std::optional<std::pair<double, double>> aimPoint(const std::optional<std::string>& preset,
                                                  std::optional<double> targetX, std::optional<double> targetY) {
    using P = OrientationPreset;
    if (preset) {
        const auto known = aimPresetOf(preset);
        if (!known)
            return std::pair{targetX.value_or(0.5), targetY.value_or(0.5)};
        switch (*known) {
        case P::center: return std::pair{0.5, 0.5};
        case P::audience: return std::pair{0.5, 0.0};
        case P::left: return std::pair{0.1, 0.5};
        case P::right: return std::pair{0.9, 0.5};
        case P::forward: return std::pair{0.5, 0.15};
        case P::back: return std::pair{0.5, 0.85};
        case P::frontLeft: return std::pair{0.2, 0.15};
        case P::frontRight: return std::pair{0.8, 0.15};
        case P::backLeft: return std::pair{0.2, 0.85};
        case P::backRight: return std::pair{0.8, 0.85};
        default: return std::nullopt;
        }
    }
    if (!targetX && !targetY)
        return std::nullopt;
    return std::pair{targetX.value_or(0.5), targetY.value_or(0.5)};
}

// The limits themselves belong to the middle: y = 0.35 is "mid", 0.34 is "front". For example
// (0.2, 0.85) reads "back-left".
std::string zoneDescription(double x, double y) {
    const char* depth = y < 0.35 ? "front" : y > 0.65 ? "back" : "mid";
    const char* side = x < 0.35 ? "left" : x > 0.65 ? "right" : "center";
    return fmt::format("{}-{}", depth, side);
}

std::string positionDescription(const FixturePosition& position) {
    return fmt::format("{}, {}m {}", zoneDescription(position.x, position.y), oneDecimal(position.height),
                       position.isOverhead ? "overhead" : "floor");
}

// Returns the first channel of the type, or with preferAll the first whose key contains "All" in
// exactly that case. Given "Tilt1" and "TiltAll", preferAll picks "TiltAll" though it comes
// second. Empty when the profile has no such channel.
std::optional<std::string> channelKeyOfType(ChannelType type, bool preferAll, const FixtureProfile& profile) {
    const ChannelDefinition* first = nullptr;
    for (const auto& channel : profile.channels()) {
        if (channel.type != type)
            continue;
        if (preferAll && aimChannelKey(channel).find("All") != std::string::npos)
            return aimChannelKey(channel);
        if (!first)
            first = &channel;
    }
    return first ? std::optional(aimChannelKey(*first)) : std::nullopt;
}

// Works out channel values in `computed` and merges them into the step only at the end, so each
// refusal returns with config unchanged. stepIndex counts from 0, while the descriptions show it
// plus one.
ActionResult aimFixture(ApplierWork& work, const SceneEditAction::AimFixture& payload, SceneConfig& config) {
    if (!stepInRange(payload.stepIndex, config))
        return failed(missingStepText(payload.stepIndex, config));
    const auto slot = config.fixtures.find(payload.slotName);
    if (slot == config.fixtures.end())
        return failed(missingSlotText(payload.slotName, config));
    // Checked after the step and the slot, so mistakes in the request are reported even without
    // application state.
    if (!work.app())
        return failed("App state unavailable");
    const ModeProfile* modeProfile = work.slotProfile(config, payload.slotName);
    if (!modeProfile)
        return failed("Profile '" + slot->second.profileId + "' not found");
    const FixtureProfile& profile = *modeProfile->profile;

    // Where the bound fixture hangs; the middle of the stage, 3 m up, when anything is missing.
    FixturePosition position;
    const auto layout = work.app()->storedActiveLayout();
    // Position is taken from the first fixture bound to the slot; with several bound, the others
    // get the same bytes, computed from that one place.
    if (const auto binding = work.app()->sceneBinding(config.id)) {
        const auto bound = binding->slotBindings.find(payload.slotName);
        if (bound != binding->slotBindings.end() && !bound->second.empty() && layout) {
            const auto& fixtures = work.app()->fixtureProvider().fixtures();
            const auto fixture = std::find_if(fixtures.begin(), fixtures.end(),
                                              [&](const auto& f) { return f->id() == bound->second.front(); });
            if (fixture != fixtures.end()) {
                const auto placed = layout->fixturePositions.find((*fixture)->id());
                if (placed != layout->fixturePositions.end())
                    position = placed->second;
            }
        }
    }
    const StageConfiguration stage = layout ? layout->stageConfig : StageConfiguration();
    const double panRange = profile.panRange.value_or(540);
    const double tiltRange = profile.tiltRange.value_or(270);
    // Used by the pan and tilt calls that do not go through bar kinematics, so that the mounting
    // of the fixture enters its tilt.
    const double mountOffset = OrientationCalculator::tiltReference(profile, position.isOverhead);
    const bool barKinematics = profile.physicalModel && profile.physicalModel->bodyPanAxis == std::string("x");

    // Empty for a fixture without a pan channel. The pan byte is then still worked out and named
    // in the description, but not written.
    const auto panKey = channelKeyOfType(ChannelType::pan, false, profile);
    std::map<std::string, std::uint8_t> computed;
    std::vector<std::string> warnings;
    std::string description;

    // A filled heads list takes precedence and the single target fields are not read; an empty
    // list counts as none.
    if (payload.heads && !payload.heads->empty()) {
        const auto& entries = *payload.heads;
        // One point for each entry, in the same order, because the loop below pairs points[i] with
        // entries[i]. A known preset wins over coordinates, an unknown word falls through to them.
        std::vector<AimStagePoint> points;
        for (const auto& entry : entries) {
            if (entry.target) {
                if (const auto preset = aimPresetOf(entry.target))
                    points.push_back(headPresetPoint(*preset, position));
                else
                    points.push_back({entry.targetX.value_or(0.5), entry.targetY.value_or(0.5), 0});
            } else if (entry.targetX || entry.targetY) {
                points.push_back({entry.targetX.value_or(0.5), entry.targetY.value_or(0.5), 0});
            } else {
                // An entry with neither word nor coordinate aims at the floor straight below the
                // fixture.
                points.push_back({position.x, position.y, 0});
            }
        }
        // The heads share one pan, so it is aimed at the average of their points: heads at x = 0.2
        // and 0.8 turn the body toward 0.5. The zeros must be explicit, since a default point
        // starts at 0.5 and would shift the sum.
        AimStagePoint mean{0, 0, 0};
        for (const auto& point : points) {
            mean.x += point.x / double(points.size());
            mean.y += point.y / double(points.size());
            mean.z += point.z / double(points.size());
        }
        // Sets the first tilt channel whose key contains "all", in upper or lower case, to 0; the
        // heads then get their own tilt values.
        for (const auto& channel : profile.channels())
            if (channel.type == ChannelType::tilt && text::contains(text::lowercased(aimChannelKey(channel)), "all")) {
                computed[aimChannelKey(channel)] = 0;
                break;
            }
        // Only the pan of this aim is used; each head's tilt comes from its own point in the loop.
        const auto meanAim =
            barKinematics ? OrientationCalculator::barPanTiltForTarget(position, stage, mean.x, mean.y, mean.z, panRange,
                                                                       tiltRange)
                          : OrientationCalculator::panTiltForTarget(position, stage, mean.x, mean.y, mean.z, panRange,
                                                                    tiltRange, 0);
        const auto panByte = fractionByte(meanAim.pan);
        if (panKey)
            computed[*panKey] = panByte;
        std::vector<std::string> headTexts;
        std::vector<std::string> written;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto& point = points[i];
            const auto aim = barKinematics ? OrientationCalculator::barPanTiltForTarget(
                                                 position, stage, point.x, point.y, point.z, panRange, tiltRange)
                                           : OrientationCalculator::panTiltForTarget(position, stage, point.x, point.y,
                                                                                     point.z, panRange, tiltRange,
                                                                                     mountOffset);
            const auto tiltByte = fractionByte(aim.tilt);
            const auto key = fmt::format("tilt{}", entries[i].head);
            // A head whose tilt name the profile does not resolve gets no value, but still appears
            // in the description. `written` keeps the names that did resolve for the comparison of
            // tilts.
            if (ChannelNameResolver::resolveChannelName(key, profile)) {
                computed[key] = tiltByte;
                written.push_back(key);
            }
            const auto target = entries[i].target ? *entries[i].target
                                                  : oneDecimal(point.x) + "," + oneDecimal(point.y);
            headTexts.push_back(fmt::format("head{}→{}(tilt={})", entries[i].head, target, tiltByte));
        }
        if (barKinematics) {
            const auto n = std::int64_t(entries.size());
            const auto m = profile.heads ? std::int64_t(profile.heads->size()) : 0;
            // With 8 heads in the profile and 3 entries, the warning speaks of 5 that inherit. A
            // profile that lists no heads gives m = 0 and no warning.
            if (m > n)
                warnings.push_back(fmt::format(
                    "Only {}/{} heads specified — the other {} heads' tilts will INHERIT from the previous step. To "
                    "control all heads, include all {} heads in the array (set inactive heads to \"center\").",
                    n, m, m - n, m));
            // Compares the rounded bytes, so aims that differ by less than a DMX step count as the
            // same: 0.501 and 0.5015 both give 128.
            std::set<std::uint8_t> distinct;
            for (const auto& key : written)
                distinct.insert(computed[key]);
            if (n != 1 && distinct.size() < 2)
                warnings.push_back(fmt::format("All {} heads have the same tilt — correct for uniform movement, but if "
                                               "you wanted a fan/spread effect use different target_x per head.",
                                               n));
        }
        description = fmt::format("{} step {}: pan={} ({}), {}. Fixture at {}.", payload.slotName,
                                  payload.stepIndex + 1, panByte, barKinematics ? "body rock" : "shared",
                                  joined(headTexts), positionDescription(position));
    } else {
        const auto point = aimPoint(payload.target, payload.targetX, payload.targetY);
        // Stricter than aimPoint: without a word both coordinates are required, so target_x alone
        // is refused.
        if (!payload.target && !(payload.targetX && payload.targetY))
            return failed("Provide either 'target' (named preset) or 'target_x'+'target_y' (custom position).");
        const auto tiltKey = channelKeyOfType(ChannelType::tilt, true, profile);
        const auto preset = aimPresetOf(payload.target);
        // Takes the first that applies: a floor point, a point relative to the fixture, or the
        // preset's name for the resolver to handle. Past the first branch `preset` holds a value,
        // since an unknown word or a pair of coordinates would have produced a point.
        if (barKinematics) {
            std::optional<AimTarget> target;
            if (point) {
                target = AimTarget::coordinates(point->first, point->second);
            } else if (auto relative = SemanticSceneResolver::fixtureRelativeAimTarget(*preset, position)) {
                target = AimTarget::coordinates(relative->x, relative->y, relative->height);
            } else {
                target = AimTarget{AimTarget::Preset{SemanticSceneResolver::canonicalAimPreset(*payload.target)}};
            }
            for (const auto& [key, value] : SemanticSceneResolver::resolveAim(*target, position, profile, stage))
                computed[key] = value;
            description = fmt::format("{} step {}: aimed at {} via bar kinematics. Fixture at {}.", payload.slotName,
                                      payload.stepIndex + 1, payload.target.value_or("custom"),
                                      positionDescription(position));
        } else {
            std::string aimedAt;
            OrientationCalculator::PanTilt aim;
            // A known preset is aimed by name. An unknown word lands in the other branch, aims at
            // the coordinates on the floor, and is reported by zone: with no coordinates that is
            // "mid-center".
            if (preset) {
                aim = OrientationCalculator::panTiltForPreset(*preset, position, stage, std::nullopt, 0.5f, 0.5f,
                                                              panRange, tiltRange, mountOffset);
                aimedAt = std::string(rawValue(*preset));
            } else {
                const double x = payload.targetX.value_or(0.5);
                const double y = payload.targetY.value_or(0.5);
                aim = OrientationCalculator::panTiltForTarget(position, stage, x, y, 0, panRange, tiltRange,
                                                              mountOffset);
                aimedAt = zoneDescription(x, y);
            }
            const auto panByte = fractionByte(aim.pan);
            const auto tiltByte = fractionByte(aim.tilt);
            if (panKey)
                computed[*panKey] = panByte;
            if (tiltKey)
                computed[*tiltKey] = tiltByte;
            description = fmt::format("{} step {}: aimed at {} (pan={}, tilt={}). Fixture at {}.", payload.slotName,
                                      payload.stepIndex + 1, aimedAt, panByte, tiltByte,
                                      positionDescription(position));
        }
    }

    // Applies to both ways of aiming and writes the same value to each speed channel of the
    // profile.
    if (payload.speed)
        for (const auto& channel : profile.channels())
            if (channel.type == ChannelType::speed)
                computed[aimChannelKey(channel)] = *payload.speed;

    // The index was checked by stepInRange at the top.
    auto& step = config.steps[std::size_t(payload.stepIndex)];
    // Starts from the slot's present values, so channels that this aim does not compute, such as
    // color or dimmer, keep theirs.
    StepSlotValues values = step.values.count(payload.slotName) ? step.values.at(payload.slotName) : StepSlotValues();
    for (const auto& [key, value] : computed) {
        // A key naming the same channel differently ("Pan" beside "pan") would leave two values
        // for one channel with no telling which wins.
        if (const auto index = ChannelNameResolver::resolveChannelName(key, profile)) {
            // Goes on from the iterator that erase returns, because the erased one is no longer
            // valid. The entry under `key` itself stays and is overwritten below.
            for (auto it = values.channels.begin(); it != values.channels.end();) {
                if (it->first != key && ChannelNameResolver::resolveChannelName(it->first, profile) == index)
                    it = values.channels.erase(it);
                else
                    ++it;
            }
        }
        values.channels[key] = value;
    }
    // Stored before succeeded is called, so that it receives the config with the new values.
    step.values[payload.slotName] = std::move(values);
    return succeeded(std::move(description), config, std::move(warnings));
}

}  // namespace velumbra::applier
