/*
 * Checks the popover's scan, its rows and its buttons without DMX hardware, using a fake port
 * catalogue, a USB transport that can tell of a device but not open one, and a scheduler advanced
 * by hand. The fixture owns the two interfaces and lends them to each popover, so a test changes
 * the fakes' fields first and then lets a scan or a connect attempt read them. Most steps show the
 * popover, advance the scheduler past the scan delay and read back the drawn texts and buttons.
 * Connecting a port runs over a pseudo-terminal and is awaited by polling, since it does not go
 * through the manual scheduler.
 */
#include "dmx/output/ui/dmx_status_popover.h"

#include "ui/ui_test_support.h"
#include "dmx/output/siudi_interface.h"
#include "ui/segmented_control.h"
#include "dmx/output/usb_dmx_interface.h"
#include "platform/user_defaults.h"
#include "test_environment.h"
#include "view_snapshot.h"

#include <QDesktopServices>
#include <QPushButton>
#include <QTest>

#include <pty.h>
#include <unistd.h>

namespace velumbra {
namespace {

// The fixture shares this object with the USB interface, so a test can plug or unplug ports after
// the interface has been built.
class FakeCatalog : public SerialPortCatalog {
public:
    std::vector<SerialPortDescription> availablePorts() const override { return ports; }
    // One vendor at a time can count as attached. With the initial 0, a query for a nonzero vendor
    // id answers false.
    bool usbDeviceAttached(std::uint16_t vendorId) const override { return vendorId == attachedVendor; }
    std::vector<SerialPortDescription> ports;
    std::uint16_t attachedVendor = 0;
};

// No SIUDI device can be opened here; only its presence is told.
class AbsentUsbTransport : public UsbDeviceTransport {
public:
    // Holds a reference and not a copy: the transport is moved into the SIUDI interface, and the
    // test must still be able to make the device appear later.
    explicit AbsentUsbTransport(bool& present) : present_(present) {}
    // The count is how the tests tell that a scan really reached the USB layer, and that a
    // cancelled one did not.
    bool devicePresent(std::uint16_t) override {
        ++detections;
        return present_;
    }
    // Clearing lookupFailed makes the false result mean that the lookup worked and found nothing,
    // not that the lookup itself broke.
    bool findDevice(std::uint16_t, bool& lookupFailed) override {
        lookupFailed = false;
        return false;
    }
    std::int32_t openDevice(bool) override { return -4; }
    std::int32_t getConfiguration(std::uint8_t&) override { return -4; }
    std::int32_t setConfiguration(std::uint8_t) override { return -4; }
    std::int32_t controlRequest(std::uint8_t, std::uint8_t, std::uint16_t, std::uint16_t, std::uint8_t*,
                                std::uint16_t) override {
        return -4;
    }
    // The stage is written even on failure, so the caller does not read an unset value.
    std::int32_t openInterface(InterfaceStage& stage) override {
        stage = InterfaceStage::enumerate;
        return -4;
    }
    // The empty optional and the error code are given together, so a caller that looks at either
    // one sees the failure.
    std::optional<std::vector<UsbPipe>> pipes(std::int32_t& result) override {
        result = -4;
        return std::nullopt;
    }
    std::int32_t writePipe(std::uint8_t, const std::uint8_t*, std::uint32_t) override { return -4; }
    void closeInterface() override {}
    void closeDevice() override {}
    // Static because the test keeps no pointer to the transport once the interface owns it. It
    // therefore outlives a single test, and SetUp must reset it.
    static inline int detections = 0;

private:
    // Refers to the fixture's flag, which must outlive the transport; the fixture declares the
    // flag before the interface for this reason.
    bool& present_;
};

// Qt calls a URL handler by slot name through the meta-object, so this has to be a QObject with a
// real slot, and the .moc include at the end of the file has to stay.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    // The name must match the string given to setUrlHandler in SetUp.
    void open(const QUrl& url) { opened << url; }
};

// Members are built in declaration order and destroyed in reverse: the catalogue and the defaults
// must stand before the USB interface that uses them, and the presence flag before the SIUDI
// interface.
class DMXStatusPopoverTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        AbsentUsbTransport::detections = 0;
        // While this is set, an https link opened through QDesktopServices lands in the recorder
        // and starts no browser.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &urls, "open");
    }
    void TearDown() override {
        // The handler goes before the recorder is destroyed with the fixture, or Qt would keep a
        // pointer to a dead object.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        if (master >= 0)
            ::close(master);
        if (slave >= 0)
            ::close(slave);
        ViewTest::TearDown();
    }
    // The popover borrows the interfaces and its callback captures the fixture, so it must be
    // destroyed before the fixture, as a local in a test is. The callback counts its runs and
    // tries to connect again.
    std::unique_ptr<DMXStatusPopover> makePopover(bool isInline = false) {
        auto popover = std::make_unique<DMXStatusPopover>(
            dmx, siudi,
            [this] {
                ++reconnects;
                dmx.autoConnect();
            },
            isInline, nullptr, scheduler);
        popover->resize(320, popover->sizeHint().height());
        return popover;
    }
    // A pseudo-terminal standing in for a widget's serial port.
    SerialPortDescription ptyPort() {
        // openpty opens both ends and writes the path of the slave end into name. The check is an
        // EXPECT because ASSERT macros need a function that returns void. Call this once per test:
        // TearDown closes just the last pair.
        char name[128] = {};
        EXPECT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        return {QString::fromLocal8Bit(name), QStringLiteral("FT232R USB UART"), UsbVendor::ftdi, 0x6001};
    }

    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    std::shared_ptr<FakeCatalog> catalog = std::make_shared<FakeCatalog>();
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    USBDMXInterface dmx{catalog, *defaults};
    bool siudiPresent = false;
    SIUDIInterface siudi{std::make_unique<AbsentUsbTransport>(siudiPresent)};
    UrlRecorder urls;
    int reconnects = 0;
    // -1 marks a descriptor that was not opened, which TearDown then leaves alone.
    int master = -1;
    int slave = -1;
};

