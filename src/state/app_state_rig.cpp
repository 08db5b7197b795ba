// The application state's wiring of the rig: back-references, beats, the per-show stores, the
// console and MIDI callbacks, and the playback's way into the engine.

#include "state/app_state.h"

#include "dmx/engine/dmx_state_manager.h"
#include "dmx/engine/playback_compositor.h"
#include "fixtures/library/fixture_manager.h"
#include "inputs/microphone_bpm_engine.h"
#include "inputs/midi_mapping_store.h"
#include "inputs/pro_dj_link_engine.h"
#include "inputs/tap_tempo_engine.h"
#include "model/vc_page.h"
#include "show/console/virtual_console_context.h"
#include "show/console/virtual_console_store.h"
#include "show/programs/playback/playback_engine_binding.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "show/programs/playback/scene_editor_preview_coordinator.h"
#include "show/scenes/cue_list_coordinator.h"
#include "show/scenes/current_show_source.h"
#include "show/scenes/palette_store.h"
#include "show/timeline/show_runner.h"
#include "show/timeline/show_timeline_store.h"
#include "state/app_rig_contexts.h"
#include "state/midi_hookup.h"
#include "state/scene_config_sync_service.h"
#include "state/state_restoration_coordinator.h"

#include <deque>

namespace velumbra {

BeatSource selectBeatSource(bool tapTempoRunning, bool proDJLinkListening, bool proDJLinkHasPlayers,
                            bool microphoneListening) {
    if (tapTempoRunning)
        return BeatSource::tapTempo;
    if (proDJLinkListening && proDJLinkHasPlayers)
        return BeatSource::proDJLink;
    if (microphoneListening)
        return BeatSource::microphone;
    if (proDJLinkListening)
        return BeatSource::proDJLink;
    return BeatSource::none;
}

void AppState::installRig() {
    QPointer<AppState> self(this);

    previewContext_ = std::make_shared<AppPreviewContext>(*this);
    editorPreview_->setContext(previewContext_);
    lighting_->setFixtureProvider(this);
    restoration_->setFixtureProvider(this);
    restoration_->setSceneConfigPlayback(playback_.get());
    restoration_->isPreviewingSceneStep = [self] { return self && self->isPreviewingSceneStep_; };
    compositor_->setEngine(&dmxStateManager_->dmxEngine());
    // A restore brings back the frames of before the blackout; a program that played on in the
    // dark shows the step it is on now (unless it was paused for a manual change).
    connect(&dmxStateManager_->dmxEngine(), &DMXEngine::isBlackoutChanged, this, [self](bool blackedOut) {
        if (!self || blackedOut)
            return;
        SceneConfigPlaybackCoordinator& playback = *self->playback_;
        if (playback.activeConfigId() && playback.currentStepIndex() >= 0 && !playback.isPaused())
            playback.reapplyCurrentStep();
    });
    // A program taking the stage ends the editor's preview: what it took goes back first, so
    // nothing of it stays on stage where the program does not write.
    connect(playback_.get(), &SceneConfigPlaybackCoordinator::activeConfigIdChanged, this, [self] {
        if (self && self->playback_->activeConfigId())
            self->editorPreview_->endPreview();
    });
    runnerContext_ = std::make_shared<AppShowRunnerContext>(*this);
    showRunner_->setContext(runnerContext_);
    showRunner_->setCompositor(compositor_.get());
    restoration_->hasActiveTimelinePlayback = [self] { return self && !self->showRunner_->layersByClip().empty(); };
    // A show's live state is applied to the show's fixtures, which its first pull has just
    // stored: the mirror (and the channels the master scales) follow before it is applied.
    connect(liveStates_.get(), &LiveStateSyncHandler::initialLiveStateRestored, this, [self](const Json&) {
        if (self)
            self->refreshFixtures();
    });
    // The look on stage is kept from the engine's frames once the followed show's own look
    // is back; that moment also ends a hold of the output.
    lookKeeper_->mayKeep = [self] { return self && self->restoration_->isLookRestored(); };
    lookKeeper_->showId = [self] { return self ? self->lookShowId_ : std::nullopt; };
    lookKeeper_->ownerOnItsWay = [self] { return self && self->stageOnItsWay(); };
    lookKeeper_->pushLiveState = [self] {
        if (self)
            self->pushLiveStateToCloud();
    };
    lighting_->onLiveStateWritten = [self] {
        if (self)
            self->lookKeeper_->notePushed();
    };
    restoration_->onLookRestored = [self] {
        if (!self)
            return;
        // The output waits for the show's own restore, for the launch to stay signed out, or
        // for the hold's grace: no interim look reaches the wire.
        if (!self->keptLookAwaitsItsShow())
            self->endOutputHold();
        self->lookKeeper_->adopt(self->restoration_->lookFromAnotherDeviceAt());
        // An undo never goes back to a stage from before the show's look was back.
        self->lighting_->clearUndoHistory();
        // A look a launch put back before any show is followed is not the show's yet: the
        // show's own restore comes once it is followed.
        if (self->lookShowId_)
            self->keptLookAtLaunch_ = false;
        self->activateKeptCueList();
        // The views draw the look the wire carries now, not the one the visualisation's next
        // poll of the engine brings.
        if (self)
            self->showStageInTheViews();
        // The window drops what it showed of the stage on its way.
        if (self)
            Q_EMIT self->changed();
    };
    // A relaunch brings the look back with what made it: the cue list at its cue, the program
    // at its step, playing what they lit as if they had never stopped.
    restoration_->thisDevice = [self] { return self ? self->lighting_->deviceId() : std::nullopt; };
    restoration_->onLookOwner = [self](std::optional<LookOwner> owner) {
        if (!self)
            return;
        // A timeline comes back with the followed show's timeline, or signed out with the one
        // kept here: none kept, it never does (its look is let go of at once).
        self->keptOwnerOnItsWay_ = owner && !(owner->timeline && !self->sync_->currentShowId()
                                              && !(self->showPrograms_ && self->showPrograms_->timeline));
        if (self->keptOwnerOnItsWay_) {
            self->keptOwnerWaitLongest_ = self->scheduler_->clock().now() + keptOwnerWait;
            self->endKeptOwnerWaitAt(self->keptOwnerWaitLongest_);
        }
        self->restoreLookOwner(std::move(owner));
    };
    lighting_->recordClock = wallClock_;
    lookKeeper_->owner = [self] { return self ? self->lookOwner() : std::nullopt; };
    lookKeeper_->playback = [self] { return self ? self->keptPlayback() : std::nullopt; };
    lookKeeper_->wallClock = wallClock_;
    lighting_->lookOwner = lookKeeper_->owner;
    // The history is cleared once the show's look is back: a stage before it is nothing to go
    // back to, and an undo meanwhile would claim one it never made.
    lighting_->recordsUndo = [self] {
        return self && !((self->lookShowId_ || self->keptLookAtLaunch_) && !self->restoration_->isLookRestored());
    };
    lighting_->keepOwnerCourse = [self](LightingState& state) {
        if (!self)
            return;
        state.stepMoves = self->stepMoves_;
        state.played = self->fixturesPlayed(self->playback_->boundFixtures());
        state.listAtNoCue = self->listAtNoCue();
    };
    lighting_->restoreLookOwner = [self](const LightingState& kept) {
        if (self)
            self->giveBackLookOwner(kept);
    };
    lighting_->lookPutBack = [self](const LightingState& kept) {
        if (self)
            self->putStepOverUndoneLook(kept);
    };
    // Who owns the channels is kept when it changes, not at the keeper's next poll.
    const auto ownerMayHaveChanged = [self] {
        if (self)
            self->lookKeeper_->ownerMayHaveChanged();
    };
    connect(cueListCoordinator_.get(), &CueListCoordinator::activeCueListIdChanged, this, ownerMayHaveChanged);
    connect(cueListCoordinator_.get(), &CueListCoordinator::currentCueIndexChanged, this, ownerMayHaveChanged);
    connect(playback_.get(), &SceneConfigPlaybackCoordinator::activeConfigIdChanged, this, ownerMayHaveChanged);
    connect(playback_.get(), &SceneConfigPlaybackCoordinator::isPausedChanged, this, ownerMayHaveChanged);
    connect(showRunner_.get(), &ShowRunner::isPlayingChanged, this, ownerMayHaveChanged);
    connect(showRunner_.get(), &ShowRunner::isPausedChanged, this, ownerMayHaveChanged);
    // So is where the operator put a player the owner keeps where it stands.
    const auto transportMoved = [self] {
        if (self)
            self->lookKeeper_->transportMoved();
    };
    connect(showRunner_.get(), &ShowRunner::seeked, this, transportMoved);
    // A seek of the playing timeline moves its clips' steps as a GO moves a program's: an undo
    // from before it gives them back. A stopped timeline's playhead moves nothing on stage.
    connect(showRunner_.get(), &ShowRunner::seeked, this, [self] {
        if (self && self->showRunner_->isPlaying())
            ++self->stepMoves_;
    });
    connect(&dmxStateManager_->dmxEngine(), &DMXEngine::isBlackoutChanged, this, transportMoved);
    // As are the pass of a cue's counted loop (a chase's look alone is kept at the saving pace;
    // an endless loop's pass changes nothing to come) and how the operator has the program step on.
    connect(cueListCoordinator_.get(), &CueListCoordinator::currentLoopIterationChanged, this, [self] {
        if (self && self->cueListCoordinator_->currentCueLoopCount() > 0)
            self->lookKeeper_->transportMoved();
    });
    connect(playback_.get(), &SceneConfigPlaybackCoordinator::beatSyncModeChanged, this, transportMoved);
    connect(playback_.get(), &SceneConfigPlaybackCoordinator::speedMultiplierChanged, this, transportMoved);
    // A cue list's loop starting its program again moves on by itself.
    connect(playback_.get(), &SceneConfigPlaybackCoordinator::steppedByOperator, this, [self] {
        if (self && !self->cueListCoordinator_->isMovingOnItsOwn()) {
            ++self->stepMoves_;
            self->lookKeeper_->transportMoved();
        }
    });
    // The timeline played, paused or stopped by the operator takes the stage from a kept owner
    // still waiting for the show's lists, as a GO or a program played does.
    connect(showRunner_.get(), &ShowRunner::isPlayingChanged, this, [self] {
        if (self && !self->restoringOwner_)
            self->operatorTookTheStage();
    });
    connect(timeline_.get(), &ShowTimelineStore::timelineChanged, this, [self] {
        if (self) {
            self->keepShowTimeline();
            // A playing or paused clip plays its track's fixtures as edited, here or by a
            // collaborator, as it follows the rig.
            self->showRunner_->followRig();
            self->tryRestoreLookOwner();
        }
    });
    lighting_->playbackState = [self] {
        std::pair<std::optional<FirestoreCueState>, std::optional<FirestoreSceneConfigState>> state;
        if (self && self->cueListCoordinator_->activeCueListId())
            state.first = self->cueListCoordinator_->makeCueState();
        if (self)
            state.second = self->makeSceneConfigState();
        return state;
    };
    // An editor preview is never the show's look: neither kept nor published.
    lookKeeper_->previewing = [self] { return self && self->editorPreview_->holdsChannels(); };
    lighting_->holdsPreview = lookKeeper_->previewing;
    connect(playback_.get(), &SceneConfigPlaybackCoordinator::activeConfigIdChanged, this, [self] {
        if (self && !self->restoringOwner_)
            self->operatorTookTheStage();
    });
    // What the slots play as a program starts: a later patch change is measured against it.
    connect(playback_.get(), &SceneConfigPlaybackCoordinator::activeConfigIdChanged, this, [self] {
        if (self)
            self->notePlayedFixtures();
    });
    connect(scenePrograms_.get(), &SceneProgramCatalog::sceneConfigsChanged, this, [self] {
        if (self) {
            self->keepShowPrograms();
            self->letGoOfDeletedPrograms();
            self->tryRestoreLookOwner();
            // A clip whose program was not listed yet when the playhead reached it starts now.
            self->showRunner_->startWaitingClips();
        }
    });
    connect(scenePrograms_.get(), &SceneProgramCatalog::sceneBindingsChanged, this, [self] {
        if (!self)
            return;
        self->keepShowPrograms();
        // A program's slots bound anew while it plays (for a cue, from the Scenes list or in a
        // clip) take their fixtures as playing it again would: what they let go of rests, what
        // they take in shows the step at once, paused too.
        if (const SceneConfig* config = self->playback_->activeConfig()) {
            const auto& bound = self->playback_->activeBinding();
            std::optional<SceneBinding> now;
            self->showProgram(bound && !bound->sceneConfigId.empty() ? bound->sceneConfigId : config->id, &now);
            const auto slotsOf = [](const std::optional<SceneBinding>& b) {
                return b ? b->slotBindings : std::map<std::string, std::vector<std::string>>{};
            };
            if (slotsOf(now) != slotsOf(bound)) {
                const auto before = self->fixturesPlayed(self->playback_->boundFixtures());
                const DMXEngine& engine = self->dmxStateManager_->dmxEngine();
                double fadeLeft = 0;  // read before the step is put back over it
                for (int universe = 0; universe < engine.universeCount(); ++universe)
                    if (const auto course = engine.crossfadeCourse(universe))
                        fadeLeft = std::max(fadeLeft, course->remaining);
                self->playback_->setActiveBinding(std::move(now));
                self->playback_->rebindFixtures(self->fixtures_);
                self->followSlots(before);
                // A fixture moved from one slot to another plays the same set differently.
                self->playback_->reapplyCurrentStep(fadeLeft);
            }
        }
        self->showRunner_->followRig();
    });
    restoration_->onStateRestored = [self] {
        if (self && self->restoration_->isLookRestored())
            self->lookKeeper_->adopt(self->restoration_->lookFromAnotherDeviceAt());
    };
    restoration_->restoreLocalState();
    lookKeeper_->start();
    restoration_->startObserving([self] {
        if (self)
            self->handleInitialSyncCompleted();
    });

    // Only the engine named by activeBeatSource reaches the playback.
    auto beatFrom = [self](BeatSource source) {
        return [self, source](int beatInBar, double) {
            if (self && self->activeBeatSource_ == source)
                self->playback_->handleBeat(beatInBar);
        };
    };
    proDJLink_->onBeat = beatFrom(BeatSource::proDJLink);
    microphone_->onBeat = beatFrom(BeatSource::microphone);
    tapTempo_->onBeat = beatFrom(BeatSource::tapTempo);
    auto recompute = [this] { updateActiveBeatSource(); };
    connect(proDJLink_.get(), &ProDJLinkEngine::isListeningChanged, this, recompute, Qt::QueuedConnection);
    connect(proDJLink_.get(), &ProDJLinkEngine::discoveredDevicesChanged, this, recompute, Qt::QueuedConnection);
    connect(microphone_.get(), &MicrophoneBPMEngine::isListeningChanged, this, recompute, Qt::QueuedConnection);
    connect(tapTempo_.get(), &TapTempoEngine::isRunningChanged, this, recompute, Qt::QueuedConnection);
    QMetaObject::invokeMethod(this, recompute, Qt::QueuedConnection);

    // The per-show stores follow the show manager's current show.
    auto publishShow = [this] {
        const auto& show = shows_->currentShow();
        currentShowSource_->publish(show ? std::optional<std::string>(show->id) : std::nullopt);
    };
    publishShow();
    connect(shows_.get(), &ShowService::currentShowChanged, this, publishShow);
    midiMappingStore_->observeCurrentShow(currentShowSource_.get());
    console_->bind(currentShowSource_.get());
    palettes_->observeCurrentShow(currentShowSource_.get());
    timeline_->bind(currentShowSource_.get());
    console_->setOnWidgetRemoved([self](const QUuid& id) {
        if (self)
            self->handleWidgetRemoved(id);
    });
    connect(palettes_.get(), &PaletteStore::collectionChanged, this, [this] { handlePaletteCollection(); },
            Qt::QueuedConnection);
    playback_->setPalettes(palettes_->collection());
    MIDIHookup::install(*midiManager_, *this);

    consoleContext_ = std::make_unique<VirtualConsoleContext>();
    VirtualConsoleContext& c = *consoleContext_;
    c.dmxStateManager = dmxStateManager_.get();
    c.fixtureManager = fixtureManager_.get();
    c.fixtures = this;
    c.scenePrograms = scenePrograms_.get();
    c.activateSceneConfig = [self](const std::string& id) {
        if (self)
            self->activateSceneConfig(id);
    };
    c.speedMultiplier = [self] { return self ? self->playback_->speedMultiplier() : 1.0f; };
    c.setSpeedMultiplier = [self](float value) {
        if (self)
            self->playback_->setSpeedMultiplier(value);
    };
    c.saveUndoState = [self] {
        if (self)
            self->lighting_->saveUndoState();
    };
    c.cueGo = [self] {
        if (self)
            self->cueListCoordinator_->go();
    };
    c.cueBack = [self] {
        if (self)
            self->cueListCoordinator_->back();
    };
    c.pauseScenePlaybackIfControlling = [self](const PatchedFixture& fixture) {
        if (self)
            self->pauseScenePlaybackIfControlling(fixture);
    };
    c.pushCurrentStateToCloud = [self] {
        if (self)
            self->lighting_->pushCurrentStateToCloud();
    };
    c.isApplyingRemoteState = [self] { return self && self->restoration_->isApplyingRemoteState(); };
    c.actOnStage = [self](std::function<void()> act, bool laysOver) {
        if (self)
            self->whenStageIsBack(std::move(act), laysOver ? StageAct::laysOver : StageAct::takesIt);
    };
    c.handWritesWaiting = [self] { return self && self->hasActionsWaitingForStage(); };
    midiTarget_ = std::make_unique<AppMIDIActionTarget>(*this);
    midiMappingsContext_ = std::make_unique<AppMIDIMappingsContext>(*this);

    // The playback reaches the engine from the start; every show switch installs it anew.
    bindPlaybackToEngine();
}

void AppState::bindPlaybackToEngine() {
    QPointer<AppState> self(this);
    PlaybackEngineBinding::PlaybackHooks hooks;
    // A committed step is published once its fade has ended: never a frame from mid-fade.
    hooks.afterCommit = [self] {
        if (self)
            self->lookKeeper_->pushWhenSettled();
    };
    PlaybackEngineBinding::bindPlayback(*playback_, &dmxStateManager_->dmxEngine(), cueListCoordinator_.get(), std::move(hooks));
    PlaybackEngineBinding::bindCueList(*cueListCoordinator_, *playback_,
                                       [self](const std::string& id, std::optional<std::int64_t> overrideMs) {
                                           if (self)
                                               self->activateSceneConfigForCue(id, overrideMs);
                                       });
}

const VirtualConsoleContext& AppState::virtualConsoleContext() const { return *consoleContext_; }
MIDIActionTarget& AppState::midiActionTarget() { return *midiTarget_; }
MIDIMappingsContext& AppState::midiMappingsContext() { return *midiMappingsContext_; }

void AppState::setProDJLinkEnabled(bool enabled) {
    QPointer<AppState> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, enabled] {
            if (!self)
                return;
            if (enabled)
                self->proDJLink_->start();
            else
                self->proDJLink_->stop();
        },
        Qt::QueuedConnection);
}

