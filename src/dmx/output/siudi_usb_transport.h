#pragma once
// The USB operations the SIUDI interface needs, in the order it uses them. Production goes
// through libusb-1.0; tests record the requests. Result codes are 0 for success, else the
// library's (negative) error code.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace velumbra {

struct UsbPipe {
    std::uint8_t direction = 0;  // 0 out, 1 in
    std::uint8_t number = 0;
    std::uint8_t transferType = 0;  // 0 control, 1 isochronous, 2 bulk, 3 interrupt
    std::uint16_t maxPacketSize = 0;
    std::uint8_t endpointAddress = 0;
};

class UsbDeviceTransport {
public:
    static constexpr std::int32_t kSuccess = 0;
    static constexpr std::int32_t kBusy = -6;  // the device is held by a kernel driver or another process

    enum class InterfaceStage { enumerate, noInterface, open };

    virtual ~UsbDeviceTransport() = default;

    virtual bool devicePresent(std::uint16_t vendorId) = 0;
    // Finds the first device with this vendor identifier; false when there is none.
    // `lookupFailed` is set when the bus could not be listed at all.
    virtual bool findDevice(std::uint16_t vendorId, bool& lookupFailed) = 0;
    // Opens the found device; `seize` takes it from a kernel driver holding it.
    virtual std::int32_t openDevice(bool seize) = 0;
    virtual std::int32_t getConfiguration(std::uint8_t& value) = 0;
    virtual std::int32_t setConfiguration(std::uint8_t value) = 0;
    // A vendor control request on the default pipe; `data` holds `length` bytes.
    virtual std::int32_t controlRequest(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                        std::uint16_t index, std::uint8_t* data, std::uint16_t length) = 0;
    // Opens (claims) the first interface; on failure `stage` tells where it failed.
    virtual std::int32_t openInterface(InterfaceStage& stage) = 0;
    // The interface's endpoints in order (pipe index i + 1 is element i); none when unreadable.
    virtual std::optional<std::vector<UsbPipe>> pipes(std::int32_t& result) = 0;
    virtual std::int32_t writePipe(std::uint8_t pipeIndex, const std::uint8_t* data, std::uint32_t length) = 0;
    virtual void closeInterface() = 0;
    virtual void closeDevice() = 0;
};

std::unique_ptr<UsbDeviceTransport> makeLibusbTransport();

}  // namespace velumbra
