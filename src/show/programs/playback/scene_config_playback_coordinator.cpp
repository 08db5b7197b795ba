#include "show/programs/playback/scene_config_playback_coordinator.h"

#include "dmx/engine/dmx_frame.h"
#include "model/channel_behaviour.h"
#include "model/patch_order.h"
#include "platform/format.h"
#include "show/programs/model/slot_fixture_selection.h"
#include "show/programs/semantic/slot_value_resolution.h"
#include "show/scenes/palette_resolver.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace velumbra {

namespace {

// The step the current one fades from (the last one once a loop wrapped); -1 for none.
int stepBefore(int current, int count, bool loop) {
    return current > 0 ? current - 1 : (loop ? count - 1 : -1);
}

int universeIndexOf(const PatchedFixture& fixture) {
    return saturatingInt(fixture.universeIndex());
}

std::string channelMapText(const std::map<int, std::uint8_t>& values) {
    std::string text = "[";
    for (const auto& [offset, value] : values) {
        if (text.size() > 1)
            text += ", ";
        text += fmt::format("{}: {}", offset, int(value));
    }
    return text + "]";
}

}  // namespace

// The activation's profiles, and each seen through a mode once per activation (one value per
// profile and mode, shared by every fixture, step and address question): every fixture of a rig
// usually shares a handful of them, and a profile copy is the costly part of a step. A step
// holds the one it started with, so an owner's callback may activate another program meanwhile.
class SceneConfigPlaybackCoordinator::WorkingProfiles {
public:
    WorkingProfiles() = default;
    explicit WorkingProfiles(std::map<std::string, FixtureProfile> profiles) : profiles_(std::move(profiles)) {}

    const FixtureProfile* of(const PatchedFixture& fixture) {
        if (last_ && last_->first.first == fixture.profileId() && last_->first.second == fixture.selectedModeId())
            return last_->second ? &*last_->second : nullptr;
        auto key = std::make_pair(fixture.profileId(), fixture.selectedModeId());
        auto cached = byMode_.find(key);
        if (cached == byMode_.end()) {
            std::optional<FixtureProfile> profile;
            const auto found = profiles_.find(fixture.profileId());
            if (found != profiles_.end())
                profile = found->second.applyingMode(fixture.selectedModeId());
            cached = byMode_.emplace(std::move(key), std::move(profile)).first;
        }
        last_ = &*cached;
        return cached->second ? &*cached->second : nullptr;
    }

private:
    using Key = std::pair<std::string, std::optional<std::string>>;
    std::map<std::string, FixtureProfile> profiles_;
    std::map<Key, std::optional<FixtureProfile>> byMode_;
    const std::pair<const Key, std::optional<FixtureProfile>>* last_ = nullptr;
};

struct SceneConfigPlaybackCoordinator::LayerProgram {
    SceneConfig config;
    std::optional<SceneBinding> binding;
    std::vector<PatchedFixturePtr> fixtures;
    std::map<std::string, FixtureProfile> profiles;
    std::map<std::string, FixturePosition> fixturePositions;
    std::optional<StageConfiguration> stageConfig;
    PaletteCollection palettes;
};

SceneConfigPlaybackCoordinator::SceneConfigPlaybackCoordinator(std::shared_ptr<DelayedTaskScheduler> scheduler,
                                                               QObject* parent)
    : QObject(parent),
      scheduler_(scheduler ? std::move(scheduler) : DelayedTaskScheduler::mainThread()),
      resolveValues_(&resolveSlotValues),
      working_(std::make_shared<WorkingProfiles>()) {}

SceneConfigPlaybackCoordinator::~SceneConfigPlaybackCoordinator() {
    for (Task* task : {&autoAdvanceTask_, &autoAdvanceTickTask_, &completionTask_, &transitionTrackingTask_})
        scheduler_->cancel(task->id);
}

void SceneConfigPlaybackCoordinator::setSlotValueResolver(SlotValueResolver resolver) {
    defaultResolver_ = !resolver;
    resolveValues_ = resolver ? std::move(resolver) : SlotValueResolver(&resolveSlotValues);
}

template <typename T>
void SceneConfigPlaybackCoordinator::publish(T& field, T value, void (SceneConfigPlaybackCoordinator::*signal)()) {
    if (field == value)
        return;
    field = std::move(value);
    Q_EMIT(this->*signal)();
    Q_EMIT changed();
}

void SceneConfigPlaybackCoordinator::setWarnings(std::vector<std::string> warnings) {
    publish(playbackWarnings_, std::move(warnings), &SceneConfigPlaybackCoordinator::playbackWarningsChanged);
}

void SceneConfigPlaybackCoordinator::addWarning(std::string text) {
    log_.error(text);
    playbackWarnings_.push_back(std::move(text));
    Q_EMIT playbackWarningsChanged();
    Q_EMIT changed();
}

// ---------------------------------------------------------------------------------------
// Derived values

const SceneStep* SceneConfigPlaybackCoordinator::currentStep() const {
    if (!activeConfig_ || currentStepIndex_ < 0 || currentStepIndex_ >= int(activeConfig_->steps.size()))
        return nullptr;
    return &activeConfig_->steps[std::size_t(currentStepIndex_)];
}

const SceneStep* SceneConfigPlaybackCoordinator::nextStep() const {
    const int next = currentStepIndex_ + 1;
    if (!activeConfig_ || next < 0 || next >= int(activeConfig_->steps.size()))
        return nullptr;
    return &activeConfig_->steps[std::size_t(next)];
}

bool SceneConfigPlaybackCoordinator::canGoNext() const {
    if (!activeConfig_)
        return false;
    return currentStepIndex_ + 1 < stepCount() || (activeConfig_->loop && !queueDriven_);
}

std::optional<std::string> SceneConfigPlaybackCoordinator::activeConfigName() const {
    if (!activeConfig_)
        return std::nullopt;
    return activeConfig_->name;
}

int SceneConfigPlaybackCoordinator::stepCount() const {
    return activeConfig_ ? int(activeConfig_->steps.size()) : 0;
}

float SceneConfigPlaybackCoordinator::speedMultiplierForSlider(double position) {
    const double p = std::isnan(position) ? 0.0 : std::clamp(position, 0.0, 1.0);
    return 0.25f * std::pow(2.0f, 4.0f * float(p));
}

double SceneConfigPlaybackCoordinator::sliderPositionForSpeed(float multiplier) {
    const float m = std::isnan(multiplier) ? maxSpeedMultiplier
                                           : std::clamp(multiplier, minSpeedMultiplier, maxSpeedMultiplier);
    return std::log(4.0 * double(m)) / std::log(16.0);
}

std::int64_t SceneConfigPlaybackCoordinator::scaledMs(std::int64_t milliseconds) const {
    return scaledAt(milliseconds, speedMultiplier_);
}

std::int64_t SceneConfigPlaybackCoordinator::countdownTicks(std::int64_t milliseconds) {
    return std::max<std::int64_t>(1, milliseconds / countdownTickMs + (milliseconds % countdownTickMs != 0));
}

std::int64_t SceneConfigPlaybackCoordinator::stepScaledMs(std::int64_t milliseconds) const {
    return scaledAt(milliseconds, stepSpeed_);
}

std::int64_t SceneConfigPlaybackCoordinator::scaledAt(std::int64_t milliseconds, float speed) {
    if (milliseconds <= 0)
        return milliseconds;
    const std::int64_t bounded = std::min(milliseconds, maxStepMs);
    if (speed == 1.0f)
        return bounded;
    const float scaled = float(bounded) / speed;
    const std::int64_t rounded = std::llround(scaled);
    return std::clamp<std::int64_t>(rounded, 0, maxStepMs);
}

bool SceneConfigPlaybackCoordinator::holdsLastStep() const {
    if (holdLastStepOverride_)
        return *holdLastStepOverride_;
    return activeConfig_ && activeConfig_->holdLastStep;
}

bool SceneConfigPlaybackCoordinator::passTakesTime() const {
    if (!activeConfig_)
        return false;
    // A second step waits at least one countdown tick.
    if (activeConfig_->steps.size() > 1)
        return true;
    return std::any_of(activeConfig_->steps.begin(), activeConfig_->steps.end(), [this](const SceneStep& step) {
        return step.holdMs < 0 || scaledMs(step.fadeMs) > 0 || scaledMs(step.holdMs) > 0;
    });
}

