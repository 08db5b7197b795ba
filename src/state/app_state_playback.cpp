// The application state's playback operations: starting scene programs and stored scenes,
// playing and previewing a program being edited, the live-state push, remote direct actions,
// the scene-program store, console triggers and manual channel writes.

#include "state/app_state.h"

#include "dmx/engine/dmx_application_context.h"
#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/dmx_state_manager.h"
#include "fixtures/library/fixture_manager.h"
#include "inputs/midi_mapping_store.h"
#include "inputs/tap_tempo_engine.h"
#include "platform/format.h"
#include "platform/log.h"
#include "show/console/virtual_console_context.h"
#include "show/console/virtual_console_dispatcher.h"
#include "show/console/virtual_console_store.h"
#include "show/programs/playback/playback_engine_binding.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "show/scenes/cue_list_coordinator.h"
#include "show/scenes/palette_store.h"
#include "show/timeline/show_runner.h"
#include "show/timeline/show_timeline_store.h"
#include "stage/layout/layout_coordinator.h"
#include "state/app_state_stage.h"
#include "state/scene_config_sync_service.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>

namespace velumbra {

namespace {

// The course of every universe's channels set by hand, read before a write over the stage that
// settles its fades (steps replayed, the compositor starting) and put back after it.
std::vector<DMXEngine::ChannelCourse> handCourses(const DMXEngine& engine) {
    std::vector<DMXEngine::ChannelCourse> courses;
    for (int universe = 0; universe < engine.universeCount(); ++universe)
        courses.push_back(engine.channelCourse(engine.byHandChannels(universe), universe));
    return courses;
}
void putHandCoursesBack(DMXEngine& engine, const std::vector<DMXEngine::ChannelCourse>& courses) {
    for (std::size_t universe = 0; universe < courses.size(); ++universe)
        engine.putBackOnCourse(courses[universe], int(universe));
}

const Logger& appStatePlaybackLog() {
    static const Logger logger("com.velumbra", "AppState");
    return logger;
}

int universeIndexOf(std::int64_t universe) {
    if (universe < 1)
        return 0;
    return universe - 1 > INT_MAX ? INT_MAX : int(universe - 1);
}

std::map<std::string, FixturePosition> orderedPositions(const StageLayout& layout) {
    return {layout.fixturePositions.begin(), layout.fixturePositions.end()};
}

std::optional<SceneBinding> bindingFor(const SceneProgramCatalog& catalog, const std::string& id) {
    const SceneBinding* binding = catalog.binding(id);
    return binding ? std::optional<SceneBinding>(*binding) : std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Activation

StageLayout AppState::activeStageLayout() const {
    return stage_->layoutCoordinator().activeLayout();
}

void AppState::playPickedProgramWhenStageIsBack(const std::string& sceneConfigId, const std::string& name,
                                                std::function<void()> beforePlay) {
    QPointer<AppState> self(this);
    whenStageIsBack([self, sceneConfigId, name, beforePlay = std::move(beforePlay)] {
        if (!self)
            return;
        // Deleted, or another show followed, while the press waited.
        if (!self->showProgram(sceneConfigId)) {
            self->setLastSyncError("\u201C" + name + "\u201D was not played: it is no longer in the show");
            return;
        }
        if (beforePlay)
            beforePlay();
        self->activateSceneConfig(sceneConfigId);
    });
}

bool AppState::activateSceneConfig(const std::string& sceneConfigId) {
    // Signed out, the show on stage plays its programs from the copy last followed, as its
    // cue lists do.
    std::optional<SceneBinding> binding;
    const SceneConfig* found = showProgram(sceneConfigId, &binding);
    if (!found) {
        appStatePlaybackLog().error(fmt::format("Scene config not found: {}", sceneConfigId));
        return false;
    }
    const SceneConfig config = *found;  // deactivating below may republish the catalogue
    if (showRunner_->isPlaying() || !showRunner_->layersByClip().empty())
        showRunner_->stop();
    DMXEngine& engine = dmxStateManager_->dmxEngine();
    // A program played takes the stage: nothing set by hand stays over it.
    engine.releaseByHandChannels();
    if (playback_->activeConfigId() && *playback_->activeConfigId() != sceneConfigId)
        playback_->deactivate();
    if (engine.isBlackout())
        engine.cancelBlackoutForSceneConfig();
    appStatePlaybackLog().info(fmt::format("Activating scene config: {} ({} steps, {} fixtures)", config.name, config.steps.size(),
                           config.fixtures.size()));
    const StageLayout layout = activeStageLayout();
    playback_->activate(config, std::move(binding), fixtures_, fixtureManager_->profiles(),
                        orderedPositions(layout), layout.stageConfig, palettes_->collection(), false, std::nullopt);
    playback_->goNext();
    return true;
}

void AppState::activateSceneConfigForCue(const std::string& sceneConfigId, std::optional<std::int64_t> transitionMs) {
    // Looked up first: a cue whose program is gone leaves the timeline and the playing program
    // alone. The program playing now goes on from its own copy while the show's list is away
    // (signed out, a sync restarting): a cue looping it never freezes for want of the list.
    std::optional<SceneBinding> binding;
    const SceneConfig* found = showProgram(sceneConfigId, &binding);
    if (!found && playback_->activeConfigId() == sceneConfigId && playback_->activeConfig()) {
        found = playback_->activeConfig();
        binding = playback_->activeBinding();
    }
    if (!found) {
        appStatePlaybackLog().error(fmt::format("Scene config not found for cue: {}", sceneConfigId));
        return;
    }
    const SceneConfig config = *found;  // deactivating below may republish the catalogue
    if (showRunner_->isPlaying() || !showRunner_->layersByClip().empty())
        showRunner_->stop();
    // A cue of its own (a GO, BACK, a jump, a follow) takes the stage; a loop of the same cue
    // is the chase going on, under what was set by hand over it.
    if (cueListCoordinator_->currentLoopIteration() == 0)
        dmxStateManager_->dmxEngine().releaseByHandChannels();
    // One cue follows another as a crossfade from what is on stage: the outgoing program's
    // fixtures are only staged dark, and the new first step publishes them with its fade.
    // A program without steps commits nothing, so the outgoing one is cleared as usual.
    if (playback_->activeConfigId() && *playback_->activeConfigId() != sceneConfigId) {
        if (config.steps.empty())
            playback_->deactivate();
        else
            playback_->handOver();
    }
    // A cue the operator starts takes the stage from a blackout; the list's own next loop or
    // follow plays on in the dark until the operator restores (the engine keeps it dark).
    DMXEngine& engine = dmxStateManager_->dmxEngine();
    if (engine.isBlackout() && !cueListCoordinator_->isMovingOnItsOwn())
        engine.cancelBlackoutForSceneConfig();
    const StageLayout layout = activeStageLayout();
    playback_->activate(PlaybackEngineBinding::programForCue(config, transitionMs), std::move(binding), fixtures_, fixtureManager_->profiles(),
                        orderedPositions(layout), layout.stageConfig, palettes_->collection(), true, std::nullopt);
    playback_->goNext();
}

void AppState::keepShowPrograms() {
    const auto& show = scenePrograms_->currentShowId();
    if (!show)
        return;  // signed out: the copy of the show left stays
    std::optional<ShowTimeline> timeline;
    if (showPrograms_ && showPrograms_->showId == *show)
        timeline = std::move(showPrograms_->timeline);
    showPrograms_ = ShowPrograms{*show, scenePrograms_->sceneConfigs(), scenePrograms_->sceneBindings(), std::move(timeline)};
    keepShowTimeline();
}

void AppState::keepShowTimeline() {
    const auto& show = timeline_->currentShowId();
    if (show && timeline_->hasLoaded() && showPrograms_ && showPrograms_->showId == *show)
        showPrograms_->timeline = timeline_->timeline();
}

const ShowTimeline& AppState::playedTimeline() const {
    if (timeline_->hasLoaded())
        return timeline_->timeline();
    // Signed out the show's stage plays on; signed in again, until the show's timeline is read.
    const auto& show = timeline_->currentShowId();
    if (showPrograms_ && showPrograms_->timeline && (!show || *show == showPrograms_->showId))
        return *showPrograms_->timeline;
    return timeline_->timeline();
}

const SceneConfig* AppState::showProgram(const std::string& id, std::optional<SceneBinding>* binding) const {
    if (const SceneConfig* listed = scenePrograms_->config(id)) {
        if (binding)
            *binding = bindingFor(*scenePrograms_, id);
        return listed;
    }
    if (scenePrograms_->currentShowId() || !showPrograms_)
        return nullptr;
    const auto& kept = showPrograms_->configs;
    const auto found = std::find_if(kept.begin(), kept.end(), [&](const SceneConfig& c) { return c.id == id; });
    if (found == kept.end())
        return nullptr;
    if (binding) {
        const auto bound = showPrograms_->bindings.find(id);
        *binding = bound == showPrograms_->bindings.end() ? std::nullopt : std::optional<SceneBinding>(bound->second);
    }
    return &*found;
}

// ---------------------------------------------------------------------------------------
// The look's owner across a relaunch

namespace {

template <typename Record>
void keepBeatSync(const BeatSyncMode& mode, Record& owner) {
    if (const auto* every = std::get_if<beat_sync::EveryNBeats>(&mode)) {
        owner.beatSync = "everyNBeats";
        owner.beatsPerStep = std::max(every->n, 1);
    } else {
        owner.beatSync = std::holds_alternative<beat_sync::EveryBeat>(mode) ? "everyBeat" : "everyBar";
    }
}

template <typename Record>
std::optional<BeatSyncMode> keptBeatSync(const Record& owner) {
    if (owner.beatSync == "everyBeat")
        return beat_sync::EveryBeat{};
    if (owner.beatSync == "everyBar")
        return beat_sync::EveryBar{};
    if (owner.beatSync == "everyNBeats")
        return beat_sync::EveryNBeats{std::max(owner.beatsPerStep, 1)};
    return std::nullopt;
}

// The tap tempo's beats fall on for `seconds` from where they stood.
void beatOn(LookOwner::TapTempo& tap, double seconds) {
    if (!(tap.bpm > 0) || !std::isfinite(seconds) || seconds <= 0)
        return;
    const double period = std::clamp(60.0 / tap.bpm, TapTempoEngine::minInterval, TapTempoEngine::maxInterval);
    const double since = tap.sinceBeat + seconds;
    const double beats = std::floor(since / period);
    tap.sinceBeat = since - beats * period;
    if (tap.beat > 0)
        tap.beat = (tap.beat - 1 + int(std::fmod(beats, 4.0))) % 4 + 1;
}

}  // namespace

std::optional<LookOwner> AppState::lookOwner() const {
    if (pendingOwner_)
        return pendingOwnerAsItRuns();
    LookOwner owner;
    // A playing timeline owns the stage alone: whatever plays it stopped first.
    if (showRunner_->isPlaying()) {
        owner.timeline = LookOwner::Timeline{showRunner_->positionMs(), showRunner_->isPaused(), {}};
        for (const auto& [clipId, clip] : showRunner_->layersByClip())
            if (clip.coordinator && clip.coordinator->currentStepIndex() >= 0)
                owner.timeline->clips.push_back({clipId.toString(QUuid::WithoutBraces).toStdString(),
                                                 clip.coordinator->currentStepIndex(),
                                                 std::max(0.0, clip.coordinator->stepElapsed() - clipsStoodFor_),
                                                 clip.coordinator->stepsRun()});
        return owner;
    }
    if (const auto& list = cueListCoordinator_->activeCueListId(); list && cueListCoordinator_->currentCueIndex() >= 0) {
        owner.cueListId = list;
        owner.cueIndex = cueListCoordinator_->currentCueIndex();
        owner.cueLoop = cueListCoordinator_->currentLoopIteration();
        // On the wall clock, to the millisecond, so the deadline reads the same at each look.
        if (const auto left = cueListCoordinator_->waitLeft())
            owner.cueWaitEndsAt = std::round((now() + *left) * 1000.0) / 1000.0;
        else if (const auto held = cueListCoordinator_->heldWaitLeft())
            owner.cueWaitLeft = std::round(*held * 1000.0) / 1000.0;  // stands: no deadline
        if (const auto gone = cueListCoordinator_->gonePass()) {
            owner.cuePassLeft = gone->left;
            owner.cuePassLength = gone->length;
        }
    }
    if (const auto& program = playback_->activeConfigId(); program && playback_->currentStepIndex() >= 0) {
        owner.programId = program;
        owner.stepIndex = playback_->currentStepIndex();
        owner.paused = playback_->isPaused();
        owner.programByCue = playback_->isQueueDriven();
        owner.stepElapsed = playback_->stepElapsed();
        if (const auto& mode = playback_->beatSyncMode()) {
            keepBeatSync(*mode, owner);
            owner.beatCount = playback_->beatCounter();
            // Only the tap tempo's own clock: the other sources follow what plays outside. A
            // running tap tempo is the beat source (it comes first), also before the choice's turn.
            if (tapTempo_->isRunning() && tapTempo_->currentBPM()) {
                const double since = tapTempo_->sinceBeat();
                const auto ms = [](double seconds) { return std::round(seconds * 1000.0) / 1000.0; };
                owner.tapTempo = LookOwner::TapTempo{*tapTempo_->currentBPM(), tapTempo_->beatNumber(), ms(since),
                                                     owner.paused ? std::optional<double>(ms(now() - since)) : std::nullopt};
            }
        }
        owner.speed = playback_->speedMultiplier();
        if (playback_->stepSpeed() != owner.speed)
            owner.stepSpeed = playback_->stepSpeed();
        // The cue's pass by time, for a relaunch that finds the program gone.
        if (owner.cueListId && owner.programByCue)
            if (const auto pass = playback_->passTime()) {
                owner.cuePassLeft = pass->left;
                owner.cuePassLength = pass->whole;
            }
        // Only the last cue's program's fixtures are on their way out with a paused crossfade.
        if (owner.paused && owner.programByCue)
            owner.outgoing = playback_->outgoingFixtureIds();
        const auto plays = fixturesPlayed(playback_->boundFixtures());
        owner.played.emplace(plays.begin(), plays.end());
    }
    if (!owner.cueListId && !owner.programId)
        return std::nullopt;
    return owner;
}

std::optional<KeptPlayback> AppState::keptPlayback() const {
    KeptPlayback kept;
    kept.speed = playback_->speedMultiplier();
    if (const auto& mode = playback_->beatSyncMode())
        keepBeatSync(*mode, kept);
    // Only the tap tempo's own clock, by where its last beat fell on the wall clock.
    if (tapTempo_->isRunning() && tapTempo_->currentBPM())
        kept.tapTempo = LookOwner::TapTempo{*tapTempo_->currentBPM(), tapTempo_->beatNumber(), 0.0,
                                            std::round((now() - tapTempo_->sinceBeat()) * 1000.0) / 1000.0};
    if (kept == KeptPlayback{})
        return std::nullopt;
    return kept;
}

void AppState::takeBackPlayback(const KeptPlayback& kept, bool ownerKeepsTheTempo) {
    playback_->setSpeedMultiplier(kept.speed);
    if (const auto mode = keptBeatSync(kept))
        playback_->enableBeatSync(*mode);
    if (kept.tapTempo && !ownerKeepsTheTempo)
        resumeTapTempo(*kept.tapTempo, true);
}

void AppState::resumeTapTempo(const LookOwner::TapTempo& kept, bool ranOn, double waited) {
    LookOwner::TapTempo tap = kept;
    if (ranOn && tap.beatAt) {
        const double ago = now() - *tap.beatAt;
        if (std::isfinite(ago) && ago >= tap.sinceBeat)
            beatOn(tap, ago - tap.sinceBeat);
    } else {
        beatOn(tap, waited);
    }
    tapTempo_->resume(tap.bpm, tap.beat, tap.sinceBeat);
}

std::optional<std::string> AppState::listAtNoCue() const {
    if (cueListCoordinator_->currentCueIndex() >= 0)
        return std::nullopt;
    return cueListCoordinator_->activeCueListId();
}

void AppState::giveBackLookOwner(const LightingState& kept) {
    const std::optional<LookOwner>& before = kept.owner;
    const auto now = lookOwner();
    // The undo takes back the operator's moves made since: an older undo state compares with
    // the count as it was then.
    const bool movedByOperator = kept.stepMoves != stepMoves_;
    stepMoves_ = kept.stepMoves;
    ownerGivenBack_ = false;
    // The cue given back stands at the pass of its loop it had come to, as at its step.
    const auto backAtItsPass = [&] {
        if (before && before->cueListId && cueListCoordinator_->activeCueListId() == before->cueListId
            && cueListCoordinator_->currentCueIndex() == before->cueIndex)
            cueListCoordinator_->resumeLoopAt(before->cueLoop);
    };
    // The same cue and program go on as they are: an undo of a palette over a chase leaves the
    // chase running where its own advance took it. Only a step the operator moved since goes
    // back to the one the look shows (a GO inside the program undone), so the next GO or BACK
    // goes on from there.
    const auto sameOwner = [](const std::optional<LookOwner>& a, const std::optional<LookOwner>& b) {
        if (!a || !b)
            return !a && !b;
        return a->cueListId == b->cueListId && a->cueIndex == b->cueIndex && a->programId == b->programId
               && a->programByCue == b->programByCue && a->timeline.has_value() == b->timeline.has_value();
    };
    // A list that stood at no cue then stands so again, and one that stands at no cue only
    // since goes (it owns nothing on stage): the next GO goes on from the list of then, as if
    // the undone GO had never been pressed.
    const auto listAsKept = [&] {
        const auto standing = listAtNoCue();
        if (standing == kept.listAtNoCue)
            return;
        if (standing && !(before && before->cueListId))
            cueListCoordinator_->deactivate();
        if (!kept.listAtNoCue)
            return;
        const auto found = std::find_if(cueLists_.begin(), cueLists_.end(),
                                        [&](const CueListPtr& l) { return l && l->id() == *kept.listAtNoCue; });
        if (found != cueLists_.end())
            cueListCoordinator_->restoreActive(*found);
    };
    if (sameOwner(before, now)) {
        listAsKept();
        if (!movedByOperator)
            return;
        // A timeline the operator moved since (a seek) stands again at the playhead the look
        // shows, its clips at their steps.
        if (before && before->timeline) {
            pendingOwner_.reset();
            undoingOwner_ = true;
            restoreLookOwner(before);
            undoingOwner_ = false;
            return;
        }
        if (before && before->programId
            && playback_->resumeAt(int(before->stepIndex), before->paused, before->stepElapsed)) {
            ownerGivenBack_ = true;
            lookKeeper_->transportMoved();
        }
        backAtItsPass();
        return;
    }
    pendingOwner_.reset();
    if (showRunner_->isPlaying() || !showRunner_->layersByClip().empty())
        showRunner_->stop();
    if (playback_->activeConfigId())
        playback_->deactivate();
    const auto& active = cueListCoordinator_->activeCueListId();
    if (active && (!before || before->cueListId != active) && active != kept.listAtNoCue)
        cueListCoordinator_->deactivate();
    listAsKept();
    // Stood up at its cue and step without writing: the undo puts the look back next.
    if (before) {
        // The look the undo brings comes after its owner: none of the stage now is the owner's.
        undoingOwner_ = true;
        restoreLookOwner(before);
        undoingOwner_ = false;
        ownerGivenBack_ = true;
        backAtItsPass();
    }
}

double AppState::ownerWaited() const {
    // An undo gives its owner back as it was; it waits for nothing.
    return undoingOwner_ ? 0.0 : std::max(0.0, scheduler_->clock().now() - pendingOwnerSince_);
}

LookOwner AppState::pendingOwnerAsItRuns() const {
    // This process runs while the owner waits for its program, and so does the evening: what
    // goes on without the program (a running wait, a pass by time, the playhead, the tap
    // tempo) is kept where it has come to, so a quit inside the wait loses none of it. The
    // program's own step stands, as it does for a program that comes late.
    LookOwner owner = *pendingOwner_;
    const double waited = ownerWaited();
    if (!(waited > 0))
        return owner;
    if (owner.timeline) {
        if (!owner.timeline->paused)
            owner.timeline->positionMs += std::llround(waited * 1000.0);
        return owner;
    }
    if (owner.tapTempo && !owner.paused)
        beatOn(*owner.tapTempo, waited);
    // On the wall clock, as a running wait is kept.
    const auto deadline = [this](double left) { return std::round((now() + std::max(0.0, left)) * 1000.0) / 1000.0; };
    if (owner.cueWaitLeft && owner.cueWaitEndsAt) {
        owner.cueWaitEndsAt = deadline(*owner.cueWaitLeft - waited);
        owner.cueWaitLeft.reset();
        return owner;
    }
    if (!owner.cuePassLeft || owner.paused)
        return owner;
    const Cue* cue = nullptr;
    std::size_t cueCount = 0;
    for (const auto& list : cueLists_)
        if (list && list->id() == owner.cueListId) {
            const auto& cues = list->cues();
            cueCount = cues.size();
            if (owner.cueIndex >= 0 && owner.cueIndex < std::int64_t(cueCount))
                cue = &cues[std::size_t(owner.cueIndex)];
        }
    // A pass that ended in the wait gives way to the next pass of the cue's loop, the last one
    // to the wait after it.
    double left = *owner.cuePassLeft - waited;
    const bool passesOn = owner.cuePassLength && *owner.cuePassLength > 0 && std::isfinite(*owner.cuePassLength);
    if (left <= 0 && passesOn && cue) {
        const double length = *owner.cuePassLength;
        double passes = std::floor(-left / length) + 1;
        if (cue->loopCount > 0)
            passes = std::min(passes, double(std::max<std::int64_t>(cue->loopCount - 1 - owner.cueLoop, 0)));
        left += passes * length;
        owner.cueLoop += std::int64_t(passes);
    }
    if (left > 0 || !cue || cue->loopCount <= 0 || !(cue->waitTime > 0) || owner.cueIndex + 1 >= std::int64_t(cueCount)) {
        owner.cuePassLeft = std::max(0.0, left);
        return owner;
    }
    owner.cueLoop = cue->loopCount;
    owner.cuePassLeft.reset();
    owner.cuePassLength.reset();
    owner.cueWaitEndsAt = deadline(cue->waitTime + left);
    return owner;
}

void AppState::restoreLookOwner(std::optional<LookOwner> owner) {
    pendingOwner_ = std::move(owner);
    pendingOwnerSince_ = scheduler_->clock().now();
    pendingOwnerHeld_.reset();
    laidOverTheWait_.clear();
    // The look put back inside its step's fade goes on with it while the owner waits.
    pendingOwnerFadeLeft_ = 0;
    DMXEngine& engine = dmxStateManager_->dmxEngine();
    for (int universe = 0; pendingOwner_ && !undoingOwner_ && universe < engine.universeCount(); ++universe)
        if (const auto course = engine.crossfadeCourse(universe))
            pendingOwnerFadeLeft_ = std::max(pendingOwnerFadeLeft_, course->remaining);
    tryRestoreLookOwner();
}

struct AppState::HeldCourses {
    std::vector<DMXEngine::ChannelCourse> universes;
};

void AppState::setProgramPaused(bool paused) {
    if (pauseOwnerComingBack(paused, false))
        return;
    if (paused)
        playback_->pause();
    else
        playback_->resume();
}

void AppState::setTimelinePaused(bool paused) {
    if (pauseOwnerComingBack(paused, true))
        return;
    if (paused)
        showRunner_->pause();
    else
        showRunner_->resume();
}

bool AppState::pauseOwnerComingBack(bool paused, bool timeline) {
    if (!pendingOwner_ || !keptOwnerOnItsWay_ || undoingOwner_ || pendingOwner_->timeline.has_value() != timeline
        || (!timeline && !pendingOwner_->programId))
        return false;
    const bool wasPaused = timeline ? pendingOwner_->timeline->paused : pendingOwner_->paused;
    if (wasPaused == paused)
        return true;
    // Its clocks as they ran to now stand from here (or run on from here), as a pause of the
    // owner playing would leave them; so does what a quit keeps meanwhile.
    LookOwner owner = pendingOwnerAsItRuns();
    const double waited = ownerWaited();
    const double clock = scheduler_->clock().now();
    const auto ms = [](double seconds) { return std::round(seconds * 1000.0) / 1000.0; };
    DMXEngine& engine = dmxStateManager_->dmxEngine();
    if (paused) {
        // The step's fade on stage stood where it had come to: ▶ goes on over what it has left.
        const double faded = std::min(waited, pendingOwnerFadeLeft_);
        pendingOwnerFadeLeft_ -= faded;
        if (!owner.timeline && owner.stepOnStage < 0)
            owner.stepElapsed += faded;
        // A wait after the cue's last pass stands, as it does for a paused program.
        if (owner.cueWaitEndsAt) {
            owner.cueWaitLeft = ms(std::max(0.0, *owner.cueWaitEndsAt - now()));
            owner.cueWaitEndsAt.reset();
        }
        // The tap tempo's beats run on through a pause, on the wall clock.
        if (owner.tapTempo)
            owner.tapTempo->beatAt = ms(now() - owner.tapTempo->sinceBeat);
        // The stage stands where the fades stand, but for what was set by hand.
        auto held = std::make_shared<HeldCourses>();
        for (int universe = 0; universe < engine.universeCount(); ++universe) {
            const auto notByHand = ~engine.byHandChannels(universe);
            held->universes.push_back(engine.channelCourse(notByHand, universe));
            engine.holdChannels(notByHand, universe);
        }
        pendingOwnerHeld_ = std::move(held);
    } else {
        if (owner.cueWaitLeft && !owner.cueWaitEndsAt)
            owner.cueWaitEndsAt = ms(now() + *owner.cueWaitLeft);
        if (owner.tapTempo && owner.tapTempo->beatAt) {
            const double ago = now() - *owner.tapTempo->beatAt;
            if (std::isfinite(ago) && ago >= owner.tapTempo->sinceBeat)
                beatOn(*owner.tapTempo, ago - owner.tapTempo->sinceBeat);
            owner.tapTempo->beatAt.reset();
        }
        // The fades held go on from where they stood, but where a hand wrote since.
        if (const auto held = std::exchange(pendingOwnerHeld_, nullptr))
            for (std::size_t universe = 0; universe < held->universes.size(); ++universe) {
                DMXEngine::ChannelCourse course = held->universes[universe];
                course.mask &= ~engine.byHandChannels(int(universe));
                engine.putBackOnCourse(course, int(universe));
            }
    }
    if (owner.timeline)
        owner.timeline->paused = paused;
    else
        owner.paused = paused;
    pendingOwner_ = std::move(owner);
    pendingOwnerSince_ = clock;
    appStatePlaybackLog().info(paused ? "Paused the look's owner coming back" : "Resumed the look's owner coming back");
    // A cue or clip no longer moves on while paused: the wait runs its whole length; running
    // again, it ends when the cue or clip would move on.
    endKeptOwnerWaitAt(keptOwnerWaitLongest_);
    tryRestoreLookOwner();
    lookKeeper_->ownerMayHaveChanged();
    Q_EMIT changed();
    return true;
}

void AppState::endKeptOwnerWaitAt(double deadline) {
    scheduler_->cancel(keptOwnerWaitTask_);
    keptOwnerWaitEnds_ = deadline;
    QPointer<AppState> self(this);
    keptOwnerWaitTask_ = scheduler_->scheduleAt(deadline, this, [self] {
        if (self) {
            self->keptOwnerWaitTask_ = 0;
            self->keptOwnerWaitOver();
        }
    });
}

void AppState::keptOwnerWaitOver() {
    QPointer<AppState> self(this);
    scheduler_->cancel(std::exchange(keptOwnerWaitTask_, 0));
    keptOwnerOnItsWay_ = false;
    // A timeline waiting for a clip's program deleted meanwhile comes back without it.
    tryRestoreLookOwner();
    if (!self)
        return;
    runActionsWaitingForStage();
    if (self)
        Q_EMIT changed();
}

std::optional<double> AppState::cueMovesOnWithoutProgramIn(const LookOwner& owner, const std::vector<Cue>& cues) {
    if (owner.paused || owner.cueIndex < 0 || owner.cueIndex + 1 >= std::int64_t(cues.size()))
        return std::nullopt;
    const Cue& cue = cues[std::size_t(owner.cueIndex)];
    if (owner.cueWaitLeft)
        return owner.cueWaitEndsAt ? owner.cueWaitLeft : std::nullopt;
    if (!owner.cuePassLeft || !owner.cuePassLength || cue.loopCount <= 0)
        return std::nullopt;
    const double passesAfter = double(std::max<std::int64_t>(cue.loopCount - owner.cueLoop - 1, 0));
    return *owner.cuePassLeft + passesAfter * *owner.cuePassLength + std::max(0.0, cue.waitTime);
}

void AppState::operatorTookTheStage() {
    pendingOwner_.reset();
    // Before the show's look is back: the look and owner its restore brings later stay away,
    // or they would go out over what the operator just started.
    if (!restoration_->isLookRestored())
        restoration_->keepStageOnReturn();
    runActionsWaitingForStage();
}

void AppState::tryRestoreLookOwner() {
    if (!pendingOwner_)
        return;
    LookOwner owner = *pendingOwner_;
    if (owner.timeline) {
        tryRestoreTimeline(*owner.timeline);
        return;
    }
    std::optional<SceneBinding> ownerBinding;
    const SceneConfig* listed = owner.programId ? showProgram(*owner.programId, &ownerBinding) : nullptr;
    CueListPtr list;
    if (owner.cueListId) {
        const auto found = std::find_if(cueLists_.begin(), cueLists_.end(),
                                        [&](const CueListPtr& l) { return l && l->id() == *owner.cueListId; });
        if (found != cueLists_.end())
            list = *found;
    }
    const bool listMissing = owner.cueListId && !list;
    const bool programMissing = owner.programId && !listed;
    // Until the show's documents are read the lists here may be older than the show's (one
    // deleted meanwhile still among them): nothing is resumed from them.
    if (!showDocumentsRead())
        return;
    // The show's programs may still be on their way: for the kept owner's wait, and at least
    // until the followed show's programs are read.
    if (programMissing && !listMissing && (keptOwnerOnItsWay_ || !showProgramsRead())) {
        // Not beyond the moment the cue would move on without it, once the show's programs are
        // read: the next cue comes when it would have, not when the wait is over.
        const auto movesOn = list ? cueMovesOnWithoutProgramIn(owner, list->cues()) : std::nullopt;
        if (keptOwnerOnItsWay_ && movesOn && showProgramsRead() && pendingOwnerSince_ + *movesOn < keptOwnerWaitEnds_)
            endKeptOwnerWaitAt(pendingOwnerSince_ + *movesOn);
        return;
    }
    pendingOwner_.reset();
    const auto cues = list ? list->cues() : std::vector<Cue>{};
    const bool cueGone = list && (owner.cueIndex < 0 || owner.cueIndex >= std::int64_t(cues.size()));
    if (listMissing || programMissing) {
        // Deleted meanwhile: the look stays, owned by nobody, and is not kept as theirs. A list
        // whose program went stays at its cue, as when the program goes while it plays.
        appStatePlaybackLog().info(fmt::format("The look's owner is gone: {} {}", listMissing ? "cue list" : "program",
                                               listMissing ? *owner.cueListId : *owner.programId));
        if (list && !cueGone) {
            restoringOwner_ = true;
            if (cueListCoordinator_->resumeAt(list, int(owner.cueIndex))) {
                cueListCoordinator_->resumeLoopAt(owner.cueLoop);
                resumeCueClocks(owner, true, pendingOwnerSince_);
            }
            restoringOwner_ = false;
        }
        activateKeptCueList();
        return;
    }
    // A cue that is gone (edited away meanwhile) leaves the look as a look by hand, and so does
    // a program left without steps: the fade it was in stops where it stands, as it goes to a
    // look no step has now.
    const bool stepGone = listed && owner.stepIndex >= std::int64_t(listed->steps.size());
    const bool emptied = stepGone && listed->steps.empty();
    if (cueGone || emptied || (listed && owner.stepIndex < 0)) {
        if (emptied)
            holdFadesNotByHand();
        activateKeptCueList();
        return;
    }
    // Its step edited away, the program goes on over the steps it has: a loop at the step its
    // index comes round to, else at its last. The look put back is where the wire stood; the
    // step fades in from there over what its fade has left.
    if (stepGone) {
        const std::int64_t count = std::int64_t(listed->steps.size());
        owner.stepIndex = listed->loop ? owner.stepIndex % count : count - 1;
        owner.stepOnStage = -1;
        owner.stepOnStageLeftAgo.reset();
    }
    appStatePlaybackLog().info(fmt::format("Resuming the look's owner: cue list {} at {}, program {} at step {}{}",
                                           owner.cueListId.value_or("none"), owner.cueIndex,
                                           owner.programId.value_or("none"), owner.stepIndex,
                                           owner.paused ? " (paused)" : ""));
    restoringOwner_ = true;
    // The cue plays only the passes of its loop it had left.
    if (list && cueListCoordinator_->resumeAt(list, int(owner.cueIndex))) {
        cueListCoordinator_->resumeLoopAt(owner.cueLoop);
        resumeCueClocks(owner, !listed, pendingOwnerSince_);
    }
    if (listed) {
        // Played from what is on stage (the look it made, put back): nothing else is touched,
        // a blackout stays, and from now on it hands over and stops as if it never left.
        // A program played on its own over the standing cue list comes back on its own: its
        // end neither moves the cue list nor is it the cue's.
        const bool byCue = list && owner.programByCue;
        SceneConfig config = *listed;
        if (byCue)
            config = PlaybackEngineBinding::programForCue(std::move(config), cues[std::size_t(owner.cueIndex)].transitionOverride);
        const StageLayout layout = activeStageLayout();
        playback_->activate(config, ownerBinding, fixtures_, fixtureManager_->profiles(),
                            orderedPositions(layout), layout.stageConfig, palettes_->collection(), byCue,
                            std::nullopt);
        // Stepping as the operator had it, before its step's time runs: on beats, at a speed.
        // The speed is the playback's, not the program's: an undo leaves it as the operator set it since.
        if (!undoingOwner_)
            playback_->setSpeedMultiplier(owner.speed);
        if (const auto mode = keptBeatSync(owner)) {
            playback_->enableBeatSync(*mode, owner.beatCount);
            // Its tap tempo beats on where it stood, unless tapped anew meanwhile; an undo
            // leaves the tempo as it runs now.
            // Paused, the beats ran on while the application was down too: the pause took
            // that time up, not the tempo's grid. Playing, they ran on while the owner waited
            // for its program, as the evening did.
            if (owner.tapTempo && !undoingOwner_ && !tapTempo_->isRunning())
                resumeTapTempo(*owner.tapTempo, owner.paused, owner.paused ? 0.0 : ownerWaited());
        }
        // A hand laid over its fixtures while it was late: it comes back paused under it, as it
        // gives way to one while it plays.
        const bool standsPaused = owner.paused || (!undoingOwner_ && handLaidOverTheWait());
        // A program that had moved on past the step the look put back shows puts its own on stage.
        // Written as it ran: from the look it left when that is known (the steps since replayed
        // over it), on the tap tempo's beats as long as they were.
        SceneConfigPlaybackCoordinator::AsRun asRun;
        if (owner.stepOnStageLeftAgo && !undoingOwner_) {
            asRun.leftStageAgo = owner.stepOnStageLeftAgo;
            asRun.putStageBack = [this](const std::set<std::string>& fixtureIds) {
                return restoration_->putLookBackAsTheProgramLeftIt(fixtureIds);
            };
        }
        if (owner.tapTempo && owner.tapTempo->bpm > 0)
            asRun.beatSeconds = 60.0 / owner.tapTempo->bpm;
        if (!undoingOwner_)
            asRun.stepSpeed = owner.stepSpeed;
        // Channels set by hand keep their own course: the steps replayed to put the program back
        // inside its fade stop and settle the program's fades, not theirs.
        DMXEngine& engine = dmxStateManager_->dmxEngine();
        const bool replayed = owner.stepOnStage >= 0 && !standsPaused && !undoingOwner_;
        double fadeLeft = 0;  // of the look put back, read before the step is written over it
        for (int universe = 0; universe < engine.universeCount(); ++universe)
            if (const auto course = engine.crossfadeCourse(universe))
                fadeLeft = std::max(fadeLeft, course->remaining);
        // The look put back was the step as it was kept: the step as it stands now (edited
        // meanwhile, or the one its index came round to when its own was edited away) goes on
        // stage now, over what the kept fade has left or at once. Paused, the look stays as the
        // pause left it, and ▶ puts the step on stage.
        const bool rewritten = owner.stepOnStage < 0 && !standsPaused && !undoingOwner_;
        const auto byHand = replayed || rewritten ? handCourses(engine) : std::vector<DMXEngine::ChannelCourse>{};
        playback_->resumeAt(int(owner.stepIndex), standsPaused, owner.stepElapsed, owner.stepOnStage >= 0, asRun);
        if (rewritten && playback_->currentStepIndex() == int(owner.stepIndex))
            playback_->reapplyCurrentStep(fadeLeft);
        putHandCoursesBack(engine, byHand);
        // A fixture its slots played then and play no more (bound elsewhere meanwhile) rests,
        // as a binding changed while it plays leaves it.
        if (owner.played && !undoingOwner_)
            restFixturesNoLongerPlayed({owner.played->begin(), owner.played->end()});
        // Channels set by hand keep their own course through it, as through the rewrite above.
        if (standsPaused && !undoingOwner_)
            playback_->writeStepAtResume([this] {
                DMXEngine& stage = dmxStateManager_->dmxEngine();
                const auto handsOwn = handCourses(stage);
                playback_->reapplyCurrentStep(0);
                putHandCoursesBack(stage, handsOwn);
            });
        // Standing at its end by a later cue whose own program is gone (reached before the
        // quit, or by the follow the relaunch took up), it reported its pass already: the cue
        // the list stands at is not moved on by it.
        // Kept in the wait after the cue's last pass, the list counted that end already, and the
        // wait moves it on (to a cue without its program, it stands there).
        if (byCue) {
            const int at = cueListCoordinator_->currentCueIndex();
            const bool counted = !undoingOwner_ && (owner.cueWaitLeft || owner.cueWaitEndsAt);
            if (counted || at < 0 || at >= int(cues.size()) || cues[std::size_t(at)].sceneConfigId != *owner.programId)
                playback_->forgoReportedEnd(counted);
        }
        // Kept paused inside the cue's crossfade, what the last cue lit and the look put back
        // still shows is on its way out with it, as before the quit: read before anything
        // writes. An undo reads it once its look is back (putStepOverUndoneLook).
        if (byCue && owner.paused && !undoingOwner_) {
            const auto outgoing = owner.outgoing ? std::optional<std::set<std::string>>(
                                      std::in_place, owner.outgoing->begin(), owner.outgoing->end())
                                                 : std::nullopt;
            takeBackHandedOverFromLook({}, outgoing ? &*outgoing : nullptr);
        }
        // A wait kept standing for the program's pause stands again until ▶.
        if (byCue && playback_->isPaused() && owner.cueWaitLeft && !owner.cueWaitEndsAt && !undoingOwner_)
            cueListCoordinator_->holdForPause(true);
        // Back inside the cue's crossfade: the cue's progress goes on from where it stood, and
        // stands while its program is paused.
        if (byCue && owner.stepIndex == 0 && !config.steps.empty() && playback_->activeConfigId()) {
            const double fade = double(playback_->scaledMs(config.steps.front().fadeMs)) / 1000.0;
            if (owner.stepElapsed < fade) {
                cueListCoordinator_->trackCueTransition(fade, owner.stepElapsed);
                if (playback_->isPaused())
                    cueListCoordinator_->holdForPause(true);
            }
        }
    }
    restoringOwner_ = false;
    // A GO or BACK pressed while it came back acts on it now.
    activateKeptCueList();
}

void AppState::holdFadesNotByHand() {
    DMXEngine& engine = dmxStateManager_->dmxEngine();
    for (int universe = 0; universe < engine.universeCount(); ++universe)
        engine.holdChannels(~engine.byHandChannels(universe), universe);
}

void AppState::resumeCueClocks(const LookOwner& owner, bool withoutProgram, double since) {
    // An undo gives the cue back at its pass only: its wait starts again when the pass ends.
    if (undoingOwner_)
        return;
    // The cue's own clocks ran on while the owner waited for its program: that wait is time
    // the evening ran, not time down. A program that comes late goes on from its step, and a
    // pass it plays with it; a wait or a pass without it does not wait for it.
    const double waited = std::max(0.0, scheduler_->clock().now() - since);
    // Inside the wait after its last pass, the GO after it falls when it would have: after what
    // the wait had left the last moment the application was known running (a kept deadline
    // alone, from an older copy, counts from now).
    // A wait standing for a pause (no deadline kept) stands still.
    if (owner.cueWaitLeft) {
        cueListCoordinator_->resumeWaitAt(*owner.cueWaitLeft - (owner.cueWaitEndsAt ? waited : 0.0));
        return;
    }
    if (owner.cueWaitEndsAt) {
        cueListCoordinator_->resumeWaitAt(*owner.cueWaitEndsAt - now());
        return;
    }
    // Its program gone (deleted elsewhere), a cue going on by time goes on without it, as it
    // does when the program goes while it plays.
    if (withoutProgram && owner.cuePassLeft && !owner.paused)
        cueListCoordinator_->playOnWithoutProgram(*owner.cuePassLeft, owner.cuePassLength, waited);
}

void AppState::takeBackHandedOverFromLook(const std::map<int, DMXEngine::ChannelMask>& notTheLastCues,
                                          const std::set<std::string>* outgoing) {
    // What was set by hand is not the last cue's.
    DMXEngine& engine = dmxStateManager_->dmxEngine();
    std::map<int, std::pair<DMXFrame, DMXEngine::ChannelMask>> looks;
    playback_->takeBackHandedOver([&](int universe, int address) {
        if (universe < 0 || universe >= engine.universeCount())
            return false;
        if (const auto other = notTheLastCues.find(universe); other != notTheLastCues.end() && other->second.test(std::size_t(address)))
            return false;
        auto found = looks.find(universe);
        if (found == looks.end())
            found = looks.emplace(universe, std::pair{engine.lookFrame(universe), engine.lookByHandChannels(universe)}).first;
        return found->second.first.channel(address) != 0 && !found->second.second.test(std::size_t(address));
    }, outgoing);
}

void AppState::letGoOfDeletedPrograms() {
    const auto& show = scenePrograms_->currentShowId();
    if (!show)
        return;  // signed out: the copies kept here are all there is, and nobody deletes them
    if (programsListedShow_ != show) {
        programsListedShow_ = show;
        programsListed_.clear();
    }
    std::set<std::string> listed;
    for (const SceneConfig& config : scenePrograms_->sceneConfigs())
        listed.insert(config.id);
    // Until the cloud is read the copies here are all there is to go by: what they listed is
    // weighed once it is.
    if (isSwitchingShow_ || !sync_->currentShowId() || !sync_->initialSyncCompleted() || sync_->pullMissed()
        || !scenePrograms_->programsRead()) {
        programsListed_.insert(listed.begin(), listed.end());
        return;
    }
    std::vector<std::string> gone;
    std::set_difference(programsListed_.begin(), programsListed_.end(), listed.begin(), listed.end(), std::back_inserter(gone));
    programsListed_ = std::move(listed);
    for (const auto& id : gone)
        letGoOfProgram(id);
}

void AppState::letGoOfProgram(const std::string& sceneConfigId) {
    if (playback_->activeConfigId() == sceneConfigId) {
        appStatePlaybackLog().info(fmt::format("The program {} was deleted; its look stays", sceneConfigId));
        // Played for a cue, the list stays at that cue: GO and BACK go on from it, and the cue
        // follows on by itself when its pass would have ended (but for a pause, which stands).
        const bool forCue = playback_->isQueueDriven() && cueListCoordinator_->activeCueListId();
        const auto pass = forCue ? playback_->passTime() : std::nullopt;
        letGoKeepingTheLook([this] { playback_->deactivate(); });
        if (pass)
            cueListCoordinator_->playOnWithoutProgram(pass->left, pass->whole);
    }
    showRunner_->letGoOfProgram(sceneConfigId);
}

void AppState::tryRestoreTimeline(const LookOwner::Timeline& kept) {
    // Signed out, the show's timeline and programs are the copies kept on this computer: with
    // no timeline kept it cannot come back, and a clip's program missing there never comes.
    const bool signedOut = !timeline_->currentShowId() && !sync_->currentShowId();
    const bool cannotComeBack = signedOut && !(showPrograms_ && showPrograms_->timeline);
    if (!cannotComeBack) {
        // Once the show's timeline is read; and the programs of the clips at the playhead are
        // listed, or (a program deleted meanwhile) the kept owner's wait is over.
        if (!signedOut && !timeline_->hasLoaded())
            return;
        if (!signedOut && (keptOwnerOnItsWay_ || !showProgramsRead())) {
            std::optional<std::int64_t> waitedForEnd;
            for (const auto& track : playedTimeline().tracks) {
                const TimelineClip* clip = track.isMuted ? nullptr : track.activeClip(kept.positionMs);
                if (clip && clip->sceneConfigId && !showProgram(*clip->sceneConfigId))
                    waitedForEnd = std::max(waitedForEnd.value_or(0), clip->startMs + clip->durationMs);
            }
            if (waitedForEnd) {
                // Not beyond the end of the clips it waits for, once the show's programs are
                // read: what comes after them on the playhead comes when it would have. Nor
                // beyond the first start or end of a clip on any track (or the timeline's end):
                // the look put back stands for all of them, so a clip that ends there lets go of
                // its fixtures at its end and one that begins starts at its start.
                if (keptOwnerOnItsWay_ && !kept.paused && showProgramsRead()) {
                    const ShowTimeline& timeline = playedTimeline();
                    std::int64_t until = std::min(*waitedForEnd, timeline.durationMs);
                    for (const auto& track : timeline.tracks) {
                        if (track.isMuted)
                            continue;
                        for (const auto& clip : track.clips)
                            for (const std::int64_t at : {clip.startMs, clip.endMs()})
                                if (at > kept.positionMs && at < until)
                                    until = at;
                    }
                    const double endsAt = pendingOwnerSince_ + double(std::max(until, kept.positionMs) - kept.positionMs) / 1000.0;
                    if (endsAt < keptOwnerWaitEnds_)
                        endKeptOwnerWaitAt(endsAt);
                }
                return;
            }
        }
    }
    pendingOwner_.reset();
    restoringOwner_ = true;
    // What the look put back lit and no hand set is the timeline's, as it owned the stage
    // alone: read before the clips take it over.
    std::map<int, std::bitset<513>> lit;
    DMXEngine& engine = dmxStateManager_->dmxEngine();
    for (int universe = 0; universe < engine.universeCount(); ++universe) {
        const DMXFrame look = engine.lookFrame(universe);
        const auto byHand = engine.byHandChannels(universe);
        for (int address = DMXConstants::minChannel; address <= DMXConstants::maxChannel; ++address)
            if (look.channel(address) != 0 && !byHand.test(std::size_t(address)))
                lit[universe].set(std::size_t(address));
    }
    // Of that, only what the clips at the playhead play was the timeline's: a fixture set by
    // hand beside its tracks, or on a track before its clip begins, stays as it was set.
    // The addresses of the fixtures on a track, each once per fixture.
    const auto eachAddressOf = [this](const TimelineTrack& track, const auto& act) {
        for (const auto& fixture : fixtures_)
            if (fixture && std::find(track.fixtureIds.begin(), track.fixtureIds.end(), fixture->id()) != track.fixtureIds.end())
                for (const auto& [key, htp] : PlaybackLayer::footprint(*fixture, profiles()))
                    if (key.address >= DMXConstants::minChannel && key.address <= DMXConstants::maxChannel)
                        act(key);
    };
    if (const ShowTimeline& timeline = playedTimeline(); !timeline.tracks.empty()) {
        std::map<int, std::bitset<513>> clips;
        for (const auto& track : timeline.tracks) {
            const TimelineClip* clip = track.isMuted ? nullptr : track.activeClip(kept.positionMs);
            if (clip && clip->sceneConfigId)
                eachAddressOf(track, [&](const DMXAddressKey& key) { clips[key.universe].set(std::size_t(key.address)); });
        }
        for (auto& [universe, addresses] : lit)
            addresses &= clips[universe];
    }
    if (!cannotComeBack) {
        appStatePlaybackLog().info(fmt::format("Resuming the look's owner: show timeline at {}ms{}", kept.positionMs,
                                               kept.paused ? " (paused)" : ""));
        // A playhead beyond the timeline (shortened meanwhile) plays nothing.
        std::map<QUuid, ShowRunner::ClipStep> steps;
        for (const auto& clip : kept.clips)
            steps[QUuid::fromString(QString::fromStdString(clip.clipId))] = {int(clip.stepIndex), clip.stepElapsed,
                                                                             int(clip.stepsRun)};
        // The playhead ran on with the evening while the owner waited (for a clip's program,
        // deleted meanwhile or late): a quit inside that wait keeps it so too. A clip that plays
        // comes back at its step as kept, so no look jumps, and goes on with the playhead.
        const std::int64_t position = kept.positionMs + (kept.paused ? 0 : std::llround(ownerWaited() * 1000.0));
        // Channels set by hand keep their own course, as over a program coming back: the
        // compositor starting to play settles every fade on stage so the clips' look goes out
        // whole, which would end a hand fade there at once.
        const auto byHand = kept.paused ? std::vector<DMXEngine::ChannelCourse>{} : handCourses(engine);
        showRunner_->resumeAt(position, kept.paused, steps);
        putHandCoursesBack(engine, byHand);
        // A clip whose program was deleted (or left without steps) meanwhile leaves its look on
        // stage, owned by nobody, as the delete does while it plays: no layer counts it as its own.
        std::set<DMXAddressKey> played;
        for (const auto& [id, entry] : showRunner_->layersByClip())
            for (const auto& [key, htp] : entry.layer->ownedAddresses())
                played.insert(key);
        for (const auto& track : playedTimeline().tracks) {
            const TimelineClip* clip = track.isMuted ? nullptr : track.activeClip(kept.positionMs);
            const SceneConfig* program = clip && clip->sceneConfigId ? showProgram(*clip->sceneConfigId) : nullptr;
            if (!clip || !clip->sceneConfigId || (program && !program->steps.empty()))
                continue;
            eachAddressOf(track, [&](const DMXAddressKey& key) {
                if (!played.contains(key))
                    lit[key.universe].reset(std::size_t(key.address));
            });
        }
    }
    // What no clip plays now (the clip or the timeline gone) is let go of as a clip that ended,
    // playing; paused or not playing, Stop takes it.
    compositor_->adoptAddresses(lit);
    restoringOwner_ = false;
    // A pick, GO or BACK made while it came back acts on it now.
    activateKeptCueList();
}

bool AppState::recallScene(const std::string& id) {
    if (stageOnItsWay()) {
        const bool known = showProgram(id, nullptr)
                           || std::any_of(scenes_.begin(), scenes_.end(),
                                          [&id](const LightingScenePtr& scene) { return scene->id() == id; });
        if (!known) {
            appStatePlaybackLog().error(fmt::format("Scene not found: {}", id));
            return false;
        }
        whenStageIsBack([this, id] { recallScene(id); });
        return true;
    }
    for (const auto& scene : scenes_) {
        if (scene->id() != id)
            continue;
        DMXEngine& engine = dmxStateManager_->dmxEngine();
        struct Write {
            int address;
            int universe;
            RGBColor color;
            FixtureProfile profile;
            std::optional<FixtureSettingsContainer> settings;
            float intensity;
        };
        std::vector<Write> writes;
        for (const auto& [fixtureId, state] : scene->fixtureStates()) {
            const auto fixture = std::find_if(fixtures_.begin(), fixtures_.end(),
                                              [&id = fixtureId](const PatchedFixturePtr& f) { return f->id() == id; });
            if (fixture == fixtures_.end())
                continue;
            auto working = fixtureManager_->effectiveProfile(**fixture);
            if (!working)
                continue;
            const std::int64_t address = (*fixture)->dmxAddress();
            if (address < INT_MIN || address > INT_MAX)
                continue;
            writes.push_back({int(address), universeIndexOf((*fixture)->universe()),
                              RGBColor{state.color.r, state.color.g, state.color.b}, std::move(*working),
                              (*fixture)->settings(), state.intensity});
        }
        const auto write = [](DMXUniverseBuffer& buffer, const Write& w) {
            DMXEngine::setFixtureColorLocked(buffer, w.address, w.color, w.profile, w.settings ? &*w.settings : nullptr,
                                             w.intensity);
        };
        if (scene->transitionMs() > 0) {
            // The colours are the crossfade's targets, written as it begins: written first they
            // would already be on stage, and the fade would have nothing left to do.
            engine.beginTransition(double(scene->transitionMs()) / 1000.0, [&](int universe, DMXUniverseBuffer& buffer) {
                for (const Write& w : writes)
                    if (w.universe == universe)
                        write(buffer, w);
            });
        } else {
            for (const Write& w : writes)
                if (const auto buffer = engine.universeBuffer(w.universe)) {
                    std::lock_guard guard(buffer->stateLock);
                    write(*buffer, w);
                }
        }
        QPointer<AppState> self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self)
                    self->lighting_->pushStateToCloud(std::nullopt, std::nullopt);
            },
            Qt::QueuedConnection);
        return true;
    }
    if (showProgram(id, nullptr)) {
        lighting_->saveUndoState();
        activateSceneConfig(id);
        QPointer<AppState> self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self)
                    self->pushLiveStateToCloud();
            },
            Qt::QueuedConnection);
        return true;
    }
    appStatePlaybackLog().error(fmt::format("Scene not found: {}", id));
    return false;
}

