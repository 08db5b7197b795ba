/*
 * Keeps a buffer per DMX universe and sends them all from one output thread at a fixed rate.
 * Writers change a buffer under its stateLock; tick renders each buffer into an output frame,
 * applies the master level and the muted channels to that frame, and passes it to the backends and
 * the visualisation. The list of universes and the channel lists are shared snapshots swapped
 * under storageLock_, so the tick works on them without holding that lock. A blackout moves the
 * look into the buffer's preBlackout, from where Restore brings it back.
 */
#include "dmx/engine/dmx_engine.h"

#include <fmt/format.h>

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

#include <chrono>
#include <algorithm>
#include <array>
#include <cmath>

namespace velumbra {
namespace {

// In seconds, compared with the clock each time the one-second timer calls updateFps.
constexpr double kDebugLogInterval = 2.0;

// With the buffer's lock held: the by-hand marks of the look a universe holds. Blacked out, those
// of the look Restore brings back and of what keeps its place; not those of writes in the dark.
DMXEngine::ChannelMask lookMarksLocked(const DMXUniverseBuffer& buffer) {
    if (!buffer.preBlackout)
        return buffer.byHand;
    // Say 1 and 2 were marked before the blackout, 2 was released since and 5 was set in the dark.
    // byHand is then {1, 5} and the saved marks are {1, 2}, which leaves {1}; 5 joins it only if
    // it keeps its place.
    return buffer.byHand & (buffer.preBlackout->byHand | buffer.keepsPlace);
}

// Disabled fixtures send nothing, whatever their channels hold.
void muteChannels(DMXFrame& frame, const std::vector<std::vector<std::uint16_t>>& muted, int universe) {
    // The list may cover fewer universes than there are; one beyond its end has nothing muted.
    if (universe >= 0 && static_cast<std::size_t>(universe) < muted.size())
        for (const std::uint16_t channel : muted[static_cast<std::size_t>(universe)])
            frame.setChannel(channel, 0);
}

}  // namespace

DMXEngine::DMXEngine(int universeCount, std::shared_ptr<MonotonicClock> clock, QObject* parent)
    : QObject(parent), clock_(clock ? std::move(clock) : SteadyClock::shared()), lastFPSUpdate_(clock_->now()) {
    universeCount = cappedUniverseCount(universeCount);
    auto list = std::make_shared<SlotList>();
    list->reserve(static_cast<std::size_t>(universeCount));
    for (int i = 0; i < universeCount; ++i)
        list->push_back(std::make_shared<UniverseSlot>(clock_));
    slots_ = std::move(list);
}

DMXEngine::~DMXEngine() {
    // The output thread uses the members, so it has to be joined before they go. Destroying a
    // std::thread that is still joinable would also end the program.
    stop();
}

int DMXEngine::cappedUniverseCount(int count) const {
    if (count < 1) {
        log_.warning(fmt::format("[DMXEngine] universe count {} raised to 1", count));
        return 1;
    }
    if (count > maxUniverseCount) {
        log_.warning(fmt::format("[DMXEngine] universe count {} capped at {}", count, maxUniverseCount));
        return maxUniverseCount;
    }
    return count;
}

std::optional<double> DMXEngine::acceptedDuration(double duration) const {
    // Infinity and NaN are refused with an error, zero and negative durations are refused silently
    // as no fade at all, and one that is too long is shortened. Callers take none as "begin no
    // crossfade".
    if (!std::isfinite(duration)) {
        log_.error(fmt::format("[DMXEngine] crossfade refused: duration {} is not a number of seconds", duration));
        return std::nullopt;
    }
    if (!(duration > 0))
        return std::nullopt;
    if (duration > maxTransitionDuration) {
        log_.warning(fmt::format("[DMXEngine] crossfade of {} s shortened to {} s", duration, maxTransitionDuration));
        return maxTransitionDuration;
    }
    return duration;
}

std::shared_ptr<const DMXEngine::SlotList> DMXEngine::universeSlots() const {
    // The lock covers just the copy of the pointer. The caller's copy keeps the list and its
    // buffers alive even if setUniverseCount swaps in another one meanwhile.
    std::lock_guard guard(storageLock_);
    return slots_;
}

std::shared_ptr<const DMXEngine::MasterChannels> DMXEngine::masterChannels() const {
    std::lock_guard guard(storageLock_);
    return masterChannels_;
}

void DMXEngine::setMasterChannels(MasterChannels channels) {
    auto next = std::make_shared<const MasterChannels>(std::move(channels));
    std::shared_ptr<const MasterChannels> previous;  // released outside the lock
    {
        std::lock_guard guard(storageLock_);
        previous = std::exchange(masterChannels_, std::move(next));
    }
    // At full level the master scales nothing, so a new list changes no sent frame and needs no
    // refresh.
    if (masterLevel() < 1.0f)
        markAllDirty();
}

std::shared_ptr<const DMXEngine::MasterChannels> DMXEngine::mutedChannels() const {
    std::lock_guard guard(storageLock_);
    return mutedChannels_;
}

void DMXEngine::setMutedChannels(MasterChannels channels) {
    auto next = std::make_shared<const MasterChannels>(std::move(channels));
    std::shared_ptr<const MasterChannels> previous;  // released outside the lock
    {
        std::lock_guard guard(storageLock_);
        // Compares the contents, not the pointers, so setting the same lists again marks nothing
        // dirty.
        if (*mutedChannels_ == *next)
            return;
        previous = std::exchange(mutedChannels_, std::move(next));
    }
    markAllDirty();  // the visualisation follows the wire
}

void DMXEngine::applyChannelBehaviours(DMXUniverseBuffer& buffer, int universe, const MasterChannels& keepsPlace,
                                       const MasterChannels& stepped) {
    // Turns one universe's channel list into a mask in which the bit number is the channel number;
    // bit 0 stays unused. Numbers out of range are dropped first, since bitset::set throws on
    // them.
    const auto maskOf = [universe](const MasterChannels& lists) {
        std::bitset<DMXConstants::maxChannel + 1> mask;
        if (universe >= 0 && static_cast<std::size_t>(universe) < lists.size())
            for (const std::uint16_t channel : lists[static_cast<std::size_t>(universe)])
                if (DMXConstants::inChannelRange(channel))
                    mask.set(channel);
        return mask;
    };
    const auto place = maskOf(keepsPlace);
    const auto steps = maskOf(stepped);
    std::lock_guard guard(buffer.stateLock);
    if (buffer.keepsPlace == place && buffer.stepped == steps)
        return;
    buffer.keepsPlace = place;
    buffer.stepped = steps;
    buffer.frameDataDirty = true;  // a blacked-out universe now sends other channels
}

void DMXEngine::setChannelBehaviours(MasterChannels keepsPlace, MasterChannels stepped) {
    auto place = std::make_shared<const MasterChannels>(std::move(keepsPlace));
    auto steps = std::make_shared<const MasterChannels>(std::move(stepped));
    std::shared_ptr<const SlotList> slotList;
    {
        // Both lists are stored and the universes read under one lock. A universe that
        // setUniverseCount adds at the same time is therefore either in this slot list or gets the
        // new lists from there.
        std::lock_guard guard(storageLock_);
        keepsPlace_ = place;
        stepped_ = steps;
        slotList = slots_;
    }
    for (std::size_t i = 0; i < slotList->size(); ++i)
        applyChannelBehaviours(*(*slotList)[i]->buffer, static_cast<int>(i), *place, *steps);
}

void DMXEngine::setMasterLevel(float level) {
    // std::clamp would let NaN through, and NaN differs from everything, so each call would look
    // like a change and the scaled channel values would be undefined. It counts as level 0
    // instead.
    const float clamped = std::isnan(level) ? 0.0f : std::clamp(level, 0.0f, 1.0f);
    if (masterLevel_.exchange(clamped, std::memory_order_relaxed) != clamped)
        markAllDirty();  // the visualisation follows the wire
}

void DMXEngine::markAllDirty() {
    const auto slotList = universeSlots();
    for (const auto& slot : *slotList) {
        std::lock_guard guard(slot->buffer->stateLock);
        slot->buffer->frameDataDirty = true;
    }
}

int DMXEngine::universeCount() const {
    std::lock_guard guard(storageLock_);
    return static_cast<int>(slots_->size());
}

std::shared_ptr<DMXUniverseBuffer> DMXEngine::universeBuffer(int universe) const {
    // The shared pointer returned keeps the buffer usable even if its universe is dropped right
    // after; a write then lands in a buffer that is no longer sent.
    std::lock_guard guard(storageLock_);
    const int count = static_cast<int>(slots_->size());
    if (universe < 0 || universe >= count) {
        // Each missing universe is logged once and at most kMaxLoggedOutOfRangeUniverses of them,
        // so a fixture written many times a second cannot flood the log. The set is mutated under
        // storageLock_, which is held here.
        if (loggedOutOfRangeUniverses_.size() >= kMaxLoggedOutOfRangeUniverses
            || loggedOutOfRangeUniverses_.count(universe) != 0)
            return nullptr;
        loggedOutOfRangeUniverses_.insert(universe);
        if (loggedOutOfRangeUniverses_.size() == kMaxLoggedOutOfRangeUniverses)
            log_.error(fmt::format("[DMXEngine] dropping writes to universe {}: out of range (have {} universes); "
                                   "further out-of-range universes are not logged",
                                   universe, count));
        else
            log_.error(
                fmt::format("[DMXEngine] dropping writes to universe {}: out of range (have {} universes). A "
                            "fixture is likely patched to a universe that was removed — re-add it in DMX "
                            "Output settings.",
                            universe, count));
        return nullptr;
    }
    return (*slots_)[static_cast<std::size_t>(universe)]->buffer;
}

// Unlike universeBuffer, this returns null for a missing universe without logging it.
std::shared_ptr<DMXVisualizationPublisher> DMXEngine::visualizationPublisher(int universe) const {
    std::lock_guard guard(storageLock_);
    if (universe < 0 || universe >= static_cast<int>(slots_->size()))
        return nullptr;
    return (*slots_)[static_cast<std::size_t>(universe)]->publisher;
}

// ---------------------------------------------------------------------------------------
// Start, stop, universe count

void DMXEngine::start() {
    if (isRunning_)
        return;
    isRunning_ = true;
    {
        // Cleared before the thread exists; the flag left by an earlier stop would end the new
        // loop before its first tick.
        std::lock_guard guard(loopMutex_);
        stopRequested_ = false;
    }
    outputThread_ = std::thread([this] { outputLoop(); });

    fpsTimer_ = new QTimer(this);
    connect(fpsTimer_, &QTimer::timeout, this, &DMXEngine::updateFps);
    fpsTimer_->start(1000);

    Q_EMIT isRunningChanged(true);
    Q_EMIT changed();
    log_.debug(fmt::format("[DMXEngine] Started at {:f} Hz with {} universe(s)", refreshRate, universeCount()));
}

void DMXEngine::stop() {
    if (!isRunning_)
        return;
    {
        // Set under the mutex the loop waits with, so the change cannot fall between the loop's
        // test of the flag and its going to sleep, which would delay the stop by a period.
        std::lock_guard guard(loopMutex_);
        stopRequested_ = true;
    }
    loopWake_.notify_all();
    // The join must come before the last tick below. tick uses each slot's output frame and the
    // publisher's times without a lock, so two threads must not run it at once.
    if (outputThread_.joinable())
        outputThread_.join();
    // One last frame of what is on stage now, so receivers that hold the last frame hold this
    // one rather than one from up to a period ago.
    tick();
    if (fpsTimer_) {
        fpsTimer_->stop();
        fpsTimer_->deleteLater();
        fpsTimer_ = nullptr;
    }
    isRunning_ = false;
    // Remembered before the reset so that fpsChanged is emitted only if the rate was not already
    // zero.
    const bool fpsChangedNow = fps_ != 0;
    fps_ = 0;
    Q_EMIT isRunningChanged(false);
    if (fpsChangedNow)
        Q_EMIT fpsChanged(0);
    Q_EMIT changed();
    log_.debug("[DMXEngine] Stopped");
}

void DMXEngine::updateFps() {
    const double now = clock_->now();
    // The active-channels line is built here on the main thread, never in the tick.
    if (now - lastDebugLogTime_ >= kDebugLogInterval && log_.category().isInfoEnabled()) {
        lastDebugLogTime_ = now;
        const auto slotList = universeSlots();
        if (!slotList->empty())
            logActiveChannels(*slotList->front()->buffer);
    }
    const double elapsed = now - lastFPSUpdate_;
    // Reads and zeroes the counter in one step, so a frame finished at this moment is counted now
    // or in the next interval but not lost. 44 frames in 1.1 s give 40 per second.
    const long frames = frameCount_.exchange(0);
    lastFPSUpdate_ = now;
    fps_ = elapsed > 0 ? static_cast<double>(frames) / elapsed : 0;
    Q_EMIT fpsChanged(fps_);
    Q_EMIT changed();
}

void DMXEngine::setUniverseCount(int count) {
    count = cappedUniverseCount(count);
    int old = 0;
    std::shared_ptr<const SlotList> previous;  // dropped buffers are released outside the lock
    {
        std::lock_guard guard(storageLock_);
        old = static_cast<int>(slots_->size());
        if (count == old)
            return;
        // Works on a copy because the output thread may be walking the current list. The copy
        // shares the slots, so the universes that stay keep their buffers with their channels and
        // running crossfades.
        auto next = std::make_shared<SlotList>(*slots_);
        if (count < old)
            next->resize(static_cast<std::size_t>(count));
        else
            for (int i = old; i < count; ++i) {
                next->push_back(std::make_shared<UniverseSlot>(clock_));
                // This takes the buffer's stateLock while storageLock_ is held. Code that holds a
                // stateLock must therefore not ask for storageLock_, or the two threads could wait
                // for each other.
                applyChannelBehaviours(*next->back()->buffer, i, *keepsPlace_, *stepped_);
            }
        // The range has changed, so a universe that is still missing may be logged once more.
        loggedOutOfRangeUniverses_.clear();
        previous = std::exchange(slots_, std::move(next));
    }
    // Runs only when universes were removed: going from 4 to 2 it takes the backends off universes
    // 2 and 3 and stops them. It works after storageLock_ is released, so a slow stop does not
    // keep the output thread from its snapshot.
    for (int dropped = count; dropped < old; ++dropped) {
        const auto backends = outputRegistry_.setBackends({}, dropped);
        for (const auto& backend : backends)
            backend->stop();
        if (!backends.empty())
            log_.info(
                fmt::format("[DMXEngine] stopped {} backend(s) on dropped universe {}", backends.size(), dropped));
    }
    log_.info(fmt::format("[DMXEngine] universe count: {} → {}", old, count));
}

// ---------------------------------------------------------------------------------------
// The output loop

void DMXEngine::outputLoop() {
    pthread_setname_np(pthread_self(), "dmx-output");
    // A real-time slot keeps the period under load where the system allows it; the tick is
    // short and never blocks, so it cannot starve anyone. Without the privilege, stay normal.
    sched_param param{};
    param.sched_priority = 10;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0)
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);  // at least no 50 µs of slack on each wake-up

    using Clock = std::chrono::steady_clock;
    // Deadlines are counted from this fixed point as n periods, not from the last wake-up, so
    // rounding and late wake-ups do not add up to drift.
    const auto origin = Clock::now();
    const auto deadlineOf = [origin](long long n) {
        return origin
               + std::chrono::duration_cast<Clock::duration>(
                   std::chrono::duration<double>(static_cast<double>(n) / refreshRate));
    };
    long long n = 0;
    std::unique_lock lock(loopMutex_);
    while (!stopRequested_) {
        // The tick runs without the mutex, so stop can set its flag meanwhile; the loop sees it on
        // taking the mutex again.
        lock.unlock();
        tick();
        lock.lock();
        ++n;
        const auto now = Clock::now();
        // With periods of 25 ms and n just raised to 4, the test compares the time with 125 ms. At
        // 110 ms, n stays 4, its deadline of 100 ms has passed and the next tick follows at once.
        // At 130 ms, 5.2 periods have gone, so n becomes 6 and the next tick waits for 150 ms.
        if (deadlineOf(n + 1) <= now) {
            // More than a period late: drop the missed ticks instead of bursting, and keep
            // the grid so later ticks stay on their absolute deadlines.
            n = static_cast<long long>(std::chrono::duration<double>(now - origin).count() * refreshRate) + 1;
        }
        // The predicate puts the thread back to sleep after a spurious wake-up and lets a stop end
        // the wait early.
        loopWake_.wait_until(lock, deadlineOf(n), [this] { return stopRequested_; });
    }
}

