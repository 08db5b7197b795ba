#pragma once
// Plays the current show's timeline: a playhead in milliseconds advanced from a monotonic
// clock about thirty times a second, and one playback-compositor layer per playing clip of
// every unmuted track, started when the clip becomes active, stopped when it stops being
// active, its level following the clip's fades. Main thread only.

#include "dmx/engine/playback_compositor.h"
#include "platform/delayed_task_scheduler.h"
#include "platform/log.h"
#include "show/timeline/show_runner_context.h"
#include "show/timeline/show_timeline.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <cstdint>
#include <map>
#include <memory>
#include <set>

namespace velumbra {

class SceneConfigPlaybackCoordinator;

class ShowRunner : public QObject {
    Q_OBJECT

public:
    static constexpr double walkPeriod = 1.0 / 30.0;

    // The scheduler runs the walk and the clip programs' timers; its clock is the playhead's
    // time. `layerClock` renders the layers' crossfades (the compositor's clock); it stands
    // for them while the timeline is paused.
    explicit ShowRunner(std::shared_ptr<DelayedTaskScheduler> scheduler = DelayedTaskScheduler::mainThread(),
                        std::shared_ptr<MonotonicClock> layerClock = SteadyClock::shared(), QObject* parent = nullptr);
    ~ShowRunner() override;

    std::int64_t positionMs() const { return positionMs_; }
    bool isPlaying() const { return isPlaying_; }
    bool isPaused() const { return isPaused_; }

    // Both held weakly.
    void setContext(std::weak_ptr<ShowRunnerContext> context) { context_ = std::move(context); }
    void setCompositor(PlaybackCompositor* compositor) { compositor_ = compositor; }

    struct ClipLayer {
        std::shared_ptr<PlaybackLayer> layer;
        SceneConfigPlaybackCoordinator* coordinator = nullptr;  // owned by the layer
        // The fixtures its slots play, as last followed: a patch change is measured against it
        // (a rename has already changed the fixture it names).
        std::set<std::string> plays;
        // Where each bound fixture listened then: a re-patch is refitLayers' to carry (it knows
        // where from), so followRig leaves a layer with one not yet carried to it.
        struct Place {
            std::int64_t universe = 0, address = 0;
            std::string profileId;
            std::optional<std::string> modeId;
            bool enabled = true;
            bool operator==(const Place&) const = default;
        };
        std::map<std::string, Place> places;
    };
    const std::map<QUuid, ClipLayer>& layersByClip() const { return layersByClip_; }

    void play();
    void pause();
    void resume();
    void togglePlayPause();
    void stop();
    void seek(std::int64_t ms);
    // Stands the timeline at `ms` again after a relaunch, over the look put back, touching
    // nothing else (what was set by hand stays over it). Playing, its clips go on from there;
    // paused, they stand and their addresses count as the runner's, so Stop takes them and
    // resume plays them. False when the position lies beyond the timeline. A clip named in
    // `steps` plays its program on from that step and the time it had run, not from its first;
    // inside the step's fade, from where the steps before had taken it, back to the program's
    // start when `stepsRun` (the steps it had executed, this one included; 0: not known) says.
    struct ClipStep {
        int stepIndex = 0;
        double elapsed = 0;
        int stepsRun = 0;
    };
    bool resumeAt(std::int64_t ms, bool paused, const std::map<QUuid, ClipStep>& steps = {});
    // The patch changed while clips play: every layer lets go of the removed fixtures and
    // plays the re-patched ones (`moved`: each as it was, and as it is now) where they listen
    // now, at once, paused too: one that only moved carries its look there, one whose channels
    // mean something else now (another mode or profile) starts from its rest and takes the
    // step in its new form, one enabled again takes the step of that moment; a fade under
    // way runs on over the time it has left. Called once
    // the patch change wrote the new footprints. What the removed or moved fixtures leave
    // behind is not written (their patch change wrote it); a fixture they overlapped in the
    // same clip shows its own values of the step again.
    void refitLayers(const std::set<std::string>& removed,
                     const std::vector<std::pair<const PatchedFixture*, const PatchedFixture*>>& moved = {});
    // The rig changed in any way (a fixture of a track added, removed, renamed to or from a
    // slot's name, enabled, disabled, re-patched, here or by a collaborator): every layer plays
    // the track's fixtures as the rig holds them now, as starting the clip again would. A
    // fixture its slots let go of rests, one they take in shows the step at once, paused too;
    // a clip whose track had none in the rig starts, paused too.
    void followRig();
    // The programs listed changed: a clip at the playhead whose program was not listed when it
    // became active starts now, paused too (standing on its first step).
    void startWaitingClips();
    // A program deleted: every clip playing it stops, playing or paused, and what it lit stays
    // on stage as nobody's (neither let go of nor taken by Stop); the playhead goes on. Such a
    // clip stays let go of, also when a program of that id is saved again, until the timeline
    // plays it anew: a Stop, a seek, or the playhead leaving the clip.
    void letGoOfProgram(const std::string& sceneConfigId);

