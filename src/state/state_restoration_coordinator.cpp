#include "state/state_restoration_coordinator.h"

#include "cloud/model/live_state_coding.h"
#include "dmx/engine/dmx_state_manager.h"
#include "dmx/engine/dmx_state_storage.h"
#include "platform/environment.h"
#include "platform/format.h"
#include "platform/log.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "show/scenes/fixture_provider.h"
#include "show/scenes/lighting_coordinator.h"
#include "state/app_state_seams.h"
#include "state/settled_look_keeper.h"

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace velumbra {

namespace {

const Logger& stateRestorationCoordinatorLog() {
    static const Logger logger("com.velumbra", "StateRestorationCoordinator");
    return logger;
}

// A live state without a time stamp counts as older than anything (0001-01-01).
constexpr double kDistantPast = -63114076800.0;

std::string describeDate(double secondsSince2001) {
    return ReferenceDate::toDateTime(secondsSince2001).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000")).toStdString();
}

// A later entry for the same fixture replaces an earlier one.
std::map<std::string, RGBColor> colorMap(const std::optional<std::vector<FixtureColorSnapshot>>& snapshots) {
    std::map<std::string, RGBColor> colors;
    if (snapshots)
        for (const auto& s : *snapshots)
            colors[s.fixtureId] = RGBColor{s.r, s.g, s.b};
    return colors;
}

// The document's fields decoded strictly; a document that does not decode changes nothing.
std::optional<FirestoreLiveState> decode(const Json& document) {
    try {
        return document.get<FirestoreLiveState>();
    } catch (const std::exception& e) {
        stateRestorationCoordinatorLog().error(fmt::format("[StateRestorationCoordinator] Ignoring live state that does not decode: {}", e.what()));
        return std::nullopt;
    }
}

// The snapshots of the fixtures not put back from their channels (those hold their position
// and laser state already).
template <typename Snapshot>
std::vector<Snapshot> withoutRestored(const std::vector<Snapshot>& snapshots, const std::set<std::string>& restored) {
    std::vector<Snapshot> rest;
    for (const auto& snapshot : snapshots)
        if (!restored.count(snapshot.fixtureId))
            rest.push_back(snapshot);
    return rest;
}

}  // namespace

StateRestorationCoordinator::StateRestorationCoordinator(DMXStateManager& dmxStateManager, ShowSyncService& syncManager,
                                                         ShowService& showManager,
                                                         LightingCoordinator& lightingCoordinator,
                                                         LiveStateSyncHandler& liveStates, UserDefaults& defaults,
                                                         QObject* parent)
    : QObject(parent),
      dmx_(dmxStateManager),
      sync_(syncManager),
      shows_(showManager),
      lighting_(lightingCoordinator),
      liveStates_(liveStates),
      defaults_(defaults) {}

StateRestorationCoordinator::~StateRestorationCoordinator() {
    disconnect(syncObserver_);
    disconnect(liveStateObserver_);
    disconnect(initialLiveStateObserver_);
    disconnect(pullObserver_);
}

bool StateRestorationCoordinator::autoRestoreEnabled() const { return DMXStateStorage::autoRestoreEnabled(defaults_); }

void StateRestorationCoordinator::setCloudStateRestored(bool value) {
    if (std::exchange(cloudStateRestored_, value) != value)
        Q_EMIT cloudStateRestoredChanged();
}

void StateRestorationCoordinator::setLookRestored() {
    if (std::exchange(lookRestored_, true))
        return;
    if (onLookRestored)
        onLookRestored();
}

void StateRestorationCoordinator::restoreOwner(std::optional<LookOwner> owner) {
    if (onLookOwner)
        onLookOwner(std::move(owner));
}

std::optional<LookOwner> StateRestorationCoordinator::ownerWrittenHere(const FirestoreLiveState& state) const {
    const auto device = thisDevice ? thisDevice() : std::nullopt;
    if (!device || state.updatedByDevice != device)
        return std::nullopt;
    LookOwner owner;
    if (state.cueState && state.cueState->activeCueListId && state.cueState->currentCueIndex >= 0) {
        owner.cueListId = state.cueState->activeCueListId;
        owner.cueIndex = state.cueState->currentCueIndex;
        owner.cueLoop = std::max<std::int64_t>(state.cueState->currentLoopIteration, 0);
    }
    if (state.sceneConfigState && state.sceneConfigState->activeConfigId) {
        owner.programId = state.sceneConfigState->activeConfigId;
        owner.stepIndex = state.sceneConfigState->currentStepIndex;
        owner.paused = state.sceneConfigState->isPaused;
        owner.programByCue = state.sceneConfigState->playedByCue.value_or(true);
    }
    if (!owner.cueListId && !owner.programId)
        return std::nullopt;
    return owner;
}

std::optional<PersistedDMXState> StateRestorationCoordinator::savedLookOf(const std::optional<std::string>& showId,
                                                                           bool launchShow) const {
    if (!autoRestoreEnabled())
        return std::nullopt;
    auto saved = DMXStateStorage::load(defaults_);
    if (!saved)
        return std::nullopt;
    // A look kept while no show was followed names none ("") and belongs to no show.
    if (saved->showId ? !saved->showId->empty() && saved->showId == showId : launchShow)
        return saved;
    return std::nullopt;
}

void StateRestorationCoordinator::restoreLocalState() {
    if (EnvironmentSwitches::value(QStringLiteral("VELUMBRA_TEST_INSTANCE"))) {
        stateRestorationCoordinatorLog().debug("[StateRestorationCoordinator] Test instance \u2014 skipping local DMX restore, deferring to server live state");
        return;
    }
    if (!autoRestoreEnabled()) {
        stateRestorationCoordinatorLog().debug("[StateRestorationCoordinator] Local DMX state restore disabled in settings");
        return;
    }
    if (cloudStateRestored_) {
        stateRestorationCoordinatorLog().debug("[StateRestorationCoordinator] Cloud state already restored, skipping local restore");
        return;
    }
    if (shows_.currentShow()) {
        stateRestorationCoordinatorLog().debug("[StateRestorationCoordinator] Show selected, waiting for cloud state instead of local restore");
        return;
    }
    const auto saved = DMXStateStorage::load(defaults_);
    if (!saved) {
        stateRestorationCoordinatorLog().debug("[StateRestorationCoordinator] No local DMX state to restore");
        // No show and nothing saved: the look on stage is the only one there is.
        setLookRestored();
        return;
    }
    stateRestorationCoordinatorLog().debug(fmt::format(
        "[StateRestorationCoordinator] Restoring local DMX state: color=({},{},{}), intensity={:f}, blackout={}, savedAt={}",
        saved->colorR, saved->colorG, saved->colorB, saved->intensity, saved->isBlackout, describeDate(saved->savedAt)));
    localStateTimestamp_ = saved->savedAt;
    dmx_.setGlobalColor(saved->color());
    dmx_.setGlobalIntensity(saved->intensity);
    lighting_.setBlackout(saved->isBlackout);
}

void StateRestorationCoordinator::startObserving(std::function<void()> onInitialSyncCompleted) {
    QPointer<StateRestorationCoordinator> self(this);
    // Each value becomes its own task on the main thread, after whatever runs now.
    // A state published for the show followed then: a switch before its turn comes leaves it
    // to the show it belongs to.
    liveStateObserver_ = connect(&liveStates_, &LiveStateSyncHandler::liveStateReceived, this, [self](const Json& doc) {
        auto state = decode(doc);
        if (!state || !self)
            return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, state = std::move(*state), show = self->sync_.currentShowId()] {
                if (self && self->sync_.currentShowId() == show)
                    self->handleRemoteLiveState(state);
            },
            Qt::QueuedConnection);
    });
    initialLiveStateObserver_ =
        connect(&liveStates_, &LiveStateSyncHandler::initialLiveStateRestored, this, [self](const Json& doc) {
            auto state = decode(doc);
            if (!state || !self)
                return;
            QMetaObject::invokeMethod(
                self.data(),
                [self, state = std::move(*state), show = self->sync_.currentShowId()] {
                    if (self && self->sync_.currentShowId() == show)
                        self->restoreInitialLiveState(state);
                },
                Qt::QueuedConnection);
        });
    // A pull that reaches the cloud after a missed one finds no live state (one it found is
    // restored first, its signal queued before this): the show has none, as after a first sync.
    pullObserver_ = connect(&sync_, &ShowSyncService::pullMissedChanged, this, [self](bool missed) {
        if (missed)
            return;
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self && !self->lookRestored_ && self->sync_.initialSyncCompleted() && !self->sync_.pullMissed())
                    self->applyLocalFallbackAfterSync();
            },
            Qt::QueuedConnection);
    });
    // Only the turns to true after now; the signal fires on changes only, so repeats are dropped.
    syncObserver_ = connect(&sync_, &ShowSyncService::initialSyncCompletedChanged, this,
                            [callback = std::move(onInitialSyncCompleted), self](bool completed) {
                                if (!completed || !callback)
                                    return;
                                QMetaObject::invokeMethod(self.data(), callback, Qt::QueuedConnection);
                            });
}