void DMXEngine::tick() {
    const double now = clock_->now();
    // The backends and the universes are each read once, so the whole tick works on one state of
    // them even if the settings change while it runs.
    const auto registry = outputRegistry_.snapshot();
    const auto slotList = universeSlots();

    // Moves through the registry side by side with the universes instead of searching it for each
    // one. That relies on its entries being in ascending universe order.
    auto outputs = registry->begin();
    const int count = static_cast<int>(slotList->size());
    const float master = masterLevel();
    // Stays null at full level, which makes the loop below skip the scaling.
    std::shared_ptr<const MasterChannels> mastered;
    if (master < 1.0f)
        mastered = masterChannels();
    const std::shared_ptr<const MasterChannels> muted = mutedChannels();
    // While the output is held, the backends get nothing, but rendering and the visualisation go
    // on.
    const bool held = isOutputHeld();
    // Batches the backends send through, flushed once after every universe (fixed room, so
    // the tick allocates nothing; a full list flushes the newcomer at once).
    std::array<DMXOutputBatch*, 8> batches{};
    std::size_t batchCount = 0;
    for (int i = 0; i < count; ++i) {
        UniverseSlot& slot = *(*slotList)[static_cast<std::size_t>(i)];
        DMXVisualizationPublisher& publisher = *slot.publisher;
        const bool wantVisualization = now - publisher.lastPublishTime >= DMXConstants::visualizationInterval;
        const bool changed = slot.buffer->render(now, wantVisualization, slot.output);
        // The master and the mute work on the slot's output frame, not on the buffer, so the
        // programmed values are still there when the level rises or a fixture is enabled again.
        if (mastered && static_cast<std::size_t>(i) < mastered->size())
            applyMaster(slot.output, (*mastered)[static_cast<std::size_t>(i)], master);
        muteChannels(slot.output, *muted, i);

        while (outputs != registry->end() && outputs->first < i)
            ++outputs;
        if (!held && outputs != registry->end() && outputs->first == i) {
            for (const auto& backend : outputs->second) {
                backend->send(slot.output, i);
                DMXOutputBatch* batch = backend->outputBatch();
                // Several backends may share one batch. It is listed once, so it is flushed once,
                // after the frames of all universes are in it.
                if (!batch || std::find(batches.begin(), batches.begin() + batchCount, batch) != batches.begin() + batchCount)
                    continue;
                if (batchCount < batches.size())
                    batches[batchCount++] = batch;
                else
                    batch->flush();
            }
        }

        // A frame the publisher could not take stays pending and is offered again in the next
        // tick, even if nothing has changed since; otherwise the last step of a change might never
        // be shown. The publish time moves on success alone, so the retry does not wait for
        // another interval.
        if (wantVisualization && (changed || publisher.offerPending)) {
            publisher.offerPending = !publisher.tryPublish(slot.output);
            if (!publisher.offerPending)
                publisher.lastPublishTime = now;
        }
    }
    for (std::size_t b = 0; b < batchCount; ++b)
        batches[b]->flush();
    frameCount_.fetch_add(1, std::memory_order_relaxed);
}