std::optional<SceneConfigPlaybackCoordinator::PassTime> SceneConfigPlaybackCoordinator::passTime() const {
    if (!activeConfig_ || isPaused_ || beatSyncMode_ || currentStepIndex_ < 0 || currentStepIndex_ >= stepCount())
        return std::nullopt;
    if ((activeConfig_->loop && !queueDriven_) || (!activeConfig_->loop && holdsLastStep()))
        return std::nullopt;
    const auto& steps = activeConfig_->steps;
    const int last = int(steps.size()) - 1;
    // From `first` to the end of the pass: each step stands to the countdown tick of its advance,
    // the last one for its fade and hold.
    const auto from = [&](int first) -> std::optional<double> {
        std::int64_t ms = 0;
        for (int i = first; i <= last; ++i) {
            const SceneStep& step = steps[std::size_t(i)];
            if (step.holdMs < 0)
                return std::nullopt;
            if (i == last) {
                ms += scaledMs(step.fadeMs) + scaledMs(step.holdMs);
                break;
            }
            const std::int64_t delay = std::clamp<std::int64_t>(
                step.holdMs == 0 ? scaledMs(step.fadeMs) : scaledMs(step.holdMs), 0, maxStepMs);
            ms += countdownTicks(delay) * countdownTickMs;
        }
        return double(ms) / 1000.0;
    };
    PassTime time;
    if (completionTask_) {
        time.left = std::max(0.0, completionDeadline_ - now());
    } else if (autoAdvanceTask_ && currentStepIndex_ < last) {
        const auto rest = from(currentStepIndex_ + 1);
        if (!rest)
            return std::nullopt;
        time.left = std::max(0.0, autoAdvanceDeadline_ - now()) + *rest;
    } else {
        return std::nullopt;
    }
    time.whole = from(0);
    return time;
}

// ---------------------------------------------------------------------------------------
// Activation

void SceneConfigPlaybackCoordinator::activate(const SceneConfig& config, std::optional<SceneBinding> binding,
                                              std::vector<PatchedFixturePtr> fixtures,
                                              std::map<std::string, FixtureProfile> profiles,
                                              std::map<std::string, FixturePosition> fixturePositions,
                                              std::optional<StageConfiguration> stageConfig,
                                              PaletteCollection palettes, bool queueDriven,
                                              std::optional<bool> holdLastStepOverride) {
    queueDriven_ = queueDriven;
    holdLastStepOverride_ = holdLastStepOverride;
    cancelAutoAdvance();
    cancelTransitionTracking();
    // A pending end of the previous program must not end (or report) this one.
    cancelCompletion();
    pausedCompletion_.reset();

    activeConfig_ = std::make_shared<const SceneConfig>(config);
    activeBinding_ = std::move(binding);
    boundFixtures_ = std::move(fixtures);
    working_ = std::make_shared<WorkingProfiles>(std::move(profiles));
    fixturePositions_ = std::move(fixturePositions);
    stageConfig_ = std::move(stageConfig);
    palettes_ = std::move(palettes);
    publish(activeConfigId_, std::optional<std::string>(config.id), &SceneConfigPlaybackCoordinator::activeConfigIdChanged);

    publish(currentStepIndex_, -1, &SceneConfigPlaybackCoordinator::currentStepIndexChanged);
    publish(isPlaying_, true, &SceneConfigPlaybackCoordinator::isPlayingChanged);
    publish(transitionProgress_, 0.0, &SceneConfigPlaybackCoordinator::transitionProgressChanged);
    publish(isTransitioning_, false, &SceneConfigPlaybackCoordinator::isTransitioningChanged);
    publish(holdTimeRemaining_, 0.0, &SceneConfigPlaybackCoordinator::holdTimeRemainingChanged);
    // A program played plays, whatever the one before it was doing.
    publish(isPaused_, false, &SceneConfigPlaybackCoordinator::isPausedChanged);
    stepsRun_ = 0;
    if (!std::exchange(handedOverJustNow_, false))
        handedOver_.clear();
    pausedAutoAdvanceTimeRemaining_ = 0;
    pausedTransitionTimeRemaining_ = 0;

    refreshAddresses();
    log_.info(fmt::format("Activated scene config: {} ({} steps)", config.name, config.steps.size()));
}

void SceneConfigPlaybackCoordinator::refreshAddresses() {
    // Addresses outside a universe can never be written, so they are never owned.
    activeSceneAddresses_.clear();
    for (const auto& fixture : boundFixtures_) {
        if (!fixture)
            continue;
        const FixtureProfile* profile = working_->of(*fixture);
        if (!profile)
            continue;
        const std::int64_t count = profile->channelCount;
        const std::int64_t start = fixture->dmxAddress();
        for (std::int64_t i = 0; i < count; ++i) {
            const std::int64_t address = start + i;
            if (address > DMXConstants::maxChannel)
                break;
            if (address >= DMXConstants::minChannel)
                activeSceneAddresses_.insert(int(address));
        }
    }
}

bool SceneConfigPlaybackCoordinator::sharesInAnotherOrder() const {
    if (!activeConfig_)
        return false;
    std::map<std::string_view, const PatchedFixture*> byId;
    for (const auto& fixture : boundFixtures_)
        if (fixture)
            byId.emplace(fixture->id(), fixture.get());
    for (const auto& ids : sharedChannelWriters_)
        for (std::size_t i = 1; i < ids.size(); ++i) {
            const auto first = byId.find(ids[i - 1]), second = byId.find(ids[i]);
            if (first != byId.end() && second != byId.end() && patchedBefore(*second->second, *first->second))
                return true;
        }
    return false;
}

bool SceneConfigPlaybackCoordinator::releaseFixtures(const std::set<std::string>& fixtureIds) {
    const auto gone = std::remove_if(boundFixtures_.begin(), boundFixtures_.end(), [&](const PatchedFixturePtr& fixture) {
        return fixture && fixtureIds.contains(fixture->id());
    });
    if (gone == boundFixtures_.end())
        return false;
    boundFixtures_.erase(gone, boundFixtures_.end());
    refreshAddresses();
    return true;
}

bool SceneConfigPlaybackCoordinator::ownsAddress(int address, int universeIndex) const {
    if (!activeConfig_ || !ownsAddress(address))
        return false;
    // Only the fixtures the program's slots play: the rest of the rig is bound but not its own,
    // so a manual write there must not stop the program.
    for (const auto& slot : fixturesForSlots(*activeConfig_, activeBinding_ ? &*activeBinding_ : nullptr, boundFixtures_)) {
        for (const auto& fixture : slot) {
            if (!fixture || universeIndexOf(*fixture) != universeIndex)
                continue;
            // The mode in force now: a fixture may change its mode while the program runs.
            const FixtureProfile* profile = working_->of(*fixture);
            if (!profile)
                continue;
            const std::int64_t start = fixture->dmxAddress();
            if (address >= start && address - start < profile->channelCount)
                return true;
        }
    }
    return false;
}

void SceneConfigPlaybackCoordinator::deactivate() { stop(false); }

void SceneConfigPlaybackCoordinator::handOver() { stop(true); }