void AppState::playSceneConfig(const SceneConfig& config, const std::optional<std::string>& bindingOf) {
    playSceneConfigBound(config, bindingFor(*scenePrograms_, bindingOf.value_or(config.id)));
}

void AppState::playSceneConfigBound(const SceneConfig& config, const std::optional<SceneBinding>& binding) {
    const SceneConfig program = config;  // the caller's document may belong to what stops here
    const std::optional<SceneBinding> bound = binding;
    DMXEngine& engine = dmxStateManager_->dmxEngine();
    engine.releaseByHandChannels();
    if (playback_->activeConfigId())
        playback_->deactivate();
    if (engine.isBlackout())
        engine.cancelBlackoutForSceneConfig();
    const StageLayout layout = activeStageLayout();
    playback_->activate(program, bound, fixtures_,
                        fixtureManager_->profiles(), orderedPositions(layout), layout.stageConfig,
                        palettes_->collection(), false, std::nullopt);
    playback_->goNext();
}

void AppState::previewSceneStep(const SceneConfig& config, int stepIndex) {
    const SceneConfig program = config;
    if (playback_->activeConfigId())
        playback_->deactivate();
    DMXEngine& engine = dmxStateManager_->dmxEngine();
    if (engine.isBlackout())
        engine.cancelBlackoutForSceneConfig();
    editorPreview_->previewStep(program, stepIndex, 0);
    QPointer<AppState> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self)
                self->editorPreview_->syncLiveState();
        },
        Qt::QueuedConnection);
}

