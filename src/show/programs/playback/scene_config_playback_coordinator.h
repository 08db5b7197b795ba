#pragma once
// Plays one scene program on the patched fixtures bound to its slots: steps with their fades
// and holds, GO / BACK / jump, automatic advance, pause and resume, a speed multiplier, beat
// sync, and at the end of the program loop, hold, stop or hand-over to a queue.
//
// It never writes DMX itself: every channel value leaves through onApplyChannels and every
// step's fade through onCommitTransition, and the owner decides where they go (the engine
// binding for the application's playback, a compositor layer's own buffers otherwise).
//
// Timers are tasks of the one DelayedTaskScheduler at absolute deadlines of its clock, so a
// ManualDelayedTaskScheduler drives the whole transport by hand. Main thread only.

#include "dmx/engine/playback_compositor.h"
#include "model/fixture_position.h"
#include "model/fixture_profile.h"
#include "model/patched_fixture.h"
#include "model/stage_configuration.h"
#include "platform/delayed_task_scheduler.h"
#include "platform/log.h"
#include "show/programs/beat_sync_mode.h"
#include "show/programs/model/scene_config.h"
#include "show/scenes/palette.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velumbra {

class SceneConfigPlaybackCoordinator : public QObject, public PlaybackLayerCoordinator {
    Q_OBJECT

public:
    static constexpr float minSpeedMultiplier = 0.25f;
    static constexpr float maxSpeedMultiplier = 4.0f;
    // The countdown of the automatic advance and the fade progress publish at these periods.
    static constexpr double countdownTick = 0.2;
    static constexpr std::int64_t countdownTickMs = 200;
    static constexpr double transitionTick = 0.033;
    // Step times saturate here (about 35,700 years): a hold of "forever", up to the largest
    // stored integer, stays in the far future instead of wrapping round into the past, and
    // sums of such times stay exact.
    static constexpr std::int64_t maxStepMs = std::int64_t(1) << 50;

    // Maps one slot's values onto one fixture's working profile: channel offset -> byte.
    using SlotValueResolver = std::function<std::map<int, std::uint8_t>(
        const StepSlotValues&, const FixtureProfile&, const FixturePosition*, const StageConfiguration*)>;

    // The scheduler's clock is the playback's time (the engine's clock in the application).
    explicit SceneConfigPlaybackCoordinator(
        std::shared_ptr<DelayedTaskScheduler> scheduler = DelayedTaskScheduler::mainThread(),
        QObject* parent = nullptr);
    ~SceneConfigPlaybackCoordinator() override;

    // --- published state ---
    const std::optional<std::string>& activeConfigId() const { return activeConfigId_; }
    int currentStepIndex() const { return currentStepIndex_; }
    bool isPlaying() const { return isPlaying_; }
    double transitionProgress() const { return transitionProgress_; }
    bool isTransitioning() const { return isTransitioning_; }
    double holdTimeRemaining() const { return holdTimeRemaining_; }
    bool isPaused() const { return isPaused_; }
    // How long the current step has run (its fade and hold so far, a pause not counted).
    double stepElapsed() const;
    // Steps executed since the program started, the current one included. A program picked up
    // again (a relaunch) goes on counting from the count it had (`continueStepCount`).
    int stepsRun() const { return stepsRun_; }
    void continueStepCount(int stepsRun) { stepsRun_ = std::max(1, stepsRun); }
    const std::vector<std::string>& playbackWarnings() const { return playbackWarnings_; }
    const std::optional<BeatSyncMode>& beatSyncMode() const { return beatSyncMode_; }
    // Beats counted towards the next step (every N beats).
    int beatCounter() const { return beatCounter_; }
    float speedMultiplier() const { return speedMultiplier_; }
    // The speed the step on stage began at: a change of speed takes the steps after it.
    float stepSpeed() const { return stepSpeed_; }
    // Length of the tracked fade in seconds.
    double transitionDuration() const { return transitionDuration_; }

    // Called when a queue-driven program has played its last step to the end.
    std::function<void()> onPlaythroughComplete;
    // While onPlaythroughComplete runs: how long ago the pass ended, when the program was picked
    // up past its end (a relaunch inside the cue's wait); 0 otherwise.
    double playthroughLate() const { return playthroughLate_; }
    // A pause inside a step's fade, where the owner runs the crossfade on a clock that goes on
    // (the engine): the fixtures' channels stop where they stand. Resume writes the step again
    // over the time the fade had left. Unset, the owner's clock stands still while paused (a
    // compositor layer's). `whereBegun`: the fade was begun only to be held (the step written
    // again while paused): it stands where it began.
    std::function<void(const std::vector<FixtureSpan>&, bool whereBegun)> onHoldFade;

