#pragma once
// What a fixture does with the bytes it is sent: whether light leaves it, in what colour and at
// what level, per head, whether a laser draws, whether an automatic programme runs, how hard
// its pumps work. The one reading of a fixture's bytes: the stage, the bridge, the editor's
// cells and the panels all ask it rather than reading channels their own way. A profile is
// outside input, so a range counts as dark or as a programme only when its words say so.

#include "model/channel_definition.h"
#include "model/colors.h"
#include "model/fixture_profile.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace velumbra {

struct HeadOutput {
    std::int64_t headIndex = 0;
    bool emits = false;
    RGBColor color;   // the lamp's colour at full level (black where the colour channels are)
    float level = 0;  // 0 to 1: head and master level channels, 0 when held dark
    bool isLaser = false;
    RGBColor laserColor;  // black unless the laser draws
    bool patternOff = false;
};

struct FixtureOutput {
    // The profile has something that makes light (colour, level or laser channels, or a lamp
    // category); a fog or haze machine has not.
    bool hasLight = false;
    bool emits = false;
    RGBColor color;
    float level = 0;
    // A mode or shutter range holds the whole output dark.
    bool blackedOut = false;
    // A channel sits in a range that runs a built-in programme (auto, sound, show, chase).
    bool runsProgramme = false;
    bool isLaser = false;
    bool laserEmits = false;
    RGBColor laserColor;  // black unless the laser draws
    bool patternOff = false;
    float smoke = 0;
    float haze = 0;
    std::vector<HeadOutput> heads;  // one per head, only for two heads or more

    bool pumps() const { return smoke > 0.01f || haze > 0.01f; }
};

namespace FixtureReading {

// `bytes` are the fixture's own bytes from its start address on (heads at their offsets);
// bytes past the end read 0. `profile` is already seen through the fixture's mode.
FixtureOutput read(const FixtureProfile& profile, std::span<const std::uint8_t> bytes);
// How many bytes from the start address `read` looks at.
std::size_t footprint(const FixtureProfile& profile);

// The range's words hold the output dark: "Blackout", "Shutter closed", "Beams off", and on a
// channel that speaks for the whole fixture (`wholeFixture`) a plain "Off". A negated or
// conditional one ("No blackout on movement", "Blackout while pan/tilt moving") does not.
bool rangeHoldsOutputDark(std::string_view text, bool wholeFixture);
// The range's words name a built-in programme: "Auto", "Sound active", "Show 5", "Chase",
// "Random"; never one that names DMX or manual control, or switches the programme off.
bool rangeRunsProgramme(std::string_view text);
// The colour the range holding `value` names ("Red", "Red + Blue", "White"); black for an off
// range or none, grey for a range that names no colour.
RGBColor colorNamedByRange(std::uint8_t value, const std::vector<ChannelValueRange>& ranges);
// The colour a laser colour-effect byte selects; none where it leaves the colour channels in
// charge (manual, RGB) or names no colour.
std::optional<RGBColor> laserColorEffectColor(std::uint8_t value, const ChannelDefinition* channel);

}  // namespace FixtureReading

}  // namespace velumbra
