#pragma once
// The operator's global-look operations on the whole rig: one colour or one intensity on every
// patched fixture, a bounded undo history of the global look, the live per-fixture state read
// back as snapshots and written back into the rig, and the push of the live lighting state to
// the current show's cloud document. Main thread only.

#include "dmx/engine/dmx_frame.h"
#include "dmx/engine/dmx_state_storage.h"
#include "logging/persistent_logger.h"
#include "model/colors.h"
#include "platform/delayed_task_scheduler.h"
#include "show/scenes/fixture_provider.h"
#include "show/scenes/live_state.h"

#include <QObject>

#include <bitset>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velumbra {

class DMXStateManager;

// The look of which the lighting coordinator keeps an undo history: the global colour, master
// and blackout, and what every universe held, so an undo gives back the stage as it was (a GO's
// cue included), never the global colour painted over it; with what owned it then (the cue
// list at its cue, the program at its step), so an undo after a GO gives the cue back too.
struct LightingState {
    RGBColor color;
    float intensity = 1.0f;
    bool isBlackout = false;
    std::vector<DMXFrame> looks;  // per universe index
    // What was set by hand over the owner then, per universe index (bit n = channel n).
    std::vector<std::bitset<DMXConstants::maxChannel + 1>> byHand;
    std::optional<LookOwner> owner;
    // What the owner's course had come to then, beside the owner itself
    // (`LightingCoordinator::keepOwnerCourse`): how often the operator had moved its step and
    // the fixtures its slots played. The pass of its cue's loop is the owner's own.
    std::uint64_t stepMoves = 0;
    std::set<std::string> played;
    // The cue list that stood active at no cue then (before its first GO, or restarted): it owns
    // nothing on stage, yet the next GO goes on from it.
    std::optional<std::string> listAtNoCue;
    bool operator==(const LightingState&) const = default;
};

// Where the live state goes: the cloud sync fills it in; the default writes nothing.
class LiveStateSink {
public:
    virtual ~LiveStateSink() = default;
    virtual std::optional<std::string> currentShowId() const { return std::nullopt; }
    virtual std::optional<std::string> currentUserId() const { return std::nullopt; }
    virtual std::optional<std::string> deviceId() const { return std::nullopt; }
    // Writes the show's live-state document whole and calls `done` when the write finished.
    virtual void pushLiveState(const FirestoreLiveState& state, const std::string& showId, std::function<void()> done) {
        (void)state, (void)showId;
        if (done)
            done();
    }
    // Seconds since 2001-01-01 of the last completed push.
    virtual std::optional<double> lastSyncTime() const { return std::nullopt; }
    virtual void setLastSyncTime(double secondsSince2001) { (void)secondsSince2001; }
};

class LightingCoordinator : public QObject {
    Q_OBJECT

public:
    static constexpr std::size_t maxUndoSteps = 20;
    // Pushes of the live state are at most this often; the last state is always written.
    static constexpr double minPushInterval = 0.25;

    // The scheduler's clock spaces the pushes (tests pass a manual one).
    LightingCoordinator(DMXStateManager& dmxStateManager, std::shared_ptr<LiveStateSink> sink = nullptr,
                        std::shared_ptr<DelayedTaskScheduler> scheduler = DelayedTaskScheduler::mainThread(),
                        QObject* parent = nullptr);
    ~LightingCoordinator() override;

    // Non-owning; the provider (the application state) outlives the coordinator. While none is
    // set, every fixture-wide operation does nothing.
    void setFixtureProvider(const FixtureProvider* provider) { fixtureProvider_ = provider; }
    const FixtureProvider* fixtureProvider() const { return fixtureProvider_; }

    bool canUndo() const { return !undoStack_.empty(); }
    const std::deque<LightingState>& undoStack() const { return undoStack_; }
    void saveUndoState();
    void undo();
    // A patch change reaches the history too: every undo state takes `value` at the address
    // (0 where nobody listens any more, the rest of a fixture still patched there) without a
    // mark by hand, so an undo never lights a fixture's old footprint.
    void vacateInUndoHistory(int universe, int address, std::uint8_t value);
    // Every undo state's looks and marks, per universe index, for a patch change to follow.
    void editUndoHistory(const std::function<void(std::vector<DMXFrame>& looks,
                                                  std::vector<std::bitset<DMXConstants::maxChannel + 1>>& byHand)>& edit);
    // States taken before the show's look came back were never the show's stage.
    void clearUndoHistory();

    void setColor(RGBColor color, bool pushToCloud = true);
    void setIntensity(float intensity, bool pushToCloud = true);
    void toggleBlackout(bool pushToCloud = true);
    void setBlackout(bool value);

    // The global intensity is the master, which scales on the way out: these write a colour at
    // full unless given an intensity of the fixtures' own.
    void applyColorToAllFixtures(RGBColor color);
    void applyColorAndIntensityToAllFixtures(RGBColor color, float intensity);
    void applyColor(RGBColor color, const std::set<std::string>& fixtureIds, std::optional<float> intensity);
    void restoreFixtureColors(const std::map<std::string, RGBColor>& colors, RGBColor fallback);
    // Puts saved looks back on the enabled fixtures: a snapshot that carries the fixture's
    // channels is written as it stands (through a blackout into what Restore brings back);
    // one without them, or none (`fallback`), through the colour write, black as dark. A later
    // snapshot of a fixture replaces an earlier one. Returns the fixtures put back from their
    // channels, whose position and laser state that already holds. A crossfade kept with them
    // goes on from where it stood at `stoodAt` (the last moment the process that kept it was
    // known running, on recordClock; none: now) for the time it had left then. `only`: these
    // fixtures alone are put back; the rest of the rig, its marks too, is left as it stands.
    std::set<std::string> restoreFixtureLooks(const std::vector<FixtureColorSnapshot>& snapshots, RGBColor fallback,
                                              std::optional<double> stoodAt = std::nullopt,
                                              const std::set<std::string>* only = nullptr);
    void restorePanTilt(const std::vector<FixturePanTiltSnapshot>& snapshots);
    void restoreLaserStates(const std::vector<FixtureLaserSnapshot>& snapshots);
    // Puts back what was left by hand on channels no fixture listens to, with their marks, on
    // those that still none listens to (a fixture patched there since starts at rest). Into
    // what Restore brings back while blacked out, like a fixture's look.
    void restoreUnpatchedChannels(const std::vector<UnpatchedChannels>& kept);

