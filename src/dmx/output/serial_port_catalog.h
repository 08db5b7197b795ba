#pragma once
// The serial ports present now and the attached USB devices, as the USB serial interface
// sees them. Production lists ports through QtSerialPort and USB devices through libusb;
// tests list pseudo-terminals of their own.

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace velumbra {

struct SerialPortDescription {
    QString path;  // device path ("/dev/ttyUSB0"), the port's identity
    QString name;  // the library's port name or description
    std::optional<std::uint16_t> vendorId;
    std::optional<std::uint16_t> productId;

    bool operator==(const SerialPortDescription&) const = default;
};

namespace UsbVendor {
inline constexpr std::uint16_t ftdi = 0x0403;
inline constexpr std::uint16_t ch340 = 0x1A86;
inline constexpr std::uint16_t cp210x = 0x10C4;
inline constexpr std::uint16_t siudi = 0x6244;
}  // namespace UsbVendor

class SerialPortCatalog {
public:
    virtual ~SerialPortCatalog() = default;
    virtual std::vector<SerialPortDescription> availablePorts() const = 0;
    virtual bool usbDeviceAttached(std::uint16_t vendorId) const = 0;
};

std::shared_ptr<SerialPortCatalog> makeSystemSerialPortCatalog();

// Whether any attached USB device has this vendor identifier (libusb; false when libusb
// cannot be initialised).
bool systemUsbDeviceAttached(std::uint16_t vendorId);

}  // namespace velumbra
