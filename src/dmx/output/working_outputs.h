#pragma once
// Whether DMX leaves this computer: the one rule the toolbar's connection count, the
// connections popover and the bridge's connection report share. DMX goes out when the serial
// or the SIUDI interface is connected, or when a live Art-Net or sACN output sends.

#include "dmx/engine/dmx_output_backend.h"

#include <vector>

namespace velumbra {

class DMXStateManager;
class PhysicalOutputProvider;
class SIUDIInterface;
class USBDMXInterface;

struct WorkingOutputs {
    bool usbConnected = false;
    bool siudiConnected = false;
    bool artNetSending = false;
    bool sacnSending = false;
    bool isConnected() const { return usbConnected || siudiConnected || artNetSending || sacnSending; }
};

// `liveBackends`: the started outputs of every universe.
WorkingOutputs workingOutputs(const USBDMXInterface& usb, const SIUDIInterface& siudi,
                                const std::vector<DMXOutputBackendPtr>& liveBackends);
// The same for the running outputs of the state manager and the provider's interfaces.
WorkingOutputs workingOutputs(const DMXStateManager& manager, const PhysicalOutputProvider& outputs);

}  // namespace velumbra