    // --- activation context ---
    // The active program; null when none is active.
    const SceneConfig* activeConfig() const { return activeConfig_.get(); }
    const std::optional<SceneBinding>& activeBinding() const { return activeBinding_; }
    const std::vector<PatchedFixturePtr>& boundFixtures() const { return boundFixtures_; }
    const std::set<int>& activeSceneAddresses() const { return activeSceneAddresses_; }
    bool isQueueDriven() const { return queueDriven_; }
    // Whether a pass through the active program takes any time: one step with neither fade nor
    // hold ends the moment it starts.
    bool passTakesTime() const;
    // How long the pass under way has left until it ends by itself (its playthrough in a queue,
    // its end otherwise), and how long a whole pass takes from its first step, in seconds, as
    // the countdown would run them. None while paused, on beats, looping on its own, holding
    // its last step or waiting for GO on the way; `whole` none when a pass from the start would.
    struct PassTime {
        double left = 0;
        std::optional<double> whole;
    };
    std::optional<PassTime> passTime() const;
    const PaletteCollection& palettes() const { return palettes_; }
    // The owner may replace the palettes while a program runs; reapplyCurrentStep shows them.
    void setPalettes(PaletteCollection palettes) { palettes_ = std::move(palettes); }

    // --- operations ---
    void activate(const SceneConfig& config, std::optional<SceneBinding> binding,
                  std::vector<PatchedFixturePtr> fixtures, std::map<std::string, FixtureProfile> profiles,
                  std::map<std::string, FixturePosition> fixturePositions, std::optional<StageConfiguration> stageConfig,
                  PaletteCollection palettes, bool queueDriven, std::optional<bool> holdLastStepOverride);
    void deactivate();
    // Stops the program for another that starts at once: its fixtures' channels go to 0 in
    // the staged frame only (onApplyChannels, no commit), so the next program's first step
    // crossfades from what is on stage instead of from black. Otherwise as deactivate.
    void handOver();
    void goNext();
    void goBack();
    void jump(int stepIndex);
    // What is known of how the program came to its step, for writing it as it ran.
    struct AsRun {
        // How long before the step began the program left the look on stage (none: not known).
        // The steps that ran between are replayed over that look, and none before it.
        std::optional<double> leftStageAgo;
        // Puts these fixtures back as they stood when the program left the look on stage, their
        // crossfade going on from there; false when it cannot.
        std::function<bool(const std::set<std::string>& fixtureIds)> putStageBack;
        // On beats: how long a beat lasted (the tap tempo's), so when each step began is known.
        std::optional<double> beatSeconds;
        // How many steps the program ran before this one since it started: the steps before go
        // back no further, and the look it started from is where they start (a compositor
        // layer's: dark).
        std::optional<int> stepsBefore;
        // The speed the step began at, when the speed was changed since (none: the speed now).
        std::optional<float> stepSpeed;
    };
    // Picks the program up at `stepIndex` (a relaunch, an undo) over the look put back, writing nothing:
    // what was set by hand over the step stays over it, as it would have without the relaunch.
    // `elapsed`: how long the step had run; playing, its hold (and the end of the program
    // after it) runs on with the time it had left; paused, it stands there and resume gives it
    // that time. False when the program has no such step. `putOnStage` (playing only): the look
    // put back is another step's, so this one is written over it as it ran (`asRun`).
    bool resumeAt(int stepIndex, bool paused, double elapsed = 0, bool putOnStage = false, const AsRun& asRun = {});
    // Writes the step as it stood `elapsed` into it: inside its fade, faded in as far as it had
    // come from where the steps before had taken the stage (worked out from their fades and
    // holds, or beats; with neither onHoldFade nor onSettleFade, from the step before's look,
    // exact when that step's fade had ended within its hold).
    void writeStepAsRun(int stepIndex, double elapsed, const AsRun& asRun = {});
    // A cue's program picked up inside its first step's fade (a relaunch paused, an undo): the
    // fixtures of the last cue's program (`outgoing`, as kept; null for a look kept without that
    // record: any its slots do not play) that `lit` (universe, address) still shows lit were on
    // their way out with the hand-over. Paused, they stand with it as before: resume fades them
    // out, the next cue takes them on, a stop takes them dark. Playing, they are staged dark (no
    // commit): the step written again over the time its fade has left takes them out with it.
    void takeBackHandedOver(const std::function<bool(int universe, int address)>& lit,
                            const std::set<std::string>* outgoing = nullptr);
    // The last cue's fixtures this program's first step takes out (staged by the hand-over).
    std::vector<std::string> outgoingFixtureIds() const;
    // A cue's program picked up standing at the end of its pass, which it had reported before
    // (the cue it stands at now is a later one, whose own program is gone): its end is not
    // reported again, so that cue is not moved on by it. `counted`: the list is known to have
    // counted that end (it waits after the cue's last pass), however far the step's clock is.
    void forgoReportedEnd(bool counted = false);
    void pause();
    void resume();
    // Paused over a look put back rather than written by the step as it stands (a relaunch; the
    // step may have been edited meanwhile): ▶ writes the step, at once where its fade has
    // nothing left, as a program playing from the relaunch does. `write`, when given, does it
    // instead (the owner keeps what it runs on stage itself, e.g. fades set by hand).
    void writeStepAtResume(std::function<void()> write = {});
    // Beat number in the bar, 1 for the downbeat.
    void handleBeat(int beatInBar);
    // `beatsCounted`: beats already counted towards the next step (a relaunch goes on counting).
    void enableBeatSync(BeatSyncMode mode, int beatsCounted = 0);
    void disableBeatSync();
    // Clamped into minSpeedMultiplier...maxSpeedMultiplier (NaN becomes the maximum).
    void setSpeedMultiplier(float value);
    // Whether a bound fixture covers the address, in whatever universe.
    bool ownsAddress(int address) const { return activeSceneAddresses_.count(address) != 0; }
    // Whether a bound fixture of that universe (0-based index) covers the address.
    bool ownsAddress(int address, int universeIndex) const;
    // Applies the current step again, with no fade (after the palettes changed) or over
    // `fadeSeconds` (the time a fade under way has left, so it is not cut short).
    void reapplyCurrentStep(double fadeSeconds = 0.0);
    // The bound fixtures' addresses taken again (a fixture re-patched while it plays).
    void refreshAddresses();
    // Whether fixtures the last step put on one channel together stand in another patch order
    // now (one was renamed): written again, that channel shows another one's value.
    bool sharesInAnotherOrder() const;
    // Lets go of fixtures removed from the patch while the program plays, so no later step
    // (nor reapplyCurrentStep) writes where they listened. True when one was bound.
    bool releaseFixtures(const std::set<std::string>& fixtureIds);
    // The show's binding of the active program's slots, edited while it plays: the owner
    // rebinds the fixtures and reapplies the current step after it.
    void setActiveBinding(std::optional<SceneBinding> binding) { activeBinding_ = std::move(binding); }
    // The rig as it stands now, as a new activation would take it.
    void rebindFixtures(std::vector<PatchedFixturePtr> fixtures) {
        boundFixtures_ = std::move(fixtures);
        refreshAddresses();
    }

