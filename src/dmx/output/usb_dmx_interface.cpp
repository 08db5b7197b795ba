/*
 * Finds, opens and drives one serial DMX adapter. autoConnect takes a port from scanPorts and
 * hands it to connect, whose result comes back through handleOpened or handleError. Every opening
 * and closing advances generation_, and those two handlers drop a result that carries an older
 * number. Frames take a separate path: send and sendRaw fill a slot of writer_, which handleOpened
 * attaches and closePort detaches. The published fields belong to the UI thread, while
 * connectedShadow_ and sendProtocol_ are atomic copies for the output thread, so both members of
 * each pair must be updated together.
 */
#include "dmx/output/usb_dmx_interface.h"

#include "logging/error_logger.h"
#include "platform/log.h"
#include "platform/main_thread.h"
#include "platform/user_defaults.h"

#include <QFileInfo>

#include <fmt/format.h>

namespace velumbra {
namespace {

// A function-local static is built on first use, which avoids depending on the initialization
// order of other files.
const Logger& usbDmxInterfaceLog() {
    static const Logger logger("com.velumbra", "USBDMXInterface");
    return logger;
}

std::string text(const QString& s) { return s.toStdString(); }

}  // namespace

USBDMXInterface::USBDMXInterface(QObject* parent)
    : USBDMXInterface(makeSystemSerialPortCatalog(), UserDefaults::standard(), nullptr, parent) {}

USBDMXInterface::USBDMXInterface(std::shared_ptr<SerialPortCatalog> catalog, UserDefaults& defaults,
                                 ErrorLogger* errorLogger, QObject* parent)
    : QObject(parent), catalog_(std::move(catalog)), defaults_(defaults), errorLogger_(errorLogger) {}

// The shared logger is looked up at each report, not stored at construction.
ErrorLogger& USBDMXInterface::errorLogger() const {
    return errorLogger_ ? *errorLogger_ : ErrorLogger::shared();
}

// Calls closePort, not disconnect, so no changed signal goes out from a half-destroyed object.
USBDMXInterface::~USBDMXInterface() { closePort(); }

// Keyed by device path, for example dmx.portProtocol./dev/ttyUSB0, so another adapter that later
// gets the same path picks up the saved framing.
QString USBDMXInterface::protocolKey(const QString& path) { return QStringLiteral("dmx.portProtocol.") + path; }

// Filtering keeps the catalog's order, which matters because autoConnect takes the first entry.
std::vector<SerialPortDescription> USBDMXInterface::scanPorts() const {
    std::vector<SerialPortDescription> candidates;
    for (auto& port : catalog_->availablePorts())
        if (isCandidatePort(port))
            candidates.push_back(std::move(port));
    return candidates;
}

// A port that reports no USB vendor id is never a candidate, whatever its name says.
bool USBDMXInterface::isCandidatePort(const SerialPortDescription& port) {
    if (!port.vendorId)
        return false;
    const auto vendor = *port.vendorId;
    return vendor == UsbVendor::ftdi || vendor == UsbVendor::ch340 || vendor == UsbVendor::cp210x;
}

// The vendor id is tried first and the name second, which covers ports passed in without an id.
// Anything unrecognised is treated as a "DMX USB Pro" widget.
DMXProtocolType USBDMXInterface::protocolForPortName(const SerialPortDescription& port) {
    if (port.vendorId && (*port.vendorId == UsbVendor::ch340 || *port.vendorId == UsbVendor::cp210x))
        return DMXProtocolType::openDMX;
    // Lower case lets one test match any spelling, and the "cp210" prefix matches names such as
    // CP2102 and CP2104.
    const QString name = port.name.toLower();
    if (name.contains(QLatin1String("ch340")) || name.contains(QLatin1String("cp210")))
        return DMXProtocolType::openDMX;
    return DMXProtocolType::dmxUSBPro;
}

// Nothing stored returns nullopt, which tells connect to go by the chip.
std::optional<DMXProtocolType> USBDMXInterface::savedProtocol(const QString& path) const {
    const auto stored = defaults_.string(protocolKey(path));
    if (!stored)
        return std::nullopt;
    return enumFromName<DMXProtocolType>(stored->toStdString());
}

void USBDMXInterface::saveProtocol(DMXProtocolType protocol, const QString& path) {
    // The length is passed along because a string view need not end in a null character.
    defaults_.setValue(protocolKey(path), QString::fromUtf8(enumName(protocol).data(), qsizetype(enumName(protocol).size())));
}

// The driver counts as missing when the chip is visible on the USB bus but no serial port carries
// its vendor id. A port without an id compares unequal and is passed over.
bool USBDMXInterface::detectMissingCH340Driver() const {
    if (!catalog_->usbDeviceAttached(UsbVendor::ch340))
        return false;
    for (const auto& port : catalog_->availablePorts())
        if (port.vendorId == UsbVendor::ch340)
            return false;  // the kernel's ch341 driver made a port for it
    usbDmxInterfaceLog().info("[USBDMXInterface] CH340 USB device detected but no serial driver loaded");
    return true;
}

// Tries the first candidate and does not move on to the next if opening fails.
void USBDMXInterface::autoConnect() {
    const auto ports = scanPorts();
    if (!ports.empty()) {
        driverMissing_ = false;
        Q_EMIT changed();
        connect(ports.front());
        return;
    }
    // Worked out only when no candidate port exists, since a usable port makes the question moot.
    driverMissing_ = detectMissingCH340Driver();
    error_ = QStringLiteral("No DMX interface found");
    Q_EMIT changed();
}

void USBDMXInterface::connect(const SerialPortDescription& port, std::optional<DMXProtocolType> protocol) {
    // Closes the previous port first, which also makes its pending results stale.
    disconnect();

    bool autoDetected = false;
    // An explicit framing wins, then the one saved for the path, then the chip's. Only the last
    // counts as auto-detected.
    if (!protocol) {
        protocol = savedProtocol(port.path);
        if (!protocol) {
            protocol = protocolForPortName(port);
            autoDetected = true;
        }
    }
    protocolType_ = *protocol;
    // The output thread's copy is set before any line is attached, so the first packet on the new
    // port is built with the new framing.
    sendProtocol_.store(*protocol, std::memory_order_release);
    isAutoDetected_ = autoDetected;
    serialPortDescription_ = port;
    Q_EMIT changed();

    port_ = std::make_unique<QSerialPort>();
    lastPortError_.reset();
    port_->setPortName(port.path);
    port_->setBaudRate(baudRate(*protocol));
    port_->setStopBits(QSerialPort::TwoStop);
    port_->setParity(QSerialPort::NoParity);
    // The second step since entry when called here: from 4, disconnect makes it 5 and this makes
    // it 6, so a result queued under 4 or 5 is ignored.
    const quint64 generation = ++generation_;
    // Draining the input keeps unread replies from piling up in the port's buffer.
    QObject::connect(port_.get(), &QSerialPort::readyRead, this, [this] {
        if (port_)
            port_->readAll();  // the widget's replies are never used
    });

    usbDmxInterfaceLog().debug(fmt::format("[USBDMXInterface] Connecting to {} with {} ({})", text(port.path),
                            text(displayName(*protocol)), autoDetected ? "auto" : "manual"));

    const QString path = port.path;
    if (port_->open(QIODevice::ReadWrite)) {
        // Hooked up after open succeeds. A failed open also raises errorOccurred and would
        // otherwise be reported twice, here and through the call below.
        QObject::connect(port_.get(), &QSerialPort::errorOccurred, this, &USBDMXInterface::onPortError);
        runOnMainThread(this, [this, generation, path] { handleOpened(generation, path); });
        return;
    }
    // Text and code are copied now, since port_ may have been replaced by the time the handler
    // runs.
    QString message = port_->errorString();
    const int code = int(port_->error());
    // The system's own text is swapped for one that tells the user how to gain access to the port.
    if (port_->error() == QSerialPort::PermissionError)
        message = QStringLiteral("Permission denied for %1. Add your user to the \"dialout\" group "
                                 "(sudo usermod -aG dialout $USER), then log out and in again.")
                      .arg(path);
    runOnMainThread(this, [this, generation, message, code] { handleError(generation, message, code, false); });
}

void USBDMXInterface::handleOpened(quint64 generation, QString path) {
    // Besides a stale number, this catches a port that closed between opening and this call.
    if (generation != generation_ || !port_ || !port_->isOpen())
        return;
    // 8 data bits and 2 stop bits plus the start bit: 11 bits a byte on an Open DMX line.
    const double bytesPerSecond = baudRate(sendProtocol()) / (sendProtocol() == DMXProtocolType::openDMX ? 11.0 : 10.0);
    // The rate is bits per second over bits per byte: 250000 baud at 11 bits would give about
    // 22727 bytes a second. The line is attached before the connected flag is raised, so a thread
    // that sees the flag can already queue frames.
    writer_.attach(std::make_unique<FdSerialLine>(int(port_->handle()), bytesPerSecond));
    setConnected(true);
    portName_ = path;
    error_.reset();
    usbDmxInterfaceLog().debug(fmt::format("[USBDMXInterface] Connected to {}", text(path)));
    Q_EMIT changed();
}

// Sorts an error into removal or ordinary failure, then passes it on with the current generation.
void USBDMXInterface::onPortError(QSerialPort::SerialPortError error) {
    if (error == QSerialPort::NoError || !port_)
        return;
    // An unplugged adapter (or a closed pseudo-terminal) takes its device node with it, and
    // its descriptor stays readable: QSerialPort then reports a read error on every turn of
    // the event loop, not always as a resource error.
    const bool gone = serialPortDescription_ && !QFileInfo::exists(serialPortDescription_->path);
    // The missing device node is checked as well, because the error code alone does not identify
    // every unplugging.
    const bool removed = error == QSerialPort::ResourceError || gone;
    const QString message = port_->errorString();
    if (removed) {
        // Stops listening at once, as the error would repeat until handleError closes the port.
        QObject::disconnect(port_.get(), &QSerialPort::errorOccurred, this, &USBDMXInterface::onPortError);
    } else {
        // Both code and text must match to be dropped. A different error in between is remembered
        // instead, so the first one is told again if it returns.
        if (lastPortError_ && lastPortError_->first == int(error) && lastPortError_->second == message)
            return;  // the same failure again: told once
        lastPortError_ = std::pair(int(error), message);
    }
    const quint64 generation = generation_;
    runOnMainThread(this, [this, generation, message, error, removed] {
        handleError(generation, message, int(error), removed);
    });
}

// A removal closes the port and clears the connection. Any other error is recorded and logged but
// leaves the port open and the connected state as it was.
void USBDMXInterface::handleError(quint64 generation, QString message, int code, bool removed) {
    if (generation != generation_)
        return;
    if (removed) {
        closePort();
        // The port is gone: whatever else it reported before closing belongs to this removal.
        ++generation_;
        setConnected(false);
        portName_.reset();
        error_ = QStringLiteral("Device was disconnected");
        errorLogger().logMessage("DMX device was disconnected", "dmx", ErrorSeverity::warning);
        usbDmxInterfaceLog().debug("[USBDMXInterface] Device removed from system");
    } else {
        error_ = message;
        ReportedError reported;
        reported.message = text(message);
        reported.description = fmt::format("QSerialPort::SerialPortError({})", code);
        reported.domain = "QSerialPort";
        reported.code = code;
        errorLogger().log(reported, "dmx", ErrorSeverity::error);
        usbDmxInterfaceLog().debug(fmt::format("[USBDMXInterface] Error: {}", text(message)));
    }
    Q_EMIT changed();
}

// Shared by the destructor, disconnect and removal, and harmless when nothing is open. It leaves
// the published state to its callers.
void USBDMXInterface::closePort() {
    // Returns at once; a write under way ends on the line's own duplicate of the descriptor.
    writer_.detach();
    if (port_) {
        // Signals are cut before close, so nothing raised while closing can re-enter onPortError.
        QObject::disconnect(port_.get(), nullptr, this, nullptr);
        port_->close();
        port_.reset();
    }
}

void USBDMXInterface::disconnect() {
    // Read before closing, because port_ is null afterwards.
    const bool wasOpen = port_ && port_->isOpen();
    closePort();
    // Makes results still queued for the closed port stale. error_ is left alone and stays visible
    // until a port opens.
    ++generation_;
    serialPortDescription_.reset();
    setConnected(false);
    portName_.reset();
    if (wasOpen)
        usbDmxInterfaceLog().debug("[USBDMXInterface] Disconnected");
    Q_EMIT changed();
}

void USBDMXInterface::setProtocol(DMXProtocolType protocol) {
    if (!serialPortDescription_)
        return;
    // A copy is needed: connect takes a reference and its disconnect resets
    // serialPortDescription_, so passing the member itself would leave connect reading a destroyed
    // value.
    const SerialPortDescription port = *serialPortDescription_;
    saveProtocol(protocol, port.path);
    // Passing the framing explicitly marks it as chosen, not auto-detected.
    connect(port, protocol);
}

// The one place that changes either flag, which keeps the UI value and the output thread's copy in
// step.
void USBDMXInterface::setConnected(bool connected) {
    isConnected_ = connected;
    connectedShadow_.store(connected, std::memory_order_release);
}

// With no line attached the frame is dropped, not kept for a later connection.
void USBDMXInterface::send(const DMXFrame& frame) {
    if (!writer_.isAttached())
        return;
    if (sendProtocol() == DMXProtocolType::openDMX) {
        // The packet is built directly in the writer's slot, and the returned size tells it how
        // much of the slot is used. first<N>() fixes the length at compile time.
        writer_.submit(true, [&](std::span<std::uint8_t, SerialFrameWriter::kSlotCapacity> out) {
            frame.writeOpenDMXPacket(out.first<DMXConstants::openDMXPacketSize>());
            return std::size_t(DMXConstants::openDMXPacketSize);
        });
    } else {
        writer_.submit(false, [&](std::span<std::uint8_t, SerialFrameWriter::kSlotCapacity> out) {
            frame.writeDMXUSBProPacket(out.first<DMXConstants::usbProPacketSize>());
            return std::size_t(DMXConstants::usbProPacketSize);
        });
    }
}

void USBDMXInterface::sendRaw(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > SerialFrameWriter::kSlotCapacity)
        return;  // nothing this widget speaks is that long; a cut message would be garbage
    // Has passed the capacity check, so the copy below cannot run past the slot.
    const std::size_t size = bytes.size();
    writer_.submit(false, [&](std::span<std::uint8_t, SerialFrameWriter::kSlotCapacity> out) {
        std::copy_n(bytes.begin(), size, out.begin());
        return size;
    });
}

// Goes through send, so it uses the current framing and is dropped without a line.
void USBDMXInterface::sendTestFrame() {
    DMXFrame frame;
    frame.setChannel(1, 255);
    send(frame);
}

}  // namespace velumbra
