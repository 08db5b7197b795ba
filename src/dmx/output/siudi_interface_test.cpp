#include "dmx/output/siudi_interface.h"
#include "dmx/output/usb_output_backends.h"

#include "dmx/engine/dmx_engine.h"
#include "platform/clock.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "test_environment.h"

#include <chrono>
#include <mutex>
#include <thread>

#include <map>
#include <string>
#include <vector>

namespace velumbra {
namespace siudi_interface_test {

// Records every USB operation; results can be scripted per control request number.
class RecordingUsbTransport final : public UsbDeviceTransport {
public:
    struct Shared {
        bool present = true;
        std::int32_t openResult = kSuccess;
        std::int32_t seizeResult = kSuccess;
        std::uint8_t configuration = 1;
        std::uint8_t status = 0;                      // answered to status reads
        std::map<int, std::int32_t> controlFailures;  // control request number (1-based) -> result
        std::vector<UsbPipe> pipes = {{1, 1, 2, 64, 0x81}, {0, 2, 2, 64, 0x02}};
        std::vector<std::string> log;
        std::vector<std::vector<std::uint8_t>> bulk;
        int controlCount = 0;
        // Frame transfers: how long a bulk write takes, and what it returns.
        std::chrono::milliseconds writeDelay{0};
        std::int32_t writeResult = kSuccess;
        std::chrono::milliseconds openDelay{0};  // a device slow to answer its claim
        std::mutex mutex;  // frames arrive on the interface's writer thread

        std::size_t bulkCount() {
            std::lock_guard lock(mutex);
            return bulk.size();
        }
        std::vector<std::string> logCopy() {
            std::lock_guard lock(mutex);
            return log;
        }
    };

    explicit RecordingUsbTransport(std::shared_ptr<Shared> s) : s_(std::move(s)) {}