void AppState::stopCueAndScenePlayback() {
    dmxStateManager_->dmxEngine().releaseByHandChannels();
    if (cueListCoordinator_->activeCueListId())
        cueListCoordinator_->deactivate();
    if (playback_->activeConfigId())
        playback_->deactivate();
}

// ---------------------------------------------------------------------------------------
// Live state

std::optional<FirestoreSceneConfigState> AppState::makeSceneConfigState() const {
    return PlaybackEngineBinding::makeSceneConfigState(*playback_);
}

void AppState::pushLiveStateToCloud(std::function<void()> done) {
    lighting_->pushCurrentStateToCloud(std::move(done));
}

void AppState::applyDirectCommand(const LightingAction& action) {
    std::vector<PatchedFixture*> raw;
    raw.reserve(fixtures_.size());
    for (const auto& fixture : fixtures_)
        raw.push_back(fixture.get());
    dmxStateManager_->applyLightingAction(action, raw, fixtureManager_->profiles(), fixtureGroupRefs(fixtureGroups_));
    if (action.color)
        dmxStateManager_->setGlobalColor(*action.color);
}

// ---------------------------------------------------------------------------------------
// Scene-program store

void AppState::saveSceneConfig(const SceneConfig& config, StoreWriteDone done) {
    QPointer<AppState> self(this);
    scenePrograms_->saveConfig(config, [self, done = std::move(done)](std::optional<std::string> error) {
        const auto text = error ? std::optional<std::string>("Failed to save scene: " + *error) : std::nullopt;
        if (self)
            self->setLastSyncError(text);
        if (done)
            done(text);
    });
}

