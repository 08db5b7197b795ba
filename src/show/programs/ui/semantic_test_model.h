#pragma once
// What the semantic test tool computes, apart from its widgets: the scenario catalogue and its
// selection rules, the custom test's values, the aim readout, the result's lines, the profile
// list's groups and badges, and the generated sequences with their step values.

#include "lasers/movement/preset_sequence_library.h"
#include "model/fixture_position.h"
#include "model/fixture_profile.h"
#include "model/stage_configuration.h"
#include "show/programs/model/scene_config.h"

#include <QUuid>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velumbra {

enum class ScenarioCategory : std::uint8_t { aim, color, colorAim, features };
std::string_view rawValue(ScenarioCategory category);
std::optional<ScenarioCategory> scenarioCategoryFromRawValue(std::string_view text);
const std::vector<ScenarioCategory>& allScenarioCategories();

struct SemanticTestScenario {
    QUuid id;  // new with every build of the catalogue; rows only
    std::string name;
    ScenarioCategory category = ScenarioCategory::aim;
    StepSlotValues slotValues;

    // The scenarios `profile` (seen through its mode) can run, in catalogue order.
    static std::vector<SemanticTestScenario> catalogue(const FixtureProfile& profile);
    static std::map<ScenarioCategory, std::vector<SemanticTestScenario>> groupedByCategory(
        const std::vector<SemanticTestScenario>& scenarios);
};

// The chosen scenario's name per category.
using ScenarioSelection = std::map<ScenarioCategory, std::string>;

// A tap on a scenario row: toggles it, keeping at most one per category, and a colour-plus-aim
// choice apart from aim and colour choices.
void toggleScenario(ScenarioSelection& selection, const SemanticTestScenario& scenario);

struct MergedScenarios {
    StepSlotValues values;
    std::vector<std::string> names;
    std::string label() const;  // names joined with " + "
};
MergedScenarios mergeSelectedScenarios(const std::vector<SemanticTestScenario>& catalogue,
                                       const ScenarioSelection& selection);

// The 19 aim preset words in declaration order.
const std::vector<std::string>& allPresetNames();

struct AimReadout {
    float panNormalized = 0.5f;
    float tiltNormalized = 0.5f;
    double panDegrees = 0;
    double tiltDegrees = 0;
};
// Where `aim` points a fixture at `position` on `stage`, for display; ranges default to 540
// and 270 degrees.
AimReadout aimReadout(const AimTarget& aim, const FixturePosition& position, const StageConfiguration& stage,
                      std::optional<double> panRange, std::optional<double> tiltRange);

struct FixtureTestResult {
    std::string id;
    std::string fixtureName;
    FixturePosition position;
    std::string profileName;
    std::optional<float> panNormalized;
    std::optional<float> tiltNormalized;
    std::optional<double> panDegrees;
    std::optional<double> tiltDegrees;
    std::map<int, std::uint8_t> dmxValues;
    std::map<int, std::string> channelNames;
};

// Channel index to its semantic name, else its name; a later channel of the same index wins.
std::map<int, std::string> testChannelNames(const FixtureProfile& profile);
// The record of one run of `values` resolved to `dmxValues`.
FixtureTestResult makeTestResult(const std::string& profileId, const FixtureProfile& profile,
                                 const FixturePosition& position, const StageConfiguration& stage,
                                 const StepSlotValues& values, std::map<int, std::uint8_t> dmxValues);

struct CustomTestInputs {
    int aimMode = 0;  // 0 none, 1 preset, 2 coordinates
    std::string preset = "center";
    double x = 0.5;
    double y = 0.5;
    double height = 0.0;
    int colorMode = 0;  // 0 none, 1 named, 2 RGB
    std::string colorName = "red";
    double r = 255;
    double g = 0;
    double b = 0;
    std::string zoom;
    std::string pattern;
};
StepSlotValues customSlotValues(const CustomTestInputs& inputs, const FixtureProfile* profile);
std::string customRunLabel(const StepSlotValues& values);

// A normalised value as a DMX byte: × 255, clamped, truncated.
std::uint8_t normalizedByte(float value);
// "Pan:  0.500  = 0.0deg -> DMX 127"; `prefix` is "Pan:  " or "Tilt: ".
std::string panTiltLine(std::string_view prefix, float normalized, std::optional<double> degrees);

struct HeadResultColor {
    std::int64_t headIndex = 0;
    RGBColor color;
};
// Each head's colour from its red/green/blue channels, else its laser colour channels.
std::vector<HeadResultColor> perHeadResultColors(const FixtureProfile& profile, const std::map<int, std::uint8_t>& dmxValues);
std::string headResultLine(const HeadResultColor& head);
// "[3] red: 255" in index order; unnamed indices read "ch" and the index.
std::vector<std::string> channelResultLines(const FixtureTestResult& result);

// "PT", "RGB", "Laser", "Gobo" as the profile has them.
std::vector<std::string> profileBadges(const FixtureProfile& profile);
// Profiles sorted by name (locale-aware, case-insensitive, stable) and grouped by category in
// category order, without empty groups.
std::vector<std::pair<FixtureCategory, std::vector<const FixtureProfile*>>> groupedTestProfiles(
    const std::map<std::string, FixtureProfile>& profiles);

// Every colour name of the common table, in ascending order.
std::vector<std::string> namedColorPickerItems();
// The first of red, green, blue, yellow, magenta, cyan, orange, purple not yet in the list.
std::optional<std::string> nextSequenceColor(const std::vector<std::string>& colors);

struct SequenceInputs {
    PresetSequenceLibrary::PresetType type = PresetSequenceLibrary::PresetType::headChase;
    std::string speed = "medium";
    std::string direction = "forward";
    std::vector<std::string> colorNames{"white"};
    double intensity = 1.0;
    int stripBars = 1;
};
// The preset types `profile` offers (none without a profile).
std::vector<PresetSequenceLibrary::PresetType> offeredPresetTypes(const FixtureProfile* profile);
std::vector<PresetSequenceLibrary::PresetStep> generateTestSequence(const SequenceInputs& inputs,
                                                                    const FixtureProfile* profile);
PresetSequenceLibrary::PresetStep stripColorStep(std::int64_t index, const std::vector<RGBColor>& frame,
                                                 std::int64_t fadeMs, std::int64_t holdMs, double intensity);
// A generated step as the values of a test run: channels, colour, clamped intensity, features.
StepSlotValues stepTestValues(const PresetSequenceLibrary::PresetStep& step);
// Seconds a step stays on the output during playback; at least 0.05.
double stepInterval(const PresetSequenceLibrary::PresetStep& step);
// The dots of a step row: heads of the profile's head list times the bars.
std::vector<RGBColor> stepHeadColors(const PresetSequenceLibrary::PresetStep& step, const FixtureProfile* profile,
                                     int stripBars);
std::string stepTimingText(const PresetSequenceLibrary::PresetStep& step);

}  // namespace velumbra
