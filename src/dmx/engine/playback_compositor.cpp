#include "dmx/engine/playback_compositor.h"

#include "dmx/engine/dmx_engine.h"
#include "model/fixture_profile.h"
#include "model/patched_fixture.h"

#include <cmath>

namespace velumbra {
namespace {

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

std::shared_ptr<PlaybackLayer> PlaybackLayer::create(QUuid id, QUuid trackId,
                                                     std::unique_ptr<PlaybackLayerCoordinator> coordinator,
                                                     std::shared_ptr<MonotonicClock> clock) {
    std::shared_ptr<PlaybackLayer> layer(
        new PlaybackLayer(id, trackId, std::move(coordinator), clock ? std::move(clock) : SteadyClock::shared()));
    layer->bindCoordinator();
    return layer;
}

DMXUniverseBuffer& PlaybackLayer::bufferForUniverse(int universe) {
    auto& slot = buffers_[universe];
    if (!slot)
        slot = std::make_unique<DMXUniverseBuffer>();
    return *slot;
}

void PlaybackLayer::bindCoordinator() {
    std::weak_ptr<PlaybackLayer> weak = weak_from_this();
    coordinator_->onApplyChannels = [weak](const std::string&, int start, int universe,
                                           const std::map<int, std::uint8_t>& values, double) {
        const auto layer = weak.lock();
        if (!layer)
            return;
        DMXUniverseBuffer& buffer = layer->bufferForUniverse(universe);
        std::lock_guard guard(buffer.stateLock);
        for (const auto& [index, value] : values)
            buffer.targetFrame.setChannel(start + index, value);
    };
    coordinator_->onCommitTransition = [weak](double fade) {
        const auto layer = weak.lock();
        if (!layer)
            return;
        const double now = layer->clock_->now();
        for (auto& [universe, buffer] : layer->buffers_) {
            std::lock_guard guard(buffer->stateLock);
            if (fade > 0)
                buffer->beginCrossfadeLocked(fade, now);
            else
                buffer->snapToTargetLocked();
        }
    };
    coordinator_->onDeactivate = [weak](const std::vector<PlaybackLayerCoordinator::FixtureSpan>& spans) {
        const auto layer = weak.lock();
        if (!layer)
            return;
        for (const auto& span : spans) {
            DMXUniverseBuffer& buffer = layer->bufferForUniverse(span.universe);
            std::lock_guard guard(buffer.stateLock);
            for (int i = 0; i < span.channelCount; ++i)
                buffer.writeChannelLocked(span.address + i, 0);
            buffer.frameDataDirty = true;
        }
    };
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
        const FixtureProfile profile = found->second.applyingMode(fixture->selectedModeId());
        const int universe = static_cast<int>(fixture->universeIndex());
        const int start = static_cast<int>(fixture->dmxAddress());
        for (const auto& channel : profile.channels())
            owned[{universe, static_cast<int>(start + channel.index)}] = isHTP(channel.type);
        bufferForUniverse(universe);
        for (std::int64_t j = 0; j < profile.channelCount; ++j)
            activeAddresses.insert(static_cast<int>(start + j));
    }
    ownedAddresses_ = std::move(owned);
    coordinator_->startLayerPlayback(activeAddresses);
}

std::map<int, DMXFrame> PlaybackLayer::renderFrames(double time) {
    std::map<int, DMXFrame> frames;
    for (auto& [universe, buffer] : buffers_) {
        std::lock_guard guard(buffer->stateLock);
        const bool dirty = buffer->frameDataDirty;  // the layer's render leaves the flag alone
        buffer->advanceCrossfadeLocked(time);
        buffer->frameDataDirty = dirty;
        frames.emplace(universe, buffer->currentFrame);
    }
    return frames;
}

// ---------------------------------------------------------------------------------------
// PlaybackCompositor

PlaybackCompositor::PlaybackCompositor(std::shared_ptr<MonotonicClock> clock, QObject* parent)
    : QObject(parent), clock_(clock ? std::move(clock) : SteadyClock::shared()) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (!ticking_)
            return;
        tick();
        scheduleNextTick();
    });
}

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

void PlaybackCompositor::startTicking() {
    ticking_ = true;
    timer_.start(0);  // the first pass runs on the next turn of the event loop
}

void PlaybackCompositor::start() {
    if (ticking_)
        return;
    if (engine_)
        engine_->snapAll();
    startTicking();
    log_.debug("Compositor started");
}

void PlaybackCompositor::stop() {
    ticking_ = false;
    timer_.stop();
    releaseAddresses(previouslyOwned_);
    previouslyOwned_.clear();
    activeLayers.clear();
    log_.debug("Compositor stopped");
}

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

void PlaybackCompositor::tick() {
    const double now = clock_->now();
    std::map<int, std::map<int, std::pair<std::uint8_t, bool>>> merged;
    std::set<DMXAddressKey> owned;

    for (const auto& layer : activeLayers) {
        if (!layer)
            continue;
        const auto frames = layer->renderFrames(now);
        const float masterLevel = layer->masterLevel;
        const float level = masterLevel >= 0.0f ? masterLevel : 0.0f;  // NaN gives 0
        // A NaN level counts as 0 here too, so a broken level never passes full values.
        const bool scaled = std::isnan(masterLevel) || masterLevel < 1.0f;
        for (const auto& [key, htp] : layer->ownedAddresses()) {
            const auto frame = frames.find(key.universe);
            if (frame == frames.end())
                continue;
            std::uint8_t v = frame->second.channel(key.address);
            if (htp && scaled)
                v = static_cast<std::uint8_t>(std::lround(static_cast<float>(v) * level));
            owned.insert(key);
            auto& perUniverse = merged[key.universe];
            auto entry = perUniverse.find(key.address);
            if (entry == perUniverse.end()) {
                perUniverse.emplace(key.address, std::make_pair(v, htp));
            } else {
                auto& [m, f] = entry->second;
                m = htp ? std::max(m, v) : v;
                f = f || htp;
            }
        }
    }

    if (engine_) {
        for (const auto& [universe, addresses] : merged) {
            std::map<int, std::uint8_t> values;
            for (const auto& [address, entry] : addresses)
                values.emplace(address, entry.first);
            engine_->setChannelsImmediately(values, universe);
        }
    }

    std::set<DMXAddressKey> released;
    std::set_difference(previouslyOwned_.begin(), previouslyOwned_.end(), owned.begin(), owned.end(),
                        std::inserter(released, released.end()));
    releaseAddresses(released);
    previouslyOwned_ = std::move(owned);
}

void PlaybackCompositor::releaseAddresses(const std::set<DMXAddressKey>& keys) {
    if (keys.empty() || !engine_)
        return;
    std::map<int, std::map<int, std::uint8_t>> byUniverse;
    for (const auto& key : keys)
        byUniverse[key.universe][key.address] = 0;
    for (const auto& [universe, values] : byUniverse)
        engine_->setChannelsImmediately(values, universe);
}

}  // namespace velumbra