// The fraction is cut off, not rounded: 255 at level 0.5 gives 127. A channel listed twice would
// be scaled twice, 200 becoming 50 instead of 100, so each channel should be listed once per
// universe.
void DMXEngine::applyMaster(DMXFrame& frame, const std::vector<std::uint16_t>& channels, float level) {
    for (const std::uint16_t channel : channels)
        frame.setChannel(channel, static_cast<std::uint8_t>(float(frame.channel(channel)) * level));
}

void DMXEngine::collectVisualizationFrames(std::vector<std::uint64_t>& seen,
                                           const std::function<void(const UniverseFrameUpdate&)>& handler) const {
    const auto slotList = universeSlots();
    // The caller keeps seen between calls: for each universe, the version it last read. Universes
    // added since start at 0; the vector is not shortened when some are dropped.
    if (seen.size() < slotList->size())
        seen.resize(slotList->size(), 0);
    // One object serves all universes and is overwritten for the next one, so the handler must
    // copy what it wants to keep.
    UniverseFrameUpdate update;
    for (std::size_t i = 0; i < slotList->size(); ++i) {
        if (!(*slotList)[i]->publisher->readIfNewer(seen[i], update.frame))
            continue;
        update.universe = static_cast<int>(i);
        handler(update);
    }
}

void DMXEngine::logActiveChannels(const DMXUniverseBuffer& buffer) {
    DMXFrame copy;
    {
        // Only the copy is made under the lock. Formatting up to 512 channels while holding it
        // would keep the output thread waiting.
        std::lock_guard guard(buffer.stateLock);
        copy.copyChannels(buffer.currentFrame);
    }
    fmt::memory_buffer text;
    for (int channel = 1; channel <= DMXConstants::maxChannel; ++channel) {
        const auto value = copy.channel(channel);
        if (value == 0)
            continue;
        if (text.size() > 0)
            text.push_back(' ');
        fmt::format_to(std::back_inserter(text), "ch{}={}", channel, value);
    }
    if (text.size() > 0)
        log_.info(fmt::format("[DMXEngine] Active channels (u0): {}", fmt::to_string(text)));
}

