/*
 * Checks that stored patches become the right backends, that USB patches choose their interface by
 * the hardware present, and that a state manager's engine follows the show's outputs. The fixture
 * hands the provider in-memory defaults, a serial interface that finds no ports and a SIUDI
 * interface on a fake bus, so no USB hardware is needed. Tests with stored patches choose the
 * active show first and then add the patches to it.
 */
#include "dmx/output/physical_output_provider.h"

#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/dmx_state_manager.h"
#include "dmx/output/rig_template.h"
#include "dmx/output/siudi_interface.h"
#include "dmx/output/usb_dmx_interface.h"
#include "platform/user_defaults.h"

#include <gtest/gtest.h>

#include "test_environment.h"

namespace velumbra {
namespace physical_output_provider_test {

// With no ports and no attached device, auto-connecting the serial interface fails and leaves the
// error text that the USB test reads.
class EmptyCatalog final : public SerialPortCatalog {
public:
    std::vector<SerialPortDescription> availablePorts() const override { return {}; }
    bool usbDeviceAttached(std::uint16_t) const override { return false; }
};

// A SIUDI bus with or without the device; the device accepts every request.
class FakeSiudiBus final : public UsbDeviceTransport {
public:
    explicit FakeSiudiBus(bool present) : present_(present) {}
    bool devicePresent(std::uint16_t) override { return present_; }
    bool findDevice(std::uint16_t, bool& lookupFailed) override {
        // Tells a bus that was searched and found empty from a search that could not be done.
        lookupFailed = false;
        return present_;
    }
    std::int32_t openDevice(bool) override { return kSuccess; }
    std::int32_t getConfiguration(std::uint8_t& value) override {
        // In USB, configuration 0 means not configured, so 1 presents a device that is already set
        // up.
        value = 1;
        return kSuccess;
    }
    std::int32_t setConfiguration(std::uint8_t) override { return kSuccess; }
    std::int32_t controlRequest(std::uint8_t, std::uint8_t, std::uint16_t, std::uint16_t, std::uint8_t*,
                                std::uint16_t) override {
        return kSuccess;
    }
    std::int32_t openInterface(InterfaceStage&) override { return kSuccess; }
    std::optional<std::vector<UsbPipe>> pipes(std::int32_t& result) override {
        result = kSuccess;
        return std::vector<UsbPipe>{{0, 1, 2, 64, 0x01}};
    }
    std::int32_t writePipe(std::uint8_t, const std::uint8_t*, std::uint32_t) override { return kSuccess; }
    void closeInterface() override {}
    void closeDevice() override {}

private:
    bool present_;
};

// The defaults are declared first and so destroyed last, because the provider keeps a reference to
// them. A manager that shares the provider has to be gone before the fixture, as it is when
// declared after it.
struct Fixture {
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<USBDMXInterface> usb;
    std::shared_ptr<SIUDIInterface> siudi;
    std::shared_ptr<PhysicalOutputProvider> provider;