TEST_F(DMXStatusPopoverTest, ShowingItScansThenListsThePorts) {
    // One port with a widget chip and one without USB ids: the scan must keep the first and drop
    // the second.
    catalog->ports = {{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("FT232R USB UART"), UsbVendor::ftdi, 0x6001},
                      {QStringLiteral("/dev/ttyS0"), QStringLiteral("ttyS0"), std::nullopt, std::nullopt}};
    auto popover = makePopover();
    popover->show();
    EXPECT_TRUE(popover->isScanning());
    EXPECT_FALSE(popover->button(QStringLiteral("Scan Devices"))->isEnabled());
    EXPECT_TRUE(popover->visibleTexts().contains(QStringLiteral("Disconnected")));
    EXPECT_EQ(popover->separatorCount(), 3);

    // The scheduler counts in seconds: 300 / 1000.0 gives 0.3. Dividing by an integer 1000 would
    // give 0 and the scan would not fall due.
    scheduler->advance(DMXStatusPopover::kScanDelayMs / 1000.0);
    EXPECT_FALSE(popover->isScanning());
    EXPECT_EQ(AbsentUsbTransport::detections, 1);
    ASSERT_EQ(popover->availablePorts().size(), 1u);  // only the widget chips
    EXPECT_EQ(popover->portConnectButtons().size(), 1u);
    EXPECT_TRUE(popover->visibleTexts().contains(QStringLiteral("FT232R USB UART")));
    EXPECT_TRUE(popover->button(QStringLiteral("Scan Devices"))->isEnabled());
    testing::snapshotView(*popover, QStringLiteral("velumbra_dmx_status_popover"),
                          QSize(320, popover->sizeHint().height()));

    // A second scan cannot start while one is pending; closing cancels it.
    QTest::mouseClick(popover->button(QStringLiteral("Scan Devices")), Qt::LeftButton);
    EXPECT_TRUE(popover->isScanning());
    popover->startScan();
    popover->hide();
    EXPECT_FALSE(popover->isScanning());
    // Ten seconds is far beyond the 0.3 second delay, so a scan that survived hide() would run
    // here and raise the detection count to 2.
    scheduler->advance(10.0);
    EXPECT_EQ(scheduler->pendingCount(), 0u);
    EXPECT_EQ(AbsentUsbTransport::detections, 1);
}