// ---------------------------------------------------------------------------------------
// Channel operations

void DMXEngine::setChannel(int channel, std::uint8_t value, int universe) {
    const auto buffer = universeBuffer(universe);
    if (!buffer)
        return;
    const std::uint8_t previous = buffer->setChannel(channel, value);
    if (previous != value && log_.category().isDebugEnabled())
        log_.debug(fmt::format("[DMXEngine] u{} setChannel({}, {}) was {}", universe, channel, value, previous));
}

void DMXEngine::setChannelLeavingMarks(int channel, std::uint8_t value, int universe) {
    const auto buffer = universeBuffer(universe);
    if (!buffer)
        return;
    std::lock_guard guard(buffer->stateLock);
    buffer->writeChannelLocked(channel, value);
    buffer->frameDataDirty = true;
}

void DMXEngine::setTargetChannel(int channel, std::uint8_t value, int universe) {
    const auto buffer = universeBuffer(universe);
    if (!buffer)
        return;
    std::lock_guard guard(buffer->stateLock);
    // A running crossfade is rebased only when the target really changes, so writing the same
    // value again leaves its course alone. currentFrame is not touched here; the value waits in
    // the target.
    if (buffer->transitionDuration != 0 && buffer->targetFrame.channel(channel) != value)
        buffer->retargetLocked(clock_->now());
    buffer->targetFrame.setChannel(channel, value);
}