void AppState::updateActiveBeatSource() {
    setActiveBeatSource(selectBeatSource(tapTempo_->isRunning(), proDJLink_->isListening(),
                                         !proDJLink_->discoveredDevices().empty(), microphone_->isListening()));
}

void AppState::handleWidgetRemoved(const QUuid& widgetId) {
    const std::string text = consoleUUIDText(widgetId);
    auto bindsWidget = [&text](const MIDIMappingAction& action) {
        if (action.kind != MIDIMappingAction::Kind::triggerVCWidget && action.kind != MIDIMappingAction::Kind::setVCSlider)
            return false;
        const auto id = uuidFromText(action.widgetId);
        return id ? consoleUUIDText(*id) == text : action.widgetId == text;
    };
    if (const auto& pending = midiManager_->pendingActionBind(); pending && bindsWidget(pending->action))
        midiManager_->setPendingActionBind(std::nullopt);
    std::vector<MIDIMapping> bound;
    for (const auto& mapping : midiMappingStore_->mappings())
        if (bindsWidget(mapping.action))
            bound.push_back(mapping);
    if (bound.empty())
        return;
    QPointer<AppState> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, bound = std::move(bound)] {
            if (self)
                self->removeMIDIMappings(bound);
        },
        Qt::QueuedConnection);
}

