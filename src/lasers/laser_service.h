#pragma once
// The laser side of the DMX state manager: the one laser controller and the one laser effects
// engine, handed the DMX engine when output starts and stopped at shutdown.

#include "dmx/engine/dmx_state_services.h"
#include "lasers/laser_controller.h"
#include "lasers/laser_effects_engine.h"

#include <memory>

namespace velumbra {

class DMXStateManager;

class LaserService final : public DMXLaserService {
public:
    explicit LaserService(std::shared_ptr<DelayedTaskScheduler> scheduler = DelayedTaskScheduler::mainThread());

    // The service a state manager was built with, or null when it has another one.
    static LaserService* of(DMXStateManager& manager);

    LaserController& laserController() { return *controller_; }
    LaserEffectsEngine& laserEffectsEngine() { return *effects_; }

    void attachEngine(DMXEngine* engine) override;
    void stopEffects() override;
    void setLaserState(const PatchedFixture& fixture, const FixtureProfile& profile, std::optional<std::uint8_t> pattern,
                       std::optional<std::uint8_t> red, std::optional<std::uint8_t> green,
                       std::optional<std::uint8_t> blue, std::optional<float> rotation, std::optional<float> size,
                       std::optional<float> power) override;
    void setLaserPattern(const PatchedFixture& fixture, const FixtureProfile& profile,
                         const std::string& patternId) override;
    void setLaserColor(const PatchedFixture& fixture, const FixtureProfile& profile, RGBColor color,
                       std::optional<float> power) override;
    LaserState laserState(const PatchedFixture& fixture, const FixtureProfile& profile) const override;
    void laserBlackout(const PatchedFixture& fixture, const FixtureProfile& profile) override;

private:
    std::shared_ptr<LaserController> controller_ = std::make_shared<LaserController>();
    std::unique_ptr<LaserEffectsEngine> effects_;
};

}  // namespace velumbra
