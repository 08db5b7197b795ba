#pragma once
// Keeps the look on stage for a restart and for the show's collaborators, taken from the DMX
// engine's frames when they settle: every writer (a fixture edit, a palette, a console fader,
// a program step once its fade has ended, a blackout) is caught the same way, since the
// frames are the one owner of the look. A kept look goes into this computer's saved state
// (with the show it belongs to) and into the show's live state. The saved copy is written at
// most every saveInterval while the look keeps changing (a chase), and at quit, on a writer
// thread of its own. Main thread only.

#include "dmx/engine/dmx_frame.h"
#include "dmx/engine/dmx_state_storage.h"
#include "model/colors.h"
#include "platform/delayed_task_scheduler.h"

#include <QObject>

#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

class DMXStateManager;
class SerialQueue;
class LightingCoordinator;
class UserDefaults;

class SettledLookKeeper : public QObject {
    Q_OBJECT
public:
    // How often the frames are looked at: what a crash loses at most, besides the write.
    static constexpr double checkInterval = 0.5;
    // The least time between two saves here while the look keeps changing.
    static constexpr double saveInterval = 3.0;
    // The longest an operator's move waits for its copy to reach the disk: a disk that hangs
    // still gets the move answered, as not kept.
    static constexpr double keepWait = 5.0;
    // How often a running owner's clocks (a playing timeline's playhead, a program's step time)
    // are noted beside the kept look, never synced: what a kill takes back of them.
    static constexpr double runningInterval = 0.025;

    SettledLookKeeper(DMXStateManager& dmx, LightingCoordinator& lighting, UserDefaults& defaults,
                      std::shared_ptr<DelayedTaskScheduler> scheduler, QObject* parent = nullptr);
    // Lets the writes still queued reach the file.
    ~SettledLookKeeper() override;

    // Whether the look on stage is the followed show's own (false while a restore is pending:
    // an interim look is never kept).
    std::function<bool()> mayKeep;
    // The show whose look is on stage, if any.
    std::function<std::optional<std::string>()> showId;
    // Writes the show's live state (the cue list's and program's state with it).
    std::function<void()> pushLiveState;
    // What made the look on stage, kept with it so a restart brings back its owner too.
    std::function<std::optional<LookOwner>()> owner;
    // How whatever plays next steps on (speed, beat sync, tap tempo), kept whether or not anything plays.
    std::function<std::optional<KeptPlayback>()> playback;
    // Whether an editor preview holds channels on stage: its look is not the show's, so
    // nothing is kept or pushed until it has given them back.
    std::function<bool()> previewing;
    // Whether the owner a restore brings back is still on its way (none: never).
    std::function<bool()> ownerOnItsWay;
    // The wall clock a copy and a running note are dated by (seconds since 2001; the system's
    // when unset): the one the owner's deadlines and a crossfade's end are kept on.
    std::function<double()> wallClock;

    void start();
    // The next settled look is written to the show's live state even when it did not change
    // (a program's step committed: its state changed).
    void pushWhenSettled() { pushPending_ = true; }
    // Whether a copy is on its way to the disk: until it is there, neither a running note nor a
    // live state goes out.
    bool writing() const { return writesDone_ < writesQueued_; }
    // The look now on stage came from a kept copy or the show's live state: neither saved again
    // nor pushed back, its crossfade's landing included. `anotherDevicesAt`: the time of the
    // live state it came from, another device's, so nothing of it is pushed (not at quit either) until this computer
    // changes the look; otherwise a crossfade it comes back inside is pushed once its owner is
    // back, so the show follows the fade from where it goes on here.
    void adopt(std::optional<double> anotherDevicesAt = std::nullopt);
    // Whether the look on stage is still the one taken from another device's live state.
    bool lookIsAnotherDevices() const;
    // At quit: what is on stage now with any crossfade under way, saved (on disk when it
    // returns) and pushed. While the
    // followed show's restore is in flight the copies kept before stay (with none, the stage
    // is saved as it is).
    void keepNow();
    // Someone else wrote the show's live state with the look on stage now: not pushed again.
    void notePushed() {
        pushed_ = signature();
        foreign_.reset();
    }
    // One look at the frames; the timer calls it.
    void check();
    // Something that decides who owns the channels happened (a GO, a program played, paused or
    // stopped): looked at as soon as the action has run, not at the next poll, so a crash a
    // moment later comes back with the new owner. A chase's steps do not call it.
    void ownerMayHaveChanged();
    // The operator moved a player the owner keeps where it stands (a timeline seek, a program's
    // GO, BACK or jump), or pressed or lifted the blackout: kept as soon as the action has run,
    // as an owner change is, since the kept owner would otherwise bring back where it stood
    // before. Playing on by itself is kept at the saving pace.
    void transportMoved();
    // Once the copy that holds every move made so far (an owner change, a seek, a blackout, a
    // value set by hand) is on disk, `done` runs with no error; with what kept it from the disk
    // if the write failed or had not ended keepWait later. A look not yet in a copy that reached
    // the disk is written now; while a write is under way, every move made meanwhile shares the
    // one write queued after it. At once when the copy on disk already holds the look.
    // A move is answered as done only then, so a crash right after the answer keeps it.
    void whenMovesKept(std::function<void(std::optional<std::string> error)> done);

private:
    struct Signature {
        std::vector<DMXFrame> looks;
        std::vector<std::bitset<DMXConstants::maxChannel + 1>> byHand;  // kept with the look
        float master = 1.0f;
        bool blackout = false;
        RGBColor color;
        std::optional<std::string> show;
        std::optional<LookOwner> owner;
        bool operator==(const Signature&) const = default;
    };
    // Where a running crossfade goes, and what is set by hand: kept again once either changes.
    struct FadeCourse {
        std::vector<DMXFrame> targets;
        std::vector<std::bitset<DMXConstants::maxChannel + 1>> byHand;
    };