TEST_F(DMXStatusPopoverTest, SiudiAndDriverHintAndNothingFound) {
    auto popover = makePopover(/*inline*/ true);
    popover->show();
    EXPECT_EQ(popover->separatorCount(), 0);
    scheduler->advance(DMXStatusPopover::kScanDelayMs / 1000.0);
    EXPECT_FALSE(popover->isScanning());
    EXPECT_TRUE(popover->visibleTexts().contains(QStringLiteral("No DMX interfaces detected")));

    // Reconnect runs the host's action at once and scans later: a CH340 without its port.
    catalog->attachedVendor = UsbVendor::ch340;
    QTest::mouseClick(popover->button(QStringLiteral("Reconnect")), Qt::LeftButton);
    // No time has been advanced since the click, so the callback must have run inside it.
    EXPECT_EQ(reconnects, 1);
    // The fixture's callback called autoConnect, which met an attached CH340 while the list of
    // ports was still empty.
    ASSERT_TRUE(dmx.driverMissing());
    EXPECT_TRUE(popover->visibleTexts().contains(QStringLiteral("CH340 driver required")));
    EXPECT_TRUE(popover->visibleTexts().contains(QStringLiteral("No DMX interface found")));  // the error block
    testing::snapshotView(*popover, QStringLiteral("velumbra_dmx_status_driver_hint"),
                          QSize(320, popover->sizeHint().height()));
    QTest::mouseClick(popover->button(QStringLiteral("Download Driver")), Qt::LeftButton);
    ASSERT_EQ(urls.opened.size(), 1);
    EXPECT_EQ(urls.opened[0], DMXStatusPopover::driverDownloadUrl());
    EXPECT_EQ(urls.opened[0].scheme(), QStringLiteral("https"));

    // SIUDI hardware found: its row, and neither hint nor "nothing found".
    siudiPresent = true;
    // Reconnect waits 500 ms and the scan it then starts waits another 300 ms, so 0.8 seconds
    // cover both.
    scheduler->advance((DMXStatusPopover::kReconnectScanDelayMs + DMXStatusPopover::kScanDelayMs) / 1000.0);
    EXPECT_GE(AbsentUsbTransport::detections, 2);
    EXPECT_FALSE(popover->isScanning());
    EXPECT_NE(popover->siudiConnectButton(), nullptr);
    // The CH340 is still attached in the catalogue, so it is the SIUDI hardware that makes the
    // hint go.
    EXPECT_FALSE(popover->visibleTexts().contains(QStringLiteral("CH340 driver required")));
    EXPECT_FALSE(popover->visibleTexts().contains(QStringLiteral("No DMX interfaces detected")));
}

TEST_F(DMXStatusPopoverTest, AConnectedWidgetShowsItsPortAndProtocol) {
    const SerialPortDescription port = ptyPort();
    catalog->ports = {port};
    auto popover = makePopover();
    popover->show();
    scheduler->advance(DMXStatusPopover::kScanDelayMs / 1000.0);
    ASSERT_EQ(popover->portConnectButtons().size(), 1u);
    QTest::mouseClick(popover->portConnectButtons()[0], Qt::LeftButton);
    ASSERT_TRUE(testing::waitUntil([&] { return dmx.isConnected(); }));
    EXPECT_TRUE(popover->visibleTexts().contains(QStringLiteral("Connected")));
    EXPECT_TRUE(popover->visibleTexts().contains(port.path));
    EXPECT_TRUE(popover->visibleTexts().contains(QStringLiteral("DMX USB Pro")));
    EXPECT_TRUE(popover->visibleTexts().contains(QStringLiteral("auto")));
    // Scanning is not offered while connected, and button() returns null for a text that is not
    // drawn.
    EXPECT_EQ(popover->button(QStringLiteral("Scan Devices")), nullptr);
    testing::snapshotView(*popover, QStringLiteral("velumbra_dmx_status_connected"),
                          QSize(320, popover->sizeHint().height()));

    SegmentedControl* picker = popover->protocolPicker();
    ASSERT_NE(picker, nullptr);
    // The click position is in the picker's own coordinates; segment 1 is the second protocol.
    QTest::mouseClick(picker, Qt::LeftButton, {}, picker->segmentRect(1).center());
    // Both conditions must hold at the same moment, so a switch that has changed the protocol but
    // is not connected does not end the wait.
    ASSERT_TRUE(
        testing::waitUntil([&] { return dmx.isConnected() && dmx.protocolType() == DMXProtocolType::openDMX; }));
    EXPECT_FALSE(dmx.isAutoDetected());
    // The choice made by hand is stored under a key derived from the port's path, so it belongs to
    // that port.
    EXPECT_EQ(defaults->value(USBDMXInterface::protocolKey(port.path)), QVariant(QStringLiteral("openDMX")));
    // Polled because the redraw may come later than the change of state.
    ASSERT_TRUE(testing::waitUntil([&] { return !popover->visibleTexts().contains(QStringLiteral("auto")); }));

    QTest::mouseClick(popover->button(QStringLiteral("Disconnect")), Qt::LeftButton);
    // Checked without waiting: disconnecting must be done when the click returns.
    EXPECT_FALSE(dmx.isConnected());
    EXPECT_NE(popover->button(QStringLiteral("Reconnect")), nullptr);
}

}  // namespace
}  // namespace velumbra

#include "dmx_status_popover_test.moc"
