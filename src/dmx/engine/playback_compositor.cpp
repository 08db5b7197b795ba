/*
 * Turns the steps of running clips into one DMX look and hands it to the engine. A coordinator's
 * callbacks write a step into its layer's target frames and then commit, which starts a crossfade
 * or snaps; rendering advances those fades and copies the current frames out. A merge pass
 * combines the copies into the shared scratch merge_. The tick writes that result, lets go of
 * addresses held by the last pass but not by this one, and remembers the new ownership. Two
 * further entry points do the same for a chosen set of addresses between ticks, so they overwrite
 * the same scratch and adjust the same ownership record.
 */
#include "dmx/engine/playback_compositor.h"

#include "dmx/engine/dmx_engine.h"
#include "model/fixture_profile.h"
#include "model/patched_fixture.h"

#include <algorithm>
#include <cmath>

namespace velumbra {
namespace {

using AddressMask = std::bitset<513>;

// The addresses of the keys, by universe (out-of-range addresses left out).
std::map<int, AddressMask> masksByUniverse(const std::set<DMXAddressKey>& keys) {
    // A universe whose keys are all out of range gets no entry, so callers looping over the result
    // skip it. Keys {0,1}, {0,513} and {2,0} give one entry: universe 0 with bit 1 set.
    std::map<int, AddressMask> byUniverse;
    for (const auto& key : keys)
        if (key.address >= DMXConstants::minChannel && key.address <= DMXConstants::maxChannel)
            byUniverse[key.universe].set(static_cast<std::size_t>(key.address));
    return byUniverse;
}

// What the layers let go of: dark at once, but a channel set by hand stays as the hand set it
// on stage and leaves only what a blackout would bring back of the layer's.
void letGoSparingHand(DMXEngine* engine, const AddressMask& mask, int universe) {
    if (!engine)
        return;
    // Read once, so the two calls below split the mask with no overlap: for mask {10,11} with 11
    // set by hand, 10 is released and 11 goes only from the saved look.
    const AddressMask byHand = engine->byHandChannels(universe);
    engine->releaseChannels(mask & ~byHand, universe);
    engine->releaseSavedLook(mask & byHand, universe);
}

// Decides two things at once: how layers sharing an address are merged, and whether the layer's
// level scales the channel. A type not listed here falls to the default, so the latest layer wins
// and the level leaves it alone.
bool isHTP(ChannelType type) {
    switch (type) {
        case ChannelType::dimmer:
        case ChannelType::red:
        case ChannelType::green:
        case ChannelType::blue:
        case ChannelType::white:
        case ChannelType::amber:
        case ChannelType::uv:
        case ChannelType::laserRed:
        case ChannelType::laserGreen:
        case ChannelType::laserBlue:
            return true;
        default:
            return false;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// PlaybackLayer

PlaybackLayer::PlaybackLayer(QUuid id, QUuid trackId, std::unique_ptr<PlaybackLayerCoordinator> coordinator,
                             std::shared_ptr<MonotonicClock> clock)
    : id_(id), trackId_(trackId), coordinator_(std::move(coordinator)), clock_(std::move(clock)) {}

// Two steps are needed: weak_from_this yields an empty pointer until a shared_ptr owns the object,
// so the callbacks can't be bound in the constructor. The coordinator must not be null, as binding
// dereferences it; a null clock falls back to the shared steady clock.
std::shared_ptr<PlaybackLayer> PlaybackLayer::create(QUuid id, QUuid trackId,
                                                     std::unique_ptr<PlaybackLayerCoordinator> coordinator,
                                                     std::shared_ptr<MonotonicClock> clock) {
    std::shared_ptr<PlaybackLayer> layer(
        new PlaybackLayer(id, trackId, std::move(coordinator), clock ? std::move(clock) : SteadyClock::shared()));
    layer->bindCoordinator();
    return layer;
}

DMXUniverseBuffer& PlaybackLayer::bufferForUniverse(int universe) {
    // Buffers are made on first use and held by pointer in a map, so a returned reference stays
    // valid while other universes are added.
    auto& slot = buffers_[universe];
    if (!slot)
        slot = std::make_unique<DMXUniverseBuffer>(clock_);
    return *slot;
}

void PlaybackLayer::bindCoordinator() {
    // The layer owns the coordinator, which owns these callbacks. Capturing a shared_ptr here
    // would close a cycle and keep the layer alive for good; with a weak one, a callback arriving
    // after the layer is gone does nothing.
    std::weak_ptr<PlaybackLayer> weak = weak_from_this();
    coordinator_->onApplyChannels = [weak](const std::string&, int start, int universe,
                                           const std::map<int, std::uint8_t>& values, double) {
        const auto layer = weak.lock();
        if (!layer)
            return;
        DMXUniverseBuffer& buffer = layer->bufferForUniverse(universe);
        std::lock_guard guard(buffer.stateLock);
        // Comes before the writes, so that a fade still under way is dealt with at the present
        // time before its target changes. The step's own fade time is ignored here, since the
        // commit brings it for all buffers together.
        buffer.retargetLocked(layer->clock_->now());
        for (const auto& [index, value] : values) {
            // Summed in 64 bits so a large start can't overflow, then filtered: start 510 with
            // indexes 0 to 4 writes 510, 511 and 512 and drops the other two.
            const std::int64_t address = std::int64_t(start) + index;
            if (address >= DMXConstants::minChannel && address <= DMXConstants::maxChannel)
                buffer.targetFrame.setChannel(int(address), value);
        }
    };
    coordinator_->onCommitTransition = [weak](double fade) {
        const auto layer = weak.lock();
        if (!layer)
            return;
        const double now = layer->clock_->now();
        // The offset serves one commit and is reset by the exchange, even if that commit snaps. At
        // now = 100 with an offset of 1.5, a 4 s fade counts as begun at 98.5 and so has 2.5 s to
        // go.
        const double begun = now - std::exchange(layer->nextFadeBegunAgo_, 0.0);
        // Covers all the layer's buffers, including universes the step wrote nothing to. A fade of
        // zero, a negative one or NaN fails the test below and snaps.
        for (auto& [universe, buffer] : layer->buffers_) {
            std::lock_guard guard(buffer->stateLock);
            if (fade > 0)
                buffer->beginCrossfadeLocked(fade, begun);
            else
                buffer->snapToTargetLocked();
        }
    };
    coordinator_->onBeginNextFadeAgo = [weak](double seconds) {
        if (const auto layer = weak.lock())
            layer->beginNextFadeAgo(seconds);
    };
    coordinator_->onSettleFade = [weak] {
        const auto layer = weak.lock();
        if (!layer)
            return;
        const double now = layer->clock_->now();
        for (auto& [universe, buffer] : layer->buffers_) {
            std::lock_guard guard(buffer->stateLock);
            // Has to come first: the frame would otherwise be frozen as the last render left it,
            // not as it stands now. Copying it into the target then leaves nothing for a later
            // fade step to move towards.
            buffer->advanceCrossfadeLocked(now);
            buffer->targetFrame.copyChannels(buffer->currentFrame);
            buffer->transitionDuration = 0;
            buffer->transition.reset();
            buffer->frameDataDirty = true;
        }
    };
    coordinator_->onDeactivate = [weak](const std::vector<PlaybackLayerCoordinator::FixtureSpan>& spans) {
        const auto layer = weak.lock();
        if (!layer)
            return;
        for (const auto& span : spans) {
            DMXUniverseBuffer& buffer = layer->bufferForUniverse(span.universe);
            std::lock_guard guard(buffer.stateLock);
            // Only the buffer goes to 0. Ownership is untouched, so the layer still takes part in
            // the merge with these zeros until it leaves the active list or is refitted.
            for (int i = 0; i < span.channelCount; ++i)
                buffer.writeChannelLocked(span.address + i, 0);
            buffer.frameDataDirty = true;
        }
    };
}

std::map<DMXAddressKey, bool> PlaybackLayer::footprint(const PatchedFixture& fixture,
                                                      const std::map<std::string, FixtureProfile>& profiles) {
    // Stays empty both for an unknown profile and for a fixture lying wholly outside the universe.
    // If two channels of a profile share an index, the later one sets the merge rule.
    std::map<DMXAddressKey, bool> owned;
    const auto found = profiles.find(fixture.profileId());
    if (found == profiles.end())
        return owned;
    const FixtureProfile profile = found->second.applyingMode(fixture.selectedModeId());
    // Saturated: a universe the engine lacks is reported by its write; an address outside
    // the universe owns nothing.
    const int universe = saturatingInt(fixture.universeIndex());
    const std::int64_t start = fixture.dmxAddress();
    for (const auto& channel : profile.channels()) {
        const std::int64_t address = start + channel.index;
        if (address >= DMXConstants::minChannel && address <= DMXConstants::maxChannel)
            owned[{universe, static_cast<int>(address)}] = isHTP(channel.type);
    }
    return owned;
}

// The map and the flat list must agree, so ownership is changed through here. Map order puts a
// universe's addresses next to one another, which lets the merge look up the frame once per
// universe instead of once per address.
void PlaybackLayer::setOwned(std::map<DMXAddressKey, bool> owned) {
    ownedAddresses_ = std::move(owned);
    ownedList_.clear();
    for (const auto& [key, htp] : ownedAddresses_)
        ownedList_.push_back({key.universe, key.address, htp});
}

void PlaybackLayer::activateSceneConfig(const std::vector<PatchedFixture*>& fixtures,
                                        const std::map<std::string, FixtureProfile>& profiles) {
    std::map<DMXAddressKey, bool> owned;
    std::set<int> activeAddresses;
    for (const PatchedFixture* fixture : fixtures) {
        if (!fixture)
            continue;
        const auto found = profiles.find(fixture->profileId());
        if (found == profiles.end())
            continue;
        // std::map::merge keeps entries already present, so where two fixtures overlap, the one
        // earlier in the list sets the merge rule for the shared address.
        owned.merge(footprint(*fixture, profiles));
        // Made even if no step ever writes to it: the merge passes over owned addresses whose
        // universe has no buffer, and such a fixture would then not count as owned.
        bufferForUniverse(saturatingInt(fixture->universeIndex()));
        const std::int64_t start = fixture->dmxAddress();
        // Spans the mode's whole channel count, gaps included, while the owned map takes only the
        // channels the profile lists.
        const std::int64_t count = found->second.applyingMode(fixture->selectedModeId()).channelCount;
        for (std::int64_t j = 0; j < count; ++j)
            if (start + j >= DMXConstants::minChannel && start + j <= DMXConstants::maxChannel)
                activeAddresses.insert(static_cast<int>(start + j));
    }
    // Ownership is in place before the coordinator starts, because that call executes step 0 and
    // its callbacks run inside it.
    setOwned(std::move(owned));
    coordinator_->startLayerPlayback(activeAddresses);
}

// Works in a fixed order: read the moving bytes, compare old and new ownership, darken what was
// given up, write the moved bytes, and only then replace the ownership. Replacing it earlier would
// leave nothing to compare.
PlaybackLayer::Refit PlaybackLayer::refit(const std::vector<PatchedFixture*>& fixtures,
                                          const std::map<std::string, FixtureProfile>& profiles,
                                          const std::vector<Shift>& shifts) {
    // Every shifted fixture's bytes are read before any is written or released: fixtures may
    // swap places.
    struct Carried {
        std::vector<std::uint8_t> current, target;
    };
    std::vector<Carried> carried;
    for (const Shift& shift : shifts) {
        Carried c;
        if (shift.rest.empty()) {
            if (const auto found = buffers_.find(shift.from.universe); found != buffers_.end()) {
                std::lock_guard guard(found->second->stateLock);
                // Brings the fade up to now, so the bytes carried along are those of this moment
                // and not of the last render.
                found->second->advanceCrossfadeLocked(clock_->now());
                for (std::size_t i = 0; i < shift.count; ++i) {
                    const int address = shift.from.address + int(i);
                    c.current.push_back(found->second->currentFrame.channel(address));
                    c.target.push_back(found->second->targetFrame.channel(address));
                }
            }
        } else {
            c.current = c.target = shift.rest;
        }
        // Evens out the lengths for the indexing further down. A universe without a buffer gives
        // zeros, and a rest of {255,128} with a count of 4 becomes 255, 128, 0, 0.
        c.current.resize(shift.count, 0);
        c.target.resize(shift.count, 0);
        carried.push_back(std::move(c));
    }
    std::map<DMXAddressKey, bool> owned;
    for (const PatchedFixture* fixture : fixtures)
        if (fixture) {
            owned.merge(footprint(*fixture, profiles));
            bufferForUniverse(saturatingInt(fixture->universeIndex()));
        }
    Refit result;
    // Set differences of the two footprints: moving from 1-4 to 3-6 releases 1 and 2 and takes 5
    // and 6. An address that stays owned but changes its merge rule appears in neither set.
    for (const auto& [key, htp] : ownedAddresses_)
        if (!owned.count(key))
            result.released.insert(key);
    for (const auto& [key, htp] : owned)
        if (!ownedAddresses_.count(key))
            result.taken.insert(key);
    // Dark in the buffer too: nothing of the old footprint comes back should the layer own
    // the address again.
    for (const auto& key : result.released)
        if (const auto found = buffers_.find(key.universe); found != buffers_.end()) {
            std::lock_guard guard(found->second->stateLock);
            found->second->targetFrame.setChannel(key.address, 0);
            found->second->currentFrame.setChannel(key.address, 0);
            found->second->frameDataDirty = true;
        }
    // Follows the darkening, so a moved byte has the last word wherever the two touch the same
    // address.
    for (std::size_t s = 0; s < shifts.size(); ++s) {
        DMXUniverseBuffer& buffer = bufferForUniverse(shifts[s].to.universe);
        std::lock_guard guard(buffer.stateLock);
        // A fade under way goes on from the frame on stage; the shifted bytes join it there.
        buffer.retargetLocked(clock_->now());
        for (std::size_t i = 0; i < shifts[s].count; ++i) {
            const int address = shifts[s].to.address + int(i);
            if (address < DMXConstants::minChannel || address > DMXConstants::maxChannel)
                continue;
            buffer.currentFrame.setChannel(address, carried[s].current[i]);
            buffer.targetFrame.setChannel(address, carried[s].target[i]);
            // A running fade blends from its start frame, so that frame needs the byte as well;
            // otherwise the channel would set out from whatever stood at the new address before.
            if (buffer.transition.startFrame)
                buffer.transition.startFrame->setChannel(address, carried[s].current[i]);
        }
        // Overrides the carried bytes just written. With `to` at address 100, an entry at offset 2
        // of {40,200} makes address 102 stand at 40 and head for 200.
        for (const auto& [offset, course] : shifts[s].course) {
            const std::int64_t address = std::int64_t(shifts[s].to.address) + std::int64_t(offset);
            if (address < DMXConstants::minChannel || address > DMXConstants::maxChannel)
                continue;
            buffer.currentFrame.setChannel(int(address), course.first);
            buffer.targetFrame.setChannel(int(address), course.second);
            if (buffer.transition.startFrame)
                buffer.transition.startFrame->setChannel(int(address), course.first);
        }
        buffer.frameDataDirty = true;
    }
    setOwned(std::move(owned));
    return result;
}

double PlaybackLayer::crossfadeTimeLeft() const {
    const double now = clock_->now();
    // Starting from 0 keeps the result from going negative when a fade is past its end but still
    // marked active. Buffers with 1.2 s and 0.5 s left give 1.2.
    double left = 0;
    for (const auto& [universe, buffer] : buffers_) {
        std::lock_guard guard(buffer->stateLock);
        if (buffer->transition.isActive)
            left = std::max(left, buffer->transition.startTime + buffer->transition.duration - now);
    }
    return left;
}

// Universes missing from the look are left as they are, and within a universe only owned addresses
// take the look's values. The target frame isn't changed here, so the program must have set it
// beforehand.
void PlaybackLayer::standFrom(const std::map<int, DMXFrame>& look, double fadeLeft) {
    const double now = clock_->now();
    for (const auto& [universe, frame] : look) {
        DMXUniverseBuffer& buffer = bufferForUniverse(universe);
        std::lock_guard guard(buffer.stateLock);
        // Done before the look is laid in, so that advancing the old fade can't overwrite the new
        // values.
        buffer.advanceCrossfadeLocked(now);
        for (const auto& owned : ownedList_)
            if (owned.universe == universe && owned.address >= DMXConstants::minChannel
                && owned.address <= DMXConstants::maxChannel)
                buffer.currentFrame.setChannel(owned.address, frame.channel(owned.address));
        if (fadeLeft > 0) {
            buffer.transitionDuration = fadeLeft;
            // Starts from the frame just patched, so owned channels leave from the look and the
            // others from where they stood.
            buffer.transition.start(buffer.currentFrame, fadeLeft, now);
        } else {
            buffer.transitionDuration = 0;
            buffer.transition.reset();
            // With no time left the target replaces the whole current frame, including the look
            // values set above.
            buffer.currentFrame.copyChannels(buffer.targetFrame);
        }
        buffer.frameDataDirty = true;
    }
}

std::map<int, DMXFrame> PlaybackLayer::renderFrames(double time) {
    std::map<int, DMXFrame> frames;
    for (auto& [universe, buffer] : buffers_) {
        std::lock_guard guard(buffer->stateLock);
        const bool dirty = buffer->frameDataDirty;  // the layer's render leaves the flag alone
        buffer->advanceCrossfadeLocked(time);
        buffer->frameDataDirty = dirty;
        // Copied while the lock is held, so the merge can read the frames after the lock is gone.
        frames.emplace(universe, buffer->currentFrame);
    }
    return frames;
}

// ---------------------------------------------------------------------------------------
// PlaybackCompositor

PlaybackCompositor::PlaybackCompositor(std::shared_ptr<MonotonicClock> clock, QObject* parent)
    : QObject(parent), clock_(clock ? std::move(clock) : SteadyClock::shared()) {
    // Single shot: the next pass is armed only after the current one has returned, so a slow tick
    // delays its successor and passes don't pile up.
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // The flag is tested here and again when scheduling, so a stop or pause made during the
        // tick ends the chain.
        if (!ticking_)
            return;
        tick();
        scheduleNextTick();
    });
}

// Changes the pointer only. Nothing is released on the former engine, and the record of owned
// addresses carries on with the new one.
void PlaybackCompositor::setEngine(DMXEngine* engine) {
    engine_ = engine;
}

DMXEngine* PlaybackCompositor::engine() const {
    return engine_.data();
}

void PlaybackCompositor::scheduleNextTick() {
    // The period is 1/44 s plus the tick itself; there is no catch-up.
    if (ticking_)
        timer_.start(std::chrono::milliseconds(23));
}

// Doesn't test whether ticking is already on; both callers do. Restarting an armed QTimer replaces
// its pending timeout, so there is still just one chain.
void PlaybackCompositor::startTicking() {
    ticking_ = true;
    timer_.start(0);  // the first pass runs on the next turn of the event loop
}

void PlaybackCompositor::start() {
    if (ticking_)
        return;
    // This is what sets a start apart from a resume, which goes on without it.
    if (engine_)
        engine_->snapAll();
    startTicking();
    log_.debug("Compositor started");
}

// Hand-set channels are spared only if they were adopted and not played by a layer. With 5, 6 and
// 7 held, 6 and 7 adopted, and 5 and 7 set by hand, 5 and 6 are released and 7 stays.
void PlaybackCompositor::stop() {
    ticking_ = false;
    timer_.stop();
    std::set<DMXAddressKey> released = previouslyOwned();
    if (engine_)
        for (const auto& [universe, mask] : adopted_) {
            const auto byHand = engine_->byHandChannels(universe) & mask;
            for (int address = DMXConstants::minChannel; address <= DMXConstants::maxChannel; ++address)
                if (byHand.test(static_cast<std::size_t>(address)))
                    released.erase({universe, address});
        }
    releaseAddresses(released);
    previouslyOwned_.clear();
    adopted_.clear();
    activeLayers.clear();
    log_.debug("Compositor stopped");
}

std::set<DMXAddressKey> PlaybackCompositor::previouslyOwned() const {
    std::set<DMXAddressKey> keys;
    for (const auto& [universe, mask] : previouslyOwned_)
        for (int address = 0; address < static_cast<int>(mask.size()); ++address)
            if (mask.test(static_cast<std::size_t>(address)))
                keys.insert({universe, address});
    return keys;
}

// Leaves layers, ownership and the engine's output as they are, whereas a stop releases the
// addresses and empties the layer list.
void PlaybackCompositor::pause() {
    ticking_ = false;
    timer_.stop();
    log_.debug("Compositor paused");
}

void PlaybackCompositor::resume() {
    if (ticking_)
        return;
    startTicking();
    log_.debug("Compositor resumed");
}

void PlaybackCompositor::mergeLayers() {
    // Clears only the ownership bits. The values keep bytes from earlier passes, so read them only
    // where the bit is set. The entries themselves stay too, which lets the tick visit a universe
    // whose last layer has just gone.
    for (auto& [universe, merge] : merge_)
        merge.owned.reset();

    for (const auto& layer : activeLayers) {
        if (!layer)
            continue;
        const auto frames = layer->renderFrames();
        const float masterLevel = layer->masterLevel;
        // Negative levels become 0, and levels of 1 or more skip the scaling below, so a level can
        // dim but not boost.
        const float level = masterLevel >= 0.0f ? masterLevel : 0.0f;  // NaN gives 0
        // A NaN level counts as 0 here too, so a broken level never passes full values.
        const bool scaled = std::isnan(masterLevel) || masterLevel < 1.0f;
        int currentUniverse = -1;
        const DMXFrame* frame = nullptr;
        Merge* merge = nullptr;
        for (const auto& owned : layer->ownedList()) {
            // The second test matters for a key whose universe is -1: it equals the starting
            // value, and without the test its frame would not be looked up.
            if (owned.universe != currentUniverse || currentUniverse == -1) {
                currentUniverse = owned.universe;
                const auto found = frames.find(owned.universe);
                frame = found == frames.end() ? nullptr : &found->second;
                merge = &merge_[owned.universe];
            }
            if (!frame)
                continue;  // no buffer for this universe: not owned this tick
            std::uint8_t v = frame->channel(owned.address);
            // Only highest-wins channels follow the level, so fading a layer doesn't turn its
            // other channels. std::lround rounds halves away from zero: 201 at level 0.5 becomes
            // 101.
            if (owned.htp && scaled)
                v = static_cast<std::uint8_t>(std::lround(static_cast<float>(v) * level));
            // Addresses outside 1...512 would be written nowhere: nothing to merge or release.
            if (owned.address < DMXConstants::minChannel || owned.address > DMXConstants::maxChannel)
                continue;
            const auto bit = static_cast<std::size_t>(owned.address);
            // The first layer to reach an address stores its value without comparing, because the
            // byte there may be left from an earlier pass. After that, 100 and 180 give 180 on a
            // highest-wins channel.
            if (!merge->owned.test(bit)) {
                merge->owned.set(bit);
                merge->values.setChannel(owned.address, v);
            } else if (owned.htp) {
                // The current layer's flag decides: highest wins, equal keeps the stored value.
                merge->values.setChannel(owned.address, std::max(merge->values.channel(owned.address), v));
            } else {
                // Relies on the layers being visited in list order: 100 followed by 30 gives 30,
                // whatever rule the earlier layer had for this address.
                merge->values.setChannel(owned.address, v);
            }
        }
    }
}

// Rewrites only the given addresses, and merges afresh first because the scratch may be from
// before the change. It doesn't count as a pass for sinceLastPass.
void PlaybackCompositor::retake(const std::set<DMXAddressKey>& keys) {
    if (keys.empty())
        return;
    mergeLayers();
    for (const auto& [universe, mask] : masksByUniverse(keys)) {
        const auto merged = merge_.find(universe);
        const AddressMask owned = merged == merge_.end() ? AddressMask() : merged->second.owned & mask;
        auto& previous = previouslyOwned_[universe];
        // Within the mask the record becomes exactly what is owned now, and outside it nothing
        // changes. With {1,2,3,9} recorded, keys {2,3,4} and {3,4} owned, the result is {1,3,4,9}.
        previous &= ~(mask & ~owned);
        previous |= owned;
        if (previous.none())
            previouslyOwned_.erase(universe);
        // Past this point something is owned, so the merge entry was found and may be dereferenced
        // below.
        if (!engine_ || owned.none())
            continue;
        // Written as a look put back: in a blackout it is what Restore brings back, as a
        // paused timeline writes nothing after.
        const AddressMask write = owned & ~engine_->byHandChannels(universe);
        std::vector<std::uint8_t> run;
        // Gathers neighbouring addresses into one call. Addresses {5,6,9} give a run of two from
        // 5, flushed at 7 (7 - 2 = 5), and a run of one from 9. The loop goes one past the last
        // channel to flush a run ending there, and the range test comes first because bitset::test
        // throws beyond its size.
        for (int address = DMXConstants::minChannel; address <= DMXConstants::maxChannel + 1; ++address) {
            if (address <= DMXConstants::maxChannel && write.test(static_cast<std::size_t>(address))) {
                run.push_back(merged->second.values.channel(address));
                continue;
            }
            if (!run.empty())
                engine_->restoreChannels(address - int(run.size()), run, universe);
            run.clear();
        }
    }
}

// With keys {10,11,12}, where 10 and 11 were held and a layer still plays 11, only 10 goes dark:
// 12 was not held, so it isn't touched, and 11 is passed on to retake.
void PlaybackCompositor::letGo(const std::set<DMXAddressKey>& keys) {
    if (keys.empty())
        return;
    mergeLayers();
    std::set<DMXAddressKey> played;
    for (const auto& [universe, mask] : masksByUniverse(keys)) {
        const auto merged = merge_.find(universe);
        const AddressMask owned = merged == merge_.end() ? AddressMask() : merged->second.owned & mask;
        const auto previous = previouslyOwned_.find(universe);
        if (previous != previouslyOwned_.end()) {
            const AddressMask gone = previous->second & mask & ~owned;
            letGoSparingHand(engine_, gone, universe);
            // Struck from the record as well, or the next tick would let go of the same addresses
            // again and darken whatever had been written there since.
            previous->second &= ~gone;
            if (previous->second.none())
                previouslyOwned_.erase(previous);
        }
        if (const auto adopted = adopted_.find(universe); adopted != adopted_.end())
            adopted->second &= ~(mask & ~owned);
        for (int address = DMXConstants::minChannel; address <= DMXConstants::maxChannel; ++address)
            if (owned.test(static_cast<std::size_t>(address)))
                played.insert({universe, address});
    }
    // Called once after the loop because it merges again and rewrites the scratch read above. With
    // nothing still played it returns at once.
    retake(played);
}

// These don't enter adopted_, so a Stop takes them even if a hand has set them since.
void PlaybackCompositor::adoptOwned() {
    for (const auto& layer : activeLayers)
        if (layer)
            for (const auto& owned : layer->ownedList())
                if (owned.address >= DMXConstants::minChannel && owned.address <= DMXConstants::maxChannel)
                    previouslyOwned_[owned.universe].set(static_cast<std::size_t>(owned.address));
}

void PlaybackCompositor::adoptAddresses(const std::map<int, std::bitset<513>>& addresses) {
    // What a layer plays is the layer's, a hand over it taken by Stop as ever.
    std::map<int, AddressMask> played;
    for (const auto& layer : activeLayers)
        if (layer)
            for (const auto& owned : layer->ownedList())
                if (owned.address >= DMXConstants::minChannel && owned.address <= DMXConstants::maxChannel)
                    played[owned.universe].set(static_cast<std::size_t>(owned.address));
    for (const auto& [universe, mask] : addresses)
        if (mask.any()) {
            // With a mask of {1,2,3} and a layer playing 2, all three count as held but only 1 and
            // 3 are marked adopted, so a hand on 2 won't keep it from a Stop.
            previouslyOwned_[universe] |= mask;
            adopted_[universe] |= mask & ~played[universe];
        }
}

std::optional<double> PlaybackCompositor::sinceLastPass() const {
    if (!lastPassAt_)
        return std::nullopt;
    // Clamped so that a clock that has gone back doesn't give a negative age. Only the tick sets
    // the time, and a stop doesn't clear it.
    return std::max(0.0, clock_->now() - *lastPassAt_);
}

// With {1,2,3} held before, {2,3,4} owned now and 3 set by hand, a pass writes 2 and 4, lets go of
// 1, leaves 3 alone and remembers {2,3,4}. Without an engine the ownership record is still kept
// up.
void PlaybackCompositor::tick() {
    lastPassAt_ = clock_->now();
    mergeLayers();

    // Channels set by hand over the layers stay as the operator set them.
    const auto free = [this](int universe) { return engine_ ? ~engine_->byHandChannels(universe) : AddressMask().set(); };
    for (auto& [universe, merge] : merge_) {
        const AddressMask writable = free(universe);
        if (engine_)
            engine_->setChannelsImmediately(merge.values, merge.owned & writable, universe);
        auto previous = previouslyOwned_.find(universe);
        if (previous != previouslyOwned_.end()) {
            letGoSparingHand(engine_, previous->second & ~merge.owned, universe);
        }
    }
    // Catches held universes that have no merge entry, such as adopted ones no layer has played
    // in, which the loop above doesn't visit.
    for (const auto& [universe, mask] : previouslyOwned_)
        if (!merge_.count(universe))
            letGoSparingHand(engine_, mask, universe);
    previouslyOwned_.clear();
    adopted_.clear();
    for (const auto& [universe, merge] : merge_)
        if (merge.owned.any())
            previouslyOwned_[universe] = merge.owned;
}

// Writes no values itself. As long as the hand marks stand, the tick masks these addresses out of
// its write, so the marks have to go before the pass that should play them.
void PlaybackCompositor::takeFromHand(const std::set<DMXAddressKey>& keys) {
    if (keys.empty() || !engine_)
        return;
    for (const auto& [universe, mask] : masksByUniverse(keys))
        engine_->releaseByHandChannels(mask, universe);
}

// Releases hand-set channels along with the rest, unlike letGoSparingHand. The ownership record
// isn't changed, and an address a layer still owns is written again by the next tick.
void PlaybackCompositor::releaseAddresses(const std::set<DMXAddressKey>& keys) {
    if (keys.empty() || !engine_)
        return;
    for (const auto& [universe, mask] : masksByUniverse(keys))
        engine_->releaseChannels(mask, universe);
}

}  // namespace velumbra
