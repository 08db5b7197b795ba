/*
 * Passes every laser request on to one controller and effect control to one effects engine,
 * without keeping any look or playback state itself. attachEngine connects the parts: both get the
 * same DMX engine, and the effects engine also gets the controller, so effects and direct requests
 * share it. A power given with a request travels as temporary settings that last for that one
 * call.
 */
#include "lasers/laser_service.h"

#include "dmx/engine/dmx_state_manager.h"

namespace velumbra {
namespace {

// A power percentage given by a caller, as the settings the controller scales colour with.
std::optional<LaserSettings> powerSettings(std::optional<float> power) {
    // An absent power stays distinct from 0: it yields no settings at all, while 0 yields settings
    // with a maximum of 0 percent.
    if (!power)
        return std::nullopt;
    LaserSettings settings;
    settings.maxPowerPercent = *power;
    return settings;
}

}  // namespace

LaserService::LaserService(std::shared_ptr<DelayedTaskScheduler> scheduler)
    : effects_(std::make_unique<LaserEffectsEngine>(std::move(scheduler))) {}

LaserService* LaserService::of(DMXStateManager& manager) {
    // Casting the address rather than the reference makes a mismatch yield null instead of
    // throwing std::bad_cast.
    return dynamic_cast<LaserService*>(&manager.laserService());
}

void LaserService::attachEngine(DMXEngine* engine) {
    controller_->setDmxEngine(engine);
    effects_->setDmxEngine(engine);
    effects_->setLaserController(controller_);
}

void LaserService::stopEffects() {
    effects_->stop();
}

void LaserService::setLaserState(const PatchedFixture& fixture, const FixtureProfile& profile,
                                 std::optional<std::uint8_t> pattern, std::optional<std::uint8_t> red,
                                 std::optional<std::uint8_t> green, std::optional<std::uint8_t> blue,
                                 std::optional<float> rotation, std::optional<float> size, std::optional<float> power) {
    const auto settings = powerSettings(power);
    // The pointer refers to the local optional above, so it is valid only until this method
    // returns; it is null when no power was given.
    controller_->setState(fixture, profile, pattern, red, green, blue, rotation, size, settings ? &*settings : nullptr);
}

void LaserService::setLaserPattern(const PatchedFixture& fixture, const FixtureProfile& profile,
                                   const std::string& patternId) {
    controller_->setPattern(fixture, profile, patternId);
}

void LaserService::setLaserColor(const PatchedFixture& fixture, const FixtureProfile& profile, RGBColor color,
                                 std::optional<float> power) {
    const auto settings = powerSettings(power);
    controller_->setColor(fixture, profile, color, settings ? &*settings : nullptr);
}

LaserState LaserService::laserState(const PatchedFixture& fixture, const FixtureProfile& profile) const {
    return controller_->readState(fixture, profile);
}

void LaserService::laserBlackout(const PatchedFixture& fixture, const FixtureProfile& profile) {
    controller_->blackout(fixture, profile);
}

}  // namespace velumbra
