/*
 * Turns an effect's steps into DMX channel writes over time. Playing copies the effect, starts the
 * timer and writes the first step; each timer callback books its successor and then runs a tick,
 * which publishes progress, writes any crossfade and, once the step is through, either ends the
 * effect or moves on and writes the next step. The step index and the step's start time together
 * hold the position, and a tick does nothing unless both are usable. Published values change
 * through small setters that signal only on a real change.
 */
#include "lasers/laser_effects_engine.h"

#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/dmx_frame.h"
#include "lasers/laser_controller.h"
#include "lasers/standard_laser_patterns.h"
#include "model/patched_fixture.h"
#include "platform/format.h"
#include "platform/log.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace velumbra {
namespace {

const Logger& effectsLog() {
    static const Logger log("com.velumbra", "LaserEffectsEngine");
    return log;
}

// A fraction 0...1 × 255, truncated; out-of-range values and NaN are kept within the byte.
std::uint8_t effectsUnitByte(float x) {
    // 0.5 gives 127.5 and so 127. The negated test below sends NaN to 0 along with zero and
    // negatives; both bounds come before the cast because converting a float outside the byte's
    // range is undefined.
    const float product = x * 255.0f;
    if (!(product > 0))
        return 0;
    return product >= 255.0f ? 255 : static_cast<std::uint8_t>(product);
}

LaserLook lookOf(const LaserEffectStep& step) {
    return {step.patternId, step.colorR, step.colorG, step.colorB, step.rotation, step.size};
}

// from + (to - from) × f in single precision.
float mix(float from, float to, float f) {
    return from + (to - from) * f;
}

}  // namespace

// A null scheduler is replaced by the main-thread one, so the timer code uses scheduler_ without
// checking it.
LaserEffectsEngine::LaserEffectsEngine(std::shared_ptr<DelayedTaskScheduler> scheduler, QObject* parent)
    : QObject(parent), scheduler_(scheduler ? std::move(scheduler) : DelayedTaskScheduler::mainThread()) {}

LaserEffectsEngine::~LaserEffectsEngine() {
    // The pending callback holds this object's pointer, so it is withdrawn before the object goes.
    cancelTimer();
}

// ---------------------------------------------------------------------------------------
// Published state

void LaserEffectsEngine::setPlaying(bool value) {
    if (isPlaying_ == value)
        return;
    // Stored before the signal, so a slot that reads the property back sees the new value; the
    // setters below keep the same order.
    isPlaying_ = value;
    Q_EMIT isPlayingChanged(value);
}

void LaserEffectsEngine::setCurrentEffectId(std::optional<std::string> id) {
    if (currentEffectId_ == id)
        return;
    currentEffectId_ = std::move(id);
    Q_EMIT currentEffectIdChanged();
}

void LaserEffectsEngine::setStepIndex(int index) {
    if (currentStepIndex_ == index)
        return;
    currentStepIndex_ = index;
    Q_EMIT currentStepIndexChanged(index);
}

void LaserEffectsEngine::setProgress(float progress) {
    if (playbackProgress_ == progress)
        return;
    playbackProgress_ = progress;
    Q_EMIT playbackProgressChanged(progress);
}

// ---------------------------------------------------------------------------------------
// Transport

void LaserEffectsEngine::play(const LaserEffect& effect, std::vector<LaserEffectTarget> targets,
                              std::optional<LaserSettings> settings) {
    stop();
    currentEffect_ = effect;
    setCurrentEffectId(effect.id);
    targets_ = std::move(targets);
    laserSettings_ = settings;
    setStepIndex(0);
    setProgress(0);
    // Comes after the id, step index and progress, so a slot on isPlayingChanged finds the new
    // effect in place.
    setPlaying(true);
    startTimer();
    beginStep();
    effectsLog().debug(
        fmt::format("[LaserEffectsEngine] Playing effect '{}' on {} fixtures", effect.name, targets_.size()));
}

void LaserEffectsEngine::play(std::string_view effectId, std::vector<LaserEffectTarget> targets,
                              std::optional<LaserSettings> settings) {
    // The lookup comes before anything is stopped, so an unknown id leaves a running effect
    // playing.
    const auto effect = LaserEffectsLibrary::effect(effectId);
    if (!effect) {
        effectsLog().debug(fmt::format("[LaserEffectsEngine] Effect not found: {}", effectId));
        return;
    }
    play(*effect, std::move(targets), settings);
}

void LaserEffectsEngine::stop() {
    if (!isPlaying_)
        return;
    // Signals while the effect and its id are still set. The targets and laser settings are not
    // cleared here, and applyValues goes on using those settings for colour.
    setPlaying(false);
    cancelTimer();
    currentEffect_.reset();
    setCurrentEffectId(std::nullopt);
    stepStartTime_.reset();
    setStepIndex(0);
    setProgress(0);
    effectsLog().debug("[LaserEffectsEngine] Playback stopped");
}