    // Where a fixture taken into a slot while the current step fades starts that fade: what the
    // step before gave its slot (over its rest), as a fixture played from the start had it.
    // None outside a program or with no step before (the first step of a program not looping).
    struct FadeStart {
        int address = 0;
        int universe = 0;
        std::map<int, std::uint8_t> channels;  // by channel offset
    };
    std::map<std::string, FadeStart> fadeStartOf(const std::set<std::string>& fixtureIds);
    // Each fixture's own course through the current step, apart from the fixtures it shares
    // channels with: where its fade stands now and where it ends (both over its rest, by
    // channel offset). A channel another fixture wins shows the other's value, so a fixture
    // that moves off or away from it picks up its course here.
    struct OwnCourse {
        int address = 0;
        int universe = 0;
        std::map<int, std::uint8_t> now, target;
    };
    std::map<std::string, OwnCourse> ownCourseOf(const std::set<std::string>& fixtureIds);

    const SceneStep* currentStep() const;
    const SceneStep* nextStep() const;
    bool canGoNext() const;
    bool canGoBack() const { return currentStepIndex_ > 0; }
    std::optional<std::string> activeConfigName() const;
    int stepCount() const;

    // 0.25 x 2^(4p), p limited to 0...1, and its inverse.
    static float speedMultiplierForSlider(double position);
    static double sliderPositionForSpeed(float multiplier);

