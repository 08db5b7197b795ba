/*
 * Defines the words a command may use for positions, aim, fixture features, strengths,
 * arrangements and panels, together with their raw texts. Next to each enumeration stands a table
 * that pairs its cases with texts; rawValue goes from case to text, and the matching FromRawValue
 * function goes back and returns an empty optional for text it does not know. A parsed aiming
 * preset can then be handed to stageTarget for a point on the stage.
 */
#pragma once
// Text-valued enumerations of the assistant's command vocabulary. Parsing is exact
// (case-sensitive, no trimming); a hyphenated raw text maps to a camel-case case name
// ("front-left" is `frontLeft`). Each enumeration is parsed by itself: "floor" is a case of
// both PositionPreset and MountType.

#include "platform/json_coding.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace velumbra {

// The numbers follow the order of declaration from left = 0, so a case inserted in the middle
// shifts the numbers of those after it. The raw texts do not depend on the numbers.
enum class PositionPreset : std::uint8_t {
    left,
    center,
    right,
    front,
    back,
    frontLeft,
    frontRight,
    backLeft,
    backRight,
    overhead,
    floor,
    elevated
};
// A new case needs a row here as well, since the enumerator itself carries no text.
VELUMBRA_JSON_ENUM(PositionPreset, {{PositionPreset::left, "left"},
                                    {PositionPreset::center, "center"},
                                    {PositionPreset::right, "right"},
                                    {PositionPreset::front, "front"},
                                    {PositionPreset::back, "back"},
                                    {PositionPreset::frontLeft, "front-left"},
                                    {PositionPreset::frontRight, "front-right"},
                                    {PositionPreset::backLeft, "back-left"},
                                    {PositionPreset::backRight, "back-right"},
                                    {PositionPreset::overhead, "overhead"},
                                    {PositionPreset::floor, "floor"},
                                    {PositionPreset::elevated, "elevated"}})
std::string_view rawValue(PositionPreset value);
// Test the result before using it: the number 0 is a real case, left, and cannot stand for a
// failed parse.
std::optional<PositionPreset> positionPresetFromRawValue(std::string_view text);

// Shares many words with PositionPreset but not the numbers: left is 0 there and 5 here, so a
// value must not be cast from one type to the other.
enum class OrientationPreset : std::uint8_t {
    center,
    audience,
    up,
    down,
    horizontal,
    left,
    right,
    forward,
    back,
    frontLeft,
    frontRight,
    backLeft,
    backRight,
    horizontalLeft,
    horizontalRight,
    horizontalForward,
    horizontalBack,
    home,
    sweep
};
// The word for the front is "forward" in this table. Plain "front" belongs to PositionPreset and
// does not parse as an aim.
VELUMBRA_JSON_ENUM(OrientationPreset, {{OrientationPreset::center, "center"},
                                       {OrientationPreset::audience, "audience"},
                                       {OrientationPreset::up, "up"},
                                       {OrientationPreset::down, "down"},
                                       {OrientationPreset::horizontal, "horizontal"},
                                       {OrientationPreset::left, "left"},
                                       {OrientationPreset::right, "right"},
                                       {OrientationPreset::forward, "forward"},
                                       {OrientationPreset::back, "back"},
                                       {OrientationPreset::frontLeft, "front-left"},
                                       {OrientationPreset::frontRight, "front-right"},
                                       {OrientationPreset::backLeft, "back-left"},
                                       {OrientationPreset::backRight, "back-right"},
                                       {OrientationPreset::horizontalLeft, "horizontal-left"},
                                       {OrientationPreset::horizontalRight, "horizontal-right"},
                                       {OrientationPreset::horizontalForward, "horizontal-forward"},
                                       {OrientationPreset::horizontalBack, "horizontal-back"},
                                       {OrientationPreset::home, "home"},
                                       {OrientationPreset::sweep, "sweep"}})
std::string_view rawValue(OrientationPreset value);
// A successful parse does not promise a point to aim at: "up" parses, but stageTarget gives none
// for it.
std::optional<OrientationPreset> orientationPresetFromRawValue(std::string_view text);