    explicit Fixture(bool siudiPresent = false) {
        usb = std::make_shared<USBDMXInterface>(std::make_shared<EmptyCatalog>(), *defaults);
        siudi = std::make_shared<SIUDIInterface>(std::make_unique<FakeSiudiBus>(siudiPresent));
        provider = std::make_shared<PhysicalOutputProvider>(*defaults, usb, siudi);
    }
};

// Keeps the list's order, so comparing ids also checks the order of the backends.
std::vector<std::string> ids(const std::vector<DMXOutputBackendPtr>& backends) {
    std::vector<std::string> out;
    for (const auto& backend : backends)
        out.push_back(backend->id());
    return out;
}

TEST(PhysicalOutputProvider, BuildsOneBackendPerPatchInPatchOrder) {
    Fixture f;
    f.provider->physicalOutputs().setActiveShow(QStringLiteral("Kx81"));
    f.provider->physicalOutputs().addPatch(UniverseOutputPatch::artNet("10.0.0.5", false, 0), 0);
    f.provider->physicalOutputs().addPatch(UniverseOutputPatch::sacn(1, 100), 0);
    f.provider->physicalOutputs().addPatch(UniverseOutputPatch::sacn(7, 150, "10.0.0.42"), 0);
    const auto backends = f.provider->makeBackends(0);
    // The sACN patch without a host goes to its universe's multicast group, whose last two numbers
    // are the high and low byte of the universe: 0 and 1 for universe 1. Universe 7 names a host,
    // which takes the group's place in the id.
    EXPECT_EQ(ids(backends), (std::vector<std::string>{"artnet.10.0.0.5.0", "sacn.239.255.0.1.1", "sacn.10.0.0.42.7"}));
    EXPECT_EQ(backends[0]->displayName(), "Art-Net \u2192 10.0.0.5 (univ 0)");
    EXPECT_TRUE(f.provider->makeBackends(3).empty());
    // Every sACN backend shares the stored component identifier.
    EXPECT_TRUE(f.defaults->contains(QStringLiteral("velumbra.sacn.cid")));
}

TEST(PhysicalOutputProvider, USBPatchesGoToSIUDIWhenItIsThereElseToTheSerialInterface) {
    const auto usbPatch = UniverseOutputPatch::usb("auto", DMXProtocolType::dmxUSBPro);
    {
        Fixture f(/*siudiPresent=*/true);
        // makeBackend reads the result of the detection but does not detect by itself, so this
        // call has to come first.
        f.provider->detectHardware();
        auto first = f.provider->makeBackend(usbPatch);
        // The first handshake may or may not be finished here. The provider then either sees the
        // interface connected or asks it to connect again, and both ways give a backend on the
        // same interface.
        auto second = f.provider->makeBackend(usbPatch);  // two universes share one interface
        EXPECT_EQ(first->id(), "usb.siudi");
        // The handshake runs off the calling thread; both share the one connection.
        ASSERT_TRUE(testing::waitUntil([&] { return first->isConnected(); }));
        EXPECT_TRUE(second->isConnected());
        f.provider->closeInterfaces();
        EXPECT_FALSE(first->isConnected());  // output stops at once
    }
    {
        Fixture f(/*siudiPresent=*/false);
        f.provider->detectHardware();
        auto backend = f.provider->makeBackend(usbPatch);
        EXPECT_EQ(backend->id(), "usb.serial");
        EXPECT_FALSE(backend->isConnected());  // returned even though nothing could connect
        EXPECT_EQ(f.usb->error(), QStringLiteral("No DMX interface found"));
    }
}

TEST(PhysicalOutputProvider, RebuildsTheEnginesBackendsFromTheShowsOutputs) {
    Fixture f;
    DMXStateManager manager(f.provider);
    f.provider->physicalOutputs().setActiveShow(QStringLiteral("S"));
    // Patches added this way bypass the provider's handler, so the test asks for the rebuild
    // itself.
    f.provider->physicalOutputs().addPatch(UniverseOutputPatch::artNet("127.0.0.1", false, 0), 0);
    f.provider->physicalOutputs().addPatch(UniverseOutputPatch::artNet("127.0.0.1", false, 5), 5);

    // The rig template's universes drive the count; patches beyond it stay dormant.
    const RigTemplate rig = RigTemplate::defaultUniverses();
    manager.showUniverseCountChanged(int(rig.universes.size()));
    manager.rebuildLiveBackends();
    // The reference is used across the later rebuilds, so they have to change this registry in
    // place and not replace it.
    auto& registry = manager.dmxEngine().outputRegistry();
    EXPECT_EQ(ids(registry.backends(0)), std::vector<std::string>{"artnet.127.0.0.1.0"});
    // The default rig has four universes, 0 to 3, so the patch for universe 5 is stored but gets
    // no backend.
    EXPECT_TRUE(registry.backends(5).empty());
    // makeBackends returns backends that are not started, so being connected shows that the
    // rebuild started this one.
    EXPECT_TRUE(registry.backends(0)[0]->isConnected());

    RigTemplate bigger = rig;
    // Adds the indices 4 and 5, shown as Universe 5 and Universe 6. Four universes become six, and
    // the waiting patch for index 5 comes into range.
    for (int i = 4; i < 6; ++i)
        bigger.universes.push_back({i, "Universe " + std::to_string(i + 1), std::nullopt});
    manager.showUniverseCountChanged(int(bigger.universes.size()));
    manager.rebuildLiveBackends();
    EXPECT_EQ(manager.dmxEngine().universeCount(), 6);
    EXPECT_EQ(ids(registry.backends(5)), std::vector<std::string>{"artnet.127.0.0.1.5"});

    // Switching to a show without outputs empties the registry on the next rebuild.
    f.provider->setActiveShow(QStringLiteral("Other"));
    manager.rebuildLiveBackends();
    EXPECT_TRUE(registry.activeUniverses().empty());
    // The registry belongs to the manager's engine, so the last look at it comes before the
    // shutdown.
    manager.shutdown();
}

}  // namespace
}  // namespace velumbra