void DMXEngine::setChannels(int start, std::span<const std::uint8_t> values, int universe) {
    const auto buffer = universeBuffer(universe);
    if (!buffer)
        return;
    std::lock_guard guard(buffer->stateLock);
    buffer->retargetLocked(clock_->now());
    buffer->targetFrame.setChannels(start, values);
    // Without a crossfade nothing would carry the target over to the current frame, so the values
    // go into both.
    if (buffer->transitionDuration == 0)
        buffer->currentFrame.setChannels(start, values);
    // The marks cover valid channels only: five values from channel 510 mark 510, 511 and 512. The
    // sum is made in 64 bits because a start near the limit of int would overflow.
    for (std::size_t i = 0; i < values.size(); ++i)
        if (const std::int64_t channel = std::int64_t(start) + std::int64_t(i);
            channel >= DMXConstants::minChannel && channel <= DMXConstants::maxChannel)
            buffer->byHand.set(std::size_t(channel));
    buffer->frameDataDirty = true;
}

// Writes the values past any crossfade and, unlike setChannels, without marking the channels as
// set by hand.
void DMXEngine::setChannelsImmediately(const std::map<int, std::uint8_t>& values, int universe) {
    if (values.empty())
        return;
    const auto buffer = universeBuffer(universe);
    if (!buffer)
        return;
    std::lock_guard guard(buffer->stateLock);
    // The crossfade's start frame takes the values too; otherwise the next render would
    // interpolate them from the old start value instead of showing them at once.
    auto& start = buffer->transition.startFrame;
    for (const auto& [channel, value] : values) {
        buffer->targetFrame.setChannel(channel, value);
        buffer->currentFrame.setChannel(channel, value);
        if (start)
            start->setChannel(channel, value);
    }
    buffer->frameDataDirty = true;
}

void DMXEngine::setChannelsImmediately(const DMXFrame& values, const std::bitset<513>& mask, int universe) {
    if (mask.none())
        return;
    const auto buffer = universeBuffer(universe);
    if (!buffer)
        return;
    std::lock_guard guard(buffer->stateLock);
    auto& start = buffer->transition.startFrame;
    // Starts at the first real channel, so bit 0 of the mask has no effect. As in the map version,
    // the crossfade's start frame takes the values too.
    for (int channel = DMXConstants::minChannel; channel <= DMXConstants::maxChannel; ++channel) {
        if (!mask.test(static_cast<std::size_t>(channel)))
            continue;
        const auto value = values.channel(channel);
        buffer->targetFrame.setChannel(channel, value);
        buffer->currentFrame.setChannel(channel, value);
        if (start)
            start->setChannel(channel, value);
    }
    buffer->frameDataDirty = true;
}

std::uint8_t DMXEngine::getChannel(int channel, int universe) const {
    const auto buffer = universeBuffer(universe);
    return buffer ? buffer->channel(channel) : 0;
}

DMXFrame DMXEngine::currentFrame(int universe) const {
    const auto buffer = universeBuffer(universe);
    if (!buffer)
        return {};
    std::lock_guard guard(buffer->stateLock);
    return buffer->currentFrame;
}

// Works out on a copy what the tick would send: the blackout first, then the master, then the
// mutes. It does not move a crossfade on, so it shows the channels as they last stood.
DMXFrame DMXEngine::sentFrame(int universe) const {
    const auto buffer = universeBuffer(universe);
    if (!buffer)
        return {};
    DMXFrame frame;
    {
        std::lock_guard guard(buffer->stateLock);
        if (buffer->preBlackout)
            buffer->copyBlackedOutLocked(frame);
        else
            frame.copyChannels(buffer->currentFrame);
    }
    const float master = masterLevel();
    if (master < 1.0f) {
        const auto mastered = masterChannels();
        // A missing universe has already returned above, so the number is not negative here and
        // the cast keeps its value.
        if (static_cast<std::size_t>(universe) < mastered->size())
            applyMaster(frame, (*mastered)[static_cast<std::size_t>(universe)], master);
    }
    muteChannels(frame, *mutedChannels(), universe);
    return frame;
}

DMXFrame DMXEngine::lookFrame(int universe) const {
    const auto buffer = universeBuffer(universe);
    if (!buffer)
        return {};
    std::lock_guard guard(buffer->stateLock);
    if (!buffer->preBlackout)
        return buffer->currentFrame;
    // What keeps its place through the blackout is on stage as it stands.
    DMXFrame look = buffer->preBlackout->look;
    // With a saved look of 200 on channel 1 and 90 on channel 5, where 5 keeps its place and has
    // since moved to 120, the result holds 200 and 120.
    const auto& kept = buffer->keepsPlace;
    for (std::size_t channel = kept._Find_first(); channel < kept.size(); channel = kept._Find_next(channel))
        look.setChannel(int(channel), buffer->currentFrame.channel(int(channel)));
    return look;
}