    // Absent (not empty) when no provider is set or no fixture qualifies. Colours and channels
    // are read from the look each universe holds (under a blackout, the one Restore brings back).
    std::optional<std::vector<FixturePanTiltSnapshot>> collectPanTiltSnapshots() const;
    std::optional<std::vector<FixtureColorSnapshot>> collectColorSnapshots() const;
    std::optional<std::vector<FixtureLaserSnapshot>> collectLaserSnapshots() const;
    // The channels no fixture with a known profile listens to that hold a value or are set by
    // hand, per universe, from the look (where a running crossfade goes); absent when there are
    // none or no provider is set.
    std::optional<std::vector<UnpatchedChannels>> collectUnpatchedChannels() const;

    // Writes the live state of the current show. Pushes closer together than minPushInterval
    // coalesce into one, written at the end of the interval with the state of that moment and
    // the latest arguments; `done` runs once the write that carries this call has finished (at
    // once when there is no show).
    void pushStateToCloud(std::optional<FirestoreCueState> cueState,
                          std::optional<FirestoreSceneConfigState> sceneConfigState,
                          std::function<void()> done = {});
    // The same with what plays now (playbackState), so no push tells the show that nothing
    // plays while a cue list or program does (a relaunch takes its owner back from it).
    void pushCurrentStateToCloud(std::function<void()> done = {}) {
        if (!playbackState) {
            pushStateToCloud(std::nullopt, std::nullopt, std::move(done));
            return;
        }
        auto [cueState, sceneConfigState] = playbackState();
        pushStateToCloud(std::move(cueState), std::move(sceneConfigState), std::move(done));
    }
    std::function<std::pair<std::optional<FirestoreCueState>, std::optional<FirestoreSceneConfigState>>()>
        playbackState;

    // Writes a push that waits for its interval now (for the show it was made in).
    void flushPendingPush();
    // Forgets a push that waits for its interval (its `done` runs): what it carried was replaced.
    void dropPendingPush();
    // At quit, once the last look is pushed: what ending playback writes on the way out is not
    // the show's look, so no later push is written (each one's `done` runs at once).
    void endPushes() { pushesEnded_ = true; }
    // `done` runs once every push written so far has finished (at once when none is on its way).
    void whenPushesWritten(std::function<void()> done);
    // This computer's identifier as its pushes name it, if the sink knows one.
    std::optional<std::string> deviceId() const { return sink_ ? sink_->deviceId() : std::nullopt; }
    // Whether an editor preview holds channels on stage: its look is not the show's, so no
    // push leaves meanwhile (the look beneath is published once it is given back).
    std::function<bool()> holdsPreview;
    // Who owns the look now, kept with each undo state; and, on undo, given back before the
    // look is put back (no-ops by default).
    // The clock of kept fades' times (seconds since 2001; none: the system's), the app's own
    // wall clock so a relaunch reads them on the clock that wrote them.
    std::function<double()> recordClock;
    std::function<std::optional<LookOwner>()> lookOwner;
    // Fills in the owner's course kept with each undo state and given back with its owner
    // (the state's stepMoves and played): an undo takes the step back only when the
    // operator moved it since, never over a chase's own advance (none: all left empty).
    std::function<void(LightingState&)> keepOwnerCourse;
    std::function<void(const LightingState&)> restoreLookOwner;
    // Runs once an undo has put the look back (the output still held): the owner given back
    // writes its step over it as the patch stands now, so a rename or a fixture moved, added or
    // removed since the look was taken shows as the step would put it now.
    std::function<void(const LightingState&)> lookPutBack;
    // False while the stage is not the show's yet (its look still coming back): no undo state
    // is taken then, so an undo never goes back to it (none: always true).
    std::function<bool()> recordsUndo;
    // Runs as a push of the show's live state is written, with the look of that moment.
    std::function<void()> onLiveStateWritten;

Q_SIGNALS:
    // The undo history changed (and with it, possibly, canUndo).
    void changed();

private:
    template <typename Pick>
    void writeColors(Pick&& pick);
    void writePendingPush();
    void pushWritten();
    DMXStateManager& manager_;
    std::shared_ptr<LiveStateSink> sink_;
    std::shared_ptr<DelayedTaskScheduler> scheduler_;
    const FixtureProvider* fixtureProvider_ = nullptr;
    PersistentLogger persistentLogger_{"LightingCoordinator", "com.velumbra"};
    std::deque<LightingState> undoStack_;

    struct PendingPush {
        std::optional<FirestoreCueState> cueState;
        std::optional<FirestoreSceneConfigState> sceneConfigState;
        std::vector<std::function<void()>> done;
    };
    std::optional<PendingPush> pending_;
    DelayedTaskScheduler::TaskId pushTask_ = 0;
    std::optional<double> lastPushTime_;
    bool pushesEnded_ = false;
    int pushesOnTheirWay_ = 0;
    std::vector<std::function<void()>> pushesWrittenWaiters_;
};

}  // namespace velumbra
