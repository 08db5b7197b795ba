/*
 * Translates what the program playback decides into calls on the DMX engine, and keeps cue list
 * and playback in step. A step arrives as per-fixture writes that only stage targets; the commit
 * after them makes the engine fade or snap. A pause inside a fade goes through the hold, a stop
 * through the clear. The installed handlers keep weak pointers, so they fall silent once the
 * object they serve is gone. Binding again replaces the handlers by assignment, but signal
 * connections must be dropped first.
 */
#include "show/programs/playback/playback_engine_binding.h"

#include "dmx/engine/dmx_engine.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "show/scenes/cue_list_coordinator.h"

namespace velumbra::PlaybackEngineBinding {

void writeTargets(DMXEngine& engine, int startAddress, int universe, const std::map<int, std::uint8_t>& values) {
    // What the operator set by hand over the program stays over its steps.
    const auto byHand = engine.byHandChannels(universe);
    for (const auto& [offset, value] : values) {
        // Summed in 64 bits, so a start address near the int limit cannot overflow. With start 510
        // and offsets 0 to 4, 510 to 512 are written and 513 and 514 skipped.
        const std::int64_t address = std::int64_t(startAddress) + offset;
        // The range test comes first, so the mask is never asked about an address outside the
        // universe.
        if (address < DMXConstants::minChannel || address > DMXConstants::maxChannel || byHand.test(std::size_t(address)))
            continue;
        engine.setTargetChannel(int(address), value, universe);
    }
}

void commit(DMXEngine& engine, double fadeSeconds) {
    // Zero, a negative fade and NaN all fail this test and snap.
    if (fadeSeconds > 0)
        engine.beginTransition(fadeSeconds);
    else
        engine.snapAll();
}

void hold(DMXEngine& engine, const std::vector<PlaybackLayerCoordinator::FixtureSpan>& spans, bool whereBegun) {
    // Gathered per universe first, so overlapping spans merge and each universe gets one hold
    // call.
    std::map<int, DMXEngine::ChannelMask> masks;
    for (const auto& span : spans)
        for (int i = 0; i < span.channelCount; ++i) {
            const std::int64_t address = std::int64_t(span.address) + i;
            if (address < DMXConstants::minChannel || address > DMXConstants::maxChannel)
                continue;
            // The bit index is the DMX address itself: address 1 sets bit 1, not bit 0.
            masks[span.universe].set(std::size_t(address));
        }
    for (auto& [universe, mask] : masks)
        engine.holdChannels(mask & ~engine.byHandChannels(universe), universe, whereBegun);
}

void clear(DMXEngine& engine, const std::vector<PlaybackLayerCoordinator::FixtureSpan>& spans) {
    // Through a blackout too: Restore must not bring back a program that was stopped in the dark.
    for (const auto& span : spans)
        engine.clearChannels(span.address, span.channelCount, span.universe);
    // One snap after the last span, so the fixtures go dark together.
    engine.snapAll();
}

void bindPlayback(SceneConfigPlaybackCoordinator& playback, DMXEngine* engine, CueListCoordinator* cues,
                  PlaybackHooks hooks) {
    QPointer<DMXEngine> weakEngine(engine);
    QPointer<CueListCoordinator> weakCues(cues);
    // The step's fade is ignored here: it reaches the engine with the commit.
    playback.onApplyChannels = [weakEngine](const std::string&, int start, int universe,
                                            const std::map<int, std::uint8_t>& values, double) {
        if (weakEngine)
            writeTargets(*weakEngine, start, universe, values);
    };
    playback.onCommitTransition = [weakEngine, afterCommit = hooks.afterCommit](double fade) {
        // Without an engine nothing was committed, so the hook is skipped too.
        if (!weakEngine)
            return;
        commit(*weakEngine, fade);
        if (afterCommit)
            afterCommit();
    };
    // Called ahead of a commit: a step put back 2 s into its 5 s fade sends 2 here, then commits a
    // fade of 5.
    playback.onBeginNextFadeAgo = [weakEngine](double seconds) {
        if (weakEngine)
            weakEngine->beginNextTransitionAgo(seconds);
    };
    playback.onHoldFade = [weakEngine](const std::vector<PlaybackLayerCoordinator::FixtureSpan>& spans,
                                       bool whereBegun) {
        if (weakEngine)
            hold(*weakEngine, spans, whereBegun);
    };
    playback.onDeactivate = [weakEngine](const std::vector<PlaybackLayerCoordinator::FixtureSpan>& spans) {
        if (weakEngine)
            clear(*weakEngine, spans);
    };
    QPointer<SceneConfigPlaybackCoordinator> weakPlayback(&playback);
    playback.onPlaythroughComplete = [weakCues, weakPlayback, after = hooks.afterPlaythrough] {
        // The lateness must be read inside this call, as the playback sets it back to 0 right
        // after.
        if (weakCues && weakCues->activeCueListId())
            weakCues->handleScenePlaythroughComplete(!weakPlayback || weakPlayback->passTakesTime(),
                                                     weakPlayback ? weakPlayback->playthroughLate() : 0.0);
        if (after)
            after();
    };
}

void bindCueList(CueListCoordinator& cues, SceneConfigPlaybackCoordinator& playback, ActivateForCue activateForCue) {
    QPointer<CueListCoordinator> weakCues(&cues);
    QPointer<SceneConfigPlaybackCoordinator> weakPlayback(&playback);
    cues.onActivateSceneConfig = [weakCues, weakPlayback, activateForCue](const std::string& id,
                                                                         std::optional<std::int64_t> overrideMs) {
        if (activateForCue)
            activateForCue(id, overrideMs);
        // Read after the activation, which starts the entry fade. The duration is already scaled
        // by speed: 3000 ms at double speed reports 1.5 s.
        if (weakCues && weakPlayback)
            weakCues->trackCueTransition(weakPlayback->isTransitioning() ? weakPlayback->transitionDuration() : 0.0);
    };
    // The cue's fade and wait stand with its program's pause; the fade ends with the program,
    // and a program played on its own ends a pass going on without the cue's. Bound again at
    // every show switch: the last binding's connections go first.
    QObject::disconnect(&playback, &SceneConfigPlaybackCoordinator::isPausedChanged, &cues, nullptr);
    QObject::disconnect(&playback, &SceneConfigPlaybackCoordinator::activeConfigIdChanged, &cues, nullptr);
    QObject::connect(&playback, &SceneConfigPlaybackCoordinator::isPausedChanged, &cues, [weakCues, weakPlayback] {
        if (!weakCues || !weakPlayback)
            return;
        // Releases without asking for an active program: a stop clears the program's id before it
        // lifts the pause.
        if (!weakPlayback->isPaused())
            weakCues->holdForPause(false);
        else if (weakPlayback->activeConfigId() && weakPlayback->isQueueDriven())
            weakCues->holdForPause(true);
    });
    QObject::connect(&playback, &SceneConfigPlaybackCoordinator::activeConfigIdChanged, &cues,
                     [weakCues, weakPlayback] {
                         if (!weakCues || !weakPlayback)
                             return;
                         // The playback sets its queue flag before it announces a new id, so the
                         // flag read below belongs to the new program.
                         if (!weakPlayback->activeConfigId())
                             weakCues->trackCueTransition(0.0);
                         else if (!weakPlayback->isQueueDriven())
                             weakCues->programTookTheStage();
                     });
    // Deactivating also runs the playback's stop handler, which clears the fixtures in the engine.
    cues.onGoToBlack = [weakPlayback] {
        if (weakPlayback)
            weakPlayback->deactivate();
    };
    cues.onCueStateChanged = [](const FirestoreCueState&) {};
}

SceneConfig programForCue(SceneConfig program, std::optional<std::int64_t> overrideMs) {
    // An override of 0 counts as given and makes the entry a snap; later steps keep their own
    // fades.
    if (overrideMs && !program.steps.empty())
        program.steps.front().fadeMs = *overrideMs;
    return program;
}

std::optional<FirestoreSceneConfigState> makeSceneConfigState(const SceneConfigPlaybackCoordinator& playback) {
    if (!playback.activeConfigId())
        return std::nullopt;
    // The step index is -1 between activation and the first step.
    FirestoreSceneConfigState state(playback.activeConfigId(), playback.activeConfigName(),
                                    playback.currentStepIndex(), playback.stepCount(), playback.isPlaying(),
                                    playback.isPaused());
    state.playedByCue = playback.isQueueDriven();
    return state;
}

}  // namespace velumbra::PlaybackEngineBinding