    // The store's timeline, or the default one without an application state.
    ShowTimeline currentTimeline() const;
    // One step of the walk (the timer calls it; exposed for benchmarks).
    void evaluate();

signals:
    // Emitted at every assignment, also of an unchanged value.
    void positionMsChanged();
    void isPlayingChanged();
    void isPausedChanged();
    // The operator moved the playhead (not its own walk).
    void seeked();

private:
    void startWalk();
    void cancelWalk();
    void scheduleWalk(double deadline);
    void tick();
    void stopAllClipLayers();
    void standClipsAt(const std::map<QUuid, ClipStep>& steps, bool paused);
    std::optional<ClipLayer> startClipLayer(const TimelineTrack& track, const TimelineClip& clip);
    std::vector<PatchedFixturePtr> trackFixtures(const TimelineTrack& track) const;
    static std::set<std::string> playedBy(const SceneConfigPlaybackCoordinator& coordinator);
    // Its mode as the one it listens in (none named is the profile's default).
    static ClipLayer::Place placeOf(const PatchedFixture& fixture, const std::map<std::string, FixtureProfile>& profiles);
    // What the layer plays now and where, as a later patch change is measured against.
    static void noteFollowed(ClipLayer& entry, const std::map<std::string, FixtureProfile>& profiles);
    // Writes a fixture's rest into the layer's buffers where it listens (the slots let go of it).
    static PlaybackLayer::Shift restOf(const PatchedFixture& fixture, const std::map<std::string, FixtureProfile>& profiles);
    // Fixtures taken into the slots while the step fades join the fade from what the step
    // before gave their slot, as those played from the start: their start goes into `shifts`.
    static void joinFadeUnderWay(SceneConfigPlaybackCoordinator& coordinator, const std::vector<const PatchedFixture*>& joined,
                                 const std::map<std::string, FixtureProfile>& profiles, std::vector<PlaybackLayer::Shift>& shifts);
    void handLayersToCompositor();
    void setPosition(std::int64_t ms);
    void setPlaying(bool value);
    void setPaused(bool value);

    std::shared_ptr<DelayedTaskScheduler> scheduler_;
    // The layers' crossfades run on `layerClock`, standing while the timeline is paused: a
    // fade paused halfway stays there and goes on from there on resume.
    class LayerTime;
    std::shared_ptr<LayerTime> layerTime_;
    std::weak_ptr<ShowRunnerContext> context_;
    QPointer<PlaybackCompositor> compositor_;
    std::int64_t positionMs_ = 0;
    bool isPlaying_ = false;
    bool isPaused_ = false;
    std::map<QUuid, ClipLayer> layersByClip_;
    DelayedTaskScheduler::TaskId walkTask_ = 0;
    double lastTickTime_ = 0;
    // Clips whose "no fixtures" error was written while they stay wanted.
    std::set<QUuid> reportedClips_;
    // Clips let go of with their deleted program (by the program's id).
    std::map<QUuid, std::string> letGoClips_;
    // Clips that were playing before a relaunch or a seek stood the timeline at the playhead
    // again: what was set by hand over them stays while the playhead is in them. Any other clip
    // takes its fixtures from the hand as it begins.
    std::set<QUuid> keptUnderHand_;
    Logger log_{"com.velumbra", "ShowRunner"};
};

}  // namespace velumbra
