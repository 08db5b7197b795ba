#include "dmx/output/siudi_interface.h"

#include "platform/log.h"
#include "platform/main_thread.h"

#include <QPointer>

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace velumbra {
namespace {

const Logger& siudiInterfaceLog() {
    static const Logger logger("com.velumbra", "SIUDIInterface");
    return logger;
}

constexpr std::uint8_t kIn = 0xC0;   // vendor, device to host, recipient device
constexpr std::uint8_t kOut = 0x40;  // vendor, host to device, recipient device

// The block by which the device accepts its host (handshake step 4). Its contents belong to
// the device's own protocol; this is the block sent to it.
constexpr std::array<std::uint8_t, 128> kAuthBlock{};

// Result codes as the unsigned 32-bit value in lower-case hexadecimal.
std::string hex(std::int32_t code) { return fmt::format("{:x}", std::uint32_t(code)); }

struct HandshakeStep {
    int number;
    const char* name;
    std::uint8_t requestType;
    std::uint8_t request;
    std::uint16_t value;
    std::uint16_t index;
    std::uint16_t length;
    const char* nonFatalLog;  // when the device was already running (status 1)
};

constexpr HandshakeStep kSteps[] = {
    {1, "status read", kIn, 0x21, 0, 1, 1, nullptr},
    {2, "config0", kIn, 0x21, 0, 0, 64, nullptr},
    {3, "config1", kIn, 0x21, 1, 0, 64, nullptr},
    {4, "auth", kOut, 0x21, 0, 0, 128, nullptr},
    {5, "post-auth status", kIn, 0x21, 0, 1, 1, nullptr},
    {6, "enable DMX", kOut, 0x06, 2, 0, 0, nullptr},
    {7, "confirm", kIn, 0x02, 0, 0, 64, nullptr},
    {8, "universe", kOut, 0x30, 0xFFFF, 0, 0, "[SIUDIInterface] Set universe returned 0x{} (non-fatal, device already running)"},
    {9, "enable output", kOut, 0x11, 1, 0, 0,
     "[SIUDIInterface] Enable output returned 0x{} (non-fatal, device already running)"},
    {10, "final status", kIn, 0x21, 0, 1, 1, "[SIUDIInterface] Final status read returned 0x{} (non-fatal)"},
    {11, "status confirm", kOut, 0x21, 0, 1, 0, "[SIUDIInterface] Status confirm returned 0x{} (non-fatal)"},
};

}  // namespace

SIUDIInterface::SIUDIInterface(QObject* parent) : SIUDIInterface(makeLibusbTransport(), parent) {}

SIUDIInterface::SIUDIInterface(std::unique_ptr<UsbDeviceTransport> transport, QObject* parent)
    : QObject(parent), transport_(std::move(transport)) {
    writer_.setWriteFailureHandler([this] { transferFailed(); });
}

// The device as the writer thread's line: every frame is one status read and one bulk write.
class SIUDIBulkLine final : public SerialLine {
public:
    explicit SIUDIBulkLine(SIUDIInterface& owner) : owner_(owner) {}
    bool setBreak(bool) override { return true; }
    bool writeAll(const std::uint8_t* data, std::size_t size) override { return owner_.writeFrameFromWriter(data, size); }
    void drain() override {}

private:
    SIUDIInterface& owner_;
};

SIUDIInterface::~SIUDIInterface() {
    queue_.drain();  // its outcomes are dropped with this object
    writer_.detach();
    std::lock_guard lock(transportMutex_);
    releaseEverything();
}

bool SIUDIInterface::detectHardware() {
    bool present = false;
    {
        std::lock_guard lock(transportMutex_);
        present = transport_->devicePresent(kVendorId);
    }
    hardwareDetected_ = present;
    if (present)
        siudiInterfaceLog().info("[SIUDIInterface] Hardware detected (VID 0x6244)");
    Q_EMIT changed();
    return present;
}

void SIUDIInterface::connect() {
    queue_.async([this] {
        bool connected = false;
        std::optional<QString> error;
        {
            std::lock_guard lock(transportMutex_);
            disconnectLocked();
            workerError_.reset();
            connected = connectLocked();
            if (connected) {
                connectedShadow_.store(true, std::memory_order_release);
                writer_.attach(std::make_unique<SIUDIBulkLine>(*this));
                siudiInterfaceLog().info("[SIUDIInterface] Connected to SIUDI10A");
            }
            error = workerError_;
        }
        runOnMainThread(this, [this, connected, error] { publish(connected, error); });
    });
}

void SIUDIInterface::disconnect() {
    connectedShadow_.store(false, std::memory_order_release);
    queue_.async([this] {
        {
            std::lock_guard lock(transportMutex_);
            disconnectLocked();
        }
        runOnMainThread(this, [this] { publish(false, std::nullopt); });
    });
}

void SIUDIInterface::publish(bool connected, std::optional<QString> error) {
    isConnected_ = connected;
    if (connected) {
        portName_ = QStringLiteral("SIUDI10A");
        error_.reset();
    } else {
        portName_.reset();
        if (error)
            error_ = std::move(error);
    }
    Q_EMIT changed();
}

// Queue thread, under the transport lock.
void SIUDIInterface::disconnectLocked() {
    connectedShadow_.store(false, std::memory_order_release);
    writer_.detach();
    if (deviceOpen_ && bulkPipeRef_ != 0)
        (void)transport_->controlRequest(kOut, 0x06, 3, 0, nullptr, 0);  // output off
    releaseEverything();
    siudiInterfaceLog().debug("[SIUDIInterface] Disconnected");
}

void SIUDIInterface::fail(const QString& message) { workerError_ = message; }

bool SIUDIInterface::connectLocked() {
    siudiInterfaceLog().info("[SIUDIInterface] Connecting...");

    bool lookupFailed = false;
    if (!transport_->findDevice(kVendorId, lookupFailed)) {
        fail(lookupFailed ? QStringLiteral("USB device lookup failed") : QStringLiteral("No SIUDI device found"));
        return false;
    }
    siudiInterfaceLog().info("[SIUDIInterface] Device interface opened");

    std::int32_t result = transport_->openDevice(false);
    if (result == UsbDeviceTransport::kBusy) {
        siudiInterfaceLog().info("[SIUDIInterface] Device busy, seizing...");
        result = transport_->openDevice(true);
    }
    if (result != UsbDeviceTransport::kSuccess) {
        fail(QString::fromStdString("Cannot claim SIUDI (err 0x" + hex(result) + ")"));
        siudiInterfaceLog().error(fmt::format("[SIUDIInterface] USBDeviceOpen failed: 0x{}", hex(result)));
        transport_->closeDevice();
        return false;
    }
    deviceOpen_ = true;

    std::uint8_t configuration = 0;
    if (transport_->getConfiguration(configuration) == UsbDeviceTransport::kSuccess && configuration == 0) {
        if (const auto r = transport_->setConfiguration(1); r != UsbDeviceTransport::kSuccess)
            siudiInterfaceLog().error(fmt::format("[SIUDIInterface] SetConfiguration failed: 0x{}", hex(r)));
    }
    siudiInterfaceLog().info(fmt::format("[SIUDIInterface] Device claimed (config={})", configuration));

    if (!runHandshake()) {
        releaseEverything();
        return false;
    }

    UsbDeviceTransport::InterfaceStage stage{};
    result = transport_->openInterface(stage);
    if (result != UsbDeviceTransport::kSuccess) {
        switch (stage) {
        case UsbDeviceTransport::InterfaceStage::enumerate:
            fail(QString::fromStdString("Cannot enumerate SIUDI interfaces (0x" + hex(result) + ")"));
            siudiInterfaceLog().error(fmt::format("[SIUDIInterface] CreateInterfaceIterator failed: 0x{}", hex(result)));
            break;
        case UsbDeviceTransport::InterfaceStage::noInterface:
            fail(QStringLiteral("No USB interface found on SIUDI"));
            siudiInterfaceLog().error("[SIUDIInterface] No interface service found");
            break;
        case UsbDeviceTransport::InterfaceStage::open:
            fail(QString::fromStdString("Cannot open SIUDI interface (0x" + hex(result) + ")"));
            siudiInterfaceLog().error(fmt::format("[SIUDIInterface] USBInterfaceOpen failed: 0x{}", hex(result)));
            break;
        }
        releaseEverything();
        return false;
    }
    interfaceOpen_ = true;
    siudiInterfaceLog().info("[SIUDIInterface] Bulk interface opened");

    const std::uint8_t pipe = findBulkOutPipe();
    if (pipe == 0) {
        fail(QStringLiteral("No bulk OUT pipe found"));
        siudiInterfaceLog().error("[SIUDIInterface] No bulk OUT pipe");
        releaseEverything();
        return false;
    }
    bulkPipeRef_ = pipe;
    siudiInterfaceLog().info(fmt::format("[SIUDIInterface] Bulk pipe {} ready", pipe));
    return true;
}

bool SIUDIInterface::runHandshake() {
    std::array<std::uint8_t, 128> buffer{};
    bool alreadyRunning = false;
    for (const HandshakeStep& step : kSteps) {
        if (alreadyRunning && step.number >= 2 && step.number <= 7)
            continue;
        std::uint8_t* data = nullptr;
        if (step.length > 0) {
            if (step.number == 4)
                buffer = kAuthBlock;
            else
                buffer.fill(0);
            data = buffer.data();
        }
        const std::int32_t result =
            transport_->controlRequest(step.requestType, step.request, step.value, step.index, data, step.length);
        if (result != UsbDeviceTransport::kSuccess) {
            if (alreadyRunning && step.nonFatalLog) {
                siudiInterfaceLog().error(fmt::format(fmt::runtime(step.nonFatalLog), hex(result)));
                continue;
            }
            fail(QString::fromStdString(fmt::format("Handshake step {} failed (0x{})", step.number, hex(result))));
            siudiInterfaceLog().error(fmt::format("[SIUDIInterface] Handshake step {} ({}) failed: 0x{}", step.number, step.name,
                                    hex(result)));
            return false;
        }
        if (step.number == 1) {
            siudiInterfaceLog().debug(fmt::format("[SIUDIInterface] Handshake: status={}", buffer[0]));
            if (buffer[0] == 1) {
                alreadyRunning = true;
                siudiInterfaceLog().info("[SIUDIInterface] Device already initialized (status=1), skipping open_device");
            }
        } else if (step.number == 5) {
            siudiInterfaceLog().debug(fmt::format("[SIUDIInterface] Handshake: post-auth status={}", buffer[0]));
        }
    }
    siudiInterfaceLog().info("[SIUDIInterface] Handshake complete");
    return true;
}

std::uint8_t SIUDIInterface::findBulkOutPipe() {
    std::int32_t result = 0;
    const auto pipes = transport_->pipes(result);
    if (!pipes) {
        siudiInterfaceLog().error(fmt::format("[SIUDIInterface] GetNumEndpoints failed: 0x{}", hex(result)));
        return 0;
    }
    siudiInterfaceLog().debug(fmt::format("[SIUDIInterface] Interface has {} endpoints", pipes->size()));
    for (std::size_t i = 0; i < pipes->size() && i < 255; ++i) {
        const UsbPipe& p = (*pipes)[i];
        siudiInterfaceLog().debug(fmt::format("[SIUDIInterface] Pipe {}: dir={} num={} type={} maxPkt={}", i + 1, p.direction,
                                p.number, p.transferType, p.maxPacketSize));
        if (p.direction == 0 && p.transferType == 2)
            return std::uint8_t(i + 1);
    }
    return 0;
}

void SIUDIInterface::releaseEverything() {
    if (interfaceOpen_)
        transport_->closeInterface();
    interfaceOpen_ = false;
    bulkPipeRef_ = 0;
    if (deviceOpen_)
        transport_->closeDevice();
    deviceOpen_ = false;
}

void SIUDIInterface::sendFrame(const DMXFrame& frame) {
    writer_.submit(false, [&](std::span<std::uint8_t, SerialFrameWriter::kSlotCapacity> out) {
        std::copy(frame.channels().begin(), frame.channels().end(), out.begin());
        return std::size_t(DMXConstants::channelsPerUniverse);
    });
}

bool SIUDIInterface::writeFrameFromWriter(const std::uint8_t* data, std::size_t size) {
    std::int32_t result = UsbDeviceTransport::kSuccess;
    {
        std::lock_guard lock(transportMutex_);
        if (!deviceOpen_ || !interfaceOpen_ || bulkPipeRef_ == 0 || !connectedShadow_.load())
            return true;  // disconnected meanwhile: nothing to do, nothing failed
        std::uint8_t status = 0;
        result = transport_->controlRequest(kIn, 0x21, 0, 1, &status, 1);
        if (result == UsbDeviceTransport::kSuccess)
            result = transport_->writePipe(bulkPipeRef_, data, std::uint32_t(size));
    }
    if (result != UsbDeviceTransport::kSuccess) {
        siudiInterfaceLog().error(fmt::format("[SIUDIInterface] Frame transfer failed: 0x{}", hex(result)));
        return false;
    }
    return true;
}

void SIUDIInterface::transferFailed() {
    // Writer thread: the output path sees it at once, the published state on the main thread.
    connectedShadow_.store(false, std::memory_order_release);
    writer_.detach();
    QPointer<SIUDIInterface> self(this);
    runOnMainThread(this, [self] {
        if (!self || !self->isConnected_)
            return;
        self->isConnected_ = false;
        Q_EMIT self->changed();
    });
}

}  // namespace velumbra