// A point to aim at: x and y as fractions of the stage's width and depth (may lie outside
// 0...1), height in metres above the floor.
struct StagePoint {
    // In the presets small x is at the left and small y at the front, so a default-constructed
    // point is the front left corner at floor level.
    double x = 0;
    double y = 0;
    double height = 0;
    // Compares the doubles exactly, without a tolerance. That suits points made from the same
    // literals; computed points may differ in the last bit.
    bool operator==(const StagePoint&) const = default;
};
// The fixed stage point of the ten stage-relative presets (center, audience, left, right,
// forward, back and the four corners); none for the presets that aim relative to the fixture
// or not at all.
std::optional<StagePoint> stageTarget(OrientationPreset preset);

enum class FixtureFeature : std::uint8_t { zoom, gobo, focus, prism, speed, strobeRate, goboRotation };
// Two texts here are camel case, strobeRate and goboRotation, unlike the hyphenated texts of the
// position and aim presets.
VELUMBRA_JSON_ENUM(FixtureFeature, {{FixtureFeature::zoom, "zoom"},
                                    {FixtureFeature::gobo, "gobo"},
                                    {FixtureFeature::focus, "focus"},
                                    {FixtureFeature::prism, "prism"},
                                    {FixtureFeature::speed, "speed"},
                                    {FixtureFeature::strobeRate, "strobeRate"},
                                    {FixtureFeature::goboRotation, "goboRotation"}})
std::string_view rawValue(FixtureFeature value);
// "strobe-rate" gives an empty optional, because the text has to match the table letter for
// letter.
std::optional<FixtureFeature> fixtureFeatureFromRawValue(std::string_view text);

// One list holds both a general scale from minimum to maximum and opposite pairs such as wide and
// narrow or sharp and soft. The type does not tie a word to a feature, so whether prism can be
// wide has to be decided where the two are combined.
enum class SemanticValue : std::uint8_t {
    minimum,
    low,
    medium,
    high,
    maximum,
    wide,
    narrow,
    sharp,
    soft,
    slow,
    fast,
    on,
    off
};
// The tests cast the numbers 0 to 12 to this type and expect the texts in this order, so a
// reordered enumeration fails there.
VELUMBRA_JSON_ENUM(SemanticValue, {{SemanticValue::minimum, "minimum"},
                                   {SemanticValue::low, "low"},
                                   {SemanticValue::medium, "medium"},
                                   {SemanticValue::high, "high"},
                                   {SemanticValue::maximum, "maximum"},
                                   {SemanticValue::wide, "wide"},
                                   {SemanticValue::narrow, "narrow"},
                                   {SemanticValue::sharp, "sharp"},
                                   {SemanticValue::soft, "soft"},
                                   {SemanticValue::slow, "slow"},
                                   {SemanticValue::fast, "fast"},
                                   {SemanticValue::on, "on"},
                                   {SemanticValue::off, "off"}})
std::string_view rawValue(SemanticValue value);
// "medium" gives the case, "Medium" an empty optional.
std::optional<SemanticValue> semanticValueFromRawValue(std::string_view text);

// line has the number 0, so a value-initialised FixtureArrangement means line. Where no
// arrangement was given, an optional is needed to say so.
enum class FixtureArrangement : std::uint8_t { line, arc, grid, spread };
VELUMBRA_JSON_ENUM(FixtureArrangement, {{FixtureArrangement::line, "line"},
                                        {FixtureArrangement::arc, "arc"},
                                        {FixtureArrangement::grid, "grid"},
                                        {FixtureArrangement::spread, "spread"}})
std::string_view rawValue(FixtureArrangement value);
std::optional<FixtureArrangement> fixtureArrangementFromRawValue(std::string_view text);

// The panels the assistant can show (the assistant's ShowPanelAction names it Panel).
enum class ShowPanelActionPanel : std::uint8_t { fixtures, scenes, inspector, settings };
VELUMBRA_JSON_ENUM(ShowPanelActionPanel, {{ShowPanelActionPanel::fixtures, "fixtures"},
                                          {ShowPanelActionPanel::scenes, "scenes"},
                                          {ShowPanelActionPanel::inspector, "inspector"},
                                          {ShowPanelActionPanel::settings, "settings"}})
std::string_view rawValue(ShowPanelActionPanel value);
// "Inspector" with a capital gives an empty optional, so text in another case has to be lowered
// before it is passed in.
std::optional<ShowPanelActionPanel> showPanelActionPanelFromRawValue(std::string_view text);

}  // namespace velumbra