void StateRestorationCoordinator::restoreFixturesOnEngineReady() {
    if (!fixtureProvider_ || didRunInitialFixtureRestore_)
        return;
    if (cloudStateRestored_) {
        stateRestorationCoordinatorLog().debug("[StateRestorationCoordinator] Skipping engine-start fixture restoration (cloud state already restored)");
        return;
    }
    if (shows_.currentShow() && (!sync_.initialSyncCompleted() || sync_.pullMissed())) {
        stateRestorationCoordinatorLog().debug("[StateRestorationCoordinator] Engine-ready: show sync in flight, deferring to cloud restore");
        return;
    }
    didRunInitialFixtureRestore_ = true;
    const bool noShow = !shows_.currentShow();
    // The operator took the stage before this look came back (a program played, a GO, the
    // timeline started or stopped): what plays there stays, and nothing kept goes over it. A
    // followed show's own restore still comes and accounts for it.
    const bool keepStage = noShow ? std::exchange(keepStage_, false) : keepStage_;
    if (keepStage)
        stateRestorationCoordinatorLog().debug("[StateRestorationCoordinator] Engine-ready: the operator took the stage, keeping it");
    else
        applyLookOnEngineReady();
    // With no show followed, the look saved at quit is the whole story, with what made it.
    if (noShow) {
        auto owner = std::exchange(ownerWithLook_, std::nullopt);
        if (!keepStage)
            restoreOwner(std::move(owner));
        setLookRestored();
    }
}

