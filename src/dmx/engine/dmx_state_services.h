#pragma once
// The services the DMX state manager reaches in higher subsystems, declared here and filled in
// by them: the physical outputs and USB interfaces (DMX output), the laser controller and
// effects engine (lasers), and the visualisation. Each has a no-op default so that the manager
// works on its own (no outputs, no lasers, no visualisation).

#include "dmx/engine/dmx_output_backend.h"
#include "dmx/engine/laser_state.h"
#include "model/colors.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

class DMXEngine;
class FixtureProfile;
class PatchedFixture;

// The current show's physical outputs on this computer and the USB interfaces behind them.
class DMXOutputProvider {
public:
    virtual ~DMXOutputProvider() = default;

    // Universe indexes (0-based) that have a patch list in the current show, ascending; a
    // universe with an empty list is included.
    virtual std::vector<int> patchedUniverses() const { return {}; }
    // Builds, without starting, one backend per patch of the universe, in patch order (a patch
    // for which no backend can be built is left out). USB patches may connect their interface.
    virtual std::vector<DMXOutputBackendPtr> makeBackends(int universe) {
        (void)universe;
        return {};
    }
    // Called once at start-up, synchronously, before the live output starts (SIUDI detection).
    virtual void detectHardware() {}
    // Called by shutdown: closes the SIUDI interface, then the USB serial interface.
    virtual void closeInterfaces() {}
    // The manager installs a handler that rebuilds the live backends; the provider may call it
    // after it changed the outputs itself. Callers may also rebuild through the manager.
    virtual void setOutputsChangedHandler(std::function<void()> handler) { (void)handler; }
};

// The laser controller and the laser effects engine.
class DMXLaserService {
public:
    virtual ~DMXLaserService() = default;

    // Hands both the engine (held weakly: it outlives them) at start-up.
    virtual void attachEngine(DMXEngine* engine) { (void)engine; }
    // Ends effect playback (shutdown).
    virtual void stopEffects() {}
    virtual void setLaserState(const PatchedFixture& fixture, const FixtureProfile& profile,
                               std::optional<std::uint8_t> pattern, std::optional<std::uint8_t> red,
                               std::optional<std::uint8_t> green, std::optional<std::uint8_t> blue,
                               std::optional<float> rotation, std::optional<float> size, std::optional<float> power) {
        (void)fixture, (void)profile, (void)pattern, (void)red, (void)green, (void)blue, (void)rotation, (void)size,
            (void)power;
    }
    virtual void setLaserPattern(const PatchedFixture& fixture, const FixtureProfile& profile,
                                 const std::string& patternId) {
        (void)fixture, (void)profile, (void)patternId;
    }
    virtual void setLaserColor(const PatchedFixture& fixture, const FixtureProfile& profile, RGBColor color,
                               std::optional<float> power) {
        (void)fixture, (void)profile, (void)color, (void)power;
    }
    virtual LaserState laserState(const PatchedFixture& fixture, const FixtureProfile& profile) const {
        (void)fixture, (void)profile;
        return {};
    }
    virtual void laserBlackout(const PatchedFixture& fixture, const FixtureProfile& profile) {
        (void)fixture, (void)profile;
    }
};

// The visualisation engine (its 60 Hz snapshot timer runs on the main thread).
class DMXVisualizationService {
public:
    virtual ~DMXVisualizationService() = default;

    // Keeps the fixtures and profiles, makes one channel list per universe (at least one) and,
    // when `initialChannels` is not empty, puts it into `slot`; starts the timer unless running.
    virtual void start(const std::vector<PatchedFixture*>& fixtures,
                       const std::map<std::string, FixtureProfile>& profiles, int universeCount,
                       const std::optional<std::vector<std::uint8_t>>& initialChannels, int slot) {
        (void)fixtures, (void)profiles, (void)universeCount, (void)initialChannels, (void)slot;
    }
    virtual void stop() {}
    // The newest bytes of one universe (0-based index); the store grows to hold the index.
    virtual void setChannels(const std::vector<std::uint8_t>& channels, int universe) {
        (void)channels, (void)universe;
    }
    // Replaces the fixtures and profiles shown.
    virtual void updateFixtures(const std::vector<PatchedFixture*>& fixtures,
                                const std::map<std::string, FixtureProfile>& profiles) {
        (void)fixtures, (void)profiles;
    }
    virtual bool isRunning() const { return false; }
};

}  // namespace velumbra
