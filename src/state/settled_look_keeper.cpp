#include "state/settled_look_keeper.h"

#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/dmx_state_manager.h"
#include "dmx/engine/dmx_state_storage.h"
#include "platform/user_defaults.h"
#include "show/scenes/lighting_coordinator.h"

namespace velumbra {

SettledLookKeeper::SettledLookKeeper(DMXStateManager& dmx, LightingCoordinator& lighting, UserDefaults& defaults,
                                     std::shared_ptr<DelayedTaskScheduler> scheduler, QObject* parent)
    : QObject(parent), dmx_(dmx), lighting_(lighting), defaults_(defaults), scheduler_(std::move(scheduler)) {}

void SettledLookKeeper::start() {
    if (!task_)
        scheduleCheck();
}

void SettledLookKeeper::scheduleCheck() {
    task_ = scheduler_->schedule(checkInterval, this, [this] {
        task_ = 0;
        check();
        scheduleCheck();
    });
}

SettledLookKeeper::Signature SettledLookKeeper::signature() const {
    const DMXEngine& engine = dmx_.dmxEngine();
    Signature s;
    const int count = engine.universeCount();
    s.looks.reserve(std::size_t(count));
    for (int universe = 0; universe < count; ++universe)
        s.looks.push_back(engine.lookFrame(universe));
    s.master = dmx_.globalIntensity();
    s.blackout = dmx_.isBlackout();
    s.color = dmx_.globalColor();
    s.show = showId ? showId() : std::nullopt;
    return s;
}

void SettledLookKeeper::saveHere() {
    const auto show = showId ? showId() : std::nullopt;
    // With no show on stage (a launch before its show is followed) a show's own copy stays.
    if (!show)
        if (const auto saved = DMXStateStorage::load(defaults_); saved && saved->showId && !saved->showId->empty())
            return;
    PersistedDMXState state(dmx_.globalColor(), dmx_.globalIntensity(), dmx_.isBlackout(),
                            lighting_.collectPanTiltSnapshots(), lighting_.collectColorSnapshots(),
                            lighting_.collectLaserSnapshots());
    state.showId = show.value_or(std::string());
    DMXStateStorage::save(defaults_, state);
    // On disk now: a crash a moment later still finds it.
    defaults_.sync();
}

void SettledLookKeeper::check() {
    if ((mayKeep && !mayKeep()) || dmx_.dmxEngine().isFading())
        return;
    Signature now = signature();
    const bool changed = !kept_ || *kept_ != now;
    const bool unpublished = pushPending_ || !pushed_ || *pushed_ != now;
    if (changed) {
        kept_ = now;
        saveHere();
    }
    if (unpublished) {
        pushed_ = std::move(now);
        pushPending_ = false;
        if (pushLiveState)
            pushLiveState();
    }
}

void SettledLookKeeper::adopt() {
    kept_ = signature();
    pushed_ = kept_;
}

void SettledLookKeeper::keepNow() {
    if (mayKeep && !mayKeep() && showId && showId()) {
        // The followed show's restore is in flight: the copies kept before stay; with none at
        // all, the stage as it is.
        if (!defaults_.contains(QString::fromLatin1(DMXStateStorage::stateKey)))
            saveHere();
        return;
    }
    kept_ = signature();
    pushed_ = kept_;
    pushPending_ = false;
    if (pushLiveState)
        pushLiveState();
    saveHere();
}

}  // namespace velumbra
