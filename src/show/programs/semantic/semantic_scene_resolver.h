#pragma once
// Words about where a fixture points and what its beam does ("front-left", "upstage",
// zoom "wide", pattern "circle") turned into bytes of one fixture's channels, from its place
// on the stage and the stage's size. Also the vocabularies the rest of the system shares for
// such words: aim presets and synonyms, stage words, value words, feature names, colour names.
//
// Results map a channel key (the channel's semantic name, else its name, unless an operation
// says otherwise) to a byte. Stateless; logs under "com.velumbra" / "SemanticSceneResolver".

#include "fixtures/library/channel_name_resolver.h"
#include "model/colors.h"
#include "model/command_vocabulary.h"
#include "model/fixture_position.h"
#include "model/fixture_profile.h"
#include "model/stage_configuration.h"
#include "platform/json_coding.h"
#include "show/programs/model/scene_config.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velumbra {

namespace SemanticSceneResolver {

using ChannelBytes = std::map<std::string, std::uint8_t>;

// Aim preset synonyms: lower-cased, spaces, underscores and hyphens removed, then matched
// ("front left" -> "front-left", "ceiling" -> "up", "centre" -> "home"). Any other text comes
// back unchanged.
std::string canonicalAimPreset(const std::string& text);
// "upstage left", "front", "audience", ...; none for text without a stage word.
std::optional<StagePoint> stageWordTarget(std::string_view text);
// The target of the presets that aim relative to the fixture itself (up, down and the
// horizontal ones), as the sideways-pan aim uses them; none for every other preset.
std::optional<StagePoint> fixtureRelativeAimTarget(OrientationPreset preset, const FixturePosition& position);

// Every pan, panFine, tilt and tiltFine channel of the profile; empty when it has none.
ChannelBytes resolveAim(const AimTarget& aim, const FixturePosition& position, const FixtureProfile& profile,
                        const StageConfiguration& stage);
// One entry for the feature's channel (several for laser beam size); empty when the feature
// does not apply to the profile.
ChannelBytes resolveFeature(const std::string& name, const FeatureValue& value, const FixtureProfile& profile);

// Feature names the profile can take ("zoom", ..., "strobeRate", "goboRotation").
std::vector<std::string> supportedFeatures(const FixtureProfile& profile);
// The pattern names of the profile's laser pattern channel.
std::vector<std::string> supportedLaserFeatures(const FixtureProfile& profile);

std::optional<RGBColor> namedColor(std::string_view name);
// A colour name, or an object whose "r", "g" and "b" are whole numbers (clamped to 0...255).
std::optional<RGBColor> colorFromValue(const Json& value);

// ---- the building blocks, for callers that need one rule alone

// Lower-cased word to value; any word not listed is `medium`.
SemanticValue semanticValueForWord(std::string_view word);
// A level 0...1 (not-a-number counts as 1) as a coarse and a fine byte.
std::pair<std::uint8_t, std::uint8_t> coarseAndFine(float value);
// The aim for profiles whose body pans about the x axis (bars that rock their whole body).
ChannelBytes resolveAimPanAxisX(const AimTarget& aim, const FixturePosition& position, const FixtureProfile& profile,
                                const StageConfiguration& stage);
// The byte that selects a pattern on a pattern channel: its own ranges first, then the
// standard pattern table; 0 (logged) when neither knows the name.
std::uint8_t patternValue(const std::string& name, const ChannelDefinition& channel);
// The pattern name one range of a pattern channel offers; none for off, blackout or the range
// starting at 0.
std::optional<std::string> patternName(const ChannelValueRange& range);
// The profile has no zoom channel but a laser size channel whose direction is known.
bool hasBeamSizeControl(const FixtureProfile& profile);
// The beam-size level (0, 0.5 or 1) of a value.
float beamSizeLevel(SemanticValue value);
// A feature name (any letter case) as a generic feature; none for names that are not one.
std::optional<FixtureFeature> featureForName(std::string_view name);

}  // namespace SemanticSceneResolver

// The aims and features of one slot of a scene step, for one fixture placement and stage:
// what the channel name resolver asks while it maps the slot onto a fixture.
class SlotSemanticResolver : public SemanticSceneResolving {
public:
    // The values, position and stage must outlive this resolver.
    SlotSemanticResolver(const StepSlotValues& values, const FixturePosition* position,
                         const StageConfiguration* stage)
        : values_(values), position_(position), stage_(stage) {}

    // None when the slot has no aim or the position or the stage is unknown.
    std::optional<std::map<std::string, std::uint8_t>> resolveAim(const FixtureProfile& profile) const override;
    std::map<std::string, std::uint8_t> resolveFeature(const std::string& feature,
                                                       const FixtureProfile& profile) const override;

private:
    const StepSlotValues& values_;
    const FixturePosition* position_;
    const StageConfiguration* stage_;
};

}  // namespace velumbra
