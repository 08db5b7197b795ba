/*
 * Collects the connection state of both USB interfaces and of the live network outputs into one
 * status. The manager overload flattens the backends of all universes and passes them to the
 * first, which holds the actual rule.
 */
#include "dmx/output/working_outputs.h"

#include "dmx/engine/dmx_state_manager.h"
#include "dmx/output/artnet_output_backend.h"
#include "dmx/output/physical_output_provider.h"
#include "dmx/output/sacn_output_backend.h"
#include "dmx/output/siudi_interface.h"
#include "dmx/output/usb_dmx_interface.h"

namespace velumbra {

WorkingOutputs workingOutputs(const USBDMXInterface& usb, const SIUDIInterface& siudi,
                                const std::vector<DMXOutputBackendPtr>& liveBackends) {
    WorkingOutputs status;
    status.usbConnected = usb.isConnected();
    status.siudiConnected = siudi.isConnected();
    for (const auto& backend : liveBackends) {
        if (!backend || !backend->isConnected())
            continue;
        // The concrete type decides which flag is set, and a flag once set stays set. Other
        // connected backends, such as the USB ones, match neither cast and change nothing.
        status.artNetSending = status.artNetSending || dynamic_cast<const ArtNetOutputBackend*>(backend.get());
        status.sacnSending = status.sacnSending || dynamic_cast<const SACNOutputBackend*>(backend.get());
    }
    return status;
}

WorkingOutputs workingOutputs(const DMXStateManager& manager, const PhysicalOutputProvider& outputs) {
    std::vector<DMXOutputBackendPtr> live;
    for (const auto& [universe, backends] : manager.liveBackendsByUniverse())
        live.insert(live.end(), backends.begin(), backends.end());
    // Both interface pointers are dereferenced, so the provider must hold both.
    return workingOutputs(*outputs.dmxInterface(), *outputs.siudiInterface(), live);
}

}  // namespace velumbra