void SceneConfigPlaybackCoordinator::stop(bool handingOver) {
    cancelAutoAdvance();
    cancelCompletion();
    cancelTransitionTracking();
    // Held by a pause on their way out of the last cue, the fixtures handed over to this
    // program go dark with its own: staged for the next cue, cleared by a stop.
    std::vector<FixtureSpan> owned;
    const auto outgoing = std::exchange(handedOver_, {});
    if (isPaused_)
        for (const Staged& staged : outgoing) {
            if (handingOver && onApplyChannels) {
                onApplyChannels(staged.fixtureId, staged.address, staged.universe, staged.values, 0.0);
                handedOver_.push_back(staged);
            } else if (!handingOver)
                for (const auto& [offset, value] : staged.values)
                    owned.push_back({saturatingInt(std::int64_t(staged.address) + offset), staged.universe, 1});
        }

    // Only the fixtures the program's slots drove go dark; the rest of the rig is not its own.
    // Dark is no light, not 0 everywhere: position and beam keep their place, so a head does
    // not swing to a corner as it fades or when the next look brings it back.
    std::set<const PatchedFixture*> driven;
    if (activeConfig_)
        for (const auto& fixtures : fixturesForSlots(*activeConfig_, activeBinding_ ? &*activeBinding_ : nullptr,
                                                     boundFixtures_))
            for (const auto& fixture : fixtures)
                driven.insert(fixture.get());
    std::map<int, std::uint8_t> dark;
    const FixtureProfile* darkOf = nullptr;
    for (const auto& fixture : boundFixtures_) {
        if (!fixture || !driven.count(fixture.get()))
            continue;
        const FixtureProfile* profile = working_->of(*fixture);
        if (!profile || profile->channelCount <= 0)
            continue;
        const auto behaviours = channelBehaviours(*profile);
        if (!handingOver) {
            // The runs of channels that make light, each a span of its own.
            const int start = saturatingInt(fixture->dmxAddress());
            const int universe = universeIndexOf(*fixture);
            for (std::size_t i = 0; i < behaviours.size();) {
                if (behaviours[i].keepsPlace) {
                    ++i;
                    continue;
                }
                std::size_t end = i;
                while (end < behaviours.size() && !behaviours[end].keepsPlace)
                    ++end;
                owned.push_back({saturatingInt(std::int64_t(start) + std::int64_t(i)), universe, int(end - i)});
                i = end;
            }
            continue;
        }
        // Staged only: the next program's first step publishes them with its own fade.
        if (!onApplyChannels)
            continue;
        if (profile != darkOf) {
            dark.clear();
            for (std::size_t i = 0; i < behaviours.size(); ++i)
                if (!behaviours[i].keepsPlace)
                    dark.emplace_hint(dark.end(), int(i), 0);
            darkOf = profile;
        }
        onApplyChannels(fixture->id(), saturatingInt(fixture->dmxAddress()), universeIndexOf(*fixture), dark, 0.0);
        handedOver_.push_back({fixture->id(), saturatingInt(fixture->dmxAddress()), universeIndexOf(*fixture), dark});
    }
    if (!owned.empty() && onDeactivate)
        onDeactivate(owned);
    handedOverJustNow_ = handingOver;

    activeConfig_.reset();
    activeBinding_.reset();
    boundFixtures_.clear();
    working_ = std::make_shared<WorkingProfiles>();
    publish(activeConfigId_, std::optional<std::string>(), &SceneConfigPlaybackCoordinator::activeConfigIdChanged);

    publish(currentStepIndex_, -1, &SceneConfigPlaybackCoordinator::currentStepIndexChanged);
    publish(isPlaying_, false, &SceneConfigPlaybackCoordinator::isPlayingChanged);
    publish(transitionProgress_, 0.0, &SceneConfigPlaybackCoordinator::transitionProgressChanged);
    publish(isTransitioning_, false, &SceneConfigPlaybackCoordinator::isTransitioningChanged);
    publish(holdTimeRemaining_, 0.0, &SceneConfigPlaybackCoordinator::holdTimeRemainingChanged);
    publish(isPaused_, false, &SceneConfigPlaybackCoordinator::isPausedChanged);
    setWarnings({});

    activeSceneAddresses_.clear();
    publish(beatSyncMode_, std::optional<BeatSyncMode>(), &SceneConfigPlaybackCoordinator::beatSyncModeChanged);
    beatCounter_ = 0;
    holdLastStepOverride_.reset();
    log_.info("Deactivated scene config");
}

// ---------------------------------------------------------------------------------------
// Steps and transport

double SceneConfigPlaybackCoordinator::stepElapsed() const {
    if (!activeConfig_ || currentStepIndex_ < 0)
        return 0;
    return isPaused_ ? pausedStepElapsed_ : std::max(0.0, now() - stepStart_);
}

void SceneConfigPlaybackCoordinator::executeStep(int stepIndex, bool apply, double elapsed) {
    const std::shared_ptr<const SceneConfig> config = activeConfig_;
    if (!config || stepIndex < 0 || stepIndex >= int(config->steps.size()))
        return;
    cancelCompletion();
    // What was handed over fades out with the first step only; held there by a pause, it goes
    // dark with the step put on stage now.
    if (stepsRun_++ > 0) {
        if (isPaused_ && apply && onApplyChannels)
            for (const Staged& staged : handedOver_)
                onApplyChannels(staged.fixtureId, staged.address, staged.universe, staged.values, 0.0);
        handedOver_.clear();
    }
    publish(currentStepIndex_, stepIndex, &SceneConfigPlaybackCoordinator::currentStepIndexChanged);
    setWarnings({});
    // A step runs its times at the speed it began with; one a relaunch picks up, at the one it had.
    stepSpeed_ = std::exchange(resumeSpeed_, std::nullopt).value_or(speedMultiplier_);

    const SceneStep& step = config->steps[std::size_t(stepIndex)];
    // Paused, a GO, BACK or jump shows its step at once and stands there: a fade would be
    // progress in time, which a paused program does not make. Resume runs its hold from the start.
    // Picked up some way into the step, its fade has only what is left of it.
    const double fade = isPaused_ ? 0.0 : std::max(0.0, double(stepScaledMs(step.fadeMs)) / 1000.0 - std::max(0.0, elapsed));
    log_.info(fmt::format("Executing step {}: \"{}\" mode={} (fade: {}ms, hold: {}ms)", stepIndex,
                          step.name.value_or("unnamed"), rawValue(step.trackingMode), step.fadeMs, step.holdMs));
    if (apply)
        applyStep(*config, stepIndex, fade);
    if (activeConfig_ != config)
        return;  // an owner's callback replaced or stopped the program
    if (isPaused_) {
        cancelAutoAdvance();
        standPaused(stepIndex, std::max(0.0, elapsed), 0.0);
        return;
    }

    const int count = int(config->steps.size());
    elapsed = std::max(0.0, elapsed);
    stepStart_ = now() - elapsed;
    pausedStepElapsed_ = elapsed;
    const auto left = [elapsedMs = std::int64_t(std::floor(elapsed * 1000.0 + 1e-6))](std::int64_t ms) {
        return std::max<std::int64_t>(0, ms - elapsedMs);
    };
    if (step.holdMs >= 0)
        scheduleAutoAdvance(step.holdMs == 0 ? stepScaledMs(step.fadeMs) : stepScaledMs(step.holdMs), count, elapsed);

    // A negative hold waits for GO, at the end of the program too. So does a program that
    // holds its last step: in a queue it stays until the operator moves on, instead of
    // reporting its playthrough and letting the next cue follow.
    if (stepIndex == count - 1 && step.holdMs >= 0) {
        const std::int64_t end = left(stepScaledMs(step.fadeMs) + stepScaledMs(step.holdMs));
        if (!config->loop && holdsLastStep()) {
            // stays on its last step
        } else if (queueDriven_)
            scheduleCompletion(end, true,
                               std::max(0.0, elapsed - double(stepScaledMs(step.fadeMs) + stepScaledMs(step.holdMs)) / 1000.0));
        else if (!config->loop)
            scheduleCompletion(end, false);
    }
}

void SceneConfigPlaybackCoordinator::goNext() {
    if (!activeConfig_) {
        log_.error("GO called with no active scene config");
        return;
    }
    stepOn();
    Q_EMIT steppedByOperator();
}

void SceneConfigPlaybackCoordinator::stepOn(double late) {
    cancelAutoAdvance();
    int next = currentStepIndex_ + 1;
    if (next >= stepCount()) {
        if (!(activeConfig_->loop && !queueDriven_ && stepCount() > 0)) {
            log_.info("Already at last step");
            return;
        }
        next = 0;
    }
    // A hold that ended late (the main thread held up) starts the next step where it would
    // stand by now, so the steps after keep their times; one later than the whole step starts
    // it afresh rather than racing through the steps missed.
    const SceneStep& step = activeConfig_->steps[std::size_t(next)];
    const double whole = double(scaledMs(step.fadeMs) + std::max<std::int64_t>(0, scaledMs(step.holdMs))) / 1000.0;
    executeStep(next, true, late > 0 && late < whole ? late : 0.0);
}

void SceneConfigPlaybackCoordinator::goBack() {
    if (!activeConfig_) {
        log_.error("BACK called with no active scene config");
        return;
    }
    cancelAutoAdvance();
    if (currentStepIndex_ - 1 >= 0)
        executeStep(currentStepIndex_ - 1);
    else
        log_.info("Already at first step");
    Q_EMIT steppedByOperator();
}

void SceneConfigPlaybackCoordinator::jump(int stepIndex) {
    if (!activeConfig_)
        return;
    if (stepIndex < 0 || stepIndex >= stepCount()) {
        log_.error(fmt::format("Jump index {} out of range (0..<{})", stepIndex, stepCount()));
        return;
    }
    cancelAutoAdvance();
    executeStep(stepIndex);
    Q_EMIT steppedByOperator();
}

