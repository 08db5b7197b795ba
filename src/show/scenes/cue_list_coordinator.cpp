/*
 * Runs the active cue list: it moves an index on GO, BACK and jumps, hands the cue's scene to a
 * callback, and counts the passes reported back until the cue is done and the queue waits, moves
 * on or ends. One task slot serves both the wait after the last pass and the timed pass of a cue
 * whose program is gone, with gonePassRunning_ telling them apart; the entry fade has a slot of
 * its own. Deadlines count from a stored start, so late ticks do not add up. Presses and picks
 * made while a relaunch is still restoring the list are queued and replayed in order.
 */
#include "show/scenes/cue_list_coordinator.h"

#include "platform/format.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace velumbra {

namespace {

const char* endBehaviorName(CueListEndBehavior behavior) {
    return behavior == CueListEndBehavior::goToBlack ? "goToBlack" : "holdLastScene";
}

}  // namespace

CueListCoordinator::CueListCoordinator(std::shared_ptr<DelayedTaskScheduler> scheduler, QObject* parent)
    : QObject(parent), scheduler_(scheduler ? std::move(scheduler) : DelayedTaskScheduler::mainThread()) {}

CueListCoordinator::~CueListCoordinator() {
    // The scheduled callbacks hold a bare this, so both tasks are cancelled before the members go.
    scheduler_->cancel(autoFollowTask_);
    scheduler_->cancel(transitionTrackingTask_);
}

template <typename T>
void CueListCoordinator::publish(T& field, T value, void (CueListCoordinator::*signal)()) {
    // The value is stored before the signals, so a slot reads the new one. Methods that publish
    // several fields in a row do so one by one: a slot on the first still sees the old values of
    // the rest.
    if (field == value)
        return;
    field = std::move(value);
    Q_EMIT(this->*signal)();
    Q_EMIT changed();
}

std::vector<Cue> CueListCoordinator::cues() const {
    return activeCueList_ ? activeCueList_->cues() : std::vector<Cue>{};
}

std::optional<Cue> CueListCoordinator::currentCue() const {
    const auto list = cues();
    // Index -1 means that no cue has been played yet. The size is cast to int because comparing -1
    // with an unsigned size would turn it into a huge number.
    if (currentCueIndex_ < 0 || currentCueIndex_ >= int(list.size()))
        return std::nullopt;
    return list[std::size_t(currentCueIndex_)];
}

std::optional<Cue> CueListCoordinator::nextCue() const {
    const auto list = cues();
    // Before the first GO the index is -1, so the next cue is the one at 0.
    const int next = currentCueIndex_ + 1;
    if (next < 0 || next >= int(list.size()))
        return std::nullopt;
    return list[std::size_t(next)];
}

bool CueListCoordinator::canGoForward() const {
    return activeCueList_ && currentCueIndex_ + 1 < int(cues().size());
}

void CueListCoordinator::resetCounters() {
    // This publishes and clears fields but cancels no task and sends no broadcast; both are left
    // to the callers.
    publish(currentCueIndex_, -1, &CueListCoordinator::currentCueIndexChanged);
    publish(transitionProgress_, 0.0, &CueListCoordinator::transitionProgressChanged);
    publish(isTransitioning_, false, &CueListCoordinator::isTransitioningChanged);
    publish(waitTimeRemaining_, 0.0, &CueListCoordinator::waitTimeRemainingChanged);
    publish(currentLoopIteration_, std::int64_t(0), &CueListCoordinator::currentLoopIterationChanged);
    publish(currentCueLoopCount_, std::int64_t(1), &CueListCoordinator::currentCueLoopCountChanged);
    programGone_ = false;
    gonePassLength_.reset();
}

// ---------------------------------------------------------------------------------------
// Activation, stop, reset

