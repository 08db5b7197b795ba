/*
 * Exercises the USB serial DMX path from port choice to bytes on the line, including failed opens
 * and removal. Tests that need a working line build a Fixture: its catalog lists a plain serial
 * port and a pseudo-terminal slave posing as an adapter, the interface opens the slave, and the
 * test compares what arrives at the master. The break test swaps in a recording line instead,
 * because a break is not a data byte. Error reports run through a real ErrorLogger into an
 * in-memory database and are read back from there. Connecting and reporting may finish after the
 * call returns, hence the waitUntil() before such results are checked.
 */
#include "dmx/output/usb_dmx_interface.h"
#include "dmx/output/usb_output_backends.h"
#include "log_capture.h"
#include "logging/error_logger.h"
#include "platform/auth_client.h"
#include "platform/document_database_in_memory.h"
#include "platform/user_defaults.h"

#include "test_environment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace velumbra {
namespace usb_dmx_interface_test {

using Bytes = std::vector<std::uint8_t>;

// A pseudo-terminal pair: the interface opens the slave path, the test reads the master.
class PtyPair {
public:
    PtyPair() {
        int slave = -1;
        char name[256] = {};
        // If openpty() fails, master_ stays -1 and path_ stays empty, so tests fail at connecting
        // rather than here.
        if (::openpty(&master_, &slave, name, nullptr, nullptr) == 0) {
            path_ = QString::fromLocal8Bit(name);
            ::close(slave);  // the interface opens its own descriptor on the path
        }
    }
    ~PtyPair() { unplug(); }
    // Closing the master removes the slave's device, as pulling a USB adapter does.
    void unplug() {
        // The check and the reset to -1 make this repeatable: a test may unplug and the destructor
        // then calls it again. A second close() on the old number could hit a descriptor opened
        // since.
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }
    const QString& path() const { return path_; }

    // Reads exactly n bytes, or what arrived before the timeout.
    Bytes read(std::size_t n, std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
        Bytes out;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
            pollfd p{master_, POLLIN, 0};
            // Waits at most 20 ms per round so the deadline is looked at regularly even when
            // nothing arrives. A poll error is retried the same way until time runs out.
            if (::poll(&p, 1, 20) <= 0)
                continue;
            std::uint8_t buffer[1024];
            // Asks for no more than is still missing, so bytes of a following message stay queued
            // for the next read(). With 518 wanted and 500 received, at most 18 are taken.
            const auto got = ::read(master_, buffer, std::min(sizeof buffer, n - out.size()));
            if (got > 0)
                out.insert(out.end(), buffer, buffer + got);
        }
        return out;
    }

private:
    int master_ = -1;
    QString path_;
};

// Stands in for the system's port list. Tests fill the two vectors directly, and they are separate
// on purpose: a vendor can be attached while no port is listed, which is the missing driver case.
class FakeCatalog final : public SerialPortCatalog {
public:
    std::vector<SerialPortDescription> ports;
    std::vector<std::uint16_t> usbVendors;
    std::vector<SerialPortDescription> availablePorts() const override { return ports; }
    bool usbDeviceAttached(std::uint16_t vendorId) const override {
        return std::find(usbVendors.begin(), usbVendors.end(), vendorId) != usbVendors.end();
    }
};

// Never has a user. getIdToken() answers at once, inside the call, with a network error, so the
// reports these tests find in the database were stored without a token. signInAnonymously() never
// calls its callback.
class SignedOutAuthClient final : public AuthClient {
public:
    std::optional<AuthUser> currentUser() const override { return std::nullopt; }
    int addStateListener(AuthStateListener) override { return 0; }
    void removeStateListener(int) override {}
    void getIdToken(bool,
                    std::function<void(std::optional<std::string>, std::optional<AuthClientError>)> done) override {
        done(std::nullopt, AuthClientError{AuthClientErrorCode::networkError, "offline"});
    }
    void signInAnonymously(std::function<void(std::optional<AuthUser>, std::optional<AuthClientError>)>) override {}
    std::optional<AuthClientError> signOut() override { return std::nullopt; }
};