    bool devicePresent(std::uint16_t vendorId) override { return s_->present && vendorId == 0x6244; }
    bool findDevice(std::uint16_t, bool& lookupFailed) override {
        lookupFailed = false;
        return s_->present;
    }
    std::int32_t openDevice(bool seize) override {
        std::this_thread::sleep_for(s_->openDelay);
        s_->log.push_back(seize ? "open seize" : "open");
        return seize ? s_->seizeResult : s_->openResult;
    }
    std::int32_t getConfiguration(std::uint8_t& value) override {
        value = s_->configuration;
        return kSuccess;
    }
    std::int32_t setConfiguration(std::uint8_t value) override {
        s_->log.push_back("set configuration " + std::to_string(value));
        s_->configuration = value;
        return kSuccess;
    }
    std::int32_t controlRequest(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                std::uint8_t* data, std::uint16_t length) override {
        std::lock_guard lock(s_->mutex);
        const int number = ++s_->controlCount;
        s_->log.push_back(fmt::format("ctl {:02x} {:02x} {} {} {}", type, request, value, index, length));
        if (auto it = s_->controlFailures.find(number); it != s_->controlFailures.end())
            return it->second;
        if (data && length == 1 && type == 0xC0)
            data[0] = s_->status;
        return kSuccess;
    }
    std::int32_t openInterface(InterfaceStage& stage) override {
        stage = InterfaceStage::open;
        s_->log.push_back("open interface");
        return kSuccess;
    }
    std::optional<std::vector<UsbPipe>> pipes(std::int32_t& result) override {
        result = kSuccess;
        return s_->pipes;
    }
    std::int32_t writePipe(std::uint8_t pipe, const std::uint8_t* data, std::uint32_t length) override {
        std::chrono::milliseconds delay{0};
        {
            std::lock_guard lock(s_->mutex);
            delay = s_->writeDelay;
        }
        std::this_thread::sleep_for(delay);  // a stalled transfer, as a 50 ms timeout would
        std::lock_guard lock(s_->mutex);
        s_->log.push_back("bulk pipe " + std::to_string(pipe) + " " + std::to_string(length));
        if (s_->writeResult != kSuccess)
            return s_->writeResult;
        s_->bulk.emplace_back(data, data + length);
        return kSuccess;
    }
    void closeInterface() override { s_->log.push_back("close interface"); }
    void closeDevice() override { s_->log.push_back("close device"); }

private:
    std::shared_ptr<Shared> s_;
};

const std::vector<std::string> kFullHandshake = {
    "ctl c0 21 0 1 1",   "ctl c0 21 0 0 64", "ctl c0 21 1 0 64",     "ctl 40 21 0 0 128",
    "ctl c0 21 0 1 1",   "ctl 40 06 2 0 0",  "ctl c0 02 0 0 64",     "ctl 40 30 65535 0 0",
    "ctl 40 11 1 0 0",   "ctl c0 21 0 1 1",  "ctl 40 21 0 1 0",
};

std::vector<std::string> controls(const std::vector<std::string>& log) {
    std::vector<std::string> out;
    for (const auto& entry : log)
        if (entry.rfind("ctl", 0) == 0)
            out.push_back(entry);
    return out;
}

// Connecting and disconnecting run on the interface's queue; the outcome is published on the
// main thread with one `changed`.
void settle(SIUDIInterface& interface, void (SIUDIInterface::*operation)()) {
    QSignalSpy published(&interface, &SIUDIInterface::changed);
    (interface.*operation)();
    ASSERT_TRUE(published.wait(5000));
}
void connectAndSettle(SIUDIInterface& interface) { settle(interface, &SIUDIInterface::connect); }
void disconnectAndSettle(SIUDIInterface& interface) { settle(interface, &SIUDIInterface::disconnect); }

struct Fixture {
    std::shared_ptr<RecordingUsbTransport::Shared> usb = std::make_shared<RecordingUsbTransport::Shared>();
    std::shared_ptr<SIUDIInterface> interface =
        std::make_shared<SIUDIInterface>(std::make_unique<RecordingUsbTransport>(usb));
};

TEST(SIUDIInterface, ConnectsWithTheFullStartUpSequenceAndSendsFrames) {
    Fixture f;
    f.usb->configuration = 0;
    EXPECT_TRUE(f.interface->detectHardware());
    SIUDIOutputBackend backend(f.interface);
    DMXFrame frame;
    frame.setChannel(1, 200);
    frame.setChannel(512, 9);
    backend.send(frame, 0);  // not connected: nothing
    EXPECT_TRUE(f.usb->log.empty());

    connectAndSettle(*f.interface);
    ASSERT_TRUE(f.interface->isConnected()) << f.interface->error().value_or(QString()).toStdString();
    EXPECT_EQ(f.interface->portName(), QStringLiteral("SIUDI10A"));
    EXPECT_TRUE(backend.isConnected());
    EXPECT_EQ(controls(f.usb->log), kFullHandshake);
    EXPECT_EQ(f.usb->log[0], "open");
    EXPECT_EQ(f.usb->log[1], "set configuration 1");

    {
        std::lock_guard lock(f.usb->mutex);
        f.usb->log.clear();
    }
    backend.send(frame, 5);
    ASSERT_TRUE(testing::waitUntil([&] { return f.usb->bulkCount() == 1; }));
    EXPECT_EQ(f.usb->logCopy(), (std::vector<std::string>{"ctl c0 21 0 1 1", "bulk pipe 2 512"}));
    EXPECT_EQ(f.usb->bulk[0], std::vector<std::uint8_t>(frame.channels().begin(), frame.channels().end()));

    {
        std::lock_guard lock(f.usb->mutex);
        f.usb->log.clear();
    }
    disconnectAndSettle(*f.interface);
    EXPECT_EQ(f.usb->logCopy(), (std::vector<std::string>{"ctl 40 06 3 0 0", "close interface", "close device"}));
    EXPECT_FALSE(backend.isConnected());
    backend.send(frame, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(f.usb->bulkCount(), 1u);
}

// A device slow to answer holds up neither the caller nor the output path.
TEST(SIUDIInterface, ConnectingToASlowDeviceNeverBlocksTheCaller) {
    Fixture f;
    f.usb->openDelay = std::chrono::milliseconds(300);
    SIUDIOutputBackend backend(f.interface);
    QSignalSpy published(f.interface.get(), &SIUDIInterface::changed);
    const double begin = monotonicSeconds();
    f.interface->connect();
    backend.send(DMXFrame(), 0);  // nothing connected yet: dropped, not queued behind the claim
    EXPECT_LT(monotonicSeconds() - begin, 0.05);
    EXPECT_FALSE(f.interface->isConnected());
    ASSERT_TRUE(published.wait(5000));
    EXPECT_TRUE(f.interface->isConnected());
    EXPECT_EQ(f.interface->portName(), QStringLiteral("SIUDI10A"));
}

// The output tick only hands the frame over: a transfer stuck for 50 ms does not delay it,
// and a failed transfer shows the interface as not connected.
TEST(SIUDIInterface, StalledTransfersNeverDelayTheTickAndAFailedOneDisconnects) {
    Fixture f;
    connectAndSettle(*f.interface);
    ASSERT_TRUE(f.interface->isConnected());
    {
        std::lock_guard lock(f.usb->mutex);
        f.usb->writeDelay = std::chrono::milliseconds(50);
    }
    DMXEngine engine(1);
    auto backend = std::make_shared<SIUDIOutputBackend>(f.interface);
    engine.outputRegistry().setBackends({backend}, 0);
    double worst = 0;
    for (int i = 0; i < 20; ++i) {
        engine.setChannel(1, std::uint8_t(i), 0);
        const double begin = monotonicSeconds();
        engine.tick();
        worst = std::max(worst, monotonicSeconds() - begin);
    }
    EXPECT_LT(worst, 0.001);
    ASSERT_TRUE(testing::waitUntil([&] { return f.usb->bulkCount() >= 1; }));

    QSignalSpy changed(f.interface.get(), &SIUDIInterface::changed);
    {
        std::lock_guard lock(f.usb->mutex);
        f.usb->writeDelay = std::chrono::milliseconds(0);
        f.usb->writeResult = -7;  // a timeout
    }
    engine.setChannel(1, 99, 0);
    engine.tick();
    ASSERT_TRUE(testing::waitUntil([&] { return !f.interface->isConnected(); }));
    EXPECT_FALSE(backend->isConnected());
    EXPECT_GE(changed.count(), 1);
}

TEST(SIUDIInterface, ARunningDeviceSkipsTheOpeningStepsAndToleratesLateFailures) {
    Fixture f;
    f.usb->status = 1;
    f.usb->controlFailures[2] = -9;  // the "universe" request (second one sent)
    connectAndSettle(*f.interface);
    EXPECT_TRUE(f.interface->isConnected());
    EXPECT_EQ(controls(f.usb->log), (std::vector<std::string>{"ctl c0 21 0 1 1", "ctl 40 30 65535 0 0",
                                                              "ctl 40 11 1 0 0", "ctl c0 21 0 1 1",
                                                              "ctl 40 21 0 1 0"}));
}

TEST(SIUDIInterface, FailuresPublishAnErrorAndReleaseTheDevice) {
    {
        Fixture f;
        f.usb->controlFailures[4] = -1;  // auth
        connectAndSettle(*f.interface);
        EXPECT_FALSE(f.interface->isConnected());
        EXPECT_EQ(f.interface->error(), QStringLiteral("Handshake step 4 failed (0xffffffff)"));
        EXPECT_EQ(controls(f.usb->log).size(), 4u);  // steps 5 to 11 are not sent
        EXPECT_EQ(f.usb->log.back(), "close device");
    }
    {
        Fixture f;
        f.usb->pipes = {{0, 1, 3, 8, 0x01}};  // an interrupt OUT endpoint only
        connectAndSettle(*f.interface);
        EXPECT_EQ(f.interface->error(), QStringLiteral("No bulk OUT pipe found"));
        EXPECT_FALSE(f.interface->connectedShadow());
    }
    {
        Fixture f;
        f.usb->openResult = UsbDeviceTransport::kBusy;
        f.usb->seizeResult = -3;
        connectAndSettle(*f.interface);
        EXPECT_EQ(f.interface->error(), QStringLiteral("Cannot claim SIUDI (err 0xfffffffd)"));
        EXPECT_EQ(f.usb->log[1], "open seize");
    }
    {
        Fixture f;
        f.usb->present = false;
        EXPECT_FALSE(f.interface->detectHardware());
        connectAndSettle(*f.interface);
        EXPECT_EQ(f.interface->error(), QStringLiteral("No SIUDI device found"));
        f.usb->log.clear();
        disconnectAndSettle(*f.interface);  // never connected: no request
        EXPECT_TRUE(controls(f.usb->log).empty());
    }
}

}  // namespace
}  // namespace velumbra