void DMXEngine::restoreChannels(int start, std::span<const std::uint8_t> values, int universe) {
    if (values.empty())
        return;
    const auto buffer = universeBuffer(universe);
    if (!buffer)
        return;
    std::lock_guard guard(buffer->stateLock);
    // During a blackout the values go into the saved look, so the light stays off until Restore.
    // Otherwise they go into the target, the current frame and the start of a running crossfade,
    // so that it does not pull them away again.
    if (buffer->preBlackout) {
        buffer->preBlackout->look.setChannels(start, values);
        // Position and beam are on stage through the blackout: they go there at once.
        for (std::size_t i = 0; i < values.size(); ++i) {
            const std::int64_t channel = std::int64_t(start) + std::int64_t(i);
            if (channel >= DMXConstants::minChannel && channel <= DMXConstants::maxChannel
                && buffer->keepsPlace.test(std::size_t(channel))) {
                buffer->targetFrame.setChannel(int(channel), values[i]);
                buffer->currentFrame.setChannel(int(channel), values[i]);
            }
        }
        buffer->frameDataDirty = true;
        return;
    }
    buffer->targetFrame.setChannels(start, values);
    buffer->currentFrame.setChannels(start, values);
    if (auto& from = buffer->transition.startFrame)
        from->setChannels(start, values);
    buffer->frameDataDirty = true;
}

void DMXEngine::clearChannels(int start, int count, int universe) {
    if (count <= 0)
        return;
    const auto buffer = universeBuffer(universe);
    if (!buffer)
        return;
    std::lock_guard guard(buffer->stateLock);
    const int first = std::max(start, DMXConstants::minChannel);
    // The sum is made in 64 bits before it is capped, so a huge count cannot overflow. Start 510
    // with count 10 clears 510 to 512; start -3 with count 5 clears channel 1 alone.
    const int last = static_cast<int>(std::min<std::int64_t>(std::int64_t(start) + count - 1, DMXConstants::maxChannel));
    auto& from = buffer->transition.startFrame;
    for (int channel = first; channel <= last; ++channel) {
        buffer->targetFrame.setChannel(channel, 0);
        buffer->currentFrame.setChannel(channel, 0);
        if (from)
            from->setChannel(channel, 0);
        // Without this, Restore would bring the cleared channels back.
        if (buffer->preBlackout)
            buffer->preBlackout->look.setChannel(channel, 0);
        buffer->byHand.reset(std::size_t(channel));
    }
    buffer->frameDataDirty = true;
}

// Zeroes the channels as clearChannels does, saved look included, but for a mask and with the
// by-hand marks left as they are.
void DMXEngine::releaseChannels(const std::bitset<513>& mask, int universe) {
    if (mask.none())
        return;
    const auto buffer = universeBuffer(universe);
    if (!buffer)
        return;
    std::lock_guard guard(buffer->stateLock);
    auto& from = buffer->transition.startFrame;
    for (int channel = DMXConstants::minChannel; channel <= DMXConstants::maxChannel; ++channel) {
        if (!mask.test(static_cast<std::size_t>(channel)))
            continue;
        buffer->targetFrame.setChannel(channel, 0);
        buffer->currentFrame.setChannel(channel, 0);
        if (from)
            from->setChannel(channel, 0);
        if (buffer->preBlackout)
            buffer->preBlackout->look.setChannel(channel, 0);
    }
    buffer->frameDataDirty = true;
}

void DMXEngine::releaseSavedLook(const std::bitset<513>& mask, int universe) {
    if (mask.none())
        return;
    const auto buffer = universeBuffer(universe);
    if (!buffer)
        return;
    std::lock_guard guard(buffer->stateLock);
    if (!buffer->preBlackout)
        return;
    // A hand's value from before the blackout is the hand's and comes back; one set in the dark
    // is not what Restore brings back, so the layer's value under it goes.
    const auto released = mask & ~buffer->preBlackout->byHand;
    // With a mask of {3, 4} and 4 marked before the blackout, 3 is zeroed and 4 comes back with
    // Restore. Only the saved look changes, not what is on stage, so the buffer is not marked
    // dirty.
    for (std::size_t channel = released._Find_first(); channel < released.size(); channel = released._Find_next(channel))
        buffer->preBlackout->look.setChannel(int(channel), 0);
}

// Empties everything a universe could come back with: the saved look, the crossfade, both frames
// and the marks.
void DMXEngine::clearAllUniverses() {
    const auto slotList = universeSlots();
    for (const auto& slot : *slotList) {
        DMXUniverseBuffer& buffer = *slot->buffer;
        std::lock_guard guard(buffer.stateLock);
        buffer.preBlackout.reset();
        buffer.transition.reset();
        buffer.transitionDuration = 0;
        buffer.targetFrame.clear();
        buffer.currentFrame.clear();
        buffer.byHand.reset();
        buffer.frameDataDirty = true;
    }
    // Called after the loop because the saved looks are gone; a blackout still shown as on would
    // have nothing left to restore.
    setBlackout(false);
}

DMXEngine::ChannelMask DMXEngine::byHandChannels(int universe) const {
    const auto buffer = universeBuffer(universe);
    if (!buffer)
        return {};
    std::lock_guard guard(buffer->stateLock);
    return buffer->byHand;
}

DMXEngine::ChannelMask DMXEngine::lookByHandChannels(int universe) const {
    const auto buffer = universeBuffer(universe);
    if (!buffer)
        return {};
    std::lock_guard guard(buffer->stateLock);
    return lookMarksLocked(*buffer);
}

void DMXEngine::setByHandChannels(const ChannelMask& channels, int universe) {
    const auto buffer = universeBuffer(universe);
    if (!buffer)
        return;
    std::lock_guard guard(buffer->stateLock);
    // Blacked out, marks put back (a relaunch, an undo) belong to the look Restore brings back,
    // but for those of writes made in the dark, which stay the dark's.
    const auto dark = buffer->byHand & ~lookMarksLocked(*buffer);
    buffer->byHand = channels;
    // Channels start at 1; bit 0 of the caller's mask means nothing and is dropped.
    buffer->byHand.reset(0);
    if (buffer->preBlackout)
        buffer->preBlackout->byHand = buffer->byHand & ~dark;
}

void DMXEngine::releaseByHandChannels() {
    for (const auto& slot : *universeSlots()) {
        std::lock_guard guard(slot->buffer->stateLock);
        // The marks saved with a blackout can stay: Restore keeps only those that are also still
        // in byHand, so a mark released here does not come back.
        slot->buffer->byHand.reset();
    }
}