// An error logger over an in-memory document database: the reports it uploaded.
struct ReportCollector {
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<InMemoryDocumentDatabase> database = std::make_shared<InMemoryDocumentDatabase>();
    // Must stay below defaults and database: members are initialised in declaration order and this
    // initialiser reads both. Destruction runs in reverse, so the logger goes before the defaults
    // it was given as a raw pointer.
    std::unique_ptr<ErrorLogger> logger = [this] {
        ErrorLogger::Options options;
        options.defaults = defaults.get();
        options.database = database;
        options.auth = std::make_shared<SignedOutAuthClient>();
        options.env = EnvSnapshot{"1.0", "?", "Linux", "PC", "Debian", "stage-pc"};
        return std::make_unique<ErrorLogger>(options);
    }();

    std::vector<ErrorLogRecord> records() {
        // The optional tells "no answer yet" from "answered with nothing". A failed query also
        // counts as answered and yields an empty list, so callers notice it through their size
        // check.
        std::optional<std::vector<ErrorLogRecord>> out;
        database->getDocuments(Query(CollectionPath::fromString("errorLogs")), [&](DocumentResult<QuerySnapshot> r) {
            out.emplace();
            if (r.ok())
                for (const auto& document : r.value().documents)
                    out->push_back(document.data.get<ErrorLogRecord>());
        });
        EXPECT_TRUE(testing::waitUntil([&] { return out.has_value(); }));
        return out.value_or(std::vector<ErrorLogRecord>{});
    }
};

// Records the order of line operations without touching a device. The mutex is needed because the
// test polls snapshot() while the interface's writer may still be adding events. Only the size of
// a write is kept, not its bytes.
class RecordingLine final : public SerialLine {
public:
    bool setBreak(bool on) override {
        std::lock_guard lock(mutex);
        events.push_back(on ? "break on" : "break off");
        return true;
    }
    bool writeAll(const std::uint8_t*, std::size_t size) override {
        std::lock_guard lock(mutex);
        events.push_back("write " + std::to_string(size));
        return true;
    }
    void drain() override {}
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return events;
    }
    std::mutex mutex;
    std::vector<std::string> events;
};

DMXFrame patternFrame() {
    DMXFrame frame;
    // Values wrap at 256: channel 36 gets 252 and channel 37 gets 259 - 256 = 3. Neighbouring
    // channels always differ, so a frame shifted by one slot cannot compare equal.
    for (int c = 1; c <= 512; ++c)
        frame.setChannel(c, std::uint8_t(c * 7));
    return frame;
}

Bytes expectedUsbPro(const DMXFrame& frame) {
    // 518 bytes are 4 of header, 1 start code, 512 slots and 1 end byte. The length 513 is 0x0201,
    // sent as 0x01 then 0x02. Index 4, the start code, keeps its initial 0, and the slots fill 5
    // to 516.
    Bytes message(518, 0);
    message[0] = 0x7E;  // start, label 6, length 513 little-endian, start code
    message[1] = 0x06;
    message[2] = 0x01;
    message[3] = 0x02;
    std::copy(frame.channels().begin(), frame.channels().end(), message.begin() + 5);
    message[517] = 0xE7;
    return message;
}

Bytes expectedOpenDMX(const DMXFrame& frame) {
    Bytes stream(513, 0);  // start code, then the slots
    std::copy(frame.channels().begin(), frame.channels().end(), stream.begin() + 1);
    return stream;
}

// The member order matters: interface is declared last and so released first, while the defaults,
// the logger and the pseudo-terminal it was set up with still exist. Backends made in a test share
// ownership of the interface and are declared after the fixture, so they are gone by then.
struct Fixture {
    PtyPair pty;
    std::shared_ptr<FakeCatalog> catalog = std::make_shared<FakeCatalog>();
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    ReportCollector reports;
    std::shared_ptr<USBDMXInterface> interface;

