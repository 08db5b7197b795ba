#pragma once
// The SIUDI10A USB DMX interface, driven directly over USB (vendor 0x6244): claim the device,
// run its start-up handshake of vendor control requests, find the bulk OUT pipe, then write
// every frame as one bulk transfer preceded by a one-byte status read.

#include "dmx/engine/dmx_frame.h"
#include "dmx/output/serial_frame_writer.h"
#include "dmx/output/siudi_usb_transport.h"
#include "platform/serial_queue.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace velumbra {

class SIUDIInterface : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY changed)
    Q_PROPERTY(bool hardwareDetected READ hardwareDetected NOTIFY changed)
public:
    static constexpr std::uint16_t kVendorId = 0x6244;

    explicit SIUDIInterface(QObject* parent = nullptr);
    explicit SIUDIInterface(std::unique_ptr<UsbDeviceTransport> transport, QObject* parent = nullptr);
    ~SIUDIInterface() override;

    bool isConnected() const { return isConnected_; }
    const std::optional<QString>& portName() const { return portName_; }
    const std::optional<QString>& error() const { return error_; }
    bool hardwareDetected() const { return hardwareDetected_; }
    bool connectedShadow() const { return connectedShadow_.load(std::memory_order_acquire); }

    // Enumeration only: quick, and the start-up needs its answer before the outputs are built.
    bool detectHardware();
    // The handshake and the release talk to the device with timeouts, so they run on the
    // interface's own queue, in call order; `changed` is emitted on the main thread when the
    // outcome is published. The output path stops sending at once on `disconnect`.
    void connect();
    void disconnect();
    // Output thread: copies the frame into the writer's latest-frame slot and returns. The
    // writer thread makes the transfers (status read, bulk write); a failed one clears the
    // connected state.
    void sendFrame(const DMXFrame& frame);

Q_SIGNALS:
    void changed();

private:
    bool connectLocked();
    bool runHandshake();
    std::uint8_t findBulkOutPipe();
    void releaseEverything();
    void disconnectLocked();
    void fail(const QString& message);
    void publish(bool connected, std::optional<QString> error);
    friend class SIUDIBulkLine;
    bool writeFrameFromWriter(const std::uint8_t* data, std::size_t size);
    void transferFailed();

    std::unique_ptr<UsbDeviceTransport> transport_;
    std::mutex transportMutex_;  // the device handles, shared with the output thread
    bool deviceOpen_ = false;
    bool interfaceOpen_ = false;
    std::uint8_t bulkPipeRef_ = 0;

    std::optional<QString> workerError_;  // the queue's own, published with the outcome

    bool isConnected_ = false;
    std::optional<QString> portName_;
    std::optional<QString> error_;
    bool hardwareDetected_ = false;
    std::atomic<bool> connectedShadow_{false};
    SerialFrameWriter writer_;  // its thread stops before the rest goes
    SerialQueue queue_{"com.velumbra.siudi"};  // declared last: drained first, it uses the writer
};

}  // namespace velumbra
