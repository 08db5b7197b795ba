#include "dmx/output/siudi_usb_transport.h"

#include <libusb.h>

namespace velumbra {
namespace {

// Transfers are synchronous; a healthy device answers within a millisecond, and a hung one
// must not stall the output loop for long.
constexpr unsigned kTimeoutMilliseconds = 50;

class LibusbTransport final : public UsbDeviceTransport {
public:
    ~LibusbTransport() override {
        closeInterface();
        closeDevice();
        if (context_)
            libusb_exit(context_);
    }

    bool devicePresent(std::uint16_t vendorId) override {
        bool failed = false;
        libusb_device* device = firstDevice(vendorId, failed);
        if (device)
            libusb_unref_device(device);
        return device != nullptr;
    }

    bool findDevice(std::uint16_t vendorId, bool& lookupFailed) override {
        closeDevice();
        device_ = firstDevice(vendorId, lookupFailed);
        return device_ != nullptr;
    }

    std::int32_t openDevice(bool seize) override {
        if (!device_)
            return LIBUSB_ERROR_NO_DEVICE;
        if (!handle_) {
            if (const int r = libusb_open(device_, &handle_); r != 0) {
                handle_ = nullptr;
                return r;
            }
        }
        if (libusb_kernel_driver_active(handle_, 0) == 1) {
            if (!seize)
                return kBusy;
            if (const int r = libusb_detach_kernel_driver(handle_, 0); r != 0 && r != LIBUSB_ERROR_NOT_FOUND)
                return r;
        }
        return kSuccess;
    }

    std::int32_t getConfiguration(std::uint8_t& value) override {
        int config = 0;
        const int r = handle_ ? libusb_get_configuration(handle_, &config) : LIBUSB_ERROR_NO_DEVICE;
        value = std::uint8_t(config);
        return r;
    }

    std::int32_t setConfiguration(std::uint8_t value) override {
        return handle_ ? libusb_set_configuration(handle_, value) : LIBUSB_ERROR_NO_DEVICE;
    }

    std::int32_t controlRequest(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                std::uint16_t index, std::uint8_t* data, std::uint16_t length) override {
        if (!handle_)
            return LIBUSB_ERROR_NO_DEVICE;
        const int r = libusb_control_transfer(handle_, requestType, request, value, index, data, length,
                                              kTimeoutMilliseconds);
        return r < 0 ? r : kSuccess;
    }

    std::int32_t openInterface(InterfaceStage& stage) override {
        stage = InterfaceStage::enumerate;
        if (!device_ || !handle_)
            return LIBUSB_ERROR_NO_DEVICE;
        libusb_config_descriptor* config = nullptr;
        if (const int r = libusb_get_active_config_descriptor(device_, &config); r != 0)
            return r;
        endpoints_.clear();
        if (config->bNumInterfaces == 0 || config->interface[0].num_altsetting == 0) {
            libusb_free_config_descriptor(config);
            stage = InterfaceStage::noInterface;
            return LIBUSB_ERROR_NOT_FOUND;
        }
        const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
        interfaceNumber_ = alt.bInterfaceNumber;
        for (int i = 0; i < alt.bNumEndpoints; ++i) {
            const libusb_endpoint_descriptor& ep = alt.endpoint[i];
            UsbPipe pipe;
            pipe.endpointAddress = ep.bEndpointAddress;
            pipe.direction = (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) ? 1 : 0;
            pipe.number = ep.bEndpointAddress & 0x0F;
            pipe.transferType = ep.bmAttributes & 0x03;
            pipe.maxPacketSize = ep.wMaxPacketSize;
            endpoints_.push_back(pipe);
        }
        libusb_free_config_descriptor(config);
        stage = InterfaceStage::open;
        if (const int r = libusb_claim_interface(handle_, interfaceNumber_); r != 0)
            return r;
        interfaceClaimed_ = true;
        return kSuccess;
    }

    std::optional<std::vector<UsbPipe>> pipes(std::int32_t& result) override {
        result = interfaceClaimed_ ? kSuccess : LIBUSB_ERROR_NOT_FOUND;
        if (!interfaceClaimed_)
            return std::nullopt;
        return endpoints_;
    }

    std::int32_t writePipe(std::uint8_t pipeIndex, const std::uint8_t* data, std::uint32_t length) override {
        if (!handle_ || pipeIndex == 0 || pipeIndex > endpoints_.size())
            return LIBUSB_ERROR_NOT_FOUND;
        int transferred = 0;
        return libusb_bulk_transfer(handle_, endpoints_[pipeIndex - 1].endpointAddress,
                                    const_cast<std::uint8_t*>(data), int(length), &transferred, kTimeoutMilliseconds);
    }

    void closeInterface() override {
        if (handle_ && interfaceClaimed_)
            libusb_release_interface(handle_, interfaceNumber_);
        interfaceClaimed_ = false;
    }

    void closeDevice() override {
        closeInterface();
        if (handle_)
            libusb_close(handle_);
        handle_ = nullptr;
        if (device_)
            libusb_unref_device(device_);
        device_ = nullptr;
        endpoints_.clear();
    }

private:
    libusb_context* context() {
        if (!context_ && libusb_init(&context_) != 0)
            context_ = nullptr;
        return context_;
    }

    libusb_device* firstDevice(std::uint16_t vendorId, bool& lookupFailed) {
        lookupFailed = false;
        libusb_context* ctx = context();
        libusb_device** list = nullptr;
        const ssize_t count = ctx ? libusb_get_device_list(ctx, &list) : -1;
        if (count < 0) {
            lookupFailed = true;
            return nullptr;
        }
        libusb_device* found = nullptr;
        for (ssize_t i = 0; i < count && !found; ++i) {
            libusb_device_descriptor descriptor{};
            if (libusb_get_device_descriptor(list[i], &descriptor) == 0 && descriptor.idVendor == vendorId)
                found = libusb_ref_device(list[i]);
        }
        libusb_free_device_list(list, 1);
        return found;
    }

    libusb_context* context_ = nullptr;
    libusb_device* device_ = nullptr;
    libusb_device_handle* handle_ = nullptr;
    int interfaceNumber_ = 0;
    bool interfaceClaimed_ = false;
    std::vector<UsbPipe> endpoints_;
};

}  // namespace

std::unique_ptr<UsbDeviceTransport> makeLibusbTransport() { return std::make_unique<LibusbTransport>(); }

}  // namespace velumbra
