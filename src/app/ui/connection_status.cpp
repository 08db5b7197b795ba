/*
 * Turns plain readings of DMX, DJ Link, microphone, MIDI and sync into rows with a severity and a
 * text, then reduces a list of rows to counts, one overall severity and a summary. readDMX gathers
 * the DMX state into a DMXReading; dmxRow and popoverDMXRow both pass it to connectedPortText, so
 * they agree on what counts as connected. The row's isEnabled flag decides whether it takes part
 * in the counts and the overall severity. Nothing is kept between calls.
 */
#include "app/ui/connection_status.h"

#include "dmx/output/working_outputs.h"
#include "dmx/output/siudi_interface.h"
#include "dmx/output/usb_dmx_interface.h"
#include "dmx/engine/dmx_state_manager.h"
#include "dmx/output/physical_output_provider.h"
#include "state/app_state.h"

#include <fmt/format.h>

namespace velumbra {

using Severity = ConnectionRowState::Severity;

QColor severityColor(Severity severity, bool dark) {
    switch (severity) {
    case Severity::idle:
        return dark ? QColor(0x71, 0x71, 0x7A) : QColor(0xA0, 0xA0, 0xA8);
    case Severity::degraded:
        return QColor(0xF5, 0x9E, 0x0B);
    case Severity::healthy:
        return QColor(0x22, 0xC5, 0x5E);
    case Severity::error:
        return QColor(0xEF, 0x44, 0x44);
    }
    // Reached only by a value outside the enumeration; the default QColor is an invalid colour.
    return {};
}

namespace connection_status {

namespace {

// fromStdString decodes UTF-8, which the non-ASCII dot in the formatted texts below depends on.
QString connectionText(const std::string& text) { return QString::fromStdString(text); }

// The connected interface's own name for itself, else the network protocols that send; none
// when nothing does.
std::optional<QString> connectedPortText(const DMXReading& dmx) {
    // The order of these tests is the priority: with both interfaces connected only the SIUDI name
    // shows, and either one hides the network protocols. The fallback names replace a missing port
    // name, not an empty one.
    if (dmx.siudiConnected)
        return dmx.siudiPortName.value_or(QStringLiteral("SIUDI"));
    if (dmx.usbConnected)
        return dmx.usbPortName.value_or(QStringLiteral("Serial DMX"));
    // readDMX adds at most two names, so front and back cover the whole list.
    if (!dmx.sendingNetworkOutputs.empty())
        return dmx.sendingNetworkOutputs.size() == 1 ? dmx.sendingNetworkOutputs.front()
                                                     : dmx.sendingNetworkOutputs.front() + QStringLiteral(" \u00B7 ") +
                                                           dmx.sendingNetworkOutputs.back();
    return std::nullopt;
}

}  // namespace

// The connected and sending flags come from workingOutputs, while the names, the error and the
// driver flag are read from the interfaces themselves.
DMXReading readDMX(const USBDMXInterface& usb, const SIUDIInterface& siudi,
                   const std::vector<std::shared_ptr<DMXOutputBackend>>& liveBackends) {
    const WorkingOutputs status = workingOutputs(usb, siudi, liveBackends);
    DMXReading reading;
    reading.usbConnected = status.usbConnected;
    reading.usbDriverMissing = usb.driverMissing();
    reading.usbPortName = usb.portName();
    reading.usbError = usb.error();
    reading.siudiConnected = status.siudiConnected;
    reading.siudiPortName = siudi.portName();
    // One flag per protocol, so a name appears once however many universes send with it. The order
    // here is the order on screen, "Art-Net · sACN".
    if (status.artNetSending)
        reading.sendingNetworkOutputs.push_back(QStringLiteral("Art-Net"));
    if (status.sacnSending)
        reading.sendingNetworkOutputs.push_back(QStringLiteral("sACN"));
    return reading;
}

// Flattens the backends of all universes into one list, since only whether a protocol sends
// matters and not where. Both interfaces are dereferenced, so the state must already hold them.
DMXReading readDMX(AppState& state) {
    std::vector<std::shared_ptr<DMXOutputBackend>> live;
    for (const auto& [universe, backends] : state.dmxStateManager().liveBackendsByUniverse())
        live.insert(live.end(), backends.begin(), backends.end());
    const auto& outputs = state.physicalOutputs();
    return readDMX(*outputs.dmxInterface(), *outputs.siudiInterface(), live);
}

ConnectionRowState dmxRow(const DMXReading& dmx) {
    // The row is enabled whatever the reading, so DMX always counts in the summary. It starts as
    // degraded, which leaves the last branch with only a text to set.
    ConnectionRowState row{"dmx", QStringLiteral("DMX"), QStringLiteral("bolt.fill"), true, Severity::degraded, {}};
    // A working connection is tested first and outranks driver and port errors: with sACN sending
    // and the serial port reporting "Port busy", the row is healthy and reads "sACN".
    if (auto port = connectedPortText(dmx)) {
        row.severity = Severity::healthy;
        row.detail = *port;
    } else if (dmx.usbDriverMissing) {
        row.severity = Severity::error;
        row.detail = QStringLiteral("CH340 driver missing");
    } else {
        row.detail = dmx.usbError.value_or(QStringLiteral("No interface"));
    }
    return row;
}

ConnectionRowState djLinkRow(bool listening, int deviceCount, std::optional<double> bpm) {
    // Built as the finished disabled row, so the early return needs no further change even if a
    // device count or tempo is passed.
    ConnectionRowState row{"djlink", QStringLiteral("DJ Link"), QStringLiteral("music.note"), listening, Severity::idle,
                           QStringLiteral("Disabled")};
    if (!listening)
        return row;
    // Without devices any tempo passed in is ignored.
    if (deviceCount == 0) {
        row.severity = Severity::degraded;
        row.detail = QStringLiteral("Scanning\u2026");
        return row;
    }
    row.severity = Severity::healthy;
    row.detail = bpm ? connectionText(fmt::format("{} device \u00B7 {:.1f} BPM", deviceCount, *bpm))
                     : connectionText(fmt::format("{} device(s)", deviceCount));
    return row;
}

// permissionGranted matters only while not listening, where it chooses between the two idle texts.
ConnectionRowState micRow(bool listening, std::optional<double> bpm, double confidence, bool permissionGranted) {
    ConnectionRowState row{"mic", QStringLiteral("Mic BPM"), QStringLiteral("mic.fill"), listening, Severity::idle, {}};
    if (listening && !bpm) {
        row.severity = Severity::degraded;
        row.detail = QStringLiteral("Listening\u2026");
    } else if (listening) {
        // The first branch took the case without a tempo, so bpm holds a value here. confidence is
        // a fraction: 0.85 is shown as 85%.
        row.severity = Severity::healthy;
        row.detail = connectionText(fmt::format("{:.1f} BPM \u00B7 {:.0f}% confidence", *bpm, confidence * 100));
    } else {
        row.detail = permissionGranted ? QStringLiteral("Disabled") : QStringLiteral("Microphone access needed");
    }
    return row;
}

ConnectionRowState midiRow(bool listening, const std::vector<std::string>& deviceNames) {
    ConnectionRowState row{"midi", QStringLiteral("MIDI"), QStringLiteral("pianokeys"), listening, Severity::idle,
                           QStringLiteral("Disabled")};
    if (!listening)
        return row;
    if (deviceNames.empty()) {
        row.severity = Severity::degraded;
        row.detail = QStringLiteral("No devices detected");
        return row;
    }
    row.severity = Severity::healthy;
    // The list is not empty past the return above, so front() is valid and the subtraction cannot
    // wrap. Three names give "first + 2 more".
    row.detail = deviceNames.size() == 1
                     ? connectionText(deviceNames.front())
                     : connectionText(fmt::format("{} + {} more", deviceNames.front(), deviceNames.size() - 1));
    return row;
}

ConnectionRowState syncRow(const SyncStatus& status) {
    // Starts as an error, and idle and offline leave it so: a sync that is merely idle turns the
    // whole indicator to error. message is read only for the error kind.
    ConnectionRowState row{"sync", QStringLiteral("Sync"), QStringLiteral("icloud.fill"), true, Severity::error, {}};
    switch (status.kind) {
    case SyncStatus::Kind::idle:
        row.detail = QStringLiteral("Idle");
        break;
    case SyncStatus::Kind::syncing:
        row.severity = Severity::degraded;
        row.detail = QStringLiteral("Syncing\u2026");
        break;
    case SyncStatus::Kind::synced:
        row.severity = Severity::healthy;
        row.detail = QStringLiteral("Connected");
        break;
    case SyncStatus::Kind::offline:
        row.detail = QStringLiteral("Offline");
        break;
    case SyncStatus::Kind::error:
        row.detail = connectionText(status.message);
        break;
    }
    return row;
}

int enabledCount(const std::vector<ConnectionRowState>& rows) {
    int count = 0;
    for (const auto& row : rows)
        count += row.isEnabled ? 1 : 0;
    return count;
}

int healthyCount(const std::vector<ConnectionRowState>& rows) {
    int count = 0;
    // Needs isEnabled as well, so that this count can never exceed enabledCount in
    // "healthy/enabled".
    for (const auto& row : rows)
        count += row.isEnabled && row.severity == Severity::healthy ? 1 : 0;
    return count;
}

// The worst enabled row wins. An error can return at once, but a degraded row is only noted,
// because a later row may still be an error.
Severity aggregateSeverity(const std::vector<ConnectionRowState>& rows) {
    bool anyEnabled = false, anyDegraded = false;
    for (const auto& row : rows) {
        if (!row.isEnabled)
            continue;
        anyEnabled = true;
        if (row.severity == Severity::error)
            return Severity::error;
        anyDegraded = anyDegraded || row.severity == Severity::degraded;
    }
    // Covers an empty list as well as one whose rows are all disabled.
    if (!anyEnabled)
        return Severity::idle;
    // Enabled idle rows do not lower the result, so a list with nothing but those comes out as
    // healthy.
    return anyDegraded ? Severity::degraded : Severity::healthy;
}

QString summaryText(const std::vector<ConnectionRowState>& rows) {
    const int enabled = enabledCount(rows);
    // Avoids showing "Connections 0/0".
    if (enabled == 0)
        return QStringLiteral("Connections");
    return connectionText(fmt::format("Connections {}/{}", healthyCount(rows), enabled));
}

QString helpText(Severity aggregate) {
    switch (aggregate) {
    case Severity::idle:
        return QStringLiteral("No connections active \u2014 click to enable");
    case Severity::degraded:
        return QStringLiteral("Some connections are degraded \u2014 click to inspect");
    case Severity::healthy:
        return QStringLiteral("All connections healthy");
    case Severity::error:
        return QStringLiteral("A connection is failing \u2014 click to inspect");
    }
    return {};
}

// Does not look at usbDriverMissing: a missing driver shows usbError here as degraded, while
// dmxRow shows its own driver text as an error.
PopoverRow popoverDMXRow(const DMXReading& dmx) {
    if (auto port = connectedPortText(dmx))
        return {*port, Severity::healthy};
    return {dmx.usbError.value_or(QStringLiteral("No interface detected")), Severity::degraded};
}

PopoverRow popoverMIDIRow(bool listening, const std::vector<std::string>& deviceNames) {
    if (!listening)
        return {QStringLiteral("Tap to scan for connected controllers."), Severity::idle};
    if (deviceNames.empty())
        return {QStringLiteral("No devices detected"), Severity::degraded};
    // Unlike midiRow this lists the names in full. The separator goes in only once joined has
    // text, so "a" and "b" give "a, b".
    std::string joined;
    for (const auto& name : deviceNames)
        joined += (joined.empty() ? "" : ", ") + name;
    return {connectionText(joined), Severity::healthy};
}

// Uses longer texts than syncRow but must give the same severity for each kind, or the popover and
// the indicator would disagree.
PopoverRow popoverSyncRow(const SyncStatus& status) {
    switch (status.kind) {
    case SyncStatus::Kind::idle:
        return {QStringLiteral("Idle"), Severity::error};
    case SyncStatus::Kind::syncing:
        return {QStringLiteral("Syncing changes\u2026"), Severity::degraded};
    case SyncStatus::Kind::synced:
        return {QStringLiteral("All changes synced"), Severity::healthy};
    case SyncStatus::Kind::offline:
        return {QStringLiteral("Offline \u2014 changes queued locally"), Severity::error};
    case SyncStatus::Kind::error:
        return {connectionText(status.message), Severity::error};
    }
    // For a kind outside the enumeration this gives an empty text and, by PopoverRow's default,
    // idle.
    return {};
}

}  // namespace connection_status
}  // namespace velumbra