    // A duration in milliseconds divided by the speed multiplier, in single precision and
    // rounded half away from zero, at most `maxStepMs`; unchanged at speed 1 below that and for
    // t <= 0.
    std::int64_t scaledMs(std::int64_t milliseconds) const;
    // The same at the speed the step on stage began at.
    std::int64_t stepScaledMs(std::int64_t milliseconds) const;
    static std::int64_t scaledAt(std::int64_t milliseconds, float speed);
    // The countdown ticks a wait of this long takes: the first tick at or after it, at least one.
    static std::int64_t countdownTicks(std::int64_t milliseconds);

    // Puts one step on the rig: zero pass, slot pass, commit, fade state.
    // While paused a fade is begun and held at once: a paused program makes no progress in time.
    void applyStep(const SceneConfig& config, int stepIndex, double fadeSeconds);

    // --- compositor layer ---
    // The program a compositor layer plays; startLayerPlayback activates it (not queue-driven,
    // holding its last step) with the layer's addresses and executes step 0.
    void setLayerProgram(SceneConfig config, std::optional<SceneBinding> binding,
                         std::vector<PatchedFixturePtr> fixtures, std::map<std::string, FixtureProfile> profiles,
                         std::map<std::string, FixturePosition> fixturePositions = {},
                         std::optional<StageConfiguration> stageConfig = std::nullopt,
                         PaletteCollection palettes = {});
    void startLayerPlayback(const std::set<int>& activeSceneAddresses) override;

    // The channel resolution of one slot's values (the profile library's resolver by default).
    void setSlotValueResolver(SlotValueResolver resolver);
    const MonotonicClock& clock() const { return scheduler_->clock(); }

Q_SIGNALS:
    void activeConfigIdChanged();
    void currentStepIndexChanged();
    void isPlayingChanged();
    void transitionProgressChanged();
    void isTransitioningChanged();
    void holdTimeRemainingChanged();
    void isPausedChanged();
    void playbackWarningsChanged();
    void beatSyncModeChanged();
    void speedMultiplierChanged();
    // GO, BACK or a jump put the program at a step (not its own advance nor a beat's).
    void steppedByOperator();
    // Any published property changed.
    void changed();

private:
    struct Task {
        DelayedTaskScheduler::TaskId id = 0;
        explicit operator bool() const { return id != 0; }
    };
    struct LayerProgram;
    class WorkingProfiles;
    using SlotFixtures = std::vector<std::vector<PatchedFixturePtr>>;  // in the order of the slots

    void stop(bool handingOver);
    // `apply` false: the step's look is on stage already; only its timing starts.
    // `elapsed`: seconds of the step already run (a relaunch), taken off its hold and end.
    void executeStep(int stepIndex, bool apply = true, double elapsed = 0);
    // The next step, or the first again when the program loops (GO, and a hold's end `late`
    // seconds after it was due).
    void stepOn(double late = 0);
    // Stands paused at a step that has run `elapsed` seconds (its fade `fadeLeft` short of its
    // end): resume gives it what was left of its hold, its fade and the end of the program.
    void standPaused(int stepIndex, double elapsed, double fadeLeft);
    // The fade under way stops where it stands on stage (onHoldFade).
    void holdFade(bool whereBegun = false);
    void scheduleAutoAdvance(std::int64_t delayMs, int stepCount, double begunAgo = 0);
    void autoAdvanceTick();
    // `late`: how long past its end the pass had run when the program was picked up there.
    void scheduleCompletion(std::int64_t delayMs, bool notifyQueue, double late = 0);
    void cancelAutoAdvance();
    void cancelCompletion();
    // `begunAgo`: the fade had already run this long (it goes on after a pause).
    void startTransitionTracking(double seconds, double begunAgo = 0);
    void transitionTrackingTick();
    void cancelTransitionTracking();
    void advanceOnBeat();
    bool holdsLastStep() const;
    void restBoundChannels(const SlotFixtures& slotFixtures, WorkingProfiles& working);
    // The rest and slot passes of a step, through onApplyChannels; no commit.
    // `merged`: a channel fixtures share gets the value of the one later in the patch for all
    // of them; otherwise each fixture's own values.
    void writeStep(const SceneConfig& config, int stepIndex, double fadeSeconds, bool merged = true);
    // Writes a step into `sink` rather than out, no fade: its warnings are not new, and the record
    // of fixtures sharing channels stays that of the step last written unless `noteWriters`.
    void catchStep(int stepIndex, bool merged, ApplyChannels sink, bool noteWriters = false);
    void resolveSlotChannels(const std::string& slotName, const SceneFixtureSlot& slot, const StepSlotValues& values,
                             const std::vector<PatchedFixturePtr>& fixtures, double fadeSeconds,
                             WorkingProfiles& working);
    void addWarning(std::string text);
    double now() const { return scheduler_->clock().now(); }