bool SceneConfigPlaybackCoordinator::resumeAt(int stepIndex, bool paused, double elapsed, bool putOnStage,
                                              const AsRun& asRun) {
    if (!activeConfig_ || stepIndex < 0 || stepIndex >= stepCount())
        return false;
    cancelAutoAdvance();
    elapsed = std::max(0.0, elapsed);
    // Its hold and fade run on at the speed the step began with, as they would have.
    stepSpeed_ = asRun.stepSpeed.value_or(speedMultiplier_);
    // Nothing is written, but which fixtures share a channel of the step on stage is noted as
    // if it were, so a rename that reorders them later shows the other's value.
    catchStep(stepIndex, true, [](const std::string&, int, int, const std::map<int, std::uint8_t>&, double) {}, true);
    if (!paused) {
        // An undo may pick up a paused program where it played.
        pausedCompletion_.reset();
        publish(isPaused_, false, &SceneConfigPlaybackCoordinator::isPausedChanged);
        // Over another step's look, written as the wire had it: a fade longer than the holds
        // before it would otherwise jump from that look.
        if (putOnStage)
            writeStepAsRun(stepIndex, elapsed, asRun);
        resumeSpeed_ = stepSpeed_;
        executeStep(stepIndex, false, elapsed);
        // Come back inside its fade (the look put back goes on with it): the fade is this
        // program's, so a pause holds it and its progress goes on from where it stands.
        const double fade = activeConfig_ ? double(stepScaledMs(activeConfig_->steps[std::size_t(stepIndex)].fadeMs)) / 1000.0 : 0.0;
        if (activeConfig_ && currentStepIndex_ == stepIndex && elapsed < fade)
            startTransitionTracking(fade, elapsed);
        return true;
    }
    // Paused, perhaps over a manual change to its fixtures: the stage stays as it is, and ▶
    // goes on with the time the step had left (and the end of the program after it).
    cancelCompletion();
    publish(currentStepIndex_, stepIndex, &SceneConfigPlaybackCoordinator::currentStepIndexChanged);
    publish(isPaused_, true, &SceneConfigPlaybackCoordinator::isPausedChanged);
    // The step standing has run: the next one ends what a hand-over left with it.
    stepsRun_ = std::max(stepsRun_, 1);
    // Kept inside its fade, the look put back is where the fade stood: ▶ goes on from there.
    const double fade = double(stepScaledMs(activeConfig_->steps[std::size_t(stepIndex)].fadeMs)) / 1000.0;
    standPaused(stepIndex, elapsed, std::max(0.0, fade - elapsed));
    log_.info(fmt::format("Resumed paused at step {}", stepIndex));
    return true;
}

void SceneConfigPlaybackCoordinator::writeStepAsRun(int stepIndex, double elapsed, const AsRun& asRun) {
    const std::shared_ptr<const SceneConfig> config = activeConfig_;
    if (!config || stepIndex < 0 || stepIndex >= stepCount())
        return;
    const int count = stepCount();
    const auto fadeOf = [&](int step) { return double(stepScaledMs(config->steps[std::size_t(step)].fadeMs)) / 1000.0; };
    // Bounded by the look the program left, the walk stays inside what ran since; a cue's
    // program came round from its last step only in a pass of the cue's loop after the first.
    const bool bounded = asRun.leftStageAgo.has_value() && asRun.putStageBack;
    // Otherwise a cue's program came in over the last cue's look, not its own last step's.
    const auto before = [&](int step) {
        return step > 0 ? step - 1 : ((config->loop && !queueDriven_) || bounded ? count - 1 : -1);
    };
    // On the tap tempo's beats a step ran its beats.
    const std::optional<double> beat = beatSyncMode_ && asRun.beatSeconds && *asRun.beatSeconds > 0
                                           ? asRun.beatSeconds
                                           : std::nullopt;
    const int beatsPerStep = !beatSyncMode_                                                    ? 1
                             : std::holds_alternative<beat_sync::EveryBar>(*beatSyncMode_)      ? 4
                             : std::holds_alternative<beat_sync::EveryNBeats>(*beatSyncMode_)
                                 ? std::max(1, std::get<beat_sync::EveryNBeats>(*beatSyncMode_).n)
                                 : 1;
    // How long a step ran before the next began: its hold (its fade for none) in countdown
    // ticks, or its beats.
    const auto ranFor = [&](int step) {
        if (beat)
            return *beat * beatsPerStep;
        const SceneStep& s = config->steps[std::size_t(step)];
        const std::int64_t ms = std::clamp<std::int64_t>(stepScaledMs(s.holdMs == 0 ? s.fadeMs : s.holdMs), 0, maxStepMs);
        return double(countdownTicks(ms) * countdownTickMs) / 1000.0;
    };
    // Where a fade put back stops: the engine holds the program's fixtures where the fade has
    // them, a layer its whole buffers.
    const bool canStop = onHoldFade || onSettleFade;
    const auto stopFadeHere = [this] {
        if (!onHoldFade) {
            onSettleFade();
            return;
        }
        holdFade(false);
        if (onCommitTransition)
            onCommitTransition(0.0);
    };
    const auto stepsByItself = [&](int step) { return beatSyncMode_ ? beat.has_value() : config->steps[std::size_t(step)].holdMs >= 0; };
    elapsed = std::max(0.0, elapsed);
    const double fade = fadeOf(stepIndex);
    if (elapsed >= fade) {
        applyStep(*config, stepIndex, 0.0);
        return;
    }
    // The step faded in from wherever the step before had come to as it began, and a fade longer
    // than its hold never got all the way. So the steps before are faded in again, each as far
    // as it had come when the next began, back to one whose fade ended within its hold (or far
    // enough that what stood before no longer shows): that step's look is where they start.
    // When it is known when the program left the look kept of it, none goes back past it: all
    // that came before (earlier steps, what stood before the program began) is in that look,
    // put back as it stood then. Back at the program's first step (when the steps it ran are
    // counted), the look it started from is where they start. Waiting for a GO, or on beats of
    // unknown length, when a step began is not known: the step before stands.
    std::vector<std::pair<int, double>> replayed;  // latest first: step, how long it ran
    double shows = 1.0 - elapsed / fade;           // of the look the latest step began from
    double since = bounded ? *asRun.leftStageAgo : 0.0;  // from leaving the look on stage to the step's start
    constexpr double tolerance = double(countdownTickMs) / 2000.0;
    bool fromStage = false;
    int from = before(stepIndex);
    const auto ran = [&] { return asRun.stepsBefore && int(replayed.size()) >= *asRun.stepsBefore; };
    while (from >= 0 && !ran() && shows > 1.0 / 512.0 && replayed.size() < 64 && canStop && stepsByItself(from)) {
        if (bounded && since < tolerance) {
            fromStage = true;
            break;
        }
        const double ranFrom = ranFor(from);
        const double stepFade = fadeOf(from);
        if (ranFrom >= stepFade)
            break;
        replayed.emplace_back(from, ranFrom);
        shows *= 1.0 - ranFrom / stepFade;
        since -= ranFrom;
        from = before(from);
    }
    if (from >= 0 && ran())
        from = -1;
    if (fromStage) {
        std::set<std::string> played;
        for (const auto& fixtures : fixturesForSlots(*config, activeBinding_ ? &*activeBinding_ : nullptr, boundFixtures_))
            for (const auto& fixture : fixtures)
                if (fixture)
                    played.insert(fixture->id());
        // Held where it stands: the steps after it begin from there.
        if (asRun.putStageBack(played))
            stopFadeHere();
        else
            applyStep(*config, from, 0.0);
    } else if (from >= 0) {
        applyStep(*config, from, 0.0);
    } else if (onSettleFade && !onHoldFade) {
        onSettleFade();  // a layer's buffers hold what it began from
    }
    for (auto step = replayed.rbegin(); step != replayed.rend(); ++step) {
        if (activeConfig_ != config)
            return;
        // As far as its fade had come when the next step began: stopped there, then the start of the next.
        if (onBeginNextFadeAgo)
            onBeginNextFadeAgo(step->second);
        writeStep(*config, step->first, fadeOf(step->first));
        if (onCommitTransition)
            onCommitTransition(fadeOf(step->first));
        stopFadeHere();
    }
    if (activeConfig_ != config)
        return;
    if (onBeginNextFadeAgo)
        onBeginNextFadeAgo(elapsed);
    applyStep(*config, stepIndex, fade);
}