void CueListCoordinator::activate(const CueListPtr& list) {
    // A real list waits in the queue behind earlier presses while the stage is still coming back.
    // A null list is not held up: it goes straight through and deactivates.
    if (list && pickWaitsForResume && pickWaitsForResume()) {
        waiting_.push_back(Waiting{0, list});
        log_.info(fmt::format("Cue list {} waits for the stage the relaunch brings back", list->name()));
        return;
    }
    // A pick that takes effect at once replaces what was queued, so old presses do not move the
    // newly picked list.
    waiting_.clear();
    restoreActive(list);
}

void CueListCoordinator::restoreActive(const CueListPtr& list) {
    if (!list) {
        deactivate();
        return;
    }
    // Both tasks go before the list is swapped; otherwise a tick begun for the old list would move
    // the new one. For a real list waiting_ is left alone here, so presses made before it came
    // back can still be taken.
    cancelAutoFollow();
    cancelTransitionTracking();
    activeCueList_ = list;
    publish(activeCueListId_, std::optional<std::string>(list->id()), &CueListCoordinator::activeCueListIdChanged);
    // This is a copy: a later edit of the list's end behavior takes hold at the next refresh or
    // activation.
    endBehavior_ = list->endBehavior();
    resetCounters();
    log_.info(fmt::format("Activated cue list: {} ({} cues, end: {})", list->name(), list->cueCount(),
                          endBehaviorName(endBehavior_)));
    broadcastCueState();
}

bool CueListCoordinator::resumeAt(const CueListPtr& list, int index) {
    // The check comes before any change, so a false return leaves the current list and position as
    // they were.
    if (!list || index < 0 || std::size_t(index) >= list->cueCount())
        return false;
    restoreActive(list);
    const Cue cue = cues()[std::size_t(index)];
    // Only the position is restored. onActivateSceneConfig is not called, so the cue's scene is
    // not started from here.
    publish(currentCueIndex_, index, &CueListCoordinator::currentCueIndexChanged);
    publish(currentCueLoopCount_, cue.loopCount, &CueListCoordinator::currentCueLoopCountChanged);
    log_.info(fmt::format("Resumed cue list {} at cue {:f}: \"{}\"", list->name(), cue.number, cue.name));
    broadcastCueState();
    return true;
}

void CueListCoordinator::resumeLoopAt(std::int64_t pass) {
    if (!activeCueList_ || currentCueIndex_ < 0)
        return;
    // The pass counts from 0 and stays below the loop count, so at least one pass is left to
    // finish: with 3 loops, 7 becomes 2. A loop count of 0 repeats without end and has no upper
    // bound.
    pass = std::max<std::int64_t>(pass, 0);
    if (currentCueLoopCount_ > 0)
        pass = std::min(pass, currentCueLoopCount_ - 1);
    publish(currentLoopIteration_, pass, &CueListCoordinator::currentLoopIterationChanged);
    broadcastCueState();
}

std::optional<double> CueListCoordinator::waitLeft() const {
    // The slot may hold the timed pass of a gone program, which is not a wait. While a pause holds
    // the wait the slot is empty, and heldWaitLeft() answers instead. A wait of 8 s begun at 100
    // has 5 s left at 103.
    if (!autoFollowTask_ || gonePassRunning_)
        return std::nullopt;
    return std::max(0.0, waitStart_ + waitLength_ - now());
}

std::optional<double> CueListCoordinator::heldWaitLeft() const {
    if (!heldWaitElapsed_)
        return std::nullopt;
    return std::max(0.0, waitLength_ - *heldWaitElapsed_);
}

void CueListCoordinator::resumeWaitAt(double seconds) {
    const auto list = cues();
    const auto cue = currentCue();
    // The negated comparison also turns away a wait that is not a number. Without a following cue
    // there is nothing to wait for.
    if (!cue || !(cue->waitTime > 0) || currentCueIndex_ + 1 >= int(list.size()))
        return;
    // A cue in its wait has finished all its passes, so the counter shows the full count, such as
    // 3 of 3. An endless cue has no such count and keeps its value.
    if (currentCueLoopCount_ > 0)
        publish(currentLoopIteration_, currentCueLoopCount_, &CueListCoordinator::currentLoopIterationChanged);
    // Never longer than the cue's own wait (a clock set back meanwhile).
    startAutoFollow(list, std::clamp(seconds, 0.0, cue->waitTime));
    broadcastCueState();
}

