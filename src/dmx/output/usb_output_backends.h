#pragma once
// The two USB outputs: thin backends over the process's USB serial and SIUDI interfaces. They
// own no connection; the interfaces are opened by the DMX state manager and stay open when a
// backend is stopped.

#include "dmx/engine/dmx_output_backend.h"

#include <memory>
#include <string>

namespace velumbra {

class USBDMXInterface;
class SIUDIInterface;

class USBSerialOutputBackend final : public DMXOutputBackend {
public:
    explicit USBSerialOutputBackend(std::shared_ptr<USBDMXInterface> interface);

    std::string id() const override { return "usb.serial"; }
    std::string displayName() const override { return "USB Serial DMX"; }
    bool isConnected() const override;
    void start() override {}
    void stop() override {}
    void send(const DMXFrame& frame, int universeIndex) override;

    const std::shared_ptr<USBDMXInterface>& interface() const { return interface_; }

private:
    std::shared_ptr<USBDMXInterface> interface_;
};

class SIUDIOutputBackend final : public DMXOutputBackend {
public:
    explicit SIUDIOutputBackend(std::shared_ptr<SIUDIInterface> interface);

    std::string id() const override { return "usb.siudi"; }
    std::string displayName() const override { return "SIUDI10A"; }
    bool isConnected() const override;
    void start() override {}
    void stop() override {}
    void send(const DMXFrame& frame, int universeIndex) override;

    const std::shared_ptr<SIUDIInterface>& interface() const { return interface_; }

private:
    std::shared_ptr<SIUDIInterface> interface_;
};

}  // namespace velumbra
