#pragma once
// One USB serial DMX widget at a time: a "DMX USB Pro" widget or an "Open DMX" adapter, both
// serial ports to the system. Lives on the UI thread; frames are queued from the output
// thread and written by a writer thread of its own, so the output loop never waits.

#include "dmx/engine/dmx_frame.h"
#include "dmx/output/serial_frame_writer.h"
#include "dmx/output/serial_port_catalog.h"

#include <QObject>
#include <QSerialPort>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace velumbra {

class ErrorLogger;
class UserDefaults;

class USBDMXInterface : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY changed)
    Q_PROPERTY(bool isAutoDetected READ isAutoDetected NOTIFY changed)
    Q_PROPERTY(bool driverMissing READ driverMissing NOTIFY changed)
public:
    explicit USBDMXInterface(QObject* parent = nullptr);
    // Removals and port errors are reported to `errorLogger` (the shared one when null).
    USBDMXInterface(std::shared_ptr<SerialPortCatalog> catalog, UserDefaults& defaults,
                    ErrorLogger* errorLogger = nullptr, QObject* parent = nullptr);
    ~USBDMXInterface() override;

    // Published state (UI thread).
    bool isConnected() const { return isConnected_; }
    const std::optional<QString>& portName() const { return portName_; }
    const std::optional<QString>& error() const { return error_; }
    DMXProtocolType protocolType() const { return protocolType_; }
    bool isAutoDetected() const { return isAutoDetected_; }
    bool driverMissing() const { return driverMissing_; }
    // The port of the last connect (kept after a removal until the next connect or disconnect).
    const std::optional<SerialPortDescription>& serialPort() const { return serialPortDescription_; }

    // Plain copies for the output thread.
    bool connectedShadow() const { return connectedShadow_.load(std::memory_order_acquire); }
    DMXProtocolType sendProtocol() const { return sendProtocol_.load(std::memory_order_acquire); }

    // USB serial ports of the supported widget chips (FTDI, CH340, CP210x), in library order.
    std::vector<SerialPortDescription> scanPorts() const;
    static bool isCandidatePort(const SerialPortDescription& port);
    // FTDI widgets speak "DMX USB Pro"; CH340 and CP210x adapters are "Open DMX".
    static DMXProtocolType protocolForPortName(const SerialPortDescription& port);

    void autoConnect();
    // Opens the port with the given framing, or with the one saved for its path, or with the
    // one its chip suggests. The outcome arrives later on the UI thread.
    void connect(const SerialPortDescription& port, std::optional<DMXProtocolType> protocol = std::nullopt);
    void disconnect();
    // Saves the framing for the open port's path and reopens the port with it.
    void setProtocol(DMXProtocolType protocol);

    std::optional<DMXProtocolType> savedProtocol(const QString& path) const;
    void saveProtocol(DMXProtocolType protocol, const QString& path);
    bool detectMissingCH340Driver() const;

    // Writes (any thread; never block).
    void send(const DMXFrame& frame);
    void sendRaw(std::span<const std::uint8_t> bytes);
    void sendTestFrame();

    static QString protocolKey(const QString& path);

    // Packets the writer thread has put on the line (tests, diagnostics).
    std::uint64_t writtenPackets() const { return writer_.writtenPackets(); }
    // Replaces the line of an open port (tests that record the line operations).
    void replaceLineForTesting(std::unique_ptr<SerialLine> line) { writer_.attach(std::move(line)); }

Q_SIGNALS:
    void changed();

private:
    void setConnected(bool connected);
    void handleOpened(quint64 generation, QString path);
    void handleError(quint64 generation, QString message, int code, bool removed);
    ErrorLogger& errorLogger() const;
    void onPortError(QSerialPort::SerialPortError error);
    void closePort();

    std::shared_ptr<SerialPortCatalog> catalog_;
    UserDefaults& defaults_;
    ErrorLogger* errorLogger_;

    bool isConnected_ = false;
    std::optional<QString> portName_;
    std::optional<QString> error_;
    DMXProtocolType protocolType_ = DMXProtocolType::dmxUSBPro;
    bool isAutoDetected_ = true;
    bool driverMissing_ = false;

    std::atomic<bool> connectedShadow_{false};
    std::atomic<DMXProtocolType> sendProtocol_{DMXProtocolType::dmxUSBPro};

    std::optional<SerialPortDescription> serialPortDescription_;
    std::unique_ptr<QSerialPort> port_;
    quint64 generation_ = 0;  // callbacks of an older opening are ignored
    std::optional<std::pair<int, QString>> lastPortError_;  // of the open port, told once
    SerialFrameWriter writer_;
};

}  // namespace velumbra
