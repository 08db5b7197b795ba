/*
 * Carries MIDI from the driver's callback to the owner's hooks. Starting opens the client,
 * connects the sources and begins a self-renewing poll; each look compares the client's port names
 * with connectedSources_, which is keyed by a hash of the name. A connection's callback decodes on
 * the driver's thread and queues the events to the manager's thread, where each is recorded and
 * then given to one taker. Connections are closed before the client, both on stopping and on
 * destruction.
 */
#include "inputs/midi_manager.h"

#include "platform/document_value.h"

#include <QMetaObject>
#include <QPointer>

#include <fmt/format.h>

#include <set>

namespace velumbra {

namespace {

double systemWallClock() {
    return Timestamp::now().secondsSince1970();
}

}  // namespace

bool MIDILearnTarget::isFilledBy(const MIDIEvent& event) const {
    return kind == Kind::knob ? event.as<MIDIEvent::ControlChange>() != nullptr : event.isNoteOnPress();
}

bool PendingActionBind::isFilledBy(const MIDIEvent& event) const {
    return action.isContinuous() ? event.as<MIDIEvent::ControlChange>() != nullptr : event.isNoteOnPress();
}

MIDIActivityLog::MIDIActivityLog(std::size_t capacity, std::function<double()> wallClock, QObject* parent)
    : QObject(parent), capacity_(capacity), wallClock_(wallClock ? std::move(wallClock) : systemWallClock) {}

void MIDIActivityLog::record(const MIDIEvent& event, const std::string& sourceName) {
    entries_.insert(entries_.begin(), Entry{QUuid::createUuid(), event, sourceName, wallClock_()});
    emit entriesChanged();
    if (entries_.size() > capacity_) {
        entries_.resize(capacity_);
        emit entriesChanged();
    }
}

MIDIManager::MIDIManager(QObject* parent) : MIDIManager(Dependencies{}, parent) {}

// deps_ is declared before activityLog_ in the class, so it is already filled when the log copies
// its clock.
MIDIManager::MIDIManager(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      deps_(std::move(dependencies)),
      activityLog_(activityLogCapacity, deps_.wallClock) {
    if (!deps_.createClient)
        deps_.createClient = [](int& status) { return createMIDIInputClient(clientName, {}, status); };
    if (!deps_.scheduler)
        deps_.scheduler = DelayedTaskScheduler::mainThread();
    // Passes log changes on, so a listener to changed need not watch the log as well.
    connect(&activityLog_, &MIDIActivityLog::entriesChanged, this, &MIDIManager::changed);
}

MIDIManager::~MIDIManager() {
    // Connections close before the manager goes, so no delivery is queued to a dead object.
    if (pollTask_)
        deps_.scheduler->cancel(pollTask_);
    connectedSources_.clear();
    client_.reset();
}

std::string MIDIManager::apiName() const {
    return client_ ? client_->apiName() : std::string();
}

std::int32_t MIDIManager::sourceId(const std::string& portName) {
    std::uint32_t hash = 2166136261u;
    // Reading bytes as unsigned keeps those above 127 from being sign-extended into the hash. The
    // product wraps at 32 bits: "a" hashes to 0xE40C292C, returned as -468965076.
    for (unsigned char c : portName) {
        hash ^= c;
        hash *= 16777619u;
    }
    return static_cast<std::int32_t>(hash);
}

// A failed start leaves isListening_ false, so it can be called again; a second call while
// listening does nothing.
void MIDIManager::start() {
    if (isListening_)
        return;
    int status = 0;
    client_ = deps_.createClient(status);
    if (!client_) {
        setLastError(fmt::format("MIDIClientCreate failed: {}", status));
        log_.error(fmt::format("MIDIClientCreate failed: {}", status));
        return;
    }
    setListening(true);
    refreshSources();
    // Counts connections, not names, so it has to follow refreshSources.
    log_.info(fmt::format("MIDIManager started \u2014 listening to {} source(s)", connectedSources_.size()));
    schedulePoll();
}

// The last event, the log and an armed learn target or bind survive a stop. isListening_ turns
// false last, so slots told of the emptied device list still see it true.
void MIDIManager::stop() {
    if (!isListening_)
        return;
    if (pollTask_)
        deps_.scheduler->cancel(pollTask_);
    pollTask_ = 0;
    connectedSources_.clear();
    client_.reset();
    if (!connectedDevices_.empty()) {
        connectedDevices_.clear();
        emit connectedDevicesChanged();
        emit changed();
    }
    setListening(false);
    log_.info("MIDIManager stopped");
}

void MIDIManager::schedulePoll() {
    pollTask_ = deps_.scheduler->schedule(deps_.pollInterval, this, [this] {
        // The running task has no id left to cancel. The next one is scheduled after the look, so
        // looks do not overlap and the interval starts when the look ends.
        pollTask_ = 0;
        if (!isListening_)
            return;
        refreshSources();
        schedulePoll();
    });
}

// Brings connections in line with the current names: connects new ones, keeps known ones and drops
// those gone. Without a client it does nothing.
void MIDIManager::refreshSources() {
    if (!client_)
        return;
    std::vector<MIDIDeviceInfo> devices;
    std::set<std::int32_t> seen;
    const std::vector<std::string> names = client_->sourceNames();
    for (std::size_t index = 0; index < names.size(); ++index) {
        const std::string& name = names[index];
        const std::int32_t id = sourceId(name);
        seen.insert(id);
        if (!connectedSources_.contains(id)) {
            int status = 0;
            // The driver's thread only decodes; one queued call carries a message's events.
            auto connection = client_->connect(
                name, inputPortName,
                [this, id](const std::uint8_t* bytes, std::size_t size) {
                    // The driver's bytes are read only within this call; the queued call below
                    // carries the decoded events and the id, not the pointer.
                    const auto words = packMIDI1BytesAsUMP(std::span(bytes, size));
                    const UMPPacket packet{0, words};
                    auto events = decodeUMPEventList(std::span(&packet, 1));
                    if (events.empty())
                        return;
                    // With the manager as context, Qt runs the call on the manager's thread and
                    // discards it if the manager is destroyed first.
                    QMetaObject::invokeMethod(
                        this, [this, events = std::move(events), id] { handleEvents(events, id); },
                        Qt::QueuedConnection);
                },
                status);
            // A source that fails is left out of both the map and the device list, so the next
            // look tries it again.
            if (!connection) {
                log_.error(fmt::format("MIDIPortConnectSource failed for source {}: {}", index, status));
                continue;
            }
            connectedSources_[id] = std::move(connection);
            log_.info(fmt::format("Connected MIDI source: {}", escapeControlCharacters(name)));
        }
        devices.push_back(MIDIDeviceInfo{id, name, std::string(), detectMIDIDeviceModel(name)});
    }
    // Erasing destroys the connection, and erase returns the next iterator, so the loop advances
    // only when it keeps an entry.
    for (auto it = connectedSources_.begin(); it != connectedSources_.end();) {
        if (seen.contains(it->first))
            ++it;
        else
            it = connectedSources_.erase(it);
    }
    // The comparison covers order as well as content; a look that finds nothing new emits no
    // signal.
    if (devices != connectedDevices_) {
        connectedDevices_ = std::move(devices);
        emit connectedDevicesChanged();
        emit changed();
    }
}

void MIDIManager::handleEvents(const std::vector<MIDIEvent>& events, std::int32_t sourceId) {
    // A slot or hook run for one event may delete the manager; the pointer then turns null and the
    // remaining events are dropped.
    QPointer<MIDIManager> self(this);
    for (const MIDIEvent& event : events) {
        if (!self)
            return;
        // The device is looked up when the event is handled, not when it arrived. An event queued
        // before its source left the list therefore keeps its id but is named "Unknown".
        MIDIDeviceInfo device{sourceId, "Unknown", std::string(), MIDIDeviceModel::generic};
        for (const auto& d : connectedDevices_)
            if (d.id == sourceId) {
                device = d;
                break;
            }
        handleEvent(event, device);
    }
}

// Runs at once on the caller's thread and works without a client or a started manager.
void MIDIManager::simulateEvent(const MIDIEvent& event, const std::string& sourceName) {
    handleEvent(event, MIDIDeviceInfo{-1, sourceName, "Test", detectMIDIDeviceModel(sourceName)});
}

// Every event updates the last event and the log before any hook runs, so captured ones are
// recorded too. A capture returns early and keeps the event from onMIDIEvent.
void MIDIManager::handleEvent(const MIDIEvent& event, const MIDIDeviceInfo& device) {
    lastEvent_ = event;
    lastEventSource_ = device.name;
    emit lastEventChanged();
    emit changed();
    activityLog_.record(event, device.name);

    if (pendingActionBind_ && pendingActionBind_->isFilledBy(event)) {
        // The copy stays valid if the hook changes or clears the armed bind.
        const PendingActionBind bind = *pendingActionBind_;
        if (onActionBindCaptured)
            onActionBindCaptured(bind, event, device);
        setPendingActionBind(std::nullopt);
        return;
    }
    // Reached when no bind took the event: with a slider bind and a pad target armed, a note-on of
    // velocity 90 lands here and the bind stays armed.
    if (learnTarget_ && learnTarget_->isFilledBy(event)) {
        const MIDILearnTarget target = *learnTarget_;
        if (onLearnCaptured)
            onLearnCaptured(target, event, device);
        setLearnTarget(std::nullopt);
        return;
    }
    if (onMIDIEvent)
        onMIDIEvent(event, device);
}

// mayArmLearn is asked only when arming, so clearing with nullopt cannot be refused. Setting the
// same target again emits nothing.
void MIDIManager::setLearnTarget(std::optional<MIDILearnTarget> target) {
    if (learnTarget_ == target || (target && mayArmLearn && !mayArmLearn()))
        return;
    learnTarget_ = target;
    emit learnTargetChanged();
    emit changed();
}

void MIDIManager::setPendingActionBind(std::optional<PendingActionBind> bind) {
    if (pendingActionBind_ == bind || (bind && mayArmLearn && !mayArmLearn()))
        return;
    pendingActionBind_ = std::move(bind);
    emit pendingActionBindChanged();
    emit changed();
}

void MIDIManager::setListening(bool value) {
    if (isListening_ == value)
        return;
    isListening_ = value;
    emit isListeningChanged(value);
    emit changed();
}

// Signals even when the text is unchanged, so a repeated start failure is announced each time.
void MIDIManager::setLastError(std::string text) {
    lastError_ = std::move(text);
    emit lastErrorChanged();
    emit changed();
}

}  // namespace velumbra
