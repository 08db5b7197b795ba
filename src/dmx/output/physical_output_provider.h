#pragma once
// The DMX output side of the DMX state manager: the current show's physical outputs on this
// computer, the two USB interfaces behind USB patches, and the backend of each patch.

#include "dmx/output/udp_send_batch.h"
#include "dmx/engine/dmx_state_services.h"
#include "dmx/output/physical_output_store.h"

#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velumbra {

class ArtNetSequenceBook;
class SIUDIInterface;
class USBDMXInterface;
class UserDefaults;

class PhysicalOutputProvider final : public DMXOutputProvider {
public:
    PhysicalOutputProvider();
    PhysicalOutputProvider(UserDefaults& defaults, std::shared_ptr<USBDMXInterface> dmxInterface,
                           std::shared_ptr<SIUDIInterface> siudiInterface);
    ~PhysicalOutputProvider() override;

    PhysicalOutputStore& physicalOutputs() { return *store_; }
    const std::shared_ptr<USBDMXInterface>& dmxInterface() const { return dmxInterface_; }
    const std::shared_ptr<SIUDIInterface>& siudiInterface() const { return siudiInterface_; }

    // The backend of one patch, not started. USB patches go to the SIUDI interface when it is
    // connected or its hardware was detected (connecting it first), else to the USB serial
    // interface (auto-connecting it when it is not connected); the backend is returned even
    // when the connection failed.
    DMXOutputBackendPtr makeBackend(const UniverseOutputPatch& patch);

    std::vector<int> patchedUniverses() const override;
    std::vector<DMXOutputBackendPtr> makeBackends(int universe) override;
    void detectHardware() override;
    void closeInterfaces() override;
    void setOutputsChangedHandler(std::function<void()> handler) override;

    // Switches to a show and rebuilds the live backends (the show switch).
    void setActiveShow(const std::optional<QString>& showId);
    // Store changes that the live outputs follow at once (settings, outputs card, bridge).
    void addPatch(const UniverseOutputPatch& patch, int universe);
    void removePatch(const std::string& backendId, int universe);

private:
    void outputsChanged();

    UserDefaults& defaults_;
    std::unique_ptr<PhysicalOutputStore> store_;
    std::shared_ptr<USBDMXInterface> dmxInterface_;
    std::shared_ptr<SIUDIInterface> siudiInterface_;
    std::optional<QUuid> cid_;
    // One socket per protocol: the tick sends each protocol's universes in one system call.
    std::shared_ptr<UdpSendBatch> artNetBatch_ = std::make_shared<UdpSendBatch>();
    std::shared_ptr<UdpSendBatch> sacnBatch_ = std::make_shared<UdpSendBatch>();
    // Each Art-Net node's sequence outlives the outputs built for it.
    std::shared_ptr<ArtNetSequenceBook> artNetSequences_;
    std::function<void()> outputsChangedHandler_;
};

}  // namespace velumbra