void StateRestorationCoordinator::restoreOwnerWithLook(std::optional<LookOwner> owner) {
    // The engine started first (the launch learnt late that it stays signed out): the look is
    // back already, so its owner follows at once.
    if (lookRestored_) {
        restoreOwner(std::move(owner));
        return;
    }
    ownerWithLook_ = std::move(owner);
}

void StateRestorationCoordinator::applyLookOnEngineReady() {
    if (!autoRestoreEnabled()) {
        stateRestorationCoordinatorLog().debug("[StateRestorationCoordinator] Skipping engine-start fixture restoration (auto-restore disabled)");
        return;
    }
    const auto saved = DMXStateStorage::load(defaults_);
    if (saved && saved->unpatchedChannels)
        lighting_.restoreUnpatchedChannels(*saved->unpatchedChannels);
    const auto colors = colorMap(saved ? saved->fixtureColors : std::nullopt);
    const RGBColor global = dmx_.globalColor();
    if (colors.empty() && global == RGBColor{0, 0, 0} && !dmx_.isBlackout())
        return;
    const float intensity = dmx_.globalIntensity();
    stateRestorationCoordinatorLog().debug(fmt::format(
        "[StateRestorationCoordinator] Applying state to fixtures: globalColor=({},{},{}), intensity={:f}, perFixtureColors={}",
        global.r, global.g, global.b, intensity, colors.size()));
    const auto& fixtures = fixtureProvider_->fixtures();
    std::size_t enabled = 0;
    std::string disabled;
    for (const auto& fixture : fixtures) {
        if (fixture->isEnabled()) {
            ++enabled;
            continue;
        }
        if (!disabled.empty())
            disabled += ", ";
        disabled += fixture->name() + " (id=" + fixture->id() + ")";
    }
    stateRestorationCoordinatorLog().debug(fmt::format("[StateRestorationCoordinator] Fixtures: {} total, {} enabled", fixtures.size(), enabled));
    if (!disabled.empty())
        stateRestorationCoordinatorLog().debug("[StateRestorationCoordinator] Disabled fixtures: " + disabled);
    // A crossfade kept with it goes on from where it stood the last moment its process ran, as
    // the show's own restore puts it: the time down does not count here either.
    lookLeft_.reset();
    if (saved)
        noteLookLeft(*saved);
    const auto restored = lighting_.restoreFixtureLooks(
        saved && saved->fixtureColors ? *saved->fixtureColors : std::vector<FixtureColorSnapshot>{}, global,
        saved ? std::optional<double>(DMXStateStorage::lastKnownRunning(defaults_, *saved)) : std::nullopt);
    if (saved && saved->fixturePanTilt) {
        stateRestorationCoordinatorLog().debug(fmt::format("[StateRestorationCoordinator] Restoring pan/tilt for {} moving heads",
                                saved->fixturePanTilt->size()));
        lighting_.restorePanTilt(withoutRestored(*saved->fixturePanTilt, restored));
    }
    if (saved && saved->laserStates) {
        stateRestorationCoordinatorLog().debug(fmt::format("[StateRestorationCoordinator] Restoring laser states for {} lasers",
                                saved->laserStates->size()));
        lighting_.restoreLaserStates(withoutRestored(*saved->laserStates, restored));
    }
}