void AppState::saveSceneBinding(const SceneBinding& binding, StoreWriteDone done) {
    QPointer<AppState> self(this);
    scenePrograms_->saveBinding(binding, [self, done = std::move(done)](std::optional<std::string> error) {
        const auto text = error ? std::optional<std::string>("Failed to save binding: " + *error) : std::nullopt;
        if (self)
            self->setLastSyncError(text);
        if (done)
            done(text);
    });
}

void AppState::deleteSceneConfig(const std::string& sceneConfigId, StoreWriteDone done) {
    // Deleted here, the program the player plays stops at once, as its Stop would; a clip playing
    // it leaves its look to nobody, as a delete from elsewhere does.
    if (playback_->activeConfigId() == sceneConfigId)
        playback_->deactivate();
    showRunner_->letGoOfProgram(sceneConfigId);
    QPointer<AppState> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, sceneConfigId, done = std::move(done)] {
            if (!self)
                return;
            self->scenePrograms_->deleteConfig(sceneConfigId, [self, done](std::optional<std::string> error) {
                const auto text = error ? std::optional<std::string>("Failed to delete scene: " + *error) : std::nullopt;
                if (self)
                    self->setLastSyncError(text);
                if (done)
                    done(text);
            });
        },
        Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------
// Console triggers and manual writes

