#pragma once
// The Pro DJ Link receiver: while switched on, listens for device announcements, beats and
// player status on three UDP ports (with local address reuse, so other programs on this
// computer can listen too), keeps the devices present, averages the tempo of the beats,
// keeps each player's last status and reports every beat through onBeat. Owns the keep-alive
// that makes the application visible as device 7.
//
// Receiving and parsing run on the worker "com.velumbra.proDJLink"; only parsed records hop
// to the main thread, one task each, in the order they were parsed. Everything else is on
// the main thread.

#include "inputs/pro_dj_link_keep_alive.h"
#include "inputs/pro_dj_link_packets.h"
#include "platform/delayed_task_scheduler.h"
#include "platform/log.h"
#include "platform/serial_queue.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

struct ProDJLinkEngineSettings {
    std::string listenAddress = "0.0.0.0";
    std::uint16_t discoveryPort = 50000;
    std::uint16_t beatPort = 50001;
    std::uint16_t statusPort = 50002;
    // Where the keep-alive goes: the limited broadcast address in production.
    std::string keepAliveHost = "255.255.255.255";
    std::uint16_t keepAlivePort = 50000;
    // Device clean-up and keep-alive rhythm; its clock stamps lastSeen.
    std::shared_ptr<DelayedTaskScheduler> scheduler = DelayedTaskScheduler::mainThread();
};

class ProDJLinkEngine : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isListening READ isListening NOTIFY isListeningChanged)

public:
    static constexpr double cleanupInterval = 5.0;
    static constexpr double deviceTimeout = 10.0;
    static constexpr std::size_t bpmWindow = 8;

    using Settings = ProDJLinkEngineSettings;

    explicit ProDJLinkEngine(Settings settings = {}, QObject* parent = nullptr);
    ~ProDJLinkEngine() override;

    bool isListening() const { return isListening_; }
    // In order of first sight.
    const std::vector<ProDJLinkDevice>& discoveredDevices() const { return discoveredDevices_; }
    const std::optional<BeatInfo>& latestBeat() const { return latestBeat_; }
    // Mean tempo of the last 8 beats of any device.
    std::optional<double> currentBPM() const { return currentBPM_; }
    const std::map<std::uint8_t, CDJStatus>& cdjStatuses() const { return cdjStatuses_; }
    ProDJLinkKeepAlive& keepAlive() { return keepAlive_; }

    // Main thread: beat number in the bar and that beat's own tempo.
    std::function<void(int beatNumber, double bpm)> onBeat;

    // Main thread. Failures are logged; the engine then stays idle.
    void start();
    // Main thread; clears everything learnt, also when not listening.
    void stop();

    // Makes the listener on `port` fail with `error` on the worker, as a lost network would.
    void injectListenerFailureForTesting(std::uint16_t port, int error);

Q_SIGNALS:
    void isListeningChanged(bool);
    void discoveredDevicesChanged();
    void latestBeatChanged();
    void currentBPMChanged();
    void cdjStatusesChanged();

private:
    struct Listeners;

    void receiveLoop(std::shared_ptr<Listeners> listeners, std::uint64_t run);  // on the worker
    void handleDatagram(std::uint16_t port, Datagram data, std::uint64_t run);  // on the worker
    void handleBeat(const BeatInfo& beat);
    void handleDiscovery(const ProDJLinkDevice& device);
    void handleStatus(const CDJStatus& status);
    void handleListenerFailure(std::uint64_t run);
    void scheduleDeviceCleanup();
    void setListening(bool value);

    Logger log_{"com.velumbra", "ProDJLink"};
    Settings settings_;
    bool isListening_ = false;
    std::vector<ProDJLinkDevice> discoveredDevices_;
    std::optional<BeatInfo> latestBeat_;
    std::optional<double> currentBPM_;
    std::map<std::uint8_t, CDJStatus> cdjStatuses_;
    std::vector<double> bpmBuffer_;
    DelayedTaskScheduler::TaskId deviceCleanupTask_ = 0;
    std::shared_ptr<Listeners> listeners_;
    // Bumped by every start and stop: records of an earlier run still waiting as main-thread
    // tasks are dropped instead of refilling cleared state.
    std::uint64_t run_ = 0;

    ProDJLinkKeepAlive keepAlive_;
    // Last member: its worker ends before the rest goes away.
    SerialQueue networkQueue_{"com.velumbra.proDJLink"};
};

}  // namespace velumbra