// The stage is newer than the live state read (a look kept here, the operator acted, or it
// played on meanwhile): it becomes the show's live state once this turn is over.
void StateRestorationCoordinator::pushStageSoon() {
    QPointer<LightingCoordinator> lighting(&lighting_);
    QMetaObject::invokeMethod(
        this,
        [lighting] {
            if (lighting)
                lighting->pushCurrentStateToCloud();
        },
        Qt::QueuedConnection);
}

void StateRestorationCoordinator::applyLocalFallbackAfterSync() {
    if (cloudStateRestored_ || didRunInitialFixtureRestore_)
        return;
    stateRestorationCoordinatorLog().debug("[StateRestorationCoordinator] Cloud sync completed with no live state \u2014 applying local snapshot fallback");
    // The show has no live state: the look saved here comes back only when it is this show's
    // (a switch starts from the new show alone).
    const auto saved = savedLookOf(sync_.currentShowId(), launchShowPending_);
    if (!keepStage_ && !saved && sync_.pullMissed()) {
        // The cloud was not reached: the show's live state is unknown, not absent, and nothing
        // kept here is this show's. The stage holds no look of the show, so it stays unrestored
        // (nothing keeps or pushes it) until the live state or a pull that reaches the cloud.
        stateRestorationCoordinatorLog().info(
            QStringLiteral("[StateRestorationCoordinator] The cloud was not reached and no look is kept for show %1: its restore waits for the cloud")
                .arg(QString::fromStdString(sync_.currentShowId().value_or(std::string()))));
        return;
    }
    launchShowPending_ = false;
    didRunInitialFixtureRestore_ = true;
    if (std::exchange(keepStage_, false)) {
        setLookRestored();
        pushStageSoon();
        return;
    }
    if (saved) {
        localStateTimestamp_ = saved->savedAt;
        applySavedLook(*saved);
        restoreOwner(DMXStateStorage::keptOwner(defaults_, *saved).owner);
    }
    setLookRestored();
}

bool StateRestorationCoordinator::putKeptLookMeanwhile() {
    // Back already, answered by the cloud, or the operator took the stage: nothing to stand in.
    if (lookRestored_ || cloudStateRestored_ || keepStage_)
        return false;
    const auto showId = sync_.currentShowId();
    if (!showId)
        return false;
    const auto saved = savedLookOf(showId, launchShowPending_);
    if (!saved || saved->showId != showId)
        return false;
    if (!didRunInitialFixtureRestore_) {
        stateRestorationCoordinatorLog().info(
            QStringLiteral("[StateRestorationCoordinator] The cloud has not answered yet: the look kept for show %1 goes out meanwhile")
                .arg(QString::fromStdString(*showId)));
        applySavedLook(*saved);
    }
    return true;
}