namespace {
const VCWidget* findWidget(const VirtualConsoleStore& store, const std::string& text) {
    const QUuid id = QUuid::fromString(QString::fromStdString(text));
    // Only the plain 36-character form names a widget.
    if (id.isNull() || text.size() != 36)
        return nullptr;
    return store.layout().widget(id);
}
}  // namespace

void AppState::triggerVCWidget(const std::string& widgetId) {
    const VCWidget* widget = findWidget(*console_, widgetId);
    if (!widget) {
        appStatePlaybackLog().error(fmt::format("VC widget not found: {}", widgetId));
        return;
    }
    const VCWidget copy = *widget;  // the trigger may change the layout it came from
    const VCDispatchResult result = VirtualConsoleDispatcher::trigger(copy, *consoleContext_);
    if (!result.ok())
        appStatePlaybackLog().error(fmt::format("VC trigger failed: {}", result.error->message()));
}

void AppState::setVCSlider(const std::string& widgetId, double value) {
    if (const VCWidget* widget = findWidget(*console_, widgetId)) {
        const VCWidget copy = *widget;
        (void)VirtualConsoleDispatcher::setSlider(copy, value, *consoleContext_);
    }
}

namespace {
// Whether a hand write at the address is still there once a blackout is lifted.
bool writeStandsAfterBlackout(const DMXEngine& engine, int address, int universe) {
    if (!engine.isBlackout())
        return true;
    const auto buffer = engine.universeBuffer(universe);
    if (!buffer || address < DMXConstants::minChannel || address > DMXConstants::maxChannel)
        return true;
    std::lock_guard guard(buffer->stateLock);
    // Restore puts the saved look back over every channel but those that keep their place.
    return !buffer->preBlackout || buffer->keepsPlace.test(std::size_t(address));
}
}  // namespace

