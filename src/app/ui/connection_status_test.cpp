// The connection rows as the toolbar builds them from plain readings, and the summary.

#include "app/ui/connection_status.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

using Severity = ConnectionRowState::Severity;
namespace cs = connection_status;

// One reading with what both dmxRow and popoverDMXRow must make of it. The popover has its own
// text and severity because the two differ when the driver is missing or nothing is connected.
struct DMXCase {
    const char* name;
    cs::DMXReading reading;
    Severity severity;
    QString detail;
    QString popoverDetail;
    Severity popoverSeverity;
};

TEST(ConnectionStatusTest, DMXRowFollowsTheInterfacesInOrder) {
    const std::optional<QString> none;
    // The readings are filled by position: serial connected, driver missing, serial port name,
    // serial error, SIUDI connected, SIUDI port name, then the network list, which is empty when
    // left out. Reordering the fields of DMXReading would change what these cases mean. The
    // "driver missing" case also carries an error text, to show that the row prefers the driver
    // message while the popover shows the error.
    const DMXCase cases[] = {
        {"both connected: SIUDI wins", {true, false, QStringLiteral("/dev/ttyUSB0"), none, true, QStringLiteral("usb-1")},
         Severity::healthy, QStringLiteral("usb-1"), QStringLiteral("usb-1"), Severity::healthy},
        {"SIUDI without a port name", {false, false, none, none, true, none}, Severity::healthy, QStringLiteral("SIUDI"),
         QStringLiteral("SIUDI"), Severity::healthy},
        {"serial without a port name", {true, false, none, none, false, none}, Severity::healthy,
         QStringLiteral("Serial DMX"), QStringLiteral("Serial DMX"), Severity::healthy},
        {"driver missing", {false, true, none, QStringLiteral("No device"), false, none}, Severity::error,
         QStringLiteral("CH340 driver missing"), QStringLiteral("No device"), Severity::degraded},
        {"error text", {false, false, none, QStringLiteral("Port busy"), false, none}, Severity::degraded,
         QStringLiteral("Port busy"), QStringLiteral("Port busy"), Severity::degraded},
        {"Art-Net and sACN sending", {false, false, none, none, false, none, {QStringLiteral("Art-Net"), QStringLiteral("sACN")}},
         Severity::healthy, QStringLiteral("Art-Net \u00B7 sACN"), QStringLiteral("Art-Net \u00B7 sACN"), Severity::healthy},
        {"sACN only, beside a port error", {false, false, none, QStringLiteral("Port busy"), false, none, {QStringLiteral("sACN")}},
         Severity::healthy, QStringLiteral("sACN"), QStringLiteral("sACN"), Severity::healthy},
        {"nothing at all", {}, Severity::degraded, QStringLiteral("No interface"), QStringLiteral("No interface detected"),
         Severity::degraded},
    };
    // Each reading goes through both functions, so a change to the shared port text shows up in
    // the row and in the popover.
    for (const auto& c : cases) {
        const auto row = cs::dmxRow(c.reading);
        EXPECT_EQ(row.severity, c.severity) << c.name;
        EXPECT_EQ(row.detail, c.detail) << c.name;
        EXPECT_TRUE(row.isEnabled) << c.name;
        // The parentheses around the braced value are needed: the macro would otherwise split its
        // arguments at the comma inside the braces.
        EXPECT_EQ(cs::popoverDMXRow(c.reading), (cs::PopoverRow{c.popoverDetail, c.popoverSeverity})) << c.name;
    }
}