void StateRestorationCoordinator::reset() {
    keepStage_ = false;
    ownerWithLook_.reset();
    setCloudStateRestored(false);
    lookRestored_ = false;
    localStateTimestamp_.reset();
    didRunInitialFixtureRestore_ = false;
    lastAppliedLiveStateAt_.reset();
    lookFromAnotherDeviceAt_.reset();
    lookLeft_.reset();
}

namespace {
// How late a push of the live state may land after what it carried was kept here.
constexpr double pushLatencyBound = 10.0;
}  // namespace

void StateRestorationCoordinator::restoreInitialLiveState(const FirestoreLiveState& state) {
    const bool launchShow = std::exchange(launchShowPending_, false);
    if (!autoRestoreEnabled()) {
        stateRestorationCoordinatorLog().debug("[StateRestorationCoordinator] Skipping initial cloud state restore (auto-restore disabled)");
        setCloudStateRestored(true);
        setLookRestored();
        return;
    }
    const double cloudTime = state.updatedAt.value_or(kDistantPast);
    if (std::exchange(keepStage_, false)) {
        // The stage holds this show's look (and whatever plays it) already.
        stateRestorationCoordinatorLog().debug("[StateRestorationCoordinator] Back to the show on stage, keeping its look");
        lastAppliedLiveStateAt_ = std::max(cloudTime, lastAppliedLiveStateAt_.value_or(kDistantPast));
        setCloudStateRestored(true);
        setLookRestored();
        pushStageSoon();
        return;
    }
    stateRestorationCoordinatorLog().debug(fmt::format(
        "[StateRestorationCoordinator] Restoring initial live state: color=({},{},{}), intensity={:f}, blackout={}, "
        "cloudUpdatedAt={}, fixtureColors={}",
        state.globalColorR, state.globalColorG, state.globalColorB, state.globalIntensity, state.isBlackout,
        describeDate(cloudTime), state.fixtureColors ? state.fixtureColors->size() : 0));
    // An initial state no newer than one already applied (a remote update that came first)
    // would put an older look over a newer one: it is accounted for, not applied.
    if (lastAppliedLiveStateAt_ && cloudTime <= *lastAppliedLiveStateAt_) {
        stateRestorationCoordinatorLog().debug(fmt::format("[StateRestorationCoordinator] Ignoring stale initial live state ({} <= {})",
                                describeDate(cloudTime), describeDate(*lastAppliedLiveStateAt_)));
        setCloudStateRestored(true);
        setLookRestored();
        return;
    }
    lastAppliedLiveStateAt_ = cloudTime;
    // The newest copy of this show's look wins: the one saved here (at quit, or when the look
    // last settled) or the show's live state.
    const auto saved = savedLookOf(sync_.currentShowId(), launchShow);
    if (saved)
        localStateTimestamp_ = saved->savedAt;
    // A live state this computer pushed can land just after the copy kept here of a later change
    // of who owns the stage (the push was under way; the cloud dates a write by its arrival):
    // owner changes are kept here at once, so the copy naming another owner is the newer one.
    const auto writer = thisDevice ? thisDevice() : std::nullopt;
    const bool ownerKeptHereLater = saved && writer && state.updatedByDevice == writer && cloudTime >= saved->savedAt
                                    && cloudTime - saved->savedAt < pushLatencyBound
                                    && !(saved->owner && saved->owner->timeline) && !sameLookOwner(saved->owner, ownerWrittenHere(state));
    // A copy of another device's look is only as new as the live state it came from.
    const double savedTime = saved ? saved->fromLiveStateAt.value_or(saved->savedAt) : 0;
    if (saved && (savedTime > cloudTime || ownerKeptHereLater)) {
        stateRestorationCoordinatorLog().debug(fmt::format(
            "[StateRestorationCoordinator] Local state is newer than cloud ({} > {}), keeping local state and pushing to cloud",
            describeDate(saved->savedAt), describeDate(cloudTime)));
        setCloudStateRestored(true);
        applySavedLook(*saved);
        restoreOwner(DMXStateStorage::keptOwner(defaults_, *saved).owner);
        setLookRestored();
        pushStageSoon();
        return;
    }
    if (saved)
        stateRestorationCoordinatorLog().debug(fmt::format("[StateRestorationCoordinator] Cloud state is newer than local ({} > {}), applying cloud state",
                                describeDate(cloudTime), describeDate(saved->savedAt)));
    setCloudStateRestored(true);
    // A crossfade this computer wrote goes on from where it stood the last moment it ran (its
    // write, or what was noted here since), as its owner's step does below: the time it was not
    // running does not count.
    const auto device = thisDevice ? thisDevice() : std::nullopt;
    const bool writtenHere = device && state.updatedByDevice == device;
    // Clocks noted here run on to the live state's write only as far as the next note would have
    // come: a process noting its running clocks notes again within a moment, so a write dated
    // later is a later launch's, killed before its own copy reached the disk, whose clocks went on
    // from that note (the time between was time down).
    // The copy a quit kept is where the output stopped: its own live state, written after it,
    // does not move its clocks on.
    const double lastRan = saved ? DMXStateStorage::lastKnownRunning(defaults_, *saved) : cloudTime;
    const double clocksWrittenAt =
        saved && saved->keptAtQuit ? lastRan
        : saved && lastRan > saved->savedAt ? std::min(cloudTime, lastRan + 2 * SettledLookKeeper::runningInterval)
                                            : cloudTime;
    applyLiveState(state, true, true,
                   writtenHere ? std::optional<double>(std::max(clocksWrittenAt, lastRan))
                               : std::nullopt);
    // Nor channels no fixture listens to: from the copy kept here, when this computer wrote it.
    if (device && state.updatedByDevice == device && saved && saved->unpatchedChannels)
        lighting_.restoreUnpatchedChannels(*saved->unpatchedChannels);
    // The show's live state does not carry how long a program's step had run. When this
    // computer wrote it and kept the same step here too (a quit writes both), the step goes on
    // with the time it had run by the live state's write, not from its start.
    // Nor how the operator had the program step on (beats, speed), nor when the wait after the
    // cue's last pass ends: kept here with the same cue and program.
    // The owner's clocks as they stood the last moment the process that kept the copy here was
    // known alive (at quit, the copy itself): moved on by the time from then to the live
    // state's write, never by the time the application was not running.
    const auto here = saved ? DMXStateStorage::keptOwner(defaults_, *saved) : DMXStateStorage::KeptOwner{};
    auto owner = ownerWrittenHere(state);
    // How far the clocks noted here went on before the live state's write.
    const double ranOn = std::max(0.0, clocksWrittenAt - here.at);
    // A cue whose program went before the quit goes on by time with no program named.
    if (owner && !owner->programId && owner->cueListId && here.owner && !here.owner->programId
        && here.owner->cueListId == owner->cueListId && here.owner->cueIndex == owner->cueIndex
        && here.owner->cueLoop == owner->cueLoop) {
        const LookOwner& kept = *here.owner;
        const double later = ranOn;
        owner->cueWaitEndsAt = kept.cueWaitEndsAt;
        if (kept.cueWaitLeft)
            owner->cueWaitLeft = std::max(0.0, *kept.cueWaitLeft - later);
        if (kept.cuePassLeft) {
            owner->cuePassLeft = std::max(0.0, *kept.cuePassLeft - later);
            owner->cuePassLength = kept.cuePassLength;
        }
    }
    if (owner && owner->programId && here.owner) {
        const LookOwner& kept = *here.owner;
        const double later = kept.paused ? 0.0 : ranOn;
        if (kept.cueListId == owner->cueListId && kept.cueIndex == owner->cueIndex && kept.programId == owner->programId
            && kept.programByCue == owner->programByCue) {
            owner->beatSync = kept.beatSync;
            owner->beatsPerStep = kept.beatsPerStep;
            owner->played = kept.played;
            owner->speed = kept.speed;
            owner->tapTempo = kept.tapTempo;
            if (kept.cueLoop == owner->cueLoop) {
                owner->cueWaitEndsAt = kept.cueWaitEndsAt;
                // A running wait went on up to the write; one standing for a pause did not.
                owner->cueWaitLeft = kept.cueWaitLeft;
                if (owner->cueWaitLeft && kept.cueWaitEndsAt)
                    *owner->cueWaitLeft = std::max(0.0, *owner->cueWaitLeft - ranOn);
            }
        }
        if (kept.cueListId == owner->cueListId && kept.cueIndex == owner->cueIndex && kept.programId == owner->programId
            && kept.programByCue == owner->programByCue && kept.paused == owner->paused) {
            // Nor which fixtures a paused cue crossfade was taking out.
            owner->outgoing = kept.outgoing;
            // The cue's pass runs on its own clock, whichever step the program had come to: a
            // live state written as a step began still knows when the pass ends.
            if (kept.cuePassLeft && kept.cueLoop == owner->cueLoop) {
                owner->cuePassLeft = std::max(0.0, *kept.cuePassLeft - later);
                owner->cuePassLength = kept.cuePassLength;
            }
            if (kept.stepIndex == owner->stepIndex) {
                owner->stepElapsed = kept.stepElapsed + later;
                owner->stepSpeed = kept.stepSpeed;
                owner->beatCount = kept.beatCount;
            } else if (here.at > saved->savedAt && cloudTime <= here.at) {
                // The program had moved on past the step the live state shows before it was last
                // known playing: it stands where it had come to, its step put over that look.
                owner->stepOnStage = owner->stepIndex;
                owner->stepIndex = kept.stepIndex;
                owner->stepElapsed = kept.stepElapsed;
                owner->stepSpeed = kept.stepSpeed;
                // When it left the copy kept here is known too: the steps since are replayed
                // over that copy, not further back than it.
                if (kept.stepOnStageLeftAgo) {
                    owner->stepOnStageLeftAgo = kept.stepOnStageLeftAgo;
                    noteLookLeft(*saved);
                }
            }
        }
    }
    // Nor does it name the show timeline: one this computer kept playing goes on from the
    // local copy of the same show when its live state names no cue or program in its stead,
    // its playhead moved on by the time from then to the live state's write.
    if (!owner && device && state.updatedByDevice == device && here.owner && here.owner->timeline) {
        LookOwner::Timeline kept = *here.owner->timeline;
        if (!kept.paused) {
            const double later = std::min(ranOn, 3600.0);
            kept.positionMs += std::llround(later * 1000.0);
            for (auto& clip : kept.clips)
                clip.stepElapsed += later;
        }
        owner = LookOwner{};
        owner->timeline = kept;
    }
    restoreOwner(std::move(owner));
    setLookRestored();
}