void AppState::setChannel(int address, std::uint8_t value, int universeIndex) {
    if (stageOnItsWay()) {
        whenStageIsBack([this, address, value, universeIndex] { setChannel(address, value, universeIndex); },
                        StageAct::laysOver);
        return;
    }
    // Laid over a relaunch's wait for a late program: that program gives way once it comes, as
    // one playing now would.
    if (layingOverTheWait_ && writeStandsAfterBlackout(dmxStateManager_->dmxEngine(), address, universeIndex)
        && address >= DMXConstants::minChannel && address <= DMXConstants::maxChannel)
        laidOverTheWait_[universeIndex].set(std::size_t(address));
    // Only a program driving this address in this universe gives way to the write, and only
    // to one that stands: a write in the dark that Restore discards leaves the program playing.
    if (playback_->isPlaying() && !playback_->isPaused() && playback_->ownsAddress(address, universeIndex)
        && writeStandsAfterBlackout(dmxStateManager_->dmxEngine(), address, universeIndex))
        playback_->pause();
    dmxStateManager_->dmxEngine().setChannel(address, value, universeIndex);
}

bool AppState::handLaidOverTheWait() const {
    const DMXEngine& engine = dmxStateManager_->dmxEngine();
    for (const auto& [universe, laid] : laidOverTheWait_)
        for (std::size_t address = laid._Find_first(); address < laid.size(); address = laid._Find_next(address))
            if (playback_->ownsAddress(int(address), universe) && writeStandsAfterBlackout(engine, int(address), universe))
                return true;
    return false;
}