void CueListCoordinator::deactivate() {
    waiting_.clear();
    cancelAutoFollow();
    cancelTransitionTracking();
    activeCueList_.reset();
    publish(activeCueListId_, std::optional<std::string>(), &CueListCoordinator::activeCueListIdChanged);
    resetCounters();
    log_.info("Deactivated cue list");
    broadcastCueState();
}

void CueListCoordinator::reset() {
    // The list stays active and the index returns to -1, so the next GO plays the first cue.
    cancelAutoFollow();
    resetCounters();
    log_.info("Reset cue list to start");
    broadcastCueState();
}

void CueListCoordinator::cancelAutoFollow() {
    scheduler_->cancel(autoFollowTask_);
    autoFollowTask_ = 0;
    // A wait held by a pause is dropped too; otherwise releasing the pause would bring back a wait
    // that was already cancelled.
    heldWaitElapsed_.reset();
    gonePassRunning_ = false;
    publish(waitTimeRemaining_, 0.0, &CueListCoordinator::waitTimeRemainingChanged);
}

void CueListCoordinator::cancelTransitionTracking() {
    scheduler_->cancel(transitionTrackingTask_);
    transitionTrackingTask_ = 0;
    // As with the wait, a held fade must not start again when the pause is released.
    heldFadeElapsed_.reset();
    publish(isTransitioning_, false, &CueListCoordinator::isTransitioningChanged);
    publish(transitionProgress_, 0.0, &CueListCoordinator::transitionProgressChanged);
}

// ---------------------------------------------------------------------------------------
// Moving in the queue

void CueListCoordinator::takeWaitingPresses() {
    // The queue is emptied first, because go() and back() queue a press again as long as waiting_
    // holds anything.
    auto waiting = std::exchange(waiting_, {});
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        const Waiting& w = waiting[i];
        // A pick waits on for the owner still to come; what was pressed after it with it.
        if (w.pick && pickWaitsForResume && pickWaitsForResume()) {
            waiting_.assign(std::make_move_iterator(waiting.begin() + std::ptrdiff_t(i)),
                            std::make_move_iterator(waiting.end()));
            return;
        }
        if (w.pick) {
            log_.info(fmt::format("Taking the cue list {} picked while the stage was coming back", w.pick->name()));
            restoreActive(w.pick);
            continue;
        }
        // Presses with no list to act on are dropped, as is an entry whose GOs and BACKs cancel
        // out.
        if (!activeCueList_ || w.presses == 0)
            continue;
        log_.info(fmt::format("Taking {} {} pressed while the cue list was coming back", std::abs(w.presses),
                              w.presses > 0 ? "GO" : "BACK"));
        // The list is checked before each press, since a callback run by the one before may have
        // deactivated it.
        for (int n = 0; n < std::abs(w.presses) && activeCueList_; ++n) {
            if (beforeWaitingPress)
                beforeWaitingPress();
            w.presses > 0 ? go() : back();
        }
    }
}

void CueListCoordinator::press(int direction) {
    // Presses in a row merge into one net number: GO, GO, BACK gives 1 and is replayed as a single
    // GO. After a pick a new entry begins, because those presses are meant for the picked list.
    if (waiting_.empty() || waiting_.back().pick)
        waiting_.push_back(Waiting{});
    waiting_.back().presses += direction;
}