    explicit Fixture(std::uint16_t vendor, QString name = QStringLiteral("USB Serial")) {
        // Has no vendor id and is listed first, so taking simply the first port would open the
        // wrong one.
        catalog->ports.push_back({QStringLiteral("/dev/ttyS0"), QStringLiteral("ttyS0"), std::nullopt, std::nullopt});
        catalog->ports.push_back({pty.path(), std::move(name), vendor, std::uint16_t(0x6001)});
        interface = std::make_shared<USBDMXInterface>(catalog, *defaults, reports.logger.get());
    }

    bool waitConnected() {
        return testing::waitUntil([&] { return interface->isConnected(); });
    }
};

TEST(USBDMXInterface, FTDIWidgetsGetDMXUSBProMessagesOnTheLine) {
    Fixture f(UsbVendor::ftdi);
    EXPECT_TRUE(f.interface->isAutoDetected());
    EXPECT_EQ(f.interface->protocolType(), DMXProtocolType::dmxUSBPro);
    ASSERT_EQ(f.interface->scanPorts().size(), 1u);  // the plain serial port is no candidate

    USBSerialOutputBackend backend(f.interface);
    // The exact comparison after connecting also proves that this frame was not queued: a kept
    // copy would arrive as an extra message and show up in the next read.
    backend.send(patternFrame(), 0);  // not open yet: dropped quietly
    EXPECT_FALSE(backend.isConnected());

    f.interface->autoConnect();
    ASSERT_TRUE(f.waitConnected()) << f.interface->error().value_or(QString()).toStdString();
    EXPECT_EQ(f.interface->portName(), f.pty.path());
    EXPECT_TRUE(f.interface->isAutoDetected());
    EXPECT_TRUE(backend.isConnected());

    const DMXFrame frame = patternFrame();
    backend.send(frame, 0);
    EXPECT_EQ(f.pty.read(518), expectedUsbPro(frame));

    f.interface->sendTestFrame();
    // The test frame is expected to be channel 1 at full, with the other channels as a new
    // DMXFrame leaves them.
    DMXFrame test;
    test.setChannel(1, 255);
    EXPECT_EQ(f.pty.read(518), expectedUsbPro(test));

    f.interface->disconnect();
    EXPECT_FALSE(backend.isConnected());
    EXPECT_FALSE(f.interface->portName());
    backend.send(frame, 0);
    // Expects silence, so the wait is cut to 100 ms; the default would spend the full two seconds
    // on each successful run.
    EXPECT_TRUE(f.pty.read(1, std::chrono::milliseconds(100)).empty());
}

TEST(USBDMXInterface, CH340AdaptersGetOpenDMXAndTheChoiceIsRememberedPerPort) {
    Fixture f(UsbVendor::ch340);
    f.interface->autoConnect();
    ASSERT_TRUE(f.waitConnected());
    EXPECT_EQ(f.interface->protocolType(), DMXProtocolType::openDMX);
    EXPECT_TRUE(f.interface->isAutoDetected());

    const DMXFrame frame = patternFrame();
    USBSerialOutputBackend backend(f.interface);
    backend.send(frame, 0);
    EXPECT_EQ(f.pty.read(513), expectedOpenDMX(frame));

    // Choosing the other framing saves it for this path and reopens the same port.
    f.interface->setProtocol(DMXProtocolType::dmxUSBPro);
    // The key ends in the device path, so another port keeps its own framing. The stored text is
    // the short form "dmxUSBPro".
    EXPECT_EQ(f.defaults->string(QStringLiteral("dmx.portProtocol.") + f.pty.path()), QStringLiteral("dmxUSBPro"));
    ASSERT_TRUE(f.waitConnected());
    EXPECT_FALSE(f.interface->isAutoDetected());
    EXPECT_EQ(f.interface->portName(), f.pty.path());
    backend.send(frame, 0);
    EXPECT_EQ(f.pty.read(518), expectedUsbPro(frame));

    // Later automatic connections keep the saved framing.
    f.interface->disconnect();
    f.interface->autoConnect();
    ASSERT_TRUE(f.waitConnected());
    EXPECT_EQ(f.interface->protocolType(), DMXProtocolType::dmxUSBPro);
    EXPECT_FALSE(f.interface->isAutoDetected());
}

