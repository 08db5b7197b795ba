#pragma once
// The one place MIDI enters the system. Opens a client on the MIDI service, connects every
// source (and, polling the source list once a second, every one added later), decodes what
// they send into MIDIEvents and handles each on the main thread: last event, activity log,
// then the armed action bind, then the armed learn target, else the owner's onMIDIEvent hook.
// Everything but decoding runs on the main thread.

#include "inputs/midi_device_catalog.h"
#include "inputs/midi_event.h"
#include "inputs/midi_mapping.h"
#include "platform/delayed_task_scheduler.h"
#include "platform/log.h"
#include "platform/midi_input.h"

#include <QObject>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

struct MIDILearnTarget {
    enum class Kind { pad, knob };
    Kind kind = Kind::pad;
    MIDIDeviceModel deviceModel = MIDIDeviceModel::generic;
    int bank = 0;      // pad
    int padIndex = 0;  // pad
    int knobIndex = 0; // knob

    static MIDILearnTarget pad(MIDIDeviceModel model, int bank, int padIndex) {
        return {Kind::pad, model, bank, padIndex, 0};
    }
    static MIDILearnTarget knob(MIDIDeviceModel model, int knobIndex) { return {Kind::knob, model, 0, 0, knobIndex}; }
    // A note-on of velocity 1 or more fills a pad target, a control change a knob target.
    bool isFilledBy(const MIDIEvent& event) const;
    bool operator==(const MIDILearnTarget&) const = default;
};

struct PendingActionBind {
    MIDIMappingAction action;
    std::optional<std::string> label;
    // A control change fills a continuous action, a note-on of velocity 1 or more any other.
    bool isFilledBy(const MIDIEvent& event) const;
    bool operator==(const PendingActionBind&) const = default;
};

// The recent events, newest first, never more than `capacity`.
class MIDIActivityLog : public QObject {
    Q_OBJECT
public:
    struct Entry {
        QUuid id;
        MIDIEvent event;
        std::string sourceName;
        double timestamp = 0;  // wall clock, seconds since 1970
        bool operator==(const Entry&) const = default;
    };

    explicit MIDIActivityLog(std::size_t capacity, std::function<double()> wallClock = {}, QObject* parent = nullptr);

    const std::vector<Entry>& entries() const { return entries_; }
    std::size_t capacity() const { return capacity_; }
    void record(const MIDIEvent& event, const std::string& sourceName);

Q_SIGNALS:
    void entriesChanged();

private:
    std::size_t capacity_;
    std::function<double()> wallClock_;
    std::vector<Entry> entries_;
};

class MIDIManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isListening READ isListening NOTIFY isListeningChanged)

public:
    static constexpr const char* clientName = "Velumbra MIDI Client";
    static constexpr const char* inputPortName = "Velumbra Input";
    static constexpr std::size_t activityLogCapacity = 20;

    struct Dependencies {
        // Opens the MIDI service's client; the RtMidi one (ALSA, else JACK) when empty.
        std::function<std::unique_ptr<MIDIInputClient>(int& status)> createClient;
        std::shared_ptr<DelayedTaskScheduler> scheduler;  // the main-thread scheduler when empty
        std::function<double()> wallClock;                 // seconds since 1970; the system clock when empty
        double pollInterval = 1.0;                         // seconds between looks at the source list
    };

    explicit MIDIManager(QObject* parent = nullptr);
    explicit MIDIManager(Dependencies dependencies, QObject* parent = nullptr);
    ~MIDIManager() override;

    bool isListening() const { return isListening_; }
    const std::vector<MIDIDeviceInfo>& connectedDevices() const { return connectedDevices_; }
    const std::optional<MIDIEvent>& lastEvent() const { return lastEvent_; }
    const std::optional<std::string>& lastEventSource() const { return lastEventSource_; }
    const std::optional<MIDILearnTarget>& learnTarget() const { return learnTarget_; }
    void setLearnTarget(std::optional<MIDILearnTarget> target);
    const std::optional<PendingActionBind>& pendingActionBind() const { return pendingActionBind_; }
    void setPendingActionBind(std::optional<PendingActionBind> bind);
    // The last failure to start; never cleared here.
    const std::optional<std::string>& lastError() const { return lastError_; }
    MIDIActivityLog& activityLog() { return activityLog_; }
    const MIDIActivityLog& activityLog() const { return activityLog_; }
    // "ALSA" or "JACK" while listening.
    std::string apiName() const;

    // Set once by the owner; called on the main thread.
    std::function<void(const MIDIEvent&, const MIDIDeviceInfo&)> onMIDIEvent;
    std::function<void(const MIDILearnTarget&, const MIDIEvent&, const MIDIDeviceInfo&)> onLearnCaptured;
    std::function<void(const PendingActionBind&, const MIDIEvent&, const MIDIDeviceInfo&)> onActionBindCaptured;
    // Whether what a learn or bind captures would be kept now; while not, neither is armed.
    std::function<bool()> mayArmLearn;

    void start();
    void stop();
    // Handles the event as if a source of that name had sent it (id -1, manufacturer "Test").
    void simulateEvent(const MIDIEvent& event, const std::string& sourceName);
    // Looks at the source list now (the poll does it every pollInterval).
    void refreshSources();

    // The stable identifier of a source: FNV-1a of its port name, as a signed 32-bit value.
    static std::int32_t sourceId(const std::string& portName);

Q_SIGNALS:
    void isListeningChanged(bool);
    void connectedDevicesChanged();
    void lastEventChanged();
    void learnTargetChanged();
    void pendingActionBindChanged();
    void lastErrorChanged();
    // Any of the above, or the activity log, changed.
    void changed();

private:
    void handleEvents(const std::vector<MIDIEvent>& events, std::int32_t sourceId);
    void handleEvent(const MIDIEvent& event, const MIDIDeviceInfo& device);
    void schedulePoll();
    void setListening(bool value);
    void setLastError(std::string text);

    Logger log_{"com.velumbra", "MIDI"};
    Dependencies deps_;
    bool isListening_ = false;
    std::vector<MIDIDeviceInfo> connectedDevices_;
    std::optional<MIDIEvent> lastEvent_;
    std::optional<std::string> lastEventSource_;
    std::optional<MIDILearnTarget> learnTarget_;
    std::optional<PendingActionBind> pendingActionBind_;
    std::optional<std::string> lastError_;
    MIDIActivityLog activityLog_;
    std::unique_ptr<MIDIInputClient> client_;
    std::map<std::int32_t, std::unique_ptr<MIDIInputConnection>> connectedSources_;
    DelayedTaskScheduler::TaskId pollTask_ = 0;
};

}  // namespace velumbra