void CueListCoordinator::go() {
    // Behind what still waits (a pick, a press), a GO acts in its turn: it waits too.
    if (!activeCueList_ || !waiting_.empty()) {
        // Presses queue up while a resume is expected or others already wait. With no list and
        // nothing to wait for, the GO is an error and is dropped.
        if ((waitsForResume && waitsForResume()) || !waiting_.empty()) {
            press(1);
            log_.info("GO waits for the cue list the relaunch brings back");
            return;
        }
        log_.error("GO called with no active cue list");
        return;
    }
    const auto list = cues();
    if (list.empty())
        return;
    // A GO cuts short the running wait. Left in place, its last tick would move the queue a second
    // time.
    cancelAutoFollow();
    if (currentCueIndex_ + 1 < int(list.size()))
        executeCue(currentCueIndex_ + 1, list);
    else
        log_.info("Already at last cue");
}

void CueListCoordinator::back() {
    if (!activeCueList_ || !waiting_.empty()) {
        if ((waitsForResume && waitsForResume()) || !waiting_.empty()) {
            press(-1);
            log_.info("BACK waits for the cue list the relaunch brings back");
            return;
        }
        log_.error("BACK called with no active cue list");
        return;
    }
    const auto list = cues();
    if (list.empty())
        return;
    // The wait ends even when there is no earlier cue to go to.
    cancelAutoFollow();
    if (currentCueIndex_ - 1 >= 0)
        executeCue(currentCueIndex_ - 1, list);
    else
        log_.info("Already at first cue");
}

void CueListCoordinator::jump(int index) {
    // Unlike go() and back(), a jump is not queued: without an active list it is ignored.
    if (!activeCueList_)
        return;
    const auto list = cues();
    if (index < 0 || index >= int(list.size())) {
        log_.error(fmt::format("Jump index {} out of range (0..<{})", index, list.size()));
        return;
    }
    cancelAutoFollow();
    executeCue(index, list);
}

void CueListCoordinator::executeCue(int index, const std::vector<Cue>& list) {
    // The index must already be checked against this list. The list is the caller's decoded copy,
    // so the reference stays valid even if a slot changes the stored cues meanwhile.
    const Cue& cue = list[std::size_t(index)];
    publish(currentCueIndex_, index, &CueListCoordinator::currentCueIndexChanged);
    publish(currentLoopIteration_, std::int64_t(0), &CueListCoordinator::currentLoopIterationChanged);
    publish(currentCueLoopCount_, cue.loopCount, &CueListCoordinator::currentCueLoopCountChanged);
    programGone_ = false;
    gonePassLength_.reset();
    log_.info(fmt::format("Executing cue {:f}: \"{}\" (scene: {}, loops: {})", cue.number, cue.name,
                          cue.sceneConfigId, cue.loopCount));
    // The position and loop fields are set before this call, so the callback sees the new cue. The
    // broadcast comes after it and so includes whatever the callback changes here, such as a fade
    // it begins to track.
    if (onActivateSceneConfig)
        onActivateSceneConfig(cue.sceneConfigId, cue.transitionOverride);
    broadcastCueState();
}

void CueListCoordinator::reactivateCurrentCueScene() {
    if (!activeCueList_)
        return;
    // The next pass is timed from the end of the last one, not from now: with passes of 4 s, one
    // that ended at 10 is followed by one ending at 14, even if the callback ran at 10.3. Without
    // a known length nothing is scheduled.
    if (programGone_) {
        // Nothing to start again: the loop passes by time, or waits for GO where the pass would.
        if (gonePassLength_)
            scheduleGonePassEnd(gonePassEnd_ + *gonePassLength_);
        return;
    }
    const auto cue = currentCue();
    // No override is passed, so the cue's own transition time applies on entry and not on each
    // loop.
    if (cue && onActivateSceneConfig)
        onActivateSceneConfig(cue->sceneConfigId, std::nullopt);
}

// ---------------------------------------------------------------------------------------
// Playthrough, wait, end