TEST(USBDMXInterface, OpenDMXFramesArePrecededByABreakAndMark) {
    Fixture f(UsbVendor::cp210x);
    f.interface->autoConnect();
    ASSERT_TRUE(f.waitConnected());
    auto line = std::make_unique<RecordingLine>();
    // Taken before the move, which leaves line null. The interface owns the object from then on;
    // this pointer only observes it.
    RecordingLine* recorder = line.get();
    f.interface->replaceLineForTesting(std::move(line));
    // The writer keeps only the newest frame: offer the second once the first is on the line.
    f.interface->send(patternFrame());
    // Each frame leaves three events: break on, break off, write. Three events therefore mean the
    // first frame is out, and six mean both are.
    ASSERT_TRUE(testing::waitUntil([&] { return recorder->snapshot().size() >= 3; }));
    f.interface->send(patternFrame());
    ASSERT_TRUE(testing::waitUntil([&] { return recorder->snapshot().size() >= 6; }));
    EXPECT_EQ(recorder->snapshot(), (std::vector<std::string>{"break on", "break off", "write 513", "break on",
                                                              "break off", "write 513"}));
    f.interface->disconnect();
}

TEST(USBDMXInterface, ChoosesFramingsByChip) {
    struct Case {
        std::optional<std::uint16_t> vendor;
        const char* name;
        bool candidate;
        DMXProtocolType protocol;
    };
    const Case cases[] = {
        {UsbVendor::ftdi, "FT232R USB UART", true, DMXProtocolType::dmxUSBPro},
        {UsbVendor::ch340, "USB Serial", true, DMXProtocolType::openDMX},
        {UsbVendor::cp210x, "CP2102 USB to UART Bridge Controller", true, DMXProtocolType::openDMX},
        {std::uint16_t(0x2341), "Arduino Uno", false, DMXProtocolType::dmxUSBPro},
        {std::nullopt, "ttyS0", false, DMXProtocolType::dmxUSBPro},
    };
    // A port that is no candidate still gets a framing, dmxUSBPro, so protocolForPortName() alone
    // does not tell whether a port is usable. The vendor id 0x2341 is refused although it is a USB
    // device.
    for (const Case& c : cases) {
        const SerialPortDescription port{QStringLiteral("/dev/ttyUSB0"), QString::fromLatin1(c.name), c.vendor, {}};
        EXPECT_EQ(USBDMXInterface::isCandidatePort(port), c.candidate) << c.name;
        EXPECT_EQ(USBDMXInterface::protocolForPortName(port), c.protocol) << c.name;
    }
}

TEST(USBDMXInterface, ReportsWhenNothingUsableIsPlugged) {
    auto catalog = std::make_shared<FakeCatalog>();
    auto defaults = UserDefaults::inMemory();
    USBDMXInterface interface(catalog, *defaults);
    // Set after construction, so the catalog has to be asked during autoConnect() or later, not
    // just once in the constructor.
    catalog->usbVendors = {UsbVendor::ch340};  // the adapter is there, its port is not
    interface.autoConnect();
    EXPECT_EQ(interface.error(), QStringLiteral("No DMX interface found"));
    EXPECT_TRUE(interface.driverMissing());
    EXPECT_FALSE(interface.isConnected());

    // A stored framing that is not one of the two is ignored.
    defaults->setValue(QStringLiteral("dmx.portProtocol./dev/ttyUSB0"), QStringLiteral("DMX USB Pro"));
    EXPECT_FALSE(interface.savedProtocol(QStringLiteral("/dev/ttyUSB0")));
}

