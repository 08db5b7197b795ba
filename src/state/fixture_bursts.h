#pragma once
// Bursts of the atmospheric machines: a fog's or a haze's output at full for a while. A burst
// belongs to the fixture, not to the panel that started it: its end runs here on the state's
// scheduler, puts the output back where the burst found it (or where the panel moved it
// since), and comes whether or not any panel still shows the fixture.

#include "model/channel_type.h"
#include "platform/delayed_task_scheduler.h"

#include <QObject>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace velumbra {

class AppState;

class FixtureBursts : public QObject {
    Q_OBJECT
public:
    // The state's own, a child of it made on first use: it lives as long as the fixtures do.
    static FixtureBursts& of(AppState& state);

    FixtureBursts(AppState& state, std::shared_ptr<DelayedTaskScheduler> scheduler, QObject* parent = nullptr);
    ~FixtureBursts() override;

    // Sends `burstByte` to the fixture's channel of `type` now and `returnByte` after `seconds`.
    // A burst already running on that channel keeps its end and what it returns to.
    void start(const std::string& fixtureId, ChannelType type, std::uint8_t burstByte, std::uint8_t returnByte,
               double seconds);
    bool isRunning(const std::string& fixtureId, ChannelType type) const;
    // What the running burst returns to; none without one.
    std::optional<std::uint8_t> returnByte(const std::string& fixtureId, ChannelType type) const;
    // The level moved during the burst: its end returns there.
    void setReturnByte(const std::string& fixtureId, ChannelType type, std::uint8_t byte);
    // Ends the burst now without a write: the caller sent what comes next.
    void cancel(const std::string& fixtureId, ChannelType type);

Q_SIGNALS:
    // A burst ended on time and its return byte went out.
    void ended(const QString& fixtureId, int type);

private:
    using Key = std::pair<std::string, ChannelType>;
    struct Burst {
        std::uint8_t returnByte = 0;
        DelayedTaskScheduler::TaskId task = 0;
    };
    void write(const std::string& fixtureId, ChannelType type, std::uint8_t byte);
    void finish(const Key& key);

    AppState& state_;
    std::shared_ptr<DelayedTaskScheduler> scheduler_;
    std::map<Key, Burst> running_;
};

}  // namespace velumbra
