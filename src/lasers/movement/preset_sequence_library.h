#pragma once
// Step sequences for multi-head fixtures (head chase, colour chase, build-up, pattern run,
// strobe chase) that a scene program takes over as they are, which presets a fixture can use,
// and the colour arithmetic behind the gradient chase. Pure functions.

#include "model/colors.h"
#include "model/fixture_capabilities.h"
#include "model/semantic_slot_values.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velumbra::PresetSequenceLibrary {

enum class PresetType : std::uint8_t { headChase, colorChase, buildUp, patternSequence, strobeChase };
std::string_view rawValue(PresetType type);
std::optional<PresetType> presetTypeFromRawValue(std::string_view text);
std::string_view snakeCaseName(PresetType type);  // "head_chase"
std::string_view presetSummary(PresetType type);
std::vector<PresetType> allPresetTypes();

struct Requirements {
    std::int64_t minHeadCount = 1;
    bool needsColor = false;
    bool needsLaserPatterns = false;
    bool needsStrobe = false;
    bool operator==(const Requirements&) const = default;
};

struct Speed {
    enum class Kind : std::uint8_t { custom, slow, medium, fast };
    Kind kind = Kind::medium;
    std::int64_t fadeMs = 0;  // custom only
    std::int64_t holdMs = 0;

    static Speed slow() { return {Kind::slow}; }
    static Speed medium() { return {Kind::medium}; }
    static Speed fast() { return {Kind::fast}; }
    static Speed custom(std::int64_t fadeMs, std::int64_t holdMs) { return {Kind::custom, fadeMs, holdMs}; }
    bool operator==(const Speed&) const = default;
};

enum class Direction : std::uint8_t { forward, reverse, pingPong };
std::string_view rawValue(Direction direction);
std::optional<Direction> directionFromRawValue(std::string_view text);

// Heads are numbered from 1.
struct HeadSelection {
    struct All {
        bool operator==(const All&) const = default;
    };
    std::variant<All, std::vector<std::int64_t>> value;

    static HeadSelection all() { return {All{}}; }
    static HeadSelection specific(std::vector<std::int64_t> heads) { return {std::move(heads)}; }
    bool operator==(const HeadSelection&) const = default;
};

struct Parameters {
    std::vector<ColorInput> colors;  // empty: the generator's default colours
    Speed speed = Speed::medium();
    Direction direction = Direction::forward;
    HeadSelection headSelection = HeadSelection::all();
    std::optional<float> intensity;  // absent: 1
    std::optional<std::int64_t> stepCount;  // colorChase only
    std::optional<std::map<std::string, FeatureInput>> features;
    bool operator==(const Parameters&) const = default;
};

struct PresetStep {
    std::optional<std::string> name;
    std::int64_t fadeMs = 0;
    std::int64_t holdMs = 0;
    SemanticSlotValues slotValues;
    bool operator==(const PresetStep&) const = default;
};

// Inputs a generator cannot play (no head, a negative step count) give no steps.
std::vector<PresetStep> generate(PresetType type, const Parameters& parameters, std::int64_t headCount);
std::vector<PresetStep> headChase(const Parameters& parameters, std::int64_t headCount);
std::vector<PresetStep> colorChase(const Parameters& parameters, std::int64_t headCount);
std::vector<PresetStep> buildUp(const Parameters& parameters, std::int64_t headCount);
std::vector<PresetStep> patternSequence(const Parameters& parameters);
std::vector<PresetStep> strobeChase(const Parameters& parameters, std::int64_t headCount);

Requirements requirements(PresetType type);
std::vector<PresetType> availablePresets(const FixtureCapabilities& capabilities, std::int64_t headCount);

std::vector<std::int64_t> selectedHeads(const HeadSelection& selection, std::int64_t headCount);
std::vector<std::int64_t> orderedHeads(std::vector<std::int64_t> heads, Direction direction);
// (fade ms, hold ms)
std::pair<std::int64_t, std::int64_t> speedTiming(const Speed& speed);

// The colour of an input: its bytes, or its named colour (white for an unknown name).
RGBColor colorOf(const ColorInput& color);
std::vector<RGBColor> colorPalette(const std::vector<ColorInput>& colors, std::int64_t count);
std::vector<std::vector<RGBColor>> colorChaseGrid(std::int64_t headCount, const std::vector<ColorInput>& colors,
                                                  Direction direction, std::optional<std::int64_t> stepCount);
// Hue in turns; saturation and brightness 0...1.
RGBColor hsbToRGB(double hue, double saturation, double brightness);
// "head<N>Red", "head<N>Green", "head<N>Blue"; a missing entry counts as 0.
RGBColor headColor(const std::map<std::string, std::uint8_t>& channels, std::int64_t head);
std::vector<RGBColor> headColors(const PresetStep& step, std::int64_t headCount);

}  // namespace velumbra::PresetSequenceLibrary