namespace {
// Marks the time during which the queue moves by itself and not by a press. It counts depth
// because scopes can nest: with a plain flag, the end of the inner one would clear the mark of the
// outer. The destructor also covers the early returns.
struct OnItsOwn {
    explicit OnItsOwn(int& depth) : depth(depth) { ++depth; }
    ~OnItsOwn() { --depth; }
    int& depth;
};
}  // namespace

void CueListCoordinator::handleScenePlaythroughComplete(bool passTookTime, double late) {
    // The wait after the last pass runs: the end is one already counted (a relaunch's program
    // reporting it again).
    if (autoFollowTask_)
        return;
    const OnItsOwn onItsOwn(movingOnItsOwn_);
    publish(currentLoopIteration_, currentLoopIteration_ + 1, &CueListCoordinator::currentLoopIterationChanged);
    if (!passTookTime) {
        // A program that takes no time (a step holding until GO) has no end to follow or loop
        // on, and looping it would run it without end in one moment: its look holds until GO,
        // or until the cue's own follow.
        log_.info(fmt::format("Cue {}'s scene takes no time: holding its look instead of looping", currentCueIndex_));
        // The look is left for the next cue only when this cue has a wait and another cue follows;
        // the loop count plays no part here.
        const auto list = cues();
        const auto cue = currentCue();
        if (cue && cue->waitTime > 0 && currentCueIndex_ + 1 < int(list.size()))
            startAutoFollow(list, cue->waitTime, late);
        broadcastCueState();
        return;
    }
    // An endless cue never reaches the wait or the queue end below; a GO, BACK or jump takes the
    // queue out of it.
    if (currentCueLoopCount_ == 0) {
        log_.info(fmt::format("Infinite loop — reactivating scene (iteration {})", currentLoopIteration_));
        reactivateCurrentCueScene();
        broadcastCueState();
        return;
    }
    // The counter was raised above, so it holds the finished passes: with 3 loops, 1 and 2 start
    // the scene again and 3 falls through to the end of the cue.
    if (currentLoopIteration_ < currentCueLoopCount_) {
        log_.info(fmt::format("Loop {}/{} — reactivating scene", currentLoopIteration_, currentCueLoopCount_));
        reactivateCurrentCueScene();
        broadcastCueState();
        return;
    }
    log_.info(fmt::format("All loops done for cue {}", currentCueIndex_));
    const auto list = cues();
    const bool last = currentCueIndex_ + 1 >= int(list.size());
    const auto cue = currentCue();
    // On the last cue the wait is skipped and the queue ends at once, since no cue follows it.
    if (cue && cue->waitTime > 0) {
        if (!last)
            startAutoFollow(list, cue->waitTime, late);
        else
            handleQueueEnd();
        return;
    }
    if (!last)
        go();
    else
        handleQueueEnd();
}

// The countdown steps by at least 0.2 s on deadlines counted from the playthrough, and the GO
// falls exactly `waitTime` after it.
void CueListCoordinator::startAutoFollow(const std::vector<Cue>& list, double waitTime, double late) {
    if (currentCueIndex_ + 1 >= int(list.size()))
        return;
    scheduler_->cancel(autoFollowTask_);
    const double w = std::min(waitTime, maxWaitTime);
    publish(waitTimeRemaining_, waitTime, &CueListCoordinator::waitTimeRemainingChanged);
    // Counted from the playthrough: begun late, the ticks already past follow at once.
    waitStart_ = now() - std::clamp(late, 0.0, w);
    waitLength_ = w;
    // Rounding down the tick count makes each step at least 0.2 s: 1.1 s gives 5 ticks of 0.22 s.
    // Under 0.2 s there are no ticks, and the divisor of at least 1 avoids dividing by zero.
    waitTicks_ = std::int64_t(w * 5);
    waitStep_ = w / double(std::max<std::int64_t>(waitTicks_, 1));
    waitTicksDone_ = 0;
    // With a wait of 2 s begun 0.5 s late, the ticks at 0.2 and 0.4 are already due and the GO
    // comes 1.5 s from now.
    autoFollowTask_ = scheduler_->scheduleAt(nextWaitDeadline(), this, [this] { autoFollowTick(); });
}