TEST(USBDMXInterface, AFailedOpenPublishesAndReportsTheError) {
    auto catalog = std::make_shared<FakeCatalog>();
    // The vendor id makes this a candidate, so autoConnect() really tries to open it and fails
    // because the path does not exist. That separates this case from finding no port at all.
    catalog->ports.push_back({QStringLiteral("/nonexistent/ttyUSB9"), QStringLiteral("FT232R"), UsbVendor::ftdi, {}});
    auto defaults = UserDefaults::inMemory();
    ReportCollector reports;
    USBDMXInterface interface(catalog, *defaults, reports.logger.get());
    interface.autoConnect();
    ASSERT_TRUE(testing::waitUntil([&] { return interface.error().has_value(); }));
    EXPECT_FALSE(interface.isConnected());
    EXPECT_FALSE(interface.connectedShadow());

    ASSERT_TRUE(testing::waitUntil([&] { return reports.logger->errorsLoggedThisSession() == 1; }));
    const auto records = reports.records();
    ASSERT_EQ(records.size(), 1u);
    // The stored report and the error shown to the user must carry the same text.
    EXPECT_EQ(records[0].message, interface.error()->toStdString());
    EXPECT_EQ(records[0].category, "dmx");
    EXPECT_EQ(records[0].severity, "error");
    EXPECT_EQ(records[0].domain, "QSerialPort");
    EXPECT_EQ(records[0].code, std::optional<std::int64_t>(int(QSerialPort::DeviceNotFoundError)));
    EXPECT_FALSE(records[0].contextJSON);
    EXPECT_NE(records[0].callSite.find("usb_dmx_interface.cpp"), std::string::npos) << records[0].callSite;
}

TEST(USBDMXInterface, AnAdapterThatDisappearsIsReportedOnce) {
    Fixture f(UsbVendor::ftdi);
    f.interface->autoConnect();
    ASSERT_TRUE(f.waitConnected());
    USBSerialOutputBackend backend(f.interface);
    backend.send(patternFrame(), 0);
    ASSERT_EQ(f.pty.read(518).size(), 518u);

    testing::LogCapture log;
    f.pty.unplug();
    // The output loop keeps offering frames to the vanished port.
    ASSERT_TRUE(testing::waitUntil([&] {
        // Sending is part of the condition, so every poll offers another frame until the interface
        // notices the loss.
        backend.send(patternFrame(), 0);
        return !f.interface->isConnected();
    }, std::chrono::seconds(5)));
    EXPECT_EQ(f.interface->error(), QStringLiteral("Device was disconnected"));
    EXPECT_FALSE(f.interface->portName());
    EXPECT_FALSE(backend.isConnected());
    EXPECT_TRUE(f.interface->serialPort());  // kept until the next connect or disconnect
    ASSERT_TRUE(testing::waitUntil([&] { return f.reports.logger->errorsLoggedThisSession() >= 1; }));
    // Whatever else the vanished port reports later is part of the same removal.
    for (int i = 0; i < 20; ++i)
        backend.send(patternFrame(), 0);
    // The condition is never true, so this simply lets 300 ms pass. Late reports get time to
    // arrive, without which the count of one below would prove little.
    testing::waitUntil([] { return false; }, std::chrono::milliseconds(300));

    const auto records = f.reports.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "DMX device was disconnected");
    EXPECT_EQ(records[0].category, "dmx");
    EXPECT_EQ(records[0].severity, "warning");
    EXPECT_NE(records[0].callSite.find("usb_dmx_interface.cpp"), std::string::npos) << records[0].callSite;
    // The removal is logged once under its own line and never as a general error, matching the
    // single stored report with severity "warning".
    EXPECT_EQ(log.count("com.velumbra.USBDMXInterface", "[USBDMXInterface] Device removed from system"), 1);
    EXPECT_EQ(log.count("com.velumbra.USBDMXInterface", "[USBDMXInterface] Error:"), 0);
    EXPECT_EQ(f.reports.logger->errorsLoggedThisSession(), 1);
}

}  // namespace
}  // namespace velumbra