void StateRestorationCoordinator::handleRemoteLiveState(const FirestoreLiveState& state) {
    if (sceneConfigPlayback_ && sceneConfigPlayback_->activeConfigId()) {
        stateRestorationCoordinatorLog().debug("[StateRestorationCoordinator] Scene config active, ignoring remote live state");
        return;
    }
    if (hasActiveTimelinePlayback && hasActiveTimelinePlayback()) {
        stateRestorationCoordinatorLog().debug("[StateRestorationCoordinator] Show timeline active, ignoring remote live state");
        return;
    }
    if (isPreviewingSceneStep && isPreviewingSceneStep()) {
        stateRestorationCoordinatorLog().debug("[StateRestorationCoordinator] Scene step preview active, ignoring remote live state");
        return;
    }
    const double incoming = state.updatedAt.value_or(kDistantPast);
    if (lastAppliedLiveStateAt_ && incoming <= *lastAppliedLiveStateAt_) {
        stateRestorationCoordinatorLog().debug(fmt::format("[StateRestorationCoordinator] Ignoring stale remote live state ({} <= {})",
                                describeDate(incoming), describeDate(*lastAppliedLiveStateAt_)));
        return;
    }
    lastAppliedLiveStateAt_ = incoming;
    isApplyingRemoteState_ = true;
    applyLiveState(state, false, true);
    isApplyingRemoteState_ = false;
}