void DMXEngine::releaseByHandChannels(const ChannelMask& mask, int universe) {
    const auto buffer = universeBuffer(universe);
    if (!buffer)
        return;
    std::lock_guard guard(buffer->stateLock);
    buffer->byHand &= ~mask;
}

// ---------------------------------------------------------------------------------------
// Crossfades

void DMXEngine::beginTransition(double duration) {
    beginTransition(duration, [](int, DMXUniverseBuffer&) {});
}

void DMXEngine::beginTransition(int universe, double duration) {
    beginTransition(universe, duration, [](DMXUniverseBuffer&) {});
}

void DMXEngine::beginTransition(double duration, const std::function<void(int, DMXUniverseBuffer&)>& writeTargets) {
    // The offset serves one crossfade and is back at 0 afterwards, even if the duration is refused
    // below. With the clock at 100.0 and an offset of 0.5, the crossfade counts as begun at 99.5,
    // so part of it has already run.
    const double now = clock_->now() - std::exchange(nextTransitionBegunAgo_, 0.0);
    lastCrossfadeBegun_ = now;
    const auto accepted = acceptedDuration(duration);
    // A refused duration also means that writeTargets is not called; a caller that wants the
    // values without a fade has to write them another way.
    if (!accepted)
        return;
    const auto slotList = universeSlots();
    for (std::size_t i = 0; i < slotList->size(); ++i) {
        DMXUniverseBuffer& buffer = *(*slotList)[i]->buffer;
        // Beginning and writing the targets share one lock, so no render falls between the two.
        // The callback should write through the buffer it is given: the engine's own methods ask
        // for storageLock_, which must not be taken while a stateLock is held. All universes get
        // the same start time and so stay in step.
        std::lock_guard guard(buffer.stateLock);
        buffer.beginCrossfadeLocked(*accepted, now);
        writeTargets(static_cast<int>(i), buffer);
    }
}

void DMXEngine::beginTransition(int universe, double duration,
                                const std::function<void(DMXUniverseBuffer&)>& writeTargets) {
    // The one-time offset of the version for all universes is neither used nor cleared here.
    lastCrossfadeBegun_ = clock_->now();
    const auto accepted = acceptedDuration(duration);
    if (!accepted)
        return;
    const auto buffer = universeBuffer(universe);
    if (!buffer)
        return;
    std::lock_guard guard(buffer->stateLock);
    buffer->beginCrossfadeLocked(*accepted, lastCrossfadeBegun_.load());
    writeTargets(*buffer);
}

bool DMXEngine::isFading() const {
    const auto slotList = universeSlots();
    for (const auto& slot : *slotList) {
        std::lock_guard guard(slot->buffer->stateLock);
        if (slot->buffer->transition.isActive)
            return true;
    }
    return false;
}

std::optional<DMXEngine::CrossfadeCourse> DMXEngine::crossfadeCourse(int universe) const {
    const auto buffer = universeBuffer(universe);
    if (!buffer)
        return std::nullopt;
    std::lock_guard guard(buffer->stateLock);
    const auto& transition = buffer->transition;
    if (!transition.isActive)
        return std::nullopt;
    // A crossfade begun at 10 s for 3 s has 1 s left at 12 s. It stays active until it is next
    // advanced, so the difference can fall below zero and is held at 0.
    return CrossfadeCourse{buffer->targetFrame,
                           std::max(0.0, transition.startTime + transition.duration - clock_->now())};
}

DMXEngine::ChannelCourse DMXEngine::channelCourse(const ChannelMask& mask, int universe) const {
    ChannelCourse course{mask, {}, {}, 0};
    const auto buffer = universeBuffer(universe);
    if (!buffer || mask.none())
        return course;
    std::lock_guard guard(buffer->stateLock);
    const double now = clock_->now();
    // Brings the channels up to this moment first; otherwise the values would be those of the last
    // tick while the remaining time is measured from now.
    buffer->advanceCrossfadeLocked(now);
    course.values = buffer->currentFrame;
    course.targets = buffer->targetFrame;
    if (buffer->transition.isActive)
        course.remaining = std::max(0.0, buffer->transition.startTime + buffer->transition.duration - now);
    return course;
}

void DMXEngine::putBackOnCourse(const ChannelCourse& course, int universe) {
    const auto buffer = universeBuffer(universe);
    if (!buffer || course.mask.none())
        return;
    std::lock_guard guard(buffer->stateLock);
    const double now = clock_->now();
    buffer->advanceCrossfadeLocked(now);
    auto& transition = buffer->transition;
    const auto& mask = course.mask;
    // Finds out whether any of the channels still had some way to go. If none had, no crossfade is
    // needed to put them back.
    bool moving = false;
    for (std::size_t channel = mask._Find_first(); channel < mask.size(); channel = mask._Find_next(channel))
        moving = moving || course.values.channel(int(channel)) != course.targets.channel(int(channel));
    // The crossfade they were part of may have ended or been cut since. A new one then runs for
    // the time that was left, with the other channels starting from where they stand; one that is
    // still running is used as it is.
    if (moving && course.remaining > 0 && !transition.isActive) {
        buffer->transitionDuration = course.remaining;
        transition.start(buffer->currentFrame, course.remaining, now);
    }
    const bool running = transition.isActive && transition.startFrame;
    for (std::size_t channel = mask._Find_first(); channel < mask.size(); channel = mask._Find_next(channel)) {
        if (channel < std::size_t(DMXConstants::minChannel))
            continue;
        const int c = int(channel);
        // From where they stood, to the same end as the rest of the crossfade.
        buffer->targetFrame.setChannel(c, course.targets.channel(c));
        // Without a running crossfade nothing would move the channel on, so it goes straight to
        // its end value.
        buffer->currentFrame.setChannel(c, running ? course.values.channel(c) : course.targets.channel(c));
        if (running) {
            transition.startFrame->setChannel(c, course.values.channel(c));
            // The new start value counts from now. Measured from the beginning of a crossfade that
            // is half over, the channel would jump halfway to its target at once.
            transition.rebasedAt[c] = now;
        }
    }
    buffer->frameDataDirty = true;
}

