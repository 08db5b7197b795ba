#pragma once
// Plays one cue list (a "queue") at a time: the position in the queue, GO / BACK / jumps,
// reset and stop, a cue's loops, its wait and the automatic GO after it, and the list's end
// behaviour. It plays no program itself: the owner starts a cue's scene program through
// onActivateSceneConfig, stops the output through onGoToBlack and reports each playthrough
// with handleScenePlaythroughComplete().
//
// The wait runs on the one DelayedTaskScheduler at absolute deadlines of its clock. Main
// thread only.

#include "platform/delayed_task_scheduler.h"
#include "platform/log.h"
#include "show/scenes/cue_list.h"
#include "show/scenes/live_state.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

class CueListCoordinator : public QObject {
    Q_OBJECT

public:
    // Waits beyond a day count as a day (the countdown's tick count stays small).
    static constexpr double maxWaitTime = 24 * 60 * 60;
    static constexpr double waitTick = 0.2;
    static constexpr double transitionTick = 0.033;

    explicit CueListCoordinator(std::shared_ptr<DelayedTaskScheduler> scheduler = DelayedTaskScheduler::mainThread(),
                                QObject* parent = nullptr);
    ~CueListCoordinator() override;

    // --- published state ---
    const std::optional<std::string>& activeCueListId() const { return activeCueListId_; }
    int currentCueIndex() const { return currentCueIndex_; }
    double transitionProgress() const { return transitionProgress_; }
    bool isTransitioning() const { return isTransitioning_; }
    double waitTimeRemaining() const { return waitTimeRemaining_; }
    std::int64_t currentLoopIteration() const { return currentLoopIteration_; }
    std::int64_t currentCueLoopCount() const { return currentCueLoopCount_; }

    // --- handlers, installed by the owner ---
    std::function<void(const std::string& sceneConfigId, std::optional<std::int64_t> transitionOverrideMs)>
        onActivateSceneConfig;
    std::function<void()> onGoToBlack;
    std::function<void(const FirestoreCueState&)> onCueStateChanged;
    // True while a relaunch has yet to bring back its cue list: a GO or BACK pressed with no
    // list active then waits for it (takeWaitingPresses) instead of being lost.
    std::function<bool()> waitsForResume;
    // True while a relaunch has yet to bring back the stage's owner (a cue list, a program, the
    // timeline): a list picked then is activated once it is back, in turn with the presses.
    std::function<bool()> pickWaitsForResume;
    // Before each waiting press acts (an undo state taken then, not when it was pressed).
    std::function<void()> beforeWaitingPress;

    const CueListPtr& activeCueList() const { return activeCueList_; }
    CueListEndBehavior endBehavior() const { return endBehavior_; }
    std::optional<Cue> currentCue() const;
    std::optional<Cue> nextCue() const;
    bool canGoForward() const;
    bool canGoBack() const { return currentCueIndex_ > 0; }
    // True while the list moves on by itself (a cue's next loop, its follow, the GO after its
    // last pass) rather than by the operator: what it starts then must not undo the
    // operator's own choices (a blackout stays).
    bool isMovingOnItsOwn() const { return movingOnItsOwn_ > 0; }

    // Waits (pickWaitsForResume) for the owner a relaunch brings back, as GO does for its list.
    void activate(const CueListPtr& list);
    // The list a relaunch brings back active at no cue (the one last selected): presses
    // waiting for a list stay for takeWaitingPresses.
    void restoreActive(const CueListPtr& list);
    // The picks, GOs and BACKs that waited act in the order made; a press with no list active
    // lapses.
    void takeWaitingPresses();
    // Activates the list standing at `index` without running that cue: its program is already
    // on stage (a relaunch puts it back). GO then goes to the cue after it. False when the
    // index is not one of the list's cues (the list is then not activated).
    bool resumeAt(const CueListPtr& list, int index);
    // The current cue stands at that pass of its loop again (an undo gives it back), within
    // the cue's loop count.
    void resumeLoopAt(std::int64_t pass);
    // Seconds left of the wait before the GO that follows the cue's last pass; none while no
    // wait runs.
    std::optional<double> waitLeft() const;
    // Seconds left of that wait while it stands for a pause of the cue's program; none else.
    std::optional<double> heldWaitLeft() const;
    // The current cue has played all its passes and waits `seconds` more before the GO after it
    // (a relaunch inside the wait; at most the cue's own wait). Its program's end reported again
    // meanwhile is not a new pass.
    void resumeWaitAt(double seconds);
    void deactivate();
    void go();
    void back();
    void jump(int index);
    void reset();
    // `passTookTime` false: the program's pass ended the moment it started (no timed step): the
    // cue holds its look until GO or its own follow instead of looping or moving on.
    // `late`: how long ago the pass ended (a relaunch inside the cue's wait): the wait has run
    // that long already.
    void handleScenePlaythroughComplete(bool passTookTime = true, double late = 0);
    void refreshActiveCueList(const CueListPtr& list);
    FirestoreCueState makeCueState() const;

