/*
 * Forwards frames and connection queries to the shared interfaces. The universe index is dropped,
 * so frames of different universes would reach the same device. Connection state comes from
 * connectedShadow(), not isConnected(); start and stop do nothing here.
 */
#include "dmx/output/usb_output_backends.h"

#include "dmx/output/siudi_interface.h"
#include "dmx/output/usb_dmx_interface.h"

namespace velumbra {

USBSerialOutputBackend::USBSerialOutputBackend(std::shared_ptr<USBDMXInterface> interface)
    : interface_(std::move(interface)) {}

bool USBSerialOutputBackend::isConnected() const { return interface_->connectedShadow(); }

void USBSerialOutputBackend::send(const DMXFrame& frame, int) { interface_->send(frame); }

SIUDIOutputBackend::SIUDIOutputBackend(std::shared_ptr<SIUDIInterface> interface)
    : interface_(std::move(interface)) {}

bool SIUDIOutputBackend::isConnected() const { return interface_->connectedShadow(); }

void SIUDIOutputBackend::send(const DMXFrame& frame, int) { interface_->sendFrame(frame); }

}  // namespace velumbra
