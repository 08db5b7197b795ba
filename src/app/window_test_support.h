#pragma once
// Shared set-up of the main window's view tests: an application state over a temporary
// store, in-memory settings, a show service the test drives and a registry of its own.

#include "ui/ui_test_support.h"
#include "ui/view_factories.h"
#include "dmx/output/physical_output_provider.h"
#include "dmx/output/siudi_interface.h"
#include "dmx/output/usb_dmx_interface.h"
#include "model/patched_fixture_store.h"
#include "platform/local_object_store.h"
#include "platform/user_defaults.h"
#include "show/scenes/show_record_store.h"
#include "state/app_state.h"
#include "test_environment.h"

#include <QApplication>
#include <QTemporaryDir>

namespace velumbra::window_test {

class DrivenShows final : public ShowService {
public:
    void publish(std::optional<CurrentShow> show) { setCurrentShow(std::move(show)); }
};

class WindowTest : public ViewTest {
protected:
    WindowTest() {
        store = LocalObjectStore::openFile(folder.filePath(QStringLiteral("LocalStore.sqlite")),
                                           {patchedFixtureEntitySchema(), lightingSceneEntitySchema(),
                                            fixtureGroupEntitySchema(), cueListEntitySchema()});
    }

    void makeState() {
        AppStateServices services;
        services.defaults = defaults.get();
        services.outputs = std::make_shared<PhysicalOutputProvider>(
            *defaults, std::make_shared<USBDMXInterface>(), std::make_shared<SIUDIInterface>());
        services.shows = shows;
        services.liveStates = liveStates;
        state = std::make_unique<AppState>(*store, std::move(services));
    }

    void storeFixture(const std::string& id, const std::string& name, std::int64_t address, std::int64_t universe = 1,
                      const std::string& profile = "vireo-wash-19") {
        storePatchedFixture(*store, PatchedFixture(id, name, profile, address, universe));
        store->save();
    }

    static void settle(int passes = 4) {
        for (int i = 0; i < passes; ++i)
            QApplication::processEvents();
    }

    testing::ScopedAppSupportFolder support;
    QTemporaryDir folder;
    std::unique_ptr<LocalObjectStore> store;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<DrivenShows> shows = std::make_shared<DrivenShows>();
    // Live states "from other devices" the test publishes.
    std::shared_ptr<LiveStateSyncHandler> liveStates = std::make_shared<LiveStateSyncHandler>();
    ViewFactories factories;
    std::unique_ptr<AppState> state;
};

}  // namespace velumbra::window_test