void LaserEffectsEngine::pause() {
    if (!isPlaying_)
        return;
    setPlaying(false);
    cancelTimer();
    effectsLog().debug("[LaserEffectsEngine] Playback paused");
}

void LaserEffectsEngine::resume() {
    // A paused effect is still held in currentEffect_, while stopping a running one clears it and
    // leaves nothing to resume.
    if (isPlaying_ || !currentEffect_)
        return;
    setPlaying(true);
    startTimer();
    effectsLog().debug("[LaserEffectsEngine] Playback resumed");
}

// ---------------------------------------------------------------------------------------
// Timer: deadlines on a fixed 22 ms grid from the start, so ticks do not drift either.

void LaserEffectsEngine::startTimer() {
    cancelTimer();
    const double now = scheduler_->clock().now();
    stepStartTime_ = now;
    timerStart_ = now;
    timerTicks_ = 0;
    // The first tick is due at once; later ones are counted from timerStart_.
    timerTask_ = scheduler_->scheduleAt(now, this, [this] { onTimer(); });
}

void LaserEffectsEngine::cancelTimer() {
    if (timerTask_ != 0)
        scheduler_->cancel(timerTask_);
    timerTask_ = 0;
}

void LaserEffectsEngine::onTimer() {
    timerTask_ = 0;
    const double now = scheduler_->clock().now();
    // Counting up guarantees progress even if rounding puts now just short of the grid point that
    // fired. After a stall to 0.100 s, floor(4.54) + 1 = 5 wins instead, and the next tick is due
    // at 0.110 s.
    ++timerTicks_;
    // After a stall, go on from the next grid point still ahead rather than firing a burst.
    const auto due = static_cast<std::int64_t>(std::floor((now - timerStart_) / tickInterval)) + 1;
    timerTicks_ = std::max(timerTicks_, due);
    // Booked before the tick runs, because the tick may end the effect: stop() then finds this
    // task in timerTask_ and cancels it. Booked afterwards, it would keep the timer running past
    // the end.
    timerTask_ = scheduler_->scheduleAt(timerStart_ + double(timerTicks_) * tickInterval, this, [this] { onTimer(); });
    tick();
}

void LaserEffectsEngine::tick() {
    if (!isPlaying_ || !currentEffect_ || !stepStartTime_)
        return;
    const auto& steps = currentEffect_->steps;
    if (currentStepIndex_ < 0 || std::size_t(currentStepIndex_) >= steps.size())
        return;
    const LaserEffectStep& step = steps[std::size_t(currentStepIndex_)];
    // Whole microseconds: a tick that lands on a step boundary must not miss it by rounding.
    const double elapsed = std::round((scheduler_->clock().now() - *stepStartTime_) * 1e6) / 1000.0;
    const double total = double(step.durationMs) + double(step.transitionMs);

    // A step of no length is complete at once (and divides nothing by zero).
    setProgress(total > 0 ? float(std::min(1.0, elapsed / total)) : 1.0f);

    // The last step of an effect that does not loop has no successor to fade to.
    const bool isLast = std::size_t(currentStepIndex_) + 1 == steps.size();
    // With a hold of 100 ms and a transition of 50 ms, 125 ms elapsed gives f = 0.5. During the
    // hold nothing is written, so the look from the step's start stands.
    if (elapsed > double(step.durationMs) && step.transitionMs > 0 && (!isLast || currentEffect_->isLooping)) {
        // The modulo lets the last step of a looping effect fade towards step 0.
        const auto& next = steps[(std::size_t(currentStepIndex_) + 1) % steps.size()];
        const float f = float(std::min(1.0, (elapsed - double(step.durationMs)) / double(step.transitionMs)));
        const LaserLook look = crossfade(step, next, f);
        if (DMXEngine* engine = dmxEngine()) {
            DMXEngine* colour = colorEngine();
            for (const auto& target : targets_)
                if (target.fixture)
                    writeLook(engine, colour, *target.fixture, target.profile, look);
        }
    }
    // One tick ends at most one step. After a long stall the following ticks each end another
    // until the start time has caught up.
    if (elapsed >= total)
        advance();
}

void LaserEffectsEngine::advance() {
    const auto& steps = currentEffect_->steps;
    const LaserEffectStep& ended = steps[std::size_t(currentStepIndex_)];
    int index = currentStepIndex_ + 1;
    if (std::size_t(index) >= steps.size()) {
        if (!currentEffect_->isLooping) {
            // Stopping resets currentEffect_, which leaves steps and ended dangling, so nothing
            // may read them afterwards.
            stop();
            return;
        }
        index = 0;
    }
    // The next step starts where the last one was due to end, not at this (later) tick.
    stepStartTime_ = *stepStartTime_ + (double(ended.durationMs) + double(ended.transitionMs)) / 1000.0;
    setStepIndex(index);
    setProgress(0);
    beginStep();
}

