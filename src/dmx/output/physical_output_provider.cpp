/*
 * Turns the active show's stored patches into output backends and passes patch changes to the
 * store. For one universe, the patches are looked up, a backend is built for each, and its id is
 * noted in the store. Backends of one network protocol share a send batch, and USB backends share
 * an interface. A change goes to the store first and then to the outputs-changed handler, so a
 * rebuild begun there reads the new patches.
 */
#include "dmx/output/physical_output_provider.h"

#include "dmx/output/artnet_output_backend.h"
#include "dmx/output/sacn_output_backend.h"
#include "dmx/output/siudi_interface.h"
#include "dmx/output/usb_dmx_interface.h"
#include "dmx/output/usb_output_backends.h"
#include "platform/user_defaults.h"

namespace velumbra {

PhysicalOutputProvider::PhysicalOutputProvider()
    : PhysicalOutputProvider(UserDefaults::standard(), std::make_shared<USBDMXInterface>(),
                             std::make_shared<SIUDIInterface>()) {}

// The defaults are kept by reference and must outlive the provider.
PhysicalOutputProvider::PhysicalOutputProvider(UserDefaults& defaults, std::shared_ptr<USBDMXInterface> dmxInterface,
                                               std::shared_ptr<SIUDIInterface> siudiInterface)
    : defaults_(defaults),
      store_(std::make_unique<PhysicalOutputStore>(defaults)),
      dmxInterface_(std::move(dmxInterface)),
      siudiInterface_(std::move(siudiInterface)),
      artNetSequences_(std::make_shared<ArtNetSequenceBook>()) {}

PhysicalOutputProvider::~PhysicalOutputProvider() = default;

DMXOutputBackendPtr PhysicalOutputProvider::makeBackend(const UniverseOutputPatch& patch) {
    if (auto* p = patch.asArtNet()) {
        ArtNetOutputBackend::Options options;
        options.batch = artNetBatch_;
        options.sequences = artNetSequences_;
        return std::make_shared<ArtNetOutputBackend>(p->host, p->artNetUniverse, p->broadcast, std::nullopt,
                                                     std::move(options));
    }
    if (auto* p = patch.asSacn()) {
        // Loaded for the first sACN patch and then kept, so all sACN backends built here appear to
        // receivers as one source.
        if (!cid_)
            cid_ = SACNPacketizer::persistentCID(defaults_);
        SACNOutputBackend::Options options;
        options.batch = sacnBatch_;
        return std::make_shared<SACNOutputBackend>(p->sacnUniverse, p->priority, "Velumbra", *cid_, p->unicastHost,
                                                   std::nullopt, std::move(options));
    }
    // USB: the device identifier and framing of the patch are not consulted.
    if (siudiInterface_->isConnected())
        return std::make_shared<SIUDIOutputBackend>(siudiInterface_);
    // The handshake may still be running when the backend is returned; the backend reports
    // connected once it is done.
    if (siudiInterface_->hardwareDetected()) {
        siudiInterface_->connect();
        return std::make_shared<SIUDIOutputBackend>(siudiInterface_);
    }
    // An open serial interface is left alone, so a second USB patch joins the running connection.
    if (!dmxInterface_->isConnected())
        dmxInterface_->autoConnect();
    return std::make_shared<USBSerialOutputBackend>(dmxInterface_);
}

std::vector<int> PhysicalOutputProvider::patchedUniverses() const {
    std::vector<int> universes;
    for (const auto& entry : store_->patches())
        universes.push_back(entry.first);
    return universes;
}

std::vector<DMXOutputBackendPtr> PhysicalOutputProvider::makeBackends(int universe) {
    std::vector<DMXOutputBackendPtr> backends;
    auto it = store_->patches().find(universe);
    if (it == store_->patches().end())
        return backends;
    const auto patches = it->second;  // a USB connect may publish changes; work on a copy
    // The running id depends on the hardware found: the same USB patch can run as usb.siudi or as
    // usb.serial.
    for (const auto& patch : patches)
        if (auto backend = makeBackend(patch)) {
            // The outputs list shows the running id; removal by it finds this patch.
            store_->noteRunningId(universe, patch.backendId(), backend->id());
            // The move comes last because the id is read from the backend just above.
            backends.push_back(std::move(backend));
        }
    return backends;
}

void PhysicalOutputProvider::detectHardware() { siudiInterface_->detectHardware(); }

// The interface objects remain, and a later makeBackend for a USB patch can connect them again.
void PhysicalOutputProvider::closeInterfaces() {
    siudiInterface_->disconnect();
    dmxInterface_->disconnect();
}

// Replaces an earlier handler; an empty function turns the notification off.
void PhysicalOutputProvider::setOutputsChangedHandler(std::function<void()> handler) {
    outputsChangedHandler_ = std::move(handler);
}

// The handler runs even when the same show is chosen again.
void PhysicalOutputProvider::setActiveShow(const std::optional<QString>& showId) {
    store_->setActiveShow(showId);
    outputsChanged();
}

// A patch added directly through physicalOutputs() does not call the handler; this path does.
void PhysicalOutputProvider::addPatch(const UniverseOutputPatch& patch, int universe) {
    store_->addPatch(patch, universe);
    outputsChanged();
}

void PhysicalOutputProvider::removePatch(const std::string& backendId, int universe) {
    store_->removePatch(backendId, universe);
    outputsChanged();
}

// Runs the handler on the calling thread, before the change returns to its caller.
void PhysicalOutputProvider::outputsChanged() {
    if (outputsChangedHandler_)
        outputsChangedHandler_();
}

}  // namespace velumbra