double CueListCoordinator::nextWaitDeadline() const {
    // A wait too short for a tick is due at its start.
    if (waitTicks_ == 0)
        return waitStart_;
    // The last deadline is taken from the full length and not from added steps, so rounding in the
    // step does not shift the GO.
    return waitTicksDone_ + 1 >= waitTicks_ ? waitStart_ + waitLength_
                                            : waitStart_ + double(waitTicksDone_ + 1) * waitStep_;
}

void CueListCoordinator::autoFollowTick() {
    // The slot is cleared first, because other methods read a nonzero value as a wait still
    // running.
    autoFollowTask_ = 0;
    if (waitTicksDone_ < waitTicks_) {
        ++waitTicksDone_;
        publish(waitTimeRemaining_, std::max(waitLength_ - double(waitTicksDone_) * waitStep_, 0.0),
                &CueListCoordinator::waitTimeRemainingChanged);
        // The property changes on every tick, but the state goes out only when waitTick has passed
        // since the last broadcast. The small margin keeps rounding from skipping a broadcast that
        // is just due.
        if (now() - lastBroadcastTime_ >= waitTick - 1e-9) {
            if (onCueStateChanged)
                onCueStateChanged(makeCueState());
            lastBroadcastTime_ = now();
        }
        if (waitTicksDone_ < waitTicks_) {
            autoFollowTask_ = scheduler_->scheduleAt(nextWaitDeadline(), this, [this] { autoFollowTick(); });
            return;
        }
    }
    // Reached after the last tick, or at once when the wait had none.
    publish(waitTimeRemaining_, 0.0, &CueListCoordinator::waitTimeRemainingChanged);
    const OnItsOwn onItsOwn(movingOnItsOwn_);
    go();
}

void CueListCoordinator::handleQueueEnd() {
    // The list stays active and the index stays on the last cue, so BACK still works after the
    // end.
    if (endBehavior_ == CueListEndBehavior::goToBlack) {
        log_.info("Queue ended — going to black");
        if (onGoToBlack)
            onGoToBlack();
    } else {
        log_.info("Queue ended — holding last scene");
    }
    broadcastCueState();
}

// ---------------------------------------------------------------------------------------
// Refresh, state

void CueListCoordinator::refreshActiveCueList(const CueListPtr& list) {
    if (!list || !activeCueListId_ || list->id() != *activeCueListId_)
        return;
    const auto old = cues();
    // The id must be read before the list is replaced, because cues() decodes whatever
    // activeCueList_ points to.
    std::optional<std::string> currentId;
    if (currentCueIndex_ >= 0 && currentCueIndex_ < int(old.size()))
        currentId = old[std::size_t(currentCueIndex_)].id;
    activeCueList_ = list;
    endBehavior_ = list->endBehavior();
    const auto fresh = cues();
    int index = currentCueIndex_;
    // The position follows the cue by its id: if a cue is inserted ahead of the one at 1, the
    // index becomes 2. If the cue was removed it becomes -1, and the next GO starts from the top.
    if (currentId) {
        const auto found =
            std::find_if(fresh.begin(), fresh.end(), [&](const Cue& cue) { return cue.id == *currentId; });
        index = found == fresh.end() ? -1 : int(found - fresh.begin());
    } else if (currentCueIndex_ >= int(fresh.size())) {
        index = -1;
    }
    // The loop count of the cue now playing is not read again, and no state is broadcast from
    // here.
    publish(currentCueIndex_, index, &CueListCoordinator::currentCueIndexChanged);
}