void StateRestorationCoordinator::applyLiveState(const FirestoreLiveState& state, bool logDetails, bool notify,
                                                std::optional<double> fadesStoodAt) {
    const auto device = thisDevice ? thisDevice() : std::nullopt;
    lookFromAnotherDeviceAt_.reset();
    lookLeft_.reset();
    // A push of a change made here still waiting for its turn would carry this look out under
    // this computer's name: the newer look replaced the change.
    if (state.updatedByDevice != device) {
        lookFromAnotherDeviceAt_ = state.updatedAt.value_or(kDistantPast);
        lighting_.dropPendingPush();
    }
    const RGBColor color = state.globalColor();
    dmx_.setGlobalIntensity(state.globalIntensity);
    // A dark show is dark before its look is written, so no tick can send the look lit.
    if (state.isBlackout)
        lighting_.setBlackout(true);
    dmx_.setGlobalColor(color);
    const auto restored = lighting_.restoreFixtureLooks(
        state.fixtureColors ? *state.fixtureColors : std::vector<FixtureColorSnapshot>{}, color, fadesStoodAt);
    if (state.fixturePanTilt) {
        if (logDetails)
            stateRestorationCoordinatorLog().debug(fmt::format("[StateRestorationCoordinator] Restoring pan/tilt for {} moving heads from cloud",
                                    state.fixturePanTilt->size()));
        lighting_.restorePanTilt(withoutRestored(*state.fixturePanTilt, restored));
    }
    if (state.laserStates) {
        if (logDetails)
            stateRestorationCoordinatorLog().debug(fmt::format("[StateRestorationCoordinator] Restoring laser states for {} lasers from cloud",
                                    state.laserStates->size()));
        lighting_.restoreLaserStates(withoutRestored(*state.laserStates, restored));
    }
    lighting_.setBlackout(state.isBlackout);
    if (notify && onStateRestored)
        onStateRestored();
}

