/*
 * Lists serial ports through QSerialPortInfo and searches the USB devices for a vendor through
 * libusb. The catalog keeps no state, so each query asks the system again.
 */
#include "dmx/output/serial_port_catalog.h"

#include <QSerialPortInfo>

#include <libusb.h>

namespace velumbra {
namespace {

class SystemSerialPortCatalog final : public SerialPortCatalog {
public:
    std::vector<SerialPortDescription> availablePorts() const override {
        std::vector<SerialPortDescription> ports;
        for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
            SerialPortDescription port;
            port.path = info.systemLocation();
            port.name = info.description().isEmpty() ? info.portName() : info.description();
            // An identifier the system does not report stays empty instead of reading as zero.
            if (info.hasVendorIdentifier())
                port.vendorId = info.vendorIdentifier();
            if (info.hasProductIdentifier())
                port.productId = info.productIdentifier();
            ports.push_back(std::move(port));
        }
        return ports;
    }

    bool usbDeviceAttached(std::uint16_t vendorId) const override { return systemUsbDeviceAttached(vendorId); }
};

}  // namespace

std::shared_ptr<SerialPortCatalog> makeSystemSerialPortCatalog() {
    return std::make_shared<SystemSerialPortCatalog>();
}

// Each call opens and closes its own libusb context.
bool systemUsbDeviceAttached(std::uint16_t vendorId) {
    libusb_context* context = nullptr;
    if (libusb_init(&context) != 0)
        return false;
    libusb_device** list = nullptr;
    // A negative count is an error code: the loop is skipped and there is no list to free.
    const ssize_t count = libusb_get_device_list(context, &list);
    bool found = false;
    for (ssize_t i = 0; i < count && !found; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) == 0 && descriptor.idVendor == vendorId)
            found = true;
    }
    // The 1 also releases the reference held on each device, which must happen before libusb_exit.
    if (count >= 0)
        libusb_free_device_list(list, 1);
    libusb_exit(context);
    return found;
}

}  // namespace velumbra