void AppState::removeMIDIMappings(std::vector<MIDIMapping> mappings, std::function<void()> done) {
    // One removal after the other: each writes the show's document before the next starts.
    struct Walk {
        QPointer<AppState> state;
        std::deque<QUuid> ids;
        std::function<void()> done;
        static void next(std::shared_ptr<Walk> walk) {
            if (!walk->state || walk->ids.empty()) {
                if (walk->done)
                    walk->done();
                return;
            }
            const QUuid id = walk->ids.front();
            walk->ids.pop_front();
            walk->state->midiMappingStore().removeMapping(id, [walk] { next(walk); });
        }
    };
    auto walk = std::make_shared<Walk>();
    walk->state = this;
    walk->done = std::move(done);
    for (const auto& mapping : mappings)
        walk->ids.push_back(mapping.id);
    Walk::next(walk);
}

void AppState::handlePaletteCollection() {
    playback_->setPalettes(palettes_->collection());
    if (playback_->activeConfigId()) {
        playback_->reapplyCurrentStep();
        return;
    }
    if (!soloPreviewSlot_)
        return;
    if (const SceneConfig* config = scenePrograms_->config(soloPreviewSlot_->configId))
        editorPreview_->previewSlot(*config, soloPreviewSlot_->slotName, soloPreviewSlot_->stepIndex);
}

void AppState::setSoloPreviewSlot(std::optional<SoloPreviewSlot> slot) {
    if (soloPreviewSlot_ == slot)
        return;
    soloPreviewSlot_ = std::move(slot);
    Q_EMIT changed();
}

}  // namespace velumbra
