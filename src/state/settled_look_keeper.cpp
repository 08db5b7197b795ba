#include "state/settled_look_keeper.h"

#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/dmx_state_manager.h"
#include "dmx/engine/dmx_state_storage.h"
#include "platform/log.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "show/scenes/lighting_coordinator.h"

#include "platform/format.h"

#include <QDateTime>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include <sys/stat.h>

namespace velumbra {

namespace {

const Logger& keeperLog() {
    static const Logger log("com.velumbra", "SettledLookKeeper");
    return log;
}

}  // namespace

// Rewrites the running owner's record in place on a thread of its own, without syncing it: the
// page cache outlives a killed process, and a disk that stalls holds up neither the main
// thread nor the output. Only the newest record is written; those overtaken meanwhile are not.
class SettledLookKeeper::RunningNotes {
public:
    explicit RunningNotes(QString file) : file_(std::move(file)), queue_("velumbra.running-owner") {}
    ~RunningNotes() {
        queue_.drain();
        if (fd_ >= 0)
            ::close(fd_);
    }
    void note(std::string text) {
        {
            const std::lock_guard lock(mutex_);
            latest_ = std::move(text);
            if (std::exchange(queued_, true))
                return;
        }
        queue_.async([this] { write(); });
    }

private:
    void write() {
        std::string text;
        {
            const std::lock_guard lock(mutex_);
            text = std::move(latest_);
            queued_ = false;
        }
        if (fd_ < 0) {
            fd_ = ::open(QFile::encodeName(file_).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (fd_ < 0)
                return;
            // A record an earlier process left may be longer: padded over too, never left a tail.
            struct stat st {};
            if (::fstat(fd_, &st) == 0 && st.st_size > 0)
                written_ = std::size_t(st.st_size);
        }
        // Padded over what stood there before: one write, no shrinking of the file between.
        if (text.size() < written_)
            text.append(written_ - text.size(), ' ');
        if (::pwrite(fd_, text.data(), text.size(), 0) == ssize_t(text.size()))
            written_ = text.size();
    }

    QString file_;
    SerialQueue queue_;
    std::mutex mutex_;
    std::string latest_;
    bool queued_ = false;
    int fd_ = -1;
    std::size_t written_ = 0;
};

SettledLookKeeper::SettledLookKeeper(DMXStateManager& dmx, LightingCoordinator& lighting, UserDefaults& defaults,
                                     std::shared_ptr<DelayedTaskScheduler> scheduler, QObject* parent)
    : QObject(parent), dmx_(dmx), lighting_(lighting), defaults_(defaults), scheduler_(std::move(scheduler)) {}

SettledLookKeeper::~SettledLookKeeper() {
    scheduler_->cancel(task_);
    scheduler_->cancel(ownerTask_);
    scheduler_->cancel(runningTask_);
    if (writer_)
        writer_->drain();
    for (auto& [id, waiter] : waiters_) {
        scheduler_->cancel(waiter.bound);
        waiter.done(std::string("Velumbra quit before it was on disk"));
    }
}

void SettledLookKeeper::start() {
    if (!task_)
        scheduleCheck();
    if (!runningTask_)
        scheduleRunningNote();
}

void SettledLookKeeper::scheduleRunningNote() {
    runningTask_ = scheduler_->schedule(runningInterval, this, [this] {
        runningTask_ = 0;
        if (stopped_)
            return;
        noteRunning();
        scheduleRunningNote();
    });
}

void SettledLookKeeper::scheduleCheck() {
    task_ = scheduler_->schedule(checkInterval, this, [this] {
        task_ = 0;
        check();
        scheduleCheck();
    });
}

namespace {

// A running tap clock is the same as long as its tempo and where its bars fall are: the beats
// passing change nothing. The phase to 50 ms: a tap moves it far more, the beat timer's drift
// is kept again only once it adds up to that.
std::optional<KeptPlayback> comparable(std::optional<KeptPlayback> kept) {
    if (kept && kept->tapTempo && kept->tapTempo->beatAt && kept->tapTempo->bpm > 0) {
        LookOwner::TapTempo& tap = *kept->tapTempo;
        const double period = 60.0 / tap.bpm;
        double phase = std::fmod(*tap.beatAt - std::max(tap.beat - 1, 0) * period, 4 * period);
        if (phase < 0)
            phase += 4 * period;
        tap.beatAt = std::round(phase / 0.05) * 0.05;
        tap.beat = 0;
        tap.sinceBeat = 0;
    }
    return kept;
}

}  // namespace

SettledLookKeeper::Signature SettledLookKeeper::signature() const {
    const DMXEngine& engine = dmx_.dmxEngine();
    Signature s;
    const int count = engine.universeCount();
    s.looks.reserve(std::size_t(count));
    for (int universe = 0; universe < count; ++universe) {
        s.looks.push_back(engine.lookFrame(universe));
        s.byHand.push_back(engine.lookByHandChannels(universe));
    }
    s.master = dmx_.globalIntensity();
    s.blackout = dmx_.isBlackout();
    s.color = dmx_.globalColor();
    s.show = showId ? showId() : std::nullopt;
    s.owner = owner ? owner() : std::nullopt;
    // Time passing is no change of the look: neither a step's time nor the timeline's playhead.
    if (s.owner) {
        s.owner->stepElapsed = 0;
        if (s.owner->tapTempo) {
            s.owner->tapTempo->sinceBeat = 0;
            s.owner->tapTempo->beatAt.reset();
        }
        s.owner->cuePassLeft = s.owner->cuePassLeft ? std::optional<double>(0.0) : std::nullopt;
        if (s.owner->timeline) {
            s.owner->timeline->positionMs = 0;
            for (auto& clip : s.owner->timeline->clips) {
                clip.stepElapsed = 0;
                clip.stepsRun = 0;  // a one-step loop counts on under the same look
            }
        }
    }
    return s;
}

SettledLookKeeper::Signature SettledLookKeeper::settledSignature() const {
    Signature s = signature();
    const DMXEngine& engine = dmx_.dmxEngine();
    for (int universe = 0; universe < int(s.looks.size()); ++universe)
        if (const auto course = engine.crossfadeCourse(universe))
            s.looks[std::size_t(universe)] = course->target;
    return s;
}

bool SettledLookKeeper::lookIsAnotherDevices() const {
    return foreign_ && pushed_ && *pushed_ == settledSignature();
}

void SettledLookKeeper::saveHere(bool atQuit) {
    const auto show = showId ? showId() : std::nullopt;
    // With no show on stage (a launch before its show is followed) a show's own copy stays.
    if (!show)
        if (const auto saved = DMXStateStorage::load(defaults_); saved && saved->showId && !saved->showId->empty())
            return;
    PersistedDMXState state(dmx_.globalColor(), dmx_.globalIntensity(), dmx_.isBlackout(),
                            lighting_.collectPanTiltSnapshots(), lighting_.collectColorSnapshots(),
                            lighting_.collectLaserSnapshots());
    state.showId = show.value_or(std::string());
    state.keptAtQuit = atQuit;
    // On the clock the owner's deadlines are on, so a relaunch reads them against it.
    if (wallClock)
        state.savedAt = wallClock();
    state.owner = ownerToKeep();
    state.playback = playback ? playback() : std::nullopt;
    // Each copy its own time (the clock reads milliseconds): a note going on from the copy
    // before never passes for one going on from this one.
    if (savedAt_ > 0 && state.savedAt <= savedAt_)
        state.savedAt = savedAt_ + 0.001;
    state.universeCount = dmx_.dmxEngine().universeCount();
    // Channels no fixture listens to are in no fixture's look: kept on their own.
    state.unpatchedChannels = lighting_.collectUnpatchedChannels();
    if (lookIsAnotherDevices())
        state.fromLiveStateAt = foreign_;
    savedOwner_ = state.owner;
    savedPlayback_ = comparable(state.playback);
    savedAt_ = state.savedAt;
    notedStep_ = state.owner ? state.owner->stepIndex : -1;
    steppedSinceSave_ = false;
    leftSavedStepAt_.reset();
    savedBlackout_ = state.isBlackout;
    savedByHand_.clear();
    savedLooks_.clear();
    for (int universe = 0; universe < dmx_.dmxEngine().universeCount(); ++universe) {
        savedByHand_.push_back(dmx_.dmxEngine().lookByHandChannels(universe));
        savedLooks_.push_back(dmx_.dmxEngine().lookFrame(universe));
    }
    lastSave_ = scheduler_->clock().now();
    moved_ = false;
    const QString file = defaults_.fileName();
    if (file.isEmpty()) {
        DMXStateStorage::save(defaults_, state);
        return;
    }
    // The file is rewritten (a new file renamed over the old) and synced to disk, so a crash a
    // moment later still finds it, on a thread of its own, in order; its status tells whether
    // the copy got there. A lock another process holds on the file fails the write after a
    // moment rather than holding it up: the look is kept again at the next chance.
    if (!writer_)
        writer_ = std::make_unique<SerialQueue>("velumbra.look-keeper");
    const std::uint64_t number = ++writesQueued_;
    auto write = [&defaults = defaults_, state = std::move(state)]() -> std::optional<std::string> {
        std::string text;
        try {
            text = dumpJson(Json(state));
        } catch (const std::exception& e) {
            return fmt::format("the look could not be written out: {}", e.what());
        }
        return defaults.writeThrough(
            {{QString::fromLatin1(DMXStateStorage::stateKey), QVariant(QByteArray::fromStdString(text))}});
    };
    if (atQuit) {
        std::optional<std::string> error;
        writer_->sync([&] { error = write(); });
        written(number, std::move(error));
    } else {
        writer_->async([this, number, write = std::move(write)] {
            auto error = write();
            // Queued to this object: dropped with it (it drains the writer first).
            QMetaObject::invokeMethod(this, [this, number, error = std::move(error)] { written(number, error); },
                                      Qt::QueuedConnection);
        });
    }
}

void SettledLookKeeper::written(std::uint64_t write, std::optional<std::string> error) {
    if (!error)
        defaults_.reload();  // the store reads what this wrote
    if (write <= writesDone_)
        return;
    writesDone_ = write;
    lastWriteError_ = error;
    if (error) {
        keeperLog().error(fmt::format("The look on stage was not kept: {}", *error));
        // What the failed copy held is not on disk: the look is written again at the next
        // chance, so a later move is not answered with this failure, nor as kept without a copy.
        if (write == writesQueued_) {
            kept_.reset();
            fadeKept_.reset();
        }
    }
    answerWaiters(write, error);
    if (pushAfterWrite_ && write >= writesQueued_) {
        pushAfterWrite_ = false;
        if (pushLiveState)
            pushLiveState();
    }
    if (keepAfterWrite_ && write >= writesQueued_) {
        // The moves made while this write was under way share one copy.
        keepAfterWrite_ = false;
        const std::uint64_t next = writesQueued_ + 1;
        keepForWaiters();
        if (writesQueued_ < next)
            answerWaiters(next, error);  // the look is as this write kept it (or may not be kept)
    }
}

void SettledLookKeeper::answerWaiters(std::uint64_t upTo, const std::optional<std::string>& error) {
    std::vector<std::function<void(std::optional<std::string>)>> answers;
    for (auto it = waiters_.begin(); it != waiters_.end();) {
        if (it->second.write > upTo) {
            ++it;
            continue;
        }
        scheduler_->cancel(it->second.bound);
        answers.push_back(std::move(it->second.done));
        it = waiters_.erase(it);
    }
    for (auto& answer : answers)
        answer(error);
}

namespace {

// A program's step, the timeline's playhead or a cue's wait or pass moves on by itself.
bool ownerRuns(const std::optional<LookOwner>& owner) {
    return owner && ownerClocksRun(*owner);
}

}  // namespace

void SettledLookKeeper::whenMovesKept(std::function<void(std::optional<std::string> error)> done) {
    // The action has run: its look is taken now rather than on the next turn.
    if (ownerTask_) {
        scheduler_->cancel(std::exchange(ownerTask_, 0));
        lookAtOwner();
    }
    if (writesQueued_ > writesDone_ && lookUnkept()) {
        // A write is under way: this move and every one made until it ends share the next.
        keepAfterWrite_ = true;
        addWaiter(writesQueued_ + 1, std::move(done));
        return;
    }
    keepForWaiters();
    if (movesWrite_ <= writesDone_) {
        done(movesWrite_ ? lastWriteError_ : std::nullopt);
        return;
    }
    addWaiter(movesWrite_, std::move(done));
}

bool SettledLookKeeper::lookUnkept() const {
    if ((mayKeep && !mayKeep()) || (previewing && previewing()))
        return false;
    const DMXEngine& engine = dmx_.dmxEngine();
    if (engine.isFading()) {
        if (!showId || !showId())
            return false;  // a crossfade is kept only with a show's look
        // A new owner inside a fade (a program paused there) is a move though the fade runs on.
        if (!fadeKept_ || int(fadeKept_->targets.size()) != engine.universeCount()
            || !sameLookOwner(ownerToKeep(), savedOwner_))
            return true;
        for (int universe = 0; universe < engine.universeCount(); ++universe) {
            const auto running = engine.crossfadeCourse(universe);
            if ((running ? running->target : engine.lookFrame(universe)) != fadeKept_->targets[std::size_t(universe)]
                || engine.lookByHandChannels(universe) != fadeKept_->byHand[std::size_t(universe)])
                return true;
        }
        return false;
    }
    return !kept_ || *kept_ != signature();
}

void SettledLookKeeper::keepForWaiters() {
    if (!task_ || !lookUnkept())
        return;
    moved_ = true;
    // Kept on disk now; the show's live state follows at the checking pace, as ever.
    look(false);
    movesWrite_ = writesQueued_;
}

void SettledLookKeeper::addWaiter(std::uint64_t write, std::function<void(std::optional<std::string>)> done) {
    const std::uint64_t id = ++nextWaiter_;
    Waiter& waiter = waiters_[id];
    waiter.done = std::move(done);
    waiter.write = write;
    waiter.bound = scheduler_->schedule(keepWait, this, [this, id] {
        const auto found = waiters_.find(id);
        if (found == waiters_.end())
            return;
        auto answer = std::move(found->second.done);
        waiters_.erase(found);
        answer(fmt::format("it was not on disk {} s later", keepWait));
    });
}


bool SettledLookKeeper::handValuesChanged(const Signature& now) const {
    for (std::size_t universe = 0; universe < now.looks.size() && universe < now.byHand.size(); ++universe) {
        const auto& marks = now.byHand[universe];
        if (marks.none())
            continue;
        if (universe >= savedLooks_.size())
            return true;
        for (std::size_t channel = marks._Find_first(); channel < marks.size(); channel = marks._Find_next(channel))
            if (now.looks[universe].channel(int(channel)) != savedLooks_[universe].channel(int(channel)))
                return true;
    }
    return false;
}

std::optional<LookOwner> SettledLookKeeper::ownerToKeep() const {
    return showId && showId() && owner ? owner() : std::nullopt;
}

void SettledLookKeeper::check() {
    look(true);
}

void SettledLookKeeper::look(bool publish) {
    if ((mayKeep && !mayKeep()) || (previewing && previewing()))
        return;
    if (dmx_.dmxEngine().isFading()) {
        // A crossfade is kept as it runs, with where it goes and when it ends, so even a crash
        // inside it comes back where it goes: at once for a new owner (a GO) and for a fade
        // begun by hand (channels newly set by hand, or no program stepping); a chase's own
        // step fades at the saving pace. The look itself is pushed once it settles.
        if (!showId || !showId())
            return;
        const DMXEngine& engine = dmx_.dmxEngine();
        FadeCourse course;
        for (int universe = 0; universe < engine.universeCount(); ++universe) {
            const auto running = engine.crossfadeCourse(universe);
            course.targets.push_back(running ? running->target : engine.lookFrame(universe));
            course.byHand.push_back(engine.lookByHandChannels(universe));
        }
        const auto keptOwner = ownerToKeep();
        const bool stepRuns = keptOwner && keptOwner->programId && !keptOwner->paused;
        const std::int64_t step = keptOwner ? keptOwner->stepIndex : -1;
        // A course that came with a step of the program is the chase's own; one that came
        // without (the program standing at its step) was begun by hand.
        if (!observedTargets_ || *observedTargets_ != course.targets) {
            observedByStep_ = observedTargets_.has_value() && observedStep_ != step;
            observedTargets_ = course.targets;
            observedStep_ = step;
        }
        const bool newOwner = !sameLookOwner(keptOwner, savedOwner_);
        const bool newCourse = !fadeKept_ || fadeKept_->targets != course.targets;
        const bool due = !lastSave_ || scheduler_->clock().now() - *lastSave_ >= saveInterval;
        if (newOwner || moved_ || (newCourse && (!stepRuns || !observedByStep_ || course.byHand != savedByHand_ || due))) {
            fadeKept_ = std::move(course);
            kept_.reset();
            saveHere(false);
        }
        // A program paused inside its fade (or played on from such a pause) is told to the show
        // as it happens, not once the fade would have ended; a GO's fade still settles first.
        const auto pushedOwner = pushed_ ? pushed_->owner : std::nullopt;
        const bool samePlayer = keptOwner && pushedOwner && keptOwner->cueListId == pushedOwner->cueListId
                                && keptOwner->cueIndex == pushedOwner->cueIndex && keptOwner->programId == pushedOwner->programId;
        const bool pauseMoved = keptOwner && keptOwner->programId && !keptOwner->timeline
                                && (keptOwner->paused ? !sameLookOwner(pushedOwner, keptOwner) : samePlayer && pushedOwner->paused);
        const bool announce = announce_ && !(ownerOnItsWay && ownerOnItsWay());
        // A chase whose step fades outlast its holds never settles: a step committed after the
        // one the fades began at is pushed with its crossfade, so the show still hears of it.
        if (!unsettledFrom_)
            unsettledFrom_ = step;
        const bool neverSettles = stepRuns && step != *unsettledFrom_;
        if (publish && (pauseMoved || announce || (pushPending_ && neverSettles))) {
            announce_ = false;
            unsettledFrom_ = step;
            pushed_ = signature();
            pushPending_ = false;
            pushOnceKept();
        }
        return;
    }
    fadeKept_.reset();
    unsettledFrom_.reset();
    Signature now = signature();
    // A look that keeps changing is saved again once the interval is over, as it is then; a new
    // owner (a GO, a program started or stopped) is saved at once.
    // A playing program's step time goes on too, and a playing timeline's playhead: kept again
    // at the same pace, so a crash takes back at most that much of the step's hold or the show.
    const auto keptOwner = ownerToKeep();
    const bool stepRuns = ownerRuns(keptOwner);
    // The evening's speed and tempo are no change of the look (nothing is pushed for them), but
    // kept at once.
    const bool playbackMoved = comparable(playback ? playback() : std::nullopt) != savedPlayback_;
    const bool changed = !kept_ || *kept_ != now || stepRuns || moved_ || playbackMoved;
    // Channels newly set by hand over a running program are kept as a new owner would be, and
    // a new value by hand or a blackout pressed or lifted at the next look too (a program steps
    // under what was set by hand, never over it).
    const bool due = !lastSave_ || moved_ || scheduler_->clock().now() - *lastSave_ >= saveInterval
                     || !sameLookOwner(ownerToKeep(), savedOwner_) || now.byHand != savedByHand_
                     || handValuesChanged(now) || now.blackout != savedBlackout_ || playbackMoved;
    announce_ = false;
    const bool unpublished = pushPending_ || !pushed_ || *pushed_ != now;
    if (changed && due) {
        kept_ = now;
        saveHere(false);
    }
    if (unpublished && publish) {
        pushed_ = std::move(now);
        pushPending_ = false;
        pushOnceKept();
    }
}

void SettledLookKeeper::pushOnceKept() {
    // The show's live state is read against the copy kept here: one written ahead of the copy it
    // follows, by a process killed before that copy reached the disk, would pass the older copy's
    // clocks on by the time this process was not running.
    if (writing()) {
        pushAfterWrite_ = true;
        return;
    }
    if (pushLiveState)
        pushLiveState();
}

void SettledLookKeeper::noteRunning() {
    // Only a copy of this show's look with its owner playing goes on by itself.
    if (!lastSave_ || (mayKeep && !mayKeep()) || (previewing && previewing()))
        return;
    const auto now = ownerToKeep();
    if (!sameLookOwner(now, savedOwner_))
        return;
    // A note names the copy it goes on from: until that copy is on disk, a kill would leave the
    // note of a copy nobody finds (the one before it stands, with its own note).
    if (writing())
        return;
    // A crossfade the copy holds goes on by itself too, whoever owns the look (none, for a fade
    // by hand): its note tells when it was last known running, with the owner as kept.
    if (!ownerRuns(now) && !(fadeKept_ && dmx_.dmxEngine().isFading()))
        return;
    const double at = wallClock ? wallClock() : ReferenceDate::fromDateTime(QDateTime::currentDateTimeUtc());
    // Steps last at least a countdown tick, far longer than between two notes: none is missed.
    // The first one since the copy began when the program left the copy's look: a relaunch
    // replays the steps from there over that look.
    if (now && now->programId && now->stepIndex != notedStep_) {
        if (!steppedSinceSave_)
            leftSavedStepAt_ = at - now->stepElapsed;
        steppedSinceSave_ = true;
    }
    if (now)
        notedStep_ = now->stepIndex;
    RunningOwner running{savedAt_, at, now.value_or(LookOwner{}), steppedSinceSave_, leftSavedStepAt_};
    std::string text;
    try {
        text = dumpJson(Json(running));
    } catch (const std::exception&) {
        return;
    }
    const QString file = DMXStateStorage::runningFile(defaults_);
    if (file.isEmpty()) {
        defaults_.setValue(QString::fromLatin1(DMXStateStorage::runningKey), QByteArray::fromStdString(text));
        return;
    }
    if (!runningNotes_)
        runningNotes_ = std::make_unique<RunningNotes>(file);
    runningNotes_->note(std::move(text));
}

void SettledLookKeeper::ownerMayHaveChanged() {
    if (!task_ || ownerTask_)
        return;  // not started yet, or already looking
    // Once the action (and any it set off in the same turn) has run: one write per action.
    ownerTask_ = scheduler_->schedule(0.0, this, [this] {
        ownerTask_ = 0;
        lookAtOwner();
    });
}

void SettledLookKeeper::lookAtOwner() {
    if (showId && showId() && (moved_ || !sameLookOwner(ownerToKeep(), savedOwner_)))
        check();
    // The copy queued last holds the look as it is now.
    movesWrite_ = writesQueued_;
}

void SettledLookKeeper::transportMoved() {
    if (!task_)
        return;
    moved_ = true;
    ownerMayHaveChanged();
}

void SettledLookKeeper::adopt(std::optional<double> anotherDevicesAt) {
    kept_ = signature();
    savedPlayback_ = comparable(playback ? playback() : std::nullopt);
    // Where a crossfade it came with lands is the same look, not a change made here.
    pushed_ = settledSignature();
    pushPending_ = false;
    foreign_ = anotherDevicesAt;
    announce_ = !anotherDevicesAt && dmx_.dmxEngine().isFading();
}

void SettledLookKeeper::keepNow() {
    // The copy kept now is where the owner stands: nothing noted after it moves it on.
    stopped_ = true;
    scheduler_->cancel(std::exchange(runningTask_, 0));
    if (mayKeep && !mayKeep() && showId && showId()) {
        // The followed show's restore is in flight: the copies kept before stay; with none at
        // all, the stage as it is.
        if (!defaults_.contains(QString::fromLatin1(DMXStateStorage::stateKey)))
            saveHere(true);
        return;
    }
    // Kept with any crossfade under way (where it goes and the time it has left), so a
    // relaunch finishes it.
    // Another device's look, unchanged here, is its own to write.
    const bool theirs = lookIsAnotherDevices();
    kept_ = signature();
    pushed_ = kept_;
    pushPending_ = false;
    if (pushLiveState && !theirs)
        pushLiveState();
    saveHere(true);
}

}  // namespace velumbra