TEST(ConnectionStatusTest, BeatAndMIDIRowsTexts) {
    // Holds a finished row, so functions with different parameters can share one table.
    struct Case {
        ConnectionRowState row;
        bool enabled;
        Severity severity;
        QString detail;
    };
    // For each source the table covers off, on without data, and on with data. The first case
    // passes three devices and a tempo while not listening, and the MIDI one a device name, to
    // show that being off wins over any data. The microphone has two off cases, because the
    // missing permission changes the text but not the severity.
    const Case cases[] = {
        {cs::djLinkRow(false, 3, 128.0), false, Severity::idle, QStringLiteral("Disabled")},
        {cs::djLinkRow(true, 0, std::nullopt), true, Severity::degraded, QStringLiteral("Scanning\u2026")},
        {cs::djLinkRow(true, 1, std::nullopt), true, Severity::healthy, QStringLiteral("1 device(s)")},
        {cs::djLinkRow(true, 3, 126.5), true, Severity::healthy, QStringLiteral("3 device \u00B7 126.5 BPM")},
        {cs::micRow(true, std::nullopt, 0, true), true, Severity::degraded, QStringLiteral("Listening\u2026")},
        {cs::micRow(true, 120.0, 0.85, true), true, Severity::healthy, QStringLiteral("120.0 BPM \u00B7 85% confidence")},
        {cs::micRow(false, std::nullopt, 0, true), false, Severity::idle, QStringLiteral("Disabled")},
        {cs::micRow(false, std::nullopt, 0, false), false, Severity::idle, QStringLiteral("Microphone access needed")},
        {cs::midiRow(false, {"Pad"}), false, Severity::idle, QStringLiteral("Disabled")},
        {cs::midiRow(true, {}), true, Severity::degraded, QStringLiteral("No devices detected")},
        {cs::midiRow(true, {"MPD218"}), true, Severity::healthy, QStringLiteral("MPD218")},
        {cs::midiRow(true, {"first", "second", "third"}), true, Severity::healthy, QStringLiteral("first + 2 more")},
    };
    // These cases have no name, so the position, counted from 0, identifies a failing one.
    // EXPECT_EQ does not leave the loop on failure, so the counter stays in step with the table.
    int i = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(c.row.isEnabled, c.enabled) << i;
        EXPECT_EQ(c.row.severity, c.severity) << i;
        EXPECT_EQ(c.row.detail, c.detail) << i;
        ++i;
    }
    // The popover joins all names, where the row would show "a + 1 more".
    EXPECT_EQ(cs::popoverMIDIRow(true, {"a", "b"}), (cs::PopoverRow{QStringLiteral("a, b"), Severity::healthy}));
    EXPECT_EQ(cs::popoverMIDIRow(false, {}).detail, QStringLiteral("Tap to scan for connected controllers."));
}

TEST(ConnectionStatusTest, SyncRowsCountIdleAsAnError) {
    // A single severity serves both functions, so the table cannot pass if the indicator and the
    // popover judge a status differently; only their texts may differ.
    struct Case {
        SyncStatus status;
        QString indicator;
        QString popover;
        Severity severity;
    };
    // One case for each kind. Only the last has a message, which must come through unchanged in
    // both texts.
    const Case cases[] = {
        {{SyncStatus::Kind::idle, {}}, QStringLiteral("Idle"), QStringLiteral("Idle"), Severity::error},
        {{SyncStatus::Kind::syncing, {}}, QStringLiteral("Syncing\u2026"), QStringLiteral("Syncing changes\u2026"),
         Severity::degraded},
        {{SyncStatus::Kind::synced, {}}, QStringLiteral("Connected"), QStringLiteral("All changes synced"), Severity::healthy},
        {{SyncStatus::Kind::offline, {}}, QStringLiteral("Offline"), QStringLiteral("Offline \u2014 changes queued locally"),
         Severity::error},
        {{SyncStatus::Kind::error, "Quota exceeded"}, QStringLiteral("Quota exceeded"), QStringLiteral("Quota exceeded"),
         Severity::error},
    };
    for (const auto& c : cases) {
        const auto row = cs::syncRow(c.status);
        EXPECT_TRUE(row.isEnabled);
        EXPECT_EQ(row.detail, c.indicator);
        EXPECT_EQ(row.severity, c.severity);
        EXPECT_EQ(cs::popoverSyncRow(c.status), (cs::PopoverRow{c.popover, c.severity}));
    }
}