FirestoreCueState CueListCoordinator::makeCueState() const {
    FirestoreCueState state;
    // The cues are decoded once, so the current cue, the next one and the count all come from the
    // same list.
    const auto list = cues();
    if (activeCueList_) {
        state.activeCueListName = activeCueList_->name();
        state.activeCueListId = activeCueList_->id();
    }
    state.currentCueIndex = currentCueIndex_;
    // Before the first cue, the current name and number are left unset while the next ones
    // describe the cue at 0.
    if (currentCueIndex_ >= 0 && currentCueIndex_ < int(list.size())) {
        state.currentCueName = list[std::size_t(currentCueIndex_)].name;
        state.currentCueNumber = list[std::size_t(currentCueIndex_)].number;
    }
    const int next = currentCueIndex_ + 1;
    if (next >= 0 && next < int(list.size())) {
        state.nextCueName = list[std::size_t(next)].name;
        state.nextCueNumber = list[std::size_t(next)].number;
    }
    state.cueCount = std::int64_t(list.size());
    state.transitionProgress = transitionProgress_;
    state.isTransitioning = isTransitioning_;
    state.waitTimeRemaining = waitTimeRemaining_;
    state.currentLoopIteration = currentLoopIteration_;
    state.currentCueLoopCount = currentCueLoopCount_;
    return state;
}

void CueListCoordinator::broadcastCueState() {
    if (onCueStateChanged)
        onCueStateChanged(makeCueState());
    // The time is noted even without a receiver; autoFollowTick() spaces its own broadcasts from
    // it.
    lastBroadcastTime_ = now();
}

// ---------------------------------------------------------------------------------------
// Entry fade tracking

void CueListCoordinator::trackCueTransition(double fadeSeconds, double begunAgo) {
    // The old fade ends even when the new cue has none, so a cut does not leave an earlier
    // progress running.
    cancelTransitionTracking();
    if (!(fadeSeconds > 0) || !std::isfinite(fadeSeconds))
        return;
    // A start that is not a finite number counts as now. A fade already over is not tracked at
    // all.
    begunAgo = std::isfinite(begunAgo) ? std::clamp(begunAgo, 0.0, fadeSeconds) : 0.0;
    if (begunAgo >= fadeSeconds)
        return;
    transitionStartTime_ = now() - begunAgo;
    transitionDuration_ = fadeSeconds;
    // Ticks already past are counted as done: a fade begun two and a half ticks ago starts at 2,
    // and its next deadline is the third tick.
    transitionTicks_ = int(std::floor(begunAgo / transitionTick));
    publish(isTransitioning_, true, &CueListCoordinator::isTransitioningChanged);
    publish(transitionProgress_, begunAgo / fadeSeconds, &CueListCoordinator::transitionProgressChanged);
    transitionTrackingTask_ = scheduler_->scheduleAt(*transitionStartTime_ + transitionTick * (transitionTicks_ + 1),
                                                     this, [this] { transitionTrackingTick(); });
}

void CueListCoordinator::holdForPause(bool held) {
    if (held) {
        // The elapsed time is stored once; a second hold finds the slot empty and leaves it
        // unchanged.
        if (transitionTrackingTask_ != 0 && transitionStartTime_ && !heldFadeElapsed_) {
            const double elapsed = std::max(0.0, now() - *transitionStartTime_);
            scheduler_->cancel(transitionTrackingTask_);
            transitionTrackingTask_ = 0;
            heldFadeElapsed_ = elapsed;
            publish(transitionProgress_, std::min(1.0, elapsed / transitionDuration_),
                    &CueListCoordinator::transitionProgressChanged);
        }
        // The wait after the playthrough, not the time a pass without its program has left.
        if (autoFollowTask_ != 0 && !gonePassRunning_ && !heldWaitElapsed_) {
            scheduler_->cancel(autoFollowTask_);
            autoFollowTask_ = 0;
            heldWaitElapsed_ = std::max(0.0, now() - waitStart_);
        }
        return;
    }
    // The start is moved so that the time spent paused does not count. A wait of 10 s held after 4
    // s and released at 200 gets the start 196 and ends at 206. Taking the value out makes a
    // second release do nothing.
    if (const auto elapsed = std::exchange(heldFadeElapsed_, std::nullopt)) {
        transitionStartTime_ = now() - *elapsed;
        transitionTrackingTask_ =
            scheduler_->scheduleAt(*transitionStartTime_ + transitionTick * (transitionTicks_ + 1), this,
                                   [this] { transitionTrackingTick(); });
    }
    if (const auto elapsed = std::exchange(heldWaitElapsed_, std::nullopt)) {
        waitStart_ = now() - *elapsed;
        autoFollowTask_ = scheduler_->scheduleAt(nextWaitDeadline(), this, [this] { autoFollowTick(); });
    }
}