std::vector<std::string> SceneConfigPlaybackCoordinator::outgoingFixtureIds() const {
    std::vector<std::string> ids;
    for (const Staged& staged : handedOver_)
        ids.push_back(staged.fixtureId);
    return ids;
}

void SceneConfigPlaybackCoordinator::takeBackHandedOver(const std::function<bool(int universe, int address)>& lit,
                                                        const std::set<std::string>* outgoing) {
    // Only a cue's first step fades the last cue out; stood paused there, nothing has taken it on.
    // Playing inside that fade (an undo into it), the owner's next commit takes them on with it.
    const bool held = isPaused_ && pausedTransitionTimeRemaining_ > 0;
    const bool fading = !isPaused_ && isTransitioning_ && transitionStartTime_
                        && now() - *transitionStartTime_ < transitionDuration_;
    if (!lit || !activeConfig_ || !queueDriven_ || currentStepIndex_ != 0 || !(held || fading))
        return;
    std::set<const PatchedFixture*> driven;
    for (const auto& fixtures : fixturesForSlots(*activeConfig_, activeBinding_ ? &*activeBinding_ : nullptr, boundFixtures_))
        for (const auto& fixture : fixtures)
            driven.insert(fixture.get());
    std::set<std::string> staged;
    for (const Staged& s : handedOver_)
        staged.insert(s.fixtureId);
    for (const auto& fixture : boundFixtures_) {
        // Lit by nobody else: a look left to nobody (a program deleted) is not the last cue's.
        if (!fixture || driven.count(fixture.get()) || staged.count(fixture->id())
            || (outgoing && !outgoing->count(fixture->id())))
            continue;
        const FixtureProfile* profile = working_->of(*fixture);
        if (!profile || profile->channelCount <= 0)
            continue;
        // Dark as the hand-over stages it: position and beam keep their place.
        const auto behaviours = channelBehaviours(*profile);
        const int start = saturatingInt(fixture->dmxAddress());
        const int universe = universeIndexOf(*fixture);
        std::map<int, std::uint8_t> dark;
        bool shows = false;
        for (std::size_t i = 0; i < behaviours.size(); ++i) {
            if (behaviours[i].keepsPlace)
                continue;
            dark.emplace_hint(dark.end(), int(i), 0);
            const std::int64_t address = std::int64_t(start) + std::int64_t(i);
            if (address >= DMXConstants::minChannel && address <= DMXConstants::maxChannel && lit(universe, int(address)))
                shows = true;
        }
        if (!shows)
            continue;
        if (fading && onApplyChannels)
            onApplyChannels(fixture->id(), start, universe, dark, 0.0);
        handedOver_.push_back({fixture->id(), start, universe, std::move(dark)});
    }
}

void SceneConfigPlaybackCoordinator::standPaused(int stepIndex, double elapsed, double fadeLeft) {
    const SceneStep& step = activeConfig_->steps[std::size_t(stepIndex)];
    const bool last = stepIndex == stepCount() - 1;
    pausedAutoAdvanceTimeRemaining_ = 0;
    pausedCompletion_.reset();
    stepStart_ = now() - elapsed;
    pausedStepElapsed_ = elapsed;
    pausedTransitionTimeRemaining_ = fadeLeft;
    if (fadeLeft > 0)
        transitionDuration_ = double(stepScaledMs(step.fadeMs)) / 1000.0;
    // A whole step's wait with nothing left still waits a moment, so the pause stays a pause.
    const auto left = [elapsed](double seconds) { return std::max(0.001, seconds - elapsed); };
    // The advance falls on the countdown tick at or after the hold, as when the step plays.
    if (step.holdMs >= 0 && !beatSyncMode_ && (!last || activeConfig_->loop)) {
        const std::int64_t ms = std::clamp<std::int64_t>(step.holdMs == 0 ? stepScaledMs(step.fadeMs) : stepScaledMs(step.holdMs), 0, maxStepMs);
        const std::int64_t ticks = countdownTicks(ms);
        pausedAutoAdvanceTimeRemaining_ = left(double(ticks * countdownTickMs) / 1000.0);
    }
    if (last && step.holdMs >= 0 && !(!activeConfig_->loop && holdsLastStep()) && (queueDriven_ || !activeConfig_->loop))
        pausedCompletion_ = PausedCompletion{left(double(stepScaledMs(step.fadeMs) + stepScaledMs(step.holdMs)) / 1000.0), queueDriven_};
}

void SceneConfigPlaybackCoordinator::holdFade(bool whereBegun) {
    if (!onHoldFade || !activeConfig_)
        return;
    // The footprints of the fixtures the slots play: the rest of the rig is not the program's,
    // so another writer's fade there goes on.
    std::vector<FixtureSpan> spans;
    std::set<const PatchedFixture*> seen;
    for (const auto& fixtures : fixturesForSlots(*activeConfig_, activeBinding_ ? &*activeBinding_ : nullptr, boundFixtures_))
        for (const auto& fixture : fixtures) {
            if (!fixture || !seen.insert(fixture.get()).second)
                continue;
            const FixtureProfile* profile = working_->of(*fixture);
            if (profile && profile->channelCount > 0)
                spans.push_back({saturatingInt(fixture->dmxAddress()), universeIndexOf(*fixture),
                                 saturatingInt(profile->channelCount)});
        }
    // A cue's crossfade also takes the last cue's fixtures out: they stand too.
    for (const Staged& staged : handedOver_)
        for (const auto& [offset, value] : staged.values)
            spans.push_back({saturatingInt(std::int64_t(staged.address) + offset), staged.universe, 1});
    if (!spans.empty())
        onHoldFade(spans, whereBegun);
}

// The countdown moves in 200 ms ticks from the step's start and the advance falls on the first
// tick at or after the delay (a delay of 0 waits one tick), so a step cannot change more than
// five times a second however short its hold.
void SceneConfigPlaybackCoordinator::scheduleAutoAdvance(std::int64_t delayMs, int stepCount, double begunAgo) {
    if (beatSyncMode_)
        return;
    if (currentStepIndex_ + 1 >= stepCount && (!activeConfig_ || !activeConfig_->loop))
        return;
    scheduler_->cancel(autoAdvanceTask_.id);
    scheduler_->cancel(autoAdvanceTickTask_.id);
    const std::int64_t ms = std::clamp<std::int64_t>(delayMs, 0, maxStepMs);
    const double delay = double(ms) / 1000.0;
    begunAgo = std::max(0.0, begunAgo);
    publish(holdTimeRemaining_, std::max(0.0, delay - begunAgo), &SceneConfigPlaybackCoordinator::holdTimeRemainingChanged);
    // Picked up some way into the step (a relaunch), its ticks keep the phase they had from its start.
    autoAdvanceStart_ = now() - begunAgo;
    autoAdvanceDelay_ = delay;
    autoAdvanceTickCount_ = countdownTicks(ms);
    autoAdvanceDeadline_ = autoAdvanceStart_ + double(autoAdvanceTickCount_ * countdownTickMs) / 1000.0;
    autoAdvanceTicks_ = std::clamp<std::int64_t>(std::int64_t(std::floor(begunAgo / countdownTick)), 0,
                                                 autoAdvanceTickCount_ - 1);
    autoAdvanceTask_.id = scheduler_->scheduleAt(autoAdvanceDeadline_, this, [this] {
        autoAdvanceTask_ = {};
        scheduler_->cancel(autoAdvanceTickTask_.id);
        autoAdvanceTickTask_ = {};
        publish(holdTimeRemaining_, 0.0, &SceneConfigPlaybackCoordinator::holdTimeRemainingChanged);
        if (activeConfig_)
            stepOn(now() - autoAdvanceDeadline_);
    });
    if (autoAdvanceTicks_ + 1 < autoAdvanceTickCount_)
        autoAdvanceTickTask_.id = scheduler_->scheduleAt(autoAdvanceStart_ + countdownTick * double(autoAdvanceTicks_ + 1),
                                                         this, [this] { autoAdvanceTick(); });
}