    // The owner reports the fade it started for the current cue's program; the published
    // progress follows it until the fade is over. 0 or less ends any tracking. `begunAgo`: the
    // fade had already run this long (taken up again inside it).
    void trackCueTransition(double fadeSeconds, double begunAgo = 0);
    // The current cue's program paused (true) or played on: the progress of the cue's fade and
    // its wait stand where they are, and go on from there; the wait's GO comes that much later.
    void holdForPause(bool held);
    // The current cue's program was let go of while it played (deleted elsewhere; its look
    // stays with nobody): the cue goes on by time as if it had played on. Its pass ends
    // `passLeft` seconds after it began `ranFor` seconds ago, each loop left takes `passLength`
    // (none: a pass would wait for GO), then its wait and the next cue, as after a playthrough,
    // each counted from the end before it. A program that is gone is not started again for a loop.
    void playOnWithoutProgram(double passLeft, std::optional<double> passLength, double ranFor = 0);
    // Another program took the stage: a pass going on without its program ends no more.
    void programTookTheStage();
    // A pass going on without its program: the seconds it has left and each further pass's
    // length (none: a pass would wait for GO). None while no such pass runs.
    struct GonePass {
        double left = 0;
        std::optional<double> length;
    };
    std::optional<GonePass> gonePass() const;

Q_SIGNALS:
    void activeCueListIdChanged();
    void currentCueIndexChanged();
    void transitionProgressChanged();
    void isTransitioningChanged();
    void waitTimeRemainingChanged();
    void currentLoopIterationChanged();
    void currentCueLoopCountChanged();
    // Any published property changed.
    void changed();

private:
    void executeCue(int index, const std::vector<Cue>& cues);
    void reactivateCurrentCueScene();
    void startAutoFollow(const std::vector<Cue>& cues, double waitTime, double late = 0);
    void autoFollowTick();
    double nextWaitDeadline() const;
    void scheduleGonePassEnd(double deadline);
    void handleQueueEnd();
    void cancelAutoFollow();
    void cancelTransitionTracking();
    void transitionTrackingTick();
    void broadcastCueState();
    void resetCounters();
    std::vector<Cue> cues() const;
    double now() const { return scheduler_->clock().now(); }

    template <typename T>
    void publish(T& field, T value, void (CueListCoordinator::*signal)());

    std::shared_ptr<DelayedTaskScheduler> scheduler_;
    Logger log_{"com.velumbra", "CueListCoordinator"};

    std::optional<std::string> activeCueListId_;
    int currentCueIndex_ = -1;
    double transitionProgress_ = 0;
    bool isTransitioning_ = false;
    double waitTimeRemaining_ = 0;
    std::int64_t currentLoopIteration_ = 0;
    std::int64_t currentCueLoopCount_ = 1;

    CueListPtr activeCueList_;
    CueListEndBehavior endBehavior_ = CueListEndBehavior::holdLastScene;
    DelayedTaskScheduler::TaskId autoFollowTask_ = 0;
    DelayedTaskScheduler::TaskId transitionTrackingTask_ = 0;
    std::optional<double> transitionStartTime_;
    double transitionDuration_ = 0;
    int transitionTicks_ = 0;
    double lastBroadcastTime_ = -1e300;
    // The running wait: its start, length, step and tick count.
    double waitStart_ = 0;
    double waitLength_ = 0;
    double waitStep_ = 0;
    std::int64_t waitTicks_ = 0;
    std::int64_t waitTicksDone_ = 0;
    // Held by a pause of the cue's program: how far the fade and the wait had run.
    std::optional<double> heldFadeElapsed_;
    std::optional<double> heldWaitElapsed_;
    // The cue's program was let go of: its passes end by time (a pass's length; none when a
    // pass would wait for GO), and no loop starts it again.
    bool programGone_ = false;
    bool gonePassRunning_ = false;
    double gonePassEnd_ = 0;
    std::optional<double> gonePassLength_;
    int movingOnItsOwn_ = 0;
    // What was pressed while a relaunch's list or owner was on its way, in order: runs of GOs
    // (positive) or BACKs (negative), and lists picked.
    struct Waiting {
        int presses = 0;
        CueListPtr pick;
    };
    std::vector<Waiting> waiting_;
    void press(int direction);
};

}  // namespace velumbra
