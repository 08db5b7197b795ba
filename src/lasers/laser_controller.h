#pragma once
// Turns laser-level requests (pattern, colour scaled by the fixture's maximum power, 16-bit
// position, per-head colour, tilt and strobe) into channel values of the DMX engine, and reads
// laser channels back into LaserState values. Every operation takes the fixture and the
// profile as seen through the fixture's mode; channels are found by type through the profile
// or its heads, in the fixture's own universe. Main thread; no state besides the engine.

#include "dmx/engine/fixture_controller.h"
#include "dmx/engine/laser_state.h"
#include "model/colors.h"
#include "model/fixture_settings.h"
#include "platform/log.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velumbra {

class FixtureProfile;
class PatchedFixture;
struct ChannelDefinition;

// "com.velumbra" / "LaserController", shared by the laser code that writes through the controller.
const Logger& laserControllerLog();

// The coarse and fine bytes of a fraction 0...1 (NaN and values from 1 up give 65535).
struct Laser16Bit {
    std::uint8_t coarse = 0;
    std::uint8_t fine = 0;
    bool operator==(const Laser16Bit&) const = default;
};
Laser16Bit encodeLaser16Bit(float x);

class LaserController : public FixtureController {
public:
    // The factor colour bytes are multiplied by: the given settings' maximum power, else the
    // fixture's own laser settings', else 100 %. Stored settings may hold any percentage, so it
    // is kept within 0...100 (NaN counts as 0) before it can push a byte out of range.
    static float powerFactor(const PatchedFixture& fixture, const LaserSettings* settings);
    // component × factor, truncated and kept within 0...255.
    static std::uint8_t scaledByte(float component, float factor);

    void setPattern(const PatchedFixture& fixture, const FixtureProfile& profile, std::string_view patternId);
    void setColor(const PatchedFixture& fixture, const FixtureProfile& profile, RGBColor color,
                  const LaserSettings* settings = nullptr);
    void setPosition(const PatchedFixture& fixture, const FixtureProfile& profile, float x, float y);
    // 0 on the pattern channel (not the centre of "off"), then 0 on the colour channels.
    void blackout(const PatchedFixture& fixture, const FixtureProfile& profile);
    // The whole-state write of the state manager: the pattern byte as given, colours scaled by
    // power, rotation and size (0...1) × 255; each only when given and the profile has it.
    void setState(const PatchedFixture& fixture, const FixtureProfile& profile, std::optional<std::uint8_t> pattern,
                  std::optional<std::uint8_t> red, std::optional<std::uint8_t> green,
                  std::optional<std::uint8_t> blue, std::optional<float> rotation, std::optional<float> size,
                  const LaserSettings* settings = nullptr);
    void applyToHeads(const PatchedFixture& fixture, const FixtureProfile& profile, std::optional<std::uint8_t> pattern,
                      std::optional<std::uint8_t> red, std::optional<std::uint8_t> green,
                      std::optional<std::uint8_t> blue, std::optional<float> tilt, std::optional<std::uint8_t> strobe,
                      const LaserSettings* settings = nullptr);
    void applyToHead(const PatchedFixture& fixture, const FixtureProfile& profile, std::int64_t headIndex,
                     RGBColor color, const LaserSettings* settings = nullptr);

    LaserState readState(const PatchedFixture& fixture, const FixtureProfile& profile) const;
    LaserState readHeadState(const PatchedFixture& fixture, const FixtureProfile& profile,
                             std::int64_t headIndex) const;
    // One state without a head list, none for an empty one, else one per head.
    std::vector<LaserState> readHeadStates(const PatchedFixture& fixture, const FixtureProfile& profile) const;

    // The profile's tilt channels whose name does not say "master", by index: the per-head
    // tilts of laser bars that have one master tilt beside them.
    static std::vector<ChannelDefinition> headTiltChannels(const FixtureProfile& profile);
};

}  // namespace velumbra