void SceneConfigPlaybackCoordinator::autoAdvanceTick() {
    autoAdvanceTickTask_ = {};
    ++autoAdvanceTicks_;
    const double remaining = std::max(0.0, autoAdvanceDelay_ - (now() - autoAdvanceStart_));
    publish(holdTimeRemaining_, remaining, &SceneConfigPlaybackCoordinator::holdTimeRemainingChanged);
    // The last tick is the advance itself.
    if (autoAdvanceTicks_ + 1 < autoAdvanceTickCount_)
        autoAdvanceTickTask_.id = scheduler_->scheduleAt(autoAdvanceStart_ + countdownTick * (autoAdvanceTicks_ + 1),
                                                         this, [this] { autoAdvanceTick(); });
}

void SceneConfigPlaybackCoordinator::cancelAutoAdvance() {
    scheduler_->cancel(autoAdvanceTask_.id);
    scheduler_->cancel(autoAdvanceTickTask_.id);
    autoAdvanceTask_ = {};
    autoAdvanceTickTask_ = {};
    publish(holdTimeRemaining_, 0.0, &SceneConfigPlaybackCoordinator::holdTimeRemainingChanged);
}

void SceneConfigPlaybackCoordinator::scheduleCompletion(std::int64_t delayMs, bool notifyQueue, double late) {
    cancelCompletion();
    const double deadline = now() + (delayMs >= 1 ? double(delayMs) / 1000.0 : 0.0);
    completionDeadline_ = deadline;
    completionNotifiesQueue_ = notifyQueue;
    completionTask_.id = scheduler_->scheduleAt(deadline, this, [this, notifyQueue, late] {
        completionTask_ = {};
        if (!notifyQueue) {
            deactivate();
        } else if (onPlaythroughComplete) {
            playthroughLate_ = late;
            onPlaythroughComplete();
            playthroughLate_ = 0;
        }
    });
}

void SceneConfigPlaybackCoordinator::forgoReportedEnd(bool counted) {
    if (!activeConfig_ || !queueDriven_ || isPaused_ || stepCount() == 0 || currentStepIndex_ != stepCount() - 1)
        return;
    const SceneStep& step = activeConfig_->steps.back();
    if (step.holdMs < 0
        || (!counted && stepElapsed() + 1e-6 < double(stepScaledMs(step.fadeMs) + stepScaledMs(step.holdMs)) / 1000.0))
        return;
    cancelCompletion();
}

void SceneConfigPlaybackCoordinator::cancelCompletion() {
    scheduler_->cancel(completionTask_.id);
    completionTask_ = {};
}

// ---------------------------------------------------------------------------------------
// Pause, speed, beats

void SceneConfigPlaybackCoordinator::pause() {
    if (isPaused_)
        return;
    pausedStepElapsed_ = std::max(0.0, now() - stepStart_);
    publish(isPaused_, true, &SceneConfigPlaybackCoordinator::isPausedChanged);
    // Measured against the advance's own deadline, so a pause between two countdown ticks (or
    // during the one-tick wait of a step without time) keeps exactly what was left.
    pausedAutoAdvanceTimeRemaining_ =
        autoAdvanceTask_ ? std::max(0.0, autoAdvanceDeadline_ - now()) : holdTimeRemaining_;
    pausedTransitionTimeRemaining_ =
        isTransitioning_ ? std::max(0.0, transitionDuration_ - (transitionStartTime_ ? now() - *transitionStartTime_ : 0.0))
                         : 0.0;
    pausedCompletion_.reset();
    if (completionTask_)
        pausedCompletion_ = PausedCompletion{std::max(0.0, completionDeadline_ - now()), completionNotifiesQueue_};
    cancelAutoAdvance();
    cancelCompletion();
    cancelTransitionTracking();
    // The look holds where the fade stands, on the wire too.
    if (pausedTransitionTimeRemaining_ > 0)
        holdFade();
    log_.info("Paused playback");
}

void SceneConfigPlaybackCoordinator::resume() {
    if (!isPaused_)
        return;
    stepStart_ = now() - pausedStepElapsed_;
    publish(isPaused_, false, &SceneConfigPlaybackCoordinator::isPausedChanged);
    // Whole milliseconds; the small allowance keeps 1.8 s from truncating to 1799 ms.
    const auto wholeMs = [](double seconds) { return std::int64_t(std::floor(seconds * 1000.0 + 1e-6)); };
    if (pausedAutoAdvanceTimeRemaining_ > 0) {
        // The advance comes after exactly the time it had left, not on the next whole countdown
        // from now: the countdown's ticks go on in the phase they had.
        const std::int64_t left = wholeMs(pausedAutoAdvanceTimeRemaining_);
        const std::int64_t ticks = countdownTicks(left);
        scheduleAutoAdvance(ticks * countdownTickMs, stepCount(), double(ticks * countdownTickMs - left) / 1000.0);
    }
    const auto written = std::exchange(writeStepAtResume_, std::nullopt);
    if (pausedTransitionTimeRemaining_ > 0) {
        // The fade goes on from where it stood to the step's values, for the time it had left.
        const double left = pausedTransitionTimeRemaining_;
        const double begunAgo = std::max(0.0, transitionDuration_ - left);
        const std::shared_ptr<const SceneConfig> config = activeConfig_;
        pausedTransitionTimeRemaining_ = 0;
        if (onHoldFade && config && currentStepIndex_ >= 0 && currentStepIndex_ < int(config->steps.size())) {
            setWarnings({});
            if (onApplyChannels)
                for (const Staged& staged : handedOver_)
                    onApplyChannels(staged.fixtureId, staged.address, staged.universe, staged.values, left);
            writeStep(*config, currentStepIndex_, left);
            if (onCommitTransition)
                onCommitTransition(left);
            if (activeConfig_ != config)
                return;  // an owner's callback replaced or stopped the program
        }
        startTransitionTracking(left + begunAgo, begunAgo);
    } else if (written && activeConfig_.get() == written->config && currentStepIndex_ == written->step) {
        if (written->write)
            written->write();
        else
            reapplyCurrentStep(0);
    }
    // The end of the program resumes only when it was pending at the pause, with exactly the
    // time it had left: on a last step no advance runs, so the hold's remainder alone would
    // end it at once, and an end that already came would be reported twice.
    if (activeConfig_ && pausedCompletion_)
        scheduleCompletion(wholeMs(pausedCompletion_->remaining), pausedCompletion_->notifyQueue);
    pausedCompletion_.reset();
    log_.info("Resumed playback");
}

void SceneConfigPlaybackCoordinator::writeStepAtResume(std::function<void()> write) {
    if (isPaused_ && activeConfig_ && currentStepIndex_ >= 0)
        writeStepAtResume_ = StepWrittenAtResume{activeConfig_.get(), currentStepIndex_, std::move(write)};
}

void SceneConfigPlaybackCoordinator::setSpeedMultiplier(float value) {
    const float clamped = std::isnan(value) ? maxSpeedMultiplier
                                            : std::max(std::min(value, maxSpeedMultiplier), minSpeedMultiplier);
    publish(speedMultiplier_, clamped, &SceneConfigPlaybackCoordinator::speedMultiplierChanged);
}

void SceneConfigPlaybackCoordinator::enableBeatSync(BeatSyncMode mode, int beatsCounted) {
    publish(beatSyncMode_, std::optional<BeatSyncMode>(mode), &SceneConfigPlaybackCoordinator::beatSyncModeChanged);
    beatCounter_ = std::max(0, beatsCounted);
    cancelAutoAdvance();
}

void SceneConfigPlaybackCoordinator::disableBeatSync() {
    publish(beatSyncMode_, std::optional<BeatSyncMode>(), &SceneConfigPlaybackCoordinator::beatSyncModeChanged);
    beatCounter_ = 0;
}

void SceneConfigPlaybackCoordinator::handleBeat(int beatInBar) {
    if (!beatSyncMode_ || !isPlaying_ || isPaused_ || !activeConfigId_)
        return;
    if (beatAdvances(*beatSyncMode_, beatInBar, beatCounter_))
        advanceOnBeat();
}

void SceneConfigPlaybackCoordinator::advanceOnBeat() {
    if (!activeConfig_)
        return;
    const int next = currentStepIndex_ + 1;
    if (next < stepCount())
        executeStep(next);
    else if (activeConfig_->loop && !queueDriven_ && stepCount() > 0)
        executeStep(0);
}