    template <typename T>
    void publish(T& field, T value, void (SceneConfigPlaybackCoordinator::*signal)());
    void setWarnings(std::vector<std::string> warnings);

    std::shared_ptr<DelayedTaskScheduler> scheduler_;
    SlotValueResolver resolveValues_;
    bool defaultResolver_ = true;
    Logger log_{"com.velumbra.app", "SceneConfigPlayback"};

    // published
    std::optional<std::string> activeConfigId_;
    int currentStepIndex_ = -1;
    bool isPlaying_ = false;
    double transitionProgress_ = 0;
    bool isTransitioning_ = false;
    double holdTimeRemaining_ = 0;
    bool isPaused_ = false;
    std::vector<std::string> playbackWarnings_;
    std::optional<BeatSyncMode> beatSyncMode_;
    float speedMultiplier_ = 1.0f;
    float stepSpeed_ = 1.0f;           // the step on stage's, from its start
    std::optional<float> resumeSpeed_;  // the step a relaunch picks up began at this speed
    // writeStepAtResume: of this program (the activation's copy) at this step.
    struct StepWrittenAtResume {
        const SceneConfig* config = nullptr;
        int step = -1;
        std::function<void()> write;
    };
    std::optional<StepWrittenAtResume> writeStepAtResume_;

    // activation context and private state
    bool queueDriven_ = false;
    // Shared so a step keeps its program while an owner's callback replaces it.
    std::shared_ptr<const SceneConfig> activeConfig_;
    std::optional<SceneBinding> activeBinding_;
    std::vector<PatchedFixturePtr> boundFixtures_;
    std::shared_ptr<WorkingProfiles> working_;  // the activation's profiles; never null
    std::map<std::string, FixturePosition> fixturePositions_;
    std::optional<StageConfiguration> stageConfig_;
    PaletteCollection palettes_;
    std::set<int> activeSceneAddresses_;
    // The fixtures the last step wrote on one channel together, in the patch's order then.
    std::set<std::vector<std::string>> sharedChannelWriters_;
    int beatCounter_ = 0;
    Task autoAdvanceTask_;
    Task autoAdvanceTickTask_;
    Task completionTask_;
    Task transitionTrackingTask_;
    std::optional<double> transitionStartTime_;
    double transitionDuration_ = 0;
    double pausedAutoAdvanceTimeRemaining_ = 0;
    double pausedTransitionTimeRemaining_ = 0;
    std::optional<bool> holdLastStepOverride_;
    // The running advance: its start, delay and deadline (a countdown tick) on the clock.
    double autoAdvanceStart_ = 0;
    double autoAdvanceDelay_ = 0;
    double autoAdvanceDeadline_ = 0;
    std::int64_t autoAdvanceTicks_ = 0;
    std::int64_t autoAdvanceTickCount_ = 0;  // ticks until the advance, the advance's own included
    // The pending end of the program: when, and whether it reports to the queue; kept by
    // pause so that resume ends the program exactly as late as it would have.
    double completionDeadline_ = 0;
    bool completionNotifiesQueue_ = false;
    double playthroughLate_ = 0;
    struct PausedCompletion {
        double remaining;
        bool notifyQueue;
    };
    std::optional<PausedCompletion> pausedCompletion_;
    double stepStart_ = 0;          // on the clock, moved on by a pause
    double pausedStepElapsed_ = 0;  // while paused
    int transitionTicks_ = 0;
    std::unique_ptr<LayerProgram> layerProgram_;
    // The last program's fixtures a hand-over staged dark, fading out with this one's first
    // step: a pause holds them with it, resume and a stop take them on to dark.
    struct Staged {
        std::string fixtureId;
        int address = 0;
        int universe = 0;
        std::map<int, std::uint8_t> values;
    };
    std::vector<Staged> handedOver_;
    int stepsRun_ = 0;  // steps executed since the activation
    bool handedOverJustNow_ = false;  // the last stop was a hand-over: the next activation takes it
};

}  // namespace velumbra
