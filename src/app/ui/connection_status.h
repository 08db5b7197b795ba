#pragma once
// How the toolbar describes each external connection: one row state per connection, the five
// rules that make them from plain engine readings, and the summary the indicator shows. Pure,
// so that the tables are tested without any engine.

#include "state/app_state_seams.h"

#include <QColor>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

class AppState;
class DMXOutputBackend;
class SIUDIInterface;
class USBDMXInterface;

struct ConnectionRowState {
    enum class Severity { idle, degraded, healthy, error };

    std::string id;
    QString label;
    QString icon;
    bool isEnabled = false;
    Severity severity = Severity::idle;
    QString detail;
    bool operator==(const ConnectionRowState&) const = default;
};

// The colour every view paints a severity with; only idle follows the appearance.
QColor severityColor(ConnectionRowState::Severity severity, bool dark);

namespace connection_status {

struct DMXReading {
    bool usbConnected = false;
    bool usbDriverMissing = false;
    std::optional<QString> usbPortName;
    std::optional<QString> usbError;
    bool siudiConnected = false;
    std::optional<QString> siudiPortName;
    // The network protocols with a live output that is sending ("Art-Net", "sACN"), each once.
    std::vector<QString> sendingNetworkOutputs;
    bool operator==(const DMXReading&) const = default;
};

// `liveBackends`: the started outputs of every universe; a network one that sends counts as
// a working DMX connection.
DMXReading readDMX(const USBDMXInterface& usb, const SIUDIInterface& siudi,
                   const std::vector<std::shared_ptr<DMXOutputBackend>>& liveBackends = {});
// The same for the state's interfaces and its live outputs.
DMXReading readDMX(AppState& state);

ConnectionRowState dmxRow(const DMXReading& dmx);
ConnectionRowState djLinkRow(bool listening, int deviceCount, std::optional<double> bpm);
ConnectionRowState micRow(bool listening, std::optional<double> bpm, double confidence, bool permissionGranted);
ConnectionRowState midiRow(bool listening, const std::vector<std::string>& deviceNames);
ConnectionRowState syncRow(const SyncStatus& status);

int enabledCount(const std::vector<ConnectionRowState>& rows);
int healthyCount(const std::vector<ConnectionRowState>& rows);
ConnectionRowState::Severity aggregateSeverity(const std::vector<ConnectionRowState>& rows);
QString summaryText(const std::vector<ConnectionRowState>& rows);
QString helpText(ConnectionRowState::Severity aggregate);

// The popover's longer texts for the rows it draws itself (the beat sources draw their own).
struct PopoverRow {
    QString detail;
    ConnectionRowState::Severity severity = ConnectionRowState::Severity::idle;
    bool operator==(const PopoverRow&) const = default;
};
PopoverRow popoverDMXRow(const DMXReading& dmx);
PopoverRow popoverMIDIRow(bool listening, const std::vector<std::string>& deviceNames);
PopoverRow popoverSyncRow(const SyncStatus& status);

}  // namespace connection_status
}  // namespace velumbra
