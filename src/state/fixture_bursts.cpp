/*
 * Raises a fixture's channel for a set time and then puts it back. start writes the burst byte and
 * schedules finish, which removes the entry and writes the return byte. The shared state is
 * running_, keyed by fixture id and channel type, so two channels of one fixture burst
 * independently. Entries hold no address: write looks the fixture up again for each send.
 */
#include "state/fixture_bursts.h"

#include "fixtures/library/fixture_manager.h"
#include "state/app_state.h"

namespace velumbra {

FixtureBursts& FixtureBursts::of(AppState& state) {
    // Later calls find the object created by the first one, since it is parented to the state,
    // which also deletes it.
    if (auto* bursts = state.findChild<FixtureBursts*>(QString(), Qt::FindDirectChildrenOnly))
        return *bursts;
    return *new FixtureBursts(state, state.scheduler(), &state);
}

FixtureBursts::FixtureBursts(AppState& state, std::shared_ptr<DelayedTaskScheduler> scheduler, QObject* parent)
    : QObject(parent), state_(state), scheduler_(std::move(scheduler)) {}

FixtureBursts::~FixtureBursts() {
    // A task left pending would call finish on a destroyed object.
    for (const auto& [key, burst] : running_)
        scheduler_->cancel(burst.task);
}

void FixtureBursts::start(const std::string& fixtureId, ChannelType type, std::uint8_t burstByte,
                          std::uint8_t returnByte, double seconds) {
    const Key key{fixtureId, type};
    // Sent before the check below, so a second start still puts its byte out. Started for 5
    // seconds and again after 3, the burst still ends at 5.
    write(fixtureId, type, burstByte);
    if (running_.count(key))
        return;
    Burst& burst = running_[key];
    burst.returnByte = returnByte;
    burst.task = scheduler_->schedule(seconds, this, [this, key] { finish(key); });
}

bool FixtureBursts::isRunning(const std::string& fixtureId, ChannelType type) const {
    return running_.count({fixtureId, type}) != 0;
}

std::optional<std::uint8_t> FixtureBursts::returnByte(const std::string& fixtureId, ChannelType type) const {
    const auto found = running_.find({fixtureId, type});
    return found == running_.end() ? std::nullopt : std::optional<std::uint8_t>(found->second.returnByte);
}

void FixtureBursts::setReturnByte(const std::string& fixtureId, ChannelType type, std::uint8_t byte) {
    if (const auto found = running_.find({fixtureId, type}); found != running_.end())
        found->second.returnByte = byte;
}

void FixtureBursts::cancel(const std::string& fixtureId, ChannelType type) {
    if (const auto found = running_.find({fixtureId, type}); found != running_.end()) {
        scheduler_->cancel(found->second.task);
        running_.erase(found);
    }
}

void FixtureBursts::finish(const Key& key) {
    const auto found = running_.find(key);
    if (found == running_.end())
        return;
    // Read before the erase invalidates the iterator. The entry goes before the write and the
    // signal, so a slot on ended() sees no running burst and can start a new one.
    const std::uint8_t byte = found->second.returnByte;
    running_.erase(found);
    write(key.first, key.second, byte);
    Q_EMIT ended(QString::fromStdString(key.first), int(key.second));
}

void FixtureBursts::write(const std::string& fixtureId, ChannelType type, std::uint8_t byte) {
    // The fixture as it is now: a re-patch or a mode change moves the channel with it.
    for (const auto& fixture : state_.fixtures()) {
        if (fixture->id() != fixtureId)
            continue;
        const auto profile = state_.fixtureManager().effectiveProfile(*fixture);
        const auto offset = profile ? profile->channelIndex(type) : std::nullopt;
        // A footprint that cannot be determined counts as outside, and nothing is sent.
        if (!offset || !state_.fixtureManager().isWithinFootprint(*fixture, *offset).value_or(false))
            return;
        // The address counts from 1 and the offset from 0: a fixture at 20 with offset 5 gives
        // channel 25.
        const std::int64_t address = fixture->dmxAddress() + *offset;
        if (address < 1 || address > 512)
            return;
        state_.setChannel(int(address), byte, int(fixture->universeIndex()));
        return;
    }
}

}  // namespace velumbra