TEST(ConnectionStatusTest, SummaryCountsOnlyEnabledRows) {
    // Filled by position; the first flag means that the serial interface is connected, and without
    // a port name the row falls back to "Serial DMX".
    const cs::DMXReading serial{true, false, std::nullopt, std::nullopt, false, std::nullopt};
    const SyncStatus synced{SyncStatus::Kind::synced, {}};
    // DMX and sync alone, both healthy.
    std::vector<ConnectionRowState> rows{cs::dmxRow(serial), cs::djLinkRow(false, 0, std::nullopt),
                                         cs::micRow(false, std::nullopt, 0, false), cs::midiRow(false, {}),
                                         cs::syncRow(synced)};
    // Five rows, but DJ Link, microphone and MIDI are off and drop out of both numbers.
    EXPECT_EQ(cs::summaryText(rows), QStringLiteral("Connections 2/2"));
    EXPECT_EQ(cs::aggregateSeverity(rows), Severity::healthy);
    EXPECT_EQ(cs::helpText(cs::aggregateSeverity(rows)), QStringLiteral("All connections healthy"));

    // DJ Link scanning makes it amber; three healthy of four.
    rows[1] = cs::djLinkRow(true, 0, std::nullopt);
    // Adds a healthy row along with the degraded one, so both numbers move: DMX, MIDI and sync are
    // healthy, and DJ Link is the fourth enabled row.
    rows[3] = cs::midiRow(true, {"Pad"});
    EXPECT_EQ(cs::summaryText(rows), QStringLiteral("Connections 3/4"));
    EXPECT_EQ(cs::aggregateSeverity(rows), Severity::degraded);
    EXPECT_EQ(cs::helpText(Severity::degraded), QStringLiteral("Some connections are degraded \u2014 click to inspect"));

    // Idle sync is red whatever else is healthy.
    rows[1] = cs::djLinkRow(false, 0, std::nullopt);
    // DJ Link is off again, so no degraded row is left and the error can come only from sync. It
    // is also the last row, so the search has to pass the healthy ones to reach it.
    rows[4] = cs::syncRow({SyncStatus::Kind::idle, {}});
    EXPECT_EQ(cs::aggregateSeverity(rows), Severity::error);
    EXPECT_EQ(cs::helpText(Severity::error), QStringLiteral("A connection is failing \u2014 click to inspect"));

    // A disabled row never counts, whatever its severity; an enabled idle row does not lower it.
    ConnectionRowState off{"x", {}, {}, false, Severity::error, {}};
    // Made by hand, because none of the five row functions returns a row that is both enabled and
    // idle.
    ConnectionRowState onIdle{"y", {}, {}, true, Severity::idle, {}};
    ConnectionRowState onHealthy{"z", {}, {}, true, Severity::healthy, {}};
    // The only row is disabled, so its error is skipped and the result is the same as for an empty
    // list.
    EXPECT_EQ(cs::aggregateSeverity({off}), Severity::idle);
    EXPECT_EQ(cs::summaryText({off}), QStringLiteral("Connections"));
    EXPECT_EQ(cs::helpText(Severity::idle), QStringLiteral("No connections active \u2014 click to enable"));
    // The disabled error comes first in the list, so this would fail if the early return for
    // errors ran before the isEnabled test.
    EXPECT_EQ(cs::aggregateSeverity({off, onIdle, onHealthy}), Severity::healthy);
    // The counts are stricter than the overall severity: the idle row is enabled but not healthy,
    // so the same list is healthy overall and yet counts one of two.
    EXPECT_EQ(cs::healthyCount({off, onIdle, onHealthy}), 1);
    EXPECT_EQ(cs::enabledCount({off, onIdle, onHealthy}), 2);
}

TEST(ConnectionStatusTest, OnlyIdleFollowsTheAppearance) {
    EXPECT_EQ(severityColor(Severity::idle, false), QColor(0xA0, 0xA0, 0xA8));
    EXPECT_EQ(severityColor(Severity::idle, true), QColor(0x71, 0x71, 0x7A));
    // The remaining three severities must give the same colour for both values of dark.
    for (bool dark : {false, true}) {
        EXPECT_EQ(severityColor(Severity::degraded, dark), QColor(0xF5, 0x9E, 0x0B));
        EXPECT_EQ(severityColor(Severity::healthy, dark), QColor(0x22, 0xC5, 0x5E));
        EXPECT_EQ(severityColor(Severity::error, dark), QColor(0xEF, 0x44, 0x44));
    }
}

}  // namespace
}  // namespace velumbra