void StateRestorationCoordinator::applySavedLook(const PersistedDMXState& saved) {
    stateRestorationCoordinatorLog().debug(fmt::format(
        "[StateRestorationCoordinator] Restoring saved look: color=({},{},{}), intensity={:f}, blackout={}, savedAt={}",
        saved.colorR, saved.colorG, saved.colorB, saved.intensity, saved.isBlackout, describeDate(saved.savedAt)));
    lookFromAnotherDeviceAt_.reset();
    noteLookLeft(saved);
    dmx_.setGlobalIntensity(saved.intensity);
    if (saved.isBlackout)
        lighting_.setBlackout(true);
    dmx_.setGlobalColor(saved.color());
    // A crossfade kept with it goes on from where it stood the last moment its process ran.
    const auto restored = lighting_.restoreFixtureLooks(
        saved.fixtureColors ? *saved.fixtureColors : std::vector<FixtureColorSnapshot>{}, saved.color(),
        DMXStateStorage::lastKnownRunning(defaults_, saved));
    if (saved.fixturePanTilt)
        lighting_.restorePanTilt(withoutRestored(*saved.fixturePanTilt, restored));
    if (saved.laserStates)
        lighting_.restoreLaserStates(withoutRestored(*saved.laserStates, restored));
    if (saved.unpatchedChannels)
        lighting_.restoreUnpatchedChannels(*saved.unpatchedChannels);
    lighting_.setBlackout(saved.isBlackout);
}

void StateRestorationCoordinator::noteLookLeft(const PersistedDMXState& saved) {
    lookLeft_.reset();
    if (const auto left = DMXStateStorage::keptOwner(defaults_, saved).stepOnStageLeftAt; left && saved.fixtureColors)
        lookLeft_ = LookLeft{*saved.fixtureColors, saved.color(), *left};
}

bool StateRestorationCoordinator::putLookBackAsTheProgramLeftIt(const std::set<std::string>& fixtureIds) {
    if (!lookLeft_)
        return false;
    lighting_.restoreFixtureLooks(lookLeft_->fixtures, lookLeft_->color, lookLeft_->at, &fixtureIds);
    return true;
}

}  // namespace velumbra