void LaserEffectsEngine::beginStep() {
    if (!currentEffect_ || currentStepIndex_ < 0 || std::size_t(currentStepIndex_) >= currentEffect_->steps.size())
        return;
    DMXEngine* engine = dmxEngine();
    // Without this engine nothing is written, colour included, although colour goes to the
    // controller's engine.
    if (!engine)
        return;
    const LaserLook look = lookOf(currentEffect_->steps[std::size_t(currentStepIndex_)]);
    DMXEngine* colour = colorEngine();
    for (const auto& target : targets_)
        if (target.fixture)
            writeLook(engine, colour, *target.fixture, target.profile, look);
}

// ---------------------------------------------------------------------------------------
// Writes

LaserLook LaserEffectsEngine::crossfade(const LaserEffectStep& from, const LaserEffectStep& to, float f) {
    LaserLook look;
    // Whether colour fades at all depends on red alone.
    if (from.colorR || to.colorR) {
        // A missing start counts as 0 and a missing end holds the start, so once red is present
        // green and blue get values too. From 200 to 100 at f = 0.25 gives 175; fractions are
        // truncated.
        auto component = [f](std::optional<std::uint8_t> a, std::optional<std::uint8_t> b) {
            const float start = a ? float(*a) : 0.0f;
            const float end = b ? float(*b) : start;
            const float value = mix(start, end, f);
            return static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f));
        };
        look.colorR = component(from.colorR, to.colorR);
        look.colorG = component(from.colorG, to.colorG);
        look.colorB = component(from.colorB, to.colorB);
    }
    auto fraction = [f](std::optional<float> a, std::optional<float> b) -> std::optional<float> {
        if (!a && !b)
            return std::nullopt;
        // A missing start counts as the midpoint and a missing end holds the start: from absent to
        // 1.0 at f = 0.5 gives 0.75.
        const float start = a.value_or(0.5f);
        return mix(start, b.value_or(start), f);
    };
    look.rotation = fraction(from.rotation, to.rotation);
    look.size = fraction(from.size, to.size);
    return look;
}

DMXEngine* LaserEffectsEngine::colorEngine() const {
    // Null once the controller is gone; colour is then skipped while pattern, rotation and size
    // still go out.
    const auto controller = controller_.lock();
    return controller ? controller->dmxEngine() : nullptr;
}

void LaserEffectsEngine::writeLook(DMXEngine* patternEngine, DMXEngine* colorEngine, const PatchedFixture& fixture,
                                   const FixtureProfile& profile, const LaserLook& look) const {
    const int base = saturatingInt(fixture.dmxAddress());
    const int universe = saturatingInt(fixture.universeIndex());
    auto write = [&](DMXEngine* engine, ChannelType type, std::uint8_t value) {
        if (!engine)
            return;
        // A channel the profile lacks is skipped silently, so one look can go to fixtures with
        // different features. The offset is added in 64 bits, then narrowed, so a large base
        // cannot overflow int.
        if (auto index = profile.channelIndex(type))
            engine->setChannel(saturatingInt(std::int64_t(base) + *index), value, universe);
    };

    if (look.patternId) {
        const auto pattern = StandardLaserPatterns::pattern(*look.patternId);
        // An id with no standard pattern writes 0 rather than leaving the channel alone.
        write(patternEngine, ChannelType::laserPattern, pattern ? pattern->centerValue() : 0);
    }
    if (colorEngine && (look.colorR || look.colorG || look.colorB)) {
        const float factor = LaserController::powerFactor(fixture, laserSettings_ ? &*laserSettings_ : nullptr);
        const std::tuple<std::optional<std::uint8_t>, ChannelType, ChannelType> parts[] = {
            {look.colorR, ChannelType::laserRed, ChannelType::red},
            {look.colorG, ChannelType::laserGreen, ChannelType::green},
            {look.colorB, ChannelType::laserBlue, ChannelType::blue},
        };
        // Each component picks its channel on its own: the laser colour where the profile has it,
        // otherwise the plain one.
        for (const auto& [value, laser, plain] : parts)
            if (value)
                write(colorEngine, profile.hasChannel(laser) ? laser : plain,
                      LaserController::scaledByte(float(*value), factor));
    }
    if (look.rotation)
        write(patternEngine, ChannelType::laserRotation, effectsUnitByte(*look.rotation));
    if (look.size)
        write(patternEngine, ChannelType::laserSize, effectsUnitByte(*look.size));
}

void LaserEffectsEngine::applyValues(const PatchedFixture& fixture, const FixtureProfile& profile,
                                     const LaserLook& look) {
    const auto controller = controller_.lock();
    if (!controller)
        return;
    DMXEngine* engine = controller->dmxEngine();
    if (!engine) {
        laserControllerLog().error("[LaserController] DMX engine not configured");
        return;
    }
    // Both roles go to the controller's engine here, so the engine given to setDmxEngine plays no
    // part.
    writeLook(engine, engine, fixture, profile, look);
}

void LaserEffectsEngine::blackout(const PatchedFixture& fixture, const FixtureProfile& profile) {
    if (const auto controller = controller_.lock())
        controller->blackout(fixture, profile);
}

}  // namespace velumbra