    Signature signature() const;
    // The same with each running crossfade's target for its look: where it settles.
    Signature settledSignature() const;
    // One look at the frames; `publish`: the show's live state too.
    void look(bool publish);
    // Whether a channel set by hand holds another value than it was saved with.
    bool handValuesChanged(const Signature& now) const;
    // `atQuit`: the quit's copy, marked so, returning once it is on disk.
    void saveHere(bool atQuit);
    // What made the look, kept only with a show's look.
    std::optional<LookOwner> ownerToKeep() const;
    void scheduleCheck();
    void scheduleRunningNote();
    // Notes where a running owner's clocks stand now, going on from the copy queued last.
    void noteRunning();
    // The look after an owner change or a move, kept if it is one.
    void lookAtOwner();
    // Pushes the live state now, or once the copy under way is on disk.
    void pushOnceKept();
    // The write numbered `write` ended, with `error` if the copy did not reach the file.
    void written(std::uint64_t write, std::optional<std::string> error);
    void answerWaiters(std::uint64_t upTo, const std::optional<std::string>& error);
    // Whether the look on stage is in no copy queued since the last one that failed.
    bool lookUnkept() const;
    // Queues a copy of the look for the waiters on a move, if one is needed.
    void keepForWaiters();
    void addWaiter(std::uint64_t write, std::function<void(std::optional<std::string>)> done);

    DMXStateManager& dmx_;
    LightingCoordinator& lighting_;
    UserDefaults& defaults_;
    std::shared_ptr<DelayedTaskScheduler> scheduler_;
    std::optional<Signature> kept_;    // saved here last
    std::optional<Signature> pushed_;  // in the show's live state last
    std::optional<FadeCourse> fadeKept_;  // the crossfade saved last, while it runs
    std::optional<std::vector<DMXFrame>> observedTargets_;  // the crossfade seen last
    std::int64_t observedStep_ = -1;                          // the program's step as it began
    bool observedByStep_ = false;                             // it began with a step of the program
    std::vector<std::bitset<DMXConstants::maxChannel + 1>> savedByHand_;  // the marks saved last
    std::vector<DMXFrame> savedLooks_;  // the look saved last, for what is set by hand in it
    bool savedBlackout_ = false;
    bool pushPending_ = false;
    std::optional<double> foreign_;  // the look is another device's, from its live state of then
    bool announce_ = false;  // a restore came back inside a crossfade: pushed once its owner is
    std::optional<std::int64_t> unsettledFrom_;  // the program's step as the look last stopped settling
    bool moved_ = false;  // the operator moved a player since the last save
    DelayedTaskScheduler::TaskId task_ = 0;
    DelayedTaskScheduler::TaskId ownerTask_ = 0;
    std::optional<double> lastSave_;  // on the scheduler's clock
    std::optional<LookOwner> savedOwner_;  // of the copy saved here last
    std::optional<KeptPlayback> savedPlayback_;  // of that copy, as compared (comparable)
    double savedAt_ = 0;                   // of the copy queued here last
    std::int64_t notedStep_ = -1;          // the program's step at the last note (or that copy)
    bool steppedSinceSave_ = false;        // the program took a step since that copy
    std::optional<double> leftSavedStepAt_;  // when it left the copy's step, on the wall clock
    DelayedTaskScheduler::TaskId runningTask_ = 0;
    bool stopped_ = false;  // quit: the copy kept then is where the owner stands
    class RunningNotes;
    std::unique_ptr<RunningNotes> runningNotes_;  // for a store with a file
    std::unique_ptr<SerialQueue> writer_;  // for a store with a file
    // Writes to the file are numbered in the order queued.
    std::uint64_t writesQueued_ = 0;
    std::uint64_t writesDone_ = 0;
    bool pushAfterWrite_ = false;  // a live state to push once the copy under way is on disk
    std::optional<std::string> lastWriteError_;  // of the write that ended last
    std::uint64_t movesWrite_ = 0;  // the write that keeps every move kept at once so far
    // Moves made while a write was under way wait for the one queued once it has ended.
    bool keepAfterWrite_ = false;
    struct Waiter {
        std::uint64_t write = 0;  // the one that keeps its move
        std::function<void(std::optional<std::string>)> done;
        DelayedTaskScheduler::TaskId bound = 0;
    };
    std::map<std::uint64_t, Waiter> waiters_;
    std::uint64_t nextWaiter_ = 0;
};

}  // namespace velumbra