void SceneConfigPlaybackCoordinator::reapplyCurrentStep(double fadeSeconds) {
    const std::shared_ptr<const SceneConfig> config = activeConfig_;
    if (!activeConfigId_ || currentStepIndex_ < 0 || !config)
        return;
    // Paused, a fade the owner runs stays held where it stood (and a step without one is put
    // back at once): ▶ goes on with it.
    if (isPaused_ && onHoldFade)
        fadeSeconds = pausedTransitionTimeRemaining_;
    if (currentStepIndex_ < int(config->steps.size())) {
        setWarnings({});
        applyStep(*config, currentStepIndex_, std::max(0.0, fadeSeconds));
    }
}

// ---------------------------------------------------------------------------------------
// Fade tracking (published progress only; the crossfade runs wherever the owner put it)

void SceneConfigPlaybackCoordinator::startTransitionTracking(double seconds, double begunAgo) {
    cancelTransitionTracking();
    begunAgo = std::clamp(begunAgo, 0.0, seconds);
    transitionDuration_ = seconds;
    transitionStartTime_ = now() - begunAgo;
    transitionTicks_ = int(std::floor(begunAgo / transitionTick));
    publish(isTransitioning_, true, &SceneConfigPlaybackCoordinator::isTransitioningChanged);
    publish(transitionProgress_, seconds > 0 ? begunAgo / seconds : 0.0,
            &SceneConfigPlaybackCoordinator::transitionProgressChanged);
    transitionTrackingTask_.id = scheduler_->scheduleAt(*transitionStartTime_ + transitionTick * (transitionTicks_ + 1),
                                                        this, [this] { transitionTrackingTick(); });
}

void SceneConfigPlaybackCoordinator::transitionTrackingTick() {
    transitionTrackingTask_ = {};
    ++transitionTicks_;
    if (!transitionStartTime_)
        return;
    if (transitionDuration_ > 0) {
        const double p = std::min(1.0, (now() - *transitionStartTime_) / transitionDuration_);
        publish(transitionProgress_, p, &SceneConfigPlaybackCoordinator::transitionProgressChanged);
        if (p >= 1) {
            publish(isTransitioning_, false, &SceneConfigPlaybackCoordinator::isTransitioningChanged);
            return;
        }
    }
    transitionTrackingTask_.id = scheduler_->scheduleAt(
        *transitionStartTime_ + transitionTick * (transitionTicks_ + 1), this, [this] { transitionTrackingTick(); });
}

void SceneConfigPlaybackCoordinator::cancelTransitionTracking() {
    scheduler_->cancel(transitionTrackingTask_.id);
    transitionTrackingTask_ = {};
    publish(isTransitioning_, false, &SceneConfigPlaybackCoordinator::isTransitioningChanged);
    publish(transitionProgress_, 0.0, &SceneConfigPlaybackCoordinator::transitionProgressChanged);
}

// ---------------------------------------------------------------------------------------
// Step application

// A step starts its fixtures from rest, not from 0: what the step leaves unset (a head's pan
// and tilt, a shutter, a bar's masters) sits at the profile's default.
void SceneConfigPlaybackCoordinator::restBoundChannels(const SlotFixtures& slotFixtures, WorkingProfiles& working) {
    std::map<int, std::uint8_t> rest;
    const FixtureProfile* restOf = nullptr;
    for (const auto& fixtures : slotFixtures) {
        for (const auto& fixture : fixtures) {
            const FixtureProfile* profile = working.of(*fixture);
            if (!profile || profile->channelCount <= 0 || !onApplyChannels)
                continue;
            if (profile != restOf) {
                rest.clear();
                const auto bytes = profile->restingValues();
                for (std::size_t i = 0; i < bytes.size(); ++i)
                    rest.emplace_hint(rest.end(), int(i), bytes[i]);
                restOf = profile;
            }
            onApplyChannels(fixture->id(), saturatingInt(fixture->dmxAddress()), universeIndexOf(*fixture), rest, 0.0);
        }
    }
}

void SceneConfigPlaybackCoordinator::catchStep(int stepIndex, bool merged, ApplyChannels sink, bool noteWriters) {
    const std::shared_ptr<const SceneConfig> config = activeConfig_;
    if (!config || stepIndex < 0 || stepIndex >= int(config->steps.size()))
        return;
    const auto warnings = playbackWarnings_;
    const auto writers = sharedChannelWriters_;
    auto output = std::exchange(onApplyChannels, std::move(sink));
    writeStep(*config, stepIndex, 0.0, merged);
    onApplyChannels = std::move(output);
    if (!noteWriters)
        sharedChannelWriters_ = writers;
    if (playbackWarnings_ != warnings)
        setWarnings(warnings);
}

std::map<std::string, SceneConfigPlaybackCoordinator::FadeStart>
SceneConfigPlaybackCoordinator::fadeStartOf(const std::set<std::string>& fixtureIds) {
    std::map<std::string, FadeStart> starts;
    const std::shared_ptr<const SceneConfig> config = activeConfig_;
    const int count = config ? int(config->steps.size()) : 0;
    if (fixtureIds.empty() || !activeConfigId_ || currentStepIndex_ < 0 || currentStepIndex_ >= count)
        return starts;
    const int before = stepBefore(currentStepIndex_, count, config->loop);
    if (before < 0)
        return starts;
    catchStep(before, true, [&](const std::string& id, int address, int universe, const std::map<int, std::uint8_t>& values, double) {
        if (!fixtureIds.contains(id))
            return;
        FadeStart& start = starts[id];
        start.address = address;
        start.universe = universe;
        for (const auto& [index, value] : values)
            start.channels[index] = value;
    });
    return starts;
}

std::map<std::string, SceneConfigPlaybackCoordinator::OwnCourse>
SceneConfigPlaybackCoordinator::ownCourseOf(const std::set<std::string>& fixtureIds) {
    std::map<std::string, OwnCourse> courses;
    const std::shared_ptr<const SceneConfig> config = activeConfig_;
    const int count = config ? int(config->steps.size()) : 0;
    if (fixtureIds.empty() || !activeConfigId_ || currentStepIndex_ < 0 || currentStepIndex_ >= count)
        return courses;
    // Inside the step's fade it comes from what the step before gave it, as far as the fade has come.
    float progress = 1.0f;
    if (isTransitioning_ && transitionStartTime_ && transitionDuration_ > 0)
        progress = float(std::clamp((now() - *transitionStartTime_) / transitionDuration_, 0.0, 1.0));
    else if (isPaused_ && pausedTransitionTimeRemaining_ > 0 && transitionDuration_ > 0)
        progress = float(std::clamp(1.0 - pausedTransitionTimeRemaining_ / transitionDuration_, 0.0, 1.0));
    const int before = stepBefore(currentStepIndex_, count, config->loop);
    // A fade from no step before (a cue's crossfade into the first) comes from a look this
    // program did not write: no course of its own to give.
    if (progress < 1.0f && before < 0)
        return courses;
    const auto capture = [&](int step, bool start) {
        catchStep(step, false, [&](const std::string& id, int address, int universe, const std::map<int, std::uint8_t>& values, double) {
            if (!fixtureIds.contains(id))
                return;
            OwnCourse& course = courses[id];
            course.address = address;
            course.universe = universe;
            for (const auto& [index, value] : values)
                (start ? course.now : course.target)[index] = value;
        });
    };
    capture(currentStepIndex_, false);
    if (progress < 1.0f)
        capture(before, true);
    for (auto& [id, course] : courses) {
        std::map<int, std::uint8_t> now;
        for (const auto& [index, target] : course.target) {
            const auto from = course.now.find(index);
            const float a = float(from != course.now.end() ? from->second : target), b = float(target);
            now[index] = static_cast<std::uint8_t>((b - a) * progress + a);
        }
        course.now = std::move(now);
    }
    return courses;
}

void SceneConfigPlaybackCoordinator::applyStep(const SceneConfig& config, int stepIndex, double fadeSeconds) {
    writeStep(config, stepIndex, fadeSeconds);
    if (onCommitTransition)
        onCommitTransition(fadeSeconds);
    if (isPaused_) {
        if (fadeSeconds > 0)
            holdFade(true);
        return;
    }
    if (fadeSeconds > 0) {
        startTransitionTracking(fadeSeconds);
    } else {
        scheduler_->cancel(transitionTrackingTask_.id);
        transitionTrackingTask_ = {};
        publish(isTransitioning_, false, &SceneConfigPlaybackCoordinator::isTransitioningChanged);
        publish(transitionProgress_, 1.0, &SceneConfigPlaybackCoordinator::transitionProgressChanged);
    }
}