void AppState::pauseScenePlaybackIfControlling(const PatchedFixture& fixture) {
    if (layingOverTheWait_) {
        // The late program coming back gives way to what this write leaves standing.
        const auto profile = fixtureManager_->effectiveProfile(fixture);
        const std::int64_t count = profile ? std::max<std::int64_t>(profile->channelCount, 1) : 1;
        const int universe = universeIndexOf(fixture.universe());
        for (std::int64_t i = 0; i < count; ++i) {
            const std::int64_t address = fixture.dmxAddress() + i;
            if (address >= DMXConstants::minChannel && address <= DMXConstants::maxChannel
                && writeStandsAfterBlackout(dmxStateManager_->dmxEngine(), int(address), universe))
                laidOverTheWait_[universe].set(std::size_t(address));
        }
    }
    if (!playback_->isPlaying() || playback_->isPaused())
        return;
    // The write is about to touch the fixture's channels in its own universe: only a program
    // that plays one of them gives way (an address shared with another universe's fixture, or a
    // fixture the program leaves alone, does not count).
    const auto profile = fixtureManager_->effectiveProfile(fixture);
    const std::int64_t count = profile ? std::max<std::int64_t>(profile->channelCount, 1) : 1;
    const int universe = universeIndexOf(fixture.universe());
    DMXEngine& engine = dmxStateManager_->dmxEngine();
    const bool dark = engine.isBlackout();
    DMXEngine::ChannelMask standing;
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t address = fixture.dmxAddress() + i;
        if (address < DMXConstants::minChannel || address > DMXConstants::maxChannel)
            continue;
        // The cheap test first: most channels of a rig that plays nothing of it are skipped here.
        if (!playback_->ownsAddress(int(address)) || !playback_->ownsAddress(int(address), universe))
            continue;
        if (!dark) {
            playback_->pause();
            return;
        }
        if (writeStandsAfterBlackout(engine, int(address), universe))
            standing.set(std::size_t(address));
    }
    if (standing.none())
        return;
    // In the dark only a write Restore leaves standing takes the stage from the program, and
    // which channels the write touches is known once it is made: read from the marks it sets.
    // One of them already held by hand (a resumed program spares it) may be written again, which
    // sets no new mark: the write takes the stage, as in the light.
    const auto before = engine.byHandChannels(universe);
    if ((before & standing).any()) {
        playback_->pause();
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this, universe, standing, before] {
            if (!playback_->isPlaying() || playback_->isPaused())
                return;
            if ((dmxStateManager_->dmxEngine().byHandChannels(universe) & ~before & standing).any())
                playback_->pause();
        },
        Qt::QueuedConnection);
}

namespace {

class AppStateDMXContext final : public DMXApplicationContext {
public:
    explicit AppStateDMXContext(AppState& state) : state_(state) {}
    std::shared_ptr<const FixtureProfile> profileFor(const PatchedFixture& fixture) const override {
        return state_.fixtureManager().effectiveProfile(fixture);
    }
    void pauseScenePlaybackIfControlling(const PatchedFixture& fixture) override {
        state_.pauseScenePlaybackIfControlling(fixture);
    }
    DMXStateManager* dmxStateManager() const override { return &state_.dmxStateManager(); }
    void actOnStage(std::function<void()> act) override {
        if (!state_.stageOnItsWay()) {
            act();
            return;
        }
        // The fixtures it names stay alive until it acts.
        state_.whenStageIsBack([rig = state_.fixtures(), act = std::move(act)] { act(); }, AppState::StageAct::laysOver);
    }
    bool handWritesWaiting() const override { return state_.hasActionsWaitingForStage(); }

private:
    AppState& state_;
};

}  // namespace

DMXApplicationContext& AppState::dmxApplicationContext() {
    if (!dmxContext_)
        dmxContext_ = std::make_unique<AppStateDMXContext>(*this);
    return *dmxContext_;
}

}  // namespace velumbra