void DMXEngine::snapAll() {
    const auto slotList = universeSlots();
    for (const auto& slot : *slotList)
        slot->buffer->snapToTarget();
}

void DMXEngine::holdSentFrames() {
    const auto slotList = universeSlots();
    for (const auto& slot : *slotList)
        slot->buffer->holdRenderedFrame();
}

void DMXEngine::holdChannels(const ChannelMask& mask, int universe, bool whereBegun) {
    if (mask.none())
        return;
    if (const auto buffer = universeBuffer(universe)) {
        std::lock_guard guard(buffer->stateLock);
        const double now = clock_->now();
        // With whereBegun the channels are held as of the last crossfade's beginning. Another
        // thread may begin one after now was read, so the earlier of the two times is taken.
        buffer->holdChannelsLocked(mask, whereBegun ? std::min(now, lastCrossfadeBegun_.load()) : now);
    }
}

void DMXEngine::snapUniverse(int universe) {
    if (const auto buffer = universeBuffer(universe))
        buffer->snapToTarget();
}

// ---------------------------------------------------------------------------------------
// Blackout

void DMXEngine::setBlackout(bool value) {
    // Changes the flag and emits the signals; the frames are the callers' work. They call it with
    // no buffer locked, because a directly connected slot runs inside the emit and may call back
    // into the engine.
    if (isBlackout_ == value)
        return;
    isBlackout_ = value;
    Q_EMIT isBlackoutChanged(value);
    Q_EMIT changed();
}

void DMXEngine::blackout() {
    if (isBlackout_)
        return;
    bool any = false;
    const auto slotList = universeSlots();
    for (const auto& slot : *slotList) {
        DMXUniverseBuffer& buffer = *slot->buffer;
        std::lock_guard guard(buffer.stateLock);
        // A look that is already saved must stay; saving again would replace it with the dark
        // frame.
        if (buffer.preBlackout)
            continue;
        // A running fade ends where it was going: Restore brings back its target at once.
        // Position and beam go there now and stay on stage; the light goes.
        BlackoutSave save{buffer.targetFrame, buffer.byHand};
        buffer.preBlackout = save;
        buffer.transitionDuration = 0;
        buffer.transition.reset();
        // Everything goes to zero first, then the channels that keep their place are put back.
        // With targets of 200 on channel 1 and 90 on channel 5, where 5 keeps its place, the stage
        // holds 0 and 90 while the saved look holds both values.
        buffer.targetFrame.clear();
        buffer.currentFrame.clear();
        const auto& kept = buffer.keepsPlace;
        for (std::size_t channel = kept._Find_first(); channel < kept.size(); channel = kept._Find_next(channel)) {
            buffer.targetFrame.setChannel(int(channel), save.look.channel(int(channel)));
            buffer.currentFrame.setChannel(int(channel), save.look.channel(int(channel)));
        }
        buffer.frameDataDirty = true;
        any = true;
    }
    if (!any)
        return;
    setBlackout(true);
    log_.debug("[DMXEngine] BLACKOUT");
}

void DMXEngine::restoreFromBlackout() {
    if (!isBlackout_)
        return;
    bool any = false;
    const auto slotList = universeSlots();
    for (const auto& slot : *slotList) {
        DMXUniverseBuffer& buffer = *slot->buffer;
        std::lock_guard guard(buffer.stateLock);
        // A universe without a saved look, such as one added during the blackout, has nothing to
        // bring back and stays as it is.
        if (!buffer.preBlackout)
            continue;
        // What kept its place stays where it is now: nothing swings as the light comes back.
        DMXFrame look = buffer.preBlackout->look;
        const auto& kept = buffer.keepsPlace;
        for (std::size_t channel = kept._Find_first(); channel < kept.size(); channel = kept._Find_next(channel))
            look.setChannel(int(channel), buffer.currentFrame.channel(int(channel)));
        // Current and target become equal and the crossfade is dropped below, so the look stands
        // at once instead of fading in.
        buffer.currentFrame.copyChannels(look);
        buffer.targetFrame.copyChannels(look);
        // A value set by hand in the dark is not what comes back, and neither is its hold on the
        // channel: the players drive it again. One that kept its place stays the hand's.
        buffer.byHand = lookMarksLocked(buffer);
        buffer.transition.reset();
        buffer.transitionDuration = 0;
        // Has to come after the marks are worked out: without a saved look lookMarksLocked returns
        // all of byHand, and the channels set in the dark would stay with the hand.
        buffer.preBlackout.reset();
        buffer.frameDataDirty = true;
        any = true;
    }
    if (!any)
        return;
    setBlackout(false);
    log_.debug("[DMXEngine] Restored from blackout");
}

void DMXEngine::toggleBlackout() {
    if (isBlackout_)
        restoreFromBlackout();
    else
        blackout();
}

// Ends the blackout without bringing the look back. The saved looks are thrown away and the frames
// stay as they are, dark but for what kept its place or was written since, until new values are
// written.
void DMXEngine::cancelBlackoutForSceneConfig() {
    if (!isBlackout_)
        return;
    const auto slotList = universeSlots();
    for (const auto& slot : *slotList) {
        std::lock_guard guard(slot->buffer->stateLock);
        slot->buffer->preBlackout.reset();
    }
    setBlackout(false);
    log_.debug("[DMXEngine] Blackout cancelled (scene config override)");
}

}  // namespace velumbra