void SceneConfigPlaybackCoordinator::writeStep(const SceneConfig& config, int stepIndex, double fadeSeconds, bool merged) {
    // Held for the whole step: an owner's callback may activate another program meanwhile.
    const std::shared_ptr<WorkingProfiles> working = working_;
    const SceneBinding* binding = activeBinding_ ? &*activeBinding_ : nullptr;
    const SlotFixtures slotFixtures = fixturesForSlots(config, binding, boundFixtures_);
    // Each fixture's channels leave once, its rest and the step's values together. Written one
    // after the other, a channel the step leaves where it stands would pass through its rest on
    // the way: a fade running there would go on from that dip, and a frame sent between the two
    // writes would show it. On a channel fixtures share, a step's value still beats a rest.
    struct Written {
        std::string id;
        int address = 0;
        int universe = 0;
        std::map<int, std::uint8_t> rest, step;
        double fadeSeconds = 0;
    };
    std::vector<Written> written;
    bool resting = true;
    {
        struct PutBack {
            ApplyChannels& slot;
            ApplyChannels output;
            ~PutBack() { slot = std::move(output); }
        } putBack{onApplyChannels,
                  std::exchange(onApplyChannels, [&written, &resting](const std::string& id, int address, int universe,
                                                                      const std::map<int, std::uint8_t>& values,
                                                                      double fade) {
                      auto same = std::find_if(written.begin(), written.end(), [&](const Written& w) {
                          return w.id == id && w.address == address && w.universe == universe;
                      });
                      if (same == written.end())
                          same = written.insert(written.end(), Written{id, address, universe, {}, {}, 0.0});
                      for (const auto& [index, value] : values)
                          (resting ? same->rest : same->step)[index] = value;
                      same->fadeSeconds = std::max(same->fadeSeconds, fade);
                  })};
        restBoundChannels(slotFixtures, *working);
        resting = false;
        auto fixtures = slotFixtures.begin();
        for (const auto& [slotName, slot] : config.fixtures) {
            const auto& bound = *fixtures++;
            StepSlotValues values = PaletteResolver::resolve(config.effectiveValues(slotName, stepIndex), palettes_);
            values.colorPaletteId.reset();
            values.positionPaletteId.reset();
            values.goboPaletteId.reset();
            if (values.isEmpty())
                continue;
            resolveSlotChannels(slotName, slot, values, bound, fadeSeconds, *working);
        }
    }
    if (!onApplyChannels)
        return;
    if (!merged) {
        for (const Written& w : written) {
            std::map<int, std::uint8_t> values = w.rest;
            for (const auto& [index, value] : w.step)
                values[index] = value;
            onApplyChannels(w.id, w.address, w.universe, values, w.fadeSeconds);
        }
        return;
    }
    // What each shared channel ends on: every rest first, then every step's value, each pass in
    // the patch's order (model/patch_order.h), so the fixture later in it wins whatever the
    // slots' names or the order the rig was read in.
    std::map<std::string_view, const PatchedFixture*> byId;
    for (const auto& fixtures : slotFixtures)
        for (const auto& fixture : fixtures)
            if (fixture)
                byId.emplace(fixture->id(), fixture.get());
    std::stable_sort(written.begin(), written.end(), [&](const Written& a, const Written& b) {
        const auto first = byId.find(a.id), second = byId.find(b.id);
        if (first == byId.end() || second == byId.end())
            return first != byId.end() && second == byId.end();
        return patchedBefore(*first->second, *second->second);
    });
    std::map<std::pair<int, std::int64_t>, std::uint8_t> ends;
    std::map<std::pair<int, std::int64_t>, std::vector<std::string>> writers;
    for (const bool step : {false, true})
        for (const Written& w : written)
            for (const auto& [index, value] : step ? w.step : w.rest) {
                const std::pair<int, std::int64_t> channel{w.universe, std::int64_t(w.address) + index};
                ends[channel] = value;
                auto& ids = writers[channel];
                if (std::find(ids.begin(), ids.end(), w.id) == ids.end())
                    ids.push_back(w.id);
            }
    sharedChannelWriters_.clear();
    for (auto& [channel, ids] : writers)
        if (ids.size() > 1 && std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return byId.contains(id); })) {
            std::stable_sort(ids.begin(), ids.end(), [&](const std::string& a, const std::string& b) {
                return patchedBefore(*byId.at(a), *byId.at(b));
            });
            sharedChannelWriters_.insert(std::move(ids));
        }
    for (const Written& w : written) {
        std::map<int, std::uint8_t> values;
        for (const auto* part : {&w.rest, &w.step})
            for (const auto& [index, value] : *part)
                values[index] = ends[{w.universe, std::int64_t(w.address) + index}];
        onApplyChannels(w.id, w.address, w.universe, values, w.fadeSeconds);
    }
}

void SceneConfigPlaybackCoordinator::resolveSlotChannels(const std::string& slotName, const SceneFixtureSlot& slot,
                                                         const StepSlotValues& values,
                                                         const std::vector<PatchedFixturePtr>& fixtures,
                                                         double fadeSeconds, WorkingProfiles& working) {
    if (fixtures.empty()) {
        addWarning("No fixtures bound for slot '" + slotName + "' (profileId: " + slot.profileId + ")");
        return;
    }
    const bool infoEnabled = log_.category().isInfoEnabled();
    if (infoEnabled)
        log_.info(fmt::format("Found {} fixtures for slot '{}'", fixtures.size(), slotName));
    // Without an aim the library's resolution depends on the profile alone, so the fixtures of
    // one profile and mode share one.
    const bool sharedByProfile = defaultResolver_ && !values.aim;
    std::vector<std::pair<const FixtureProfile*, std::map<int, std::uint8_t>>> resolved;
    for (const auto& fixture : fixtures) {
        const FixtureProfile* profile = working.of(*fixture);
        if (!profile) {
            addWarning("Profile '" + fixture->profileId() + "' not found for fixture '" + fixture->name() + "'");
            continue;
        }
        const std::map<int, std::uint8_t>* channels = nullptr;
        std::map<int, std::uint8_t> own;
        if (sharedByProfile) {
            auto kept = std::find_if(resolved.begin(), resolved.end(), [&](const auto& r) { return r.first == profile; });
            if (kept == resolved.end()) {
                resolved.emplace_back(profile, resolveValues_(values, *profile, nullptr, stageConfig_ ? &*stageConfig_ : nullptr));
                kept = std::prev(resolved.end());
            }
            channels = &kept->second;
        } else {
            const auto position = fixturePositions_.find(fixture->id());
            own = resolveValues_(values, *profile, position != fixturePositions_.end() ? &position->second : nullptr,
                                 stageConfig_ ? &*stageConfig_ : nullptr);
            channels = &own;
        }
        if (channels->empty()) {
            addWarning("No channel values resolved for slot '" + slotName + "' in fixture '" + fixture->name() + "'");
            continue;
        }
        if (infoEnabled)
            log_.info(fmt::format("Applying {} channels to fixture '{}' at address {}: {}", channels->size(),
                                  fixture->name(), fixture->dmxAddress(), channelMapText(*channels)));
        if (onApplyChannels)
            onApplyChannels(fixture->id(), saturatingInt(fixture->dmxAddress()), universeIndexOf(*fixture), *channels,
                            fadeSeconds);
    }
}

// ---------------------------------------------------------------------------------------
// Compositor layer

void SceneConfigPlaybackCoordinator::setLayerProgram(SceneConfig config, std::optional<SceneBinding> binding,
                                                     std::vector<PatchedFixturePtr> fixtures,
                                                     std::map<std::string, FixtureProfile> profiles,
                                                     std::map<std::string, FixturePosition> fixturePositions,
                                                     std::optional<StageConfiguration> stageConfig,
                                                     PaletteCollection palettes) {
    layerProgram_ = std::make_unique<LayerProgram>(LayerProgram{std::move(config), std::move(binding),
                                                                std::move(fixtures), std::move(profiles),
                                                                std::move(fixturePositions), std::move(stageConfig),
                                                                std::move(palettes)});
}

void SceneConfigPlaybackCoordinator::startLayerPlayback(const std::set<int>& activeSceneAddresses) {
    if (!layerProgram_) {
        log_.error("GO called with no active scene config");
        return;
    }
    const LayerProgram& p = *layerProgram_;
    activate(p.config, p.binding, p.fixtures, p.profiles, p.fixturePositions, p.stageConfig, p.palettes, false, true);
    activeSceneAddresses_ = activeSceneAddresses;
    goNext();
}

}  // namespace velumbra