// ---------------------------------------------------------------------------------------
// A cue whose program was let go of

void CueListCoordinator::playOnWithoutProgram(double passLeft, std::optional<double> passLength, double ranFor) {
    if (!activeCueList_ || currentCueIndex_ < 0)
        return;
    programGone_ = true;
    // A length that is missing, zero, negative or not finite is dropped, so the cue holds after
    // the current pass. Looping on a length of zero would end pass after pass at the same moment.
    gonePassLength_ = passLength && *passLength > 0 && std::isfinite(*passLength) ? passLength : std::nullopt;
    // The time left counts from ranFor seconds ago: with 5 s left and 2 s already run, the pass
    // ends 3 s from now.
    const double start = now() - (std::isfinite(ranFor) ? std::max(0.0, ranFor) : 0.0);
    scheduleGonePassEnd(start + (std::isfinite(passLeft) ? std::max(0.0, passLeft) : 0.0));
}

void CueListCoordinator::scheduleGonePassEnd(double deadline) {
    // The slot is shared with the wait, so whichever task is in it gives way.
    scheduler_->cancel(autoFollowTask_);
    gonePassRunning_ = true;
    gonePassEnd_ = deadline;
    autoFollowTask_ = scheduler_->scheduleAt(deadline, this, [this] {
        // Both are cleared before the call, since handleScenePlaythroughComplete() returns at once
        // while the slot is taken.
        autoFollowTask_ = 0;
        gonePassRunning_ = false;
        // What follows counts from when the pass ended, not from when this turn came.
        handleScenePlaythroughComplete(true, std::max(0.0, now() - gonePassEnd_));
    });
}

std::optional<CueListCoordinator::GonePass> CueListCoordinator::gonePass() const {
    if (!gonePassRunning_ || !autoFollowTask_)
        return std::nullopt;
    // An end that is overdue gives 0 and not a negative time.
    return GonePass{std::max(0.0, gonePassEnd_ - now()), gonePassLength_};
}

void CueListCoordinator::programTookTheStage() {
    // A wait after the last pass also uses this slot and must run on, so the task is cancelled
    // only when it times a pass.
    if (gonePassRunning_)
        cancelAutoFollow();
    programGone_ = false;
    gonePassLength_.reset();
}

void CueListCoordinator::transitionTrackingTick() {
    transitionTrackingTask_ = 0;
    // The tick count sets the next deadline; progress itself comes from the clock, so a late tick
    // still reports the true value.
    ++transitionTicks_;
    if (!transitionStartTime_ || transitionDuration_ <= 0)
        return;
    const double p = std::min(1.0, (now() - *transitionStartTime_) / transitionDuration_);
    publish(transitionProgress_, p, &CueListCoordinator::transitionProgressChanged);
    // The last tick may fall after the fade's end, so progress is capped at 1 and no further tick
    // is scheduled.
    if (p >= 1) {
        publish(isTransitioning_, false, &CueListCoordinator::isTransitioningChanged);
        return;
    }
    transitionTrackingTask_ = scheduler_->scheduleAt(*transitionStartTime_ + transitionTick * (transitionTicks_ + 1),
                                                     this, [this] { transitionTrackingTick(); });
}

}  // namespace velumbra
