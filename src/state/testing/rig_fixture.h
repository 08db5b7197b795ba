#pragma once
// A real application state over a fresh object store and document file, on a manual clock
// shared by the scheduler and the DMX engine, with the live-state push recorded. The engine
// is ticked by hand; an sACN backend can be added that sends to a receiver on loopback.

#include "cloud/model/live_state_coding.h"
#include "cloud/model/testing/document_file.h"
#include "cloud/sync/scene_config_sync_manager.h"
#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/dmx_state_manager.h"
#include "dmx/engine/playback_compositor.h"
#include "dmx/output/physical_output_provider.h"
#include "dmx/output/sacn_output_backend.h"
#include "dmx/output/siudi_interface.h"
#include "dmx/output/testing/recording_udp_transport.h"
#include "dmx/output/usb_dmx_interface.h"
#include "model/patched_fixture_store.h"
#include "platform/local_object_store.h"
#include "platform/user_defaults.h"
#include "show/programs/model/scene_config.h"
#include "show/scenes/lighting_coordinator.h"
#include "show/scenes/show_record_store.h"
#include "state/app_state.h"
#include "state/state_restoration_coordinator.h"
#include "test_environment.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <QThread>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

namespace velumbra::testing {

inline constexpr const char* kPar = "lumora-par-7x10-rgb";  // dimmer, red, green, blue, strobe, macro, speed

class PublishedShows final : public ShowService {
public:
    void publish(std::optional<CurrentShow> show) { setCurrentShow(std::move(show)); }
    bool canEditCurrentShow() const override { return mayEdit; }
    bool mayEdit = true;
};

struct RecordingLiveStateSink final : LiveStateSink {
    std::optional<std::string> currentShowId() const override { return showId; }
    void pushLiveState(const FirestoreLiveState& state, const std::string&, std::function<void()> done) override {
        pushes.push_back(state);
        if (done)
            done();
    }
    std::optional<std::string> deviceId() const override { return device; }
    std::optional<std::string> showId = std::string("show-1");
    std::optional<std::string> device;  // this computer's, as its writes carry it
    std::vector<FirestoreLiveState> pushes;
};

struct NoMIDISources final : MIDIInputClient {
    std::string apiName() const override { return "ALSA"; }
    std::vector<std::string> sourceNames() override { return {}; }
    std::unique_ptr<MIDIInputConnection> connect(const std::string&, const std::string&, BytesHandler,
                                                 int& status) override {
        status = 1;
        return nullptr;
    }
};

inline StepSlotValues rawValues(std::map<std::string, std::uint8_t> channels) {
    return StepSlotValues(std::nullopt, std::nullopt, std::move(channels));
}

// A program over every par of the rig.
inline SceneConfig parProgram(std::string id, std::vector<SceneStep> steps, int fixtureCount = 1,
                              bool holdLastStep = false) {
    SceneConfig config;
    config.id = id;
    config.name = id;
    config.fixtures["pars"] = SceneFixtureSlot(kPar, std::nullopt, fixtureCount);
    config.steps = std::move(steps);
    config.holdLastStep = holdLastStep;
    return config;
}

inline SceneStep rawStep(std::string name, std::int64_t fadeMs, std::int64_t holdMs,
                         std::map<std::string, std::uint8_t> channels) {
    return SceneStep(std::move(name), std::nullopt, fadeMs, holdMs, {{"pars", rawValues(std::move(channels))}});
}

class RigFixture : public ::testing::Test {
protected:
    RigFixture() {
        store = LocalObjectStore::openFile(folder.filePath(QStringLiteral("LocalStore.sqlite")),
                                           {patchedFixtureEntitySchema(), lightingSceneEntitySchema(),
                                            fixtureGroupEntitySchema(), cueListEntitySchema()});
    }
    ~RigFixture() override {
        if (backend)
            backend->stop();
    }

    AppState& makeState() {
        AppStateServices services;
        services.defaults = defaults.get();
        services.scheduler = scheduler;
        services.engineClock = scheduler->sharedClock();
        services.outputs = std::make_shared<PhysicalOutputProvider>(*defaults, std::make_shared<USBDMXInterface>(),
                                                                    std::make_shared<SIUDIInterface>());
        services.shows = shows;
        services.database = database;
        services.wallClock = [this] { return wallClockStart + scheduler->clock().now(); };
        services.liveStateSink = sink;
        services.liveStates = liveStates;
        services.scenePrograms = programs;
        services.midi.createClient = [](int& status) {
            status = 0;
            return std::make_unique<NoMIDISources>();
        };
        if (adjustServices)
            adjustServices(services);
        state = std::make_unique<AppState>(*store, std::move(services));
        return *state;
    }

    void patch(const std::string& id, std::int64_t address, std::int64_t universe = 1, const std::string& profile = kPar) {
        storePatchedFixture(*store, PatchedFixture(id, id, profile, address, universe));
        store->save();
    }

    // Saves the program into show-1 of the document file and waits until the sync lists it.
    void addProgram(const SceneConfig& config) {
        if (!programs->currentShowId())
            programs->startSync("show-1", "user");
        bool saved = false;
        programs->saveConfig(config, [&](std::optional<std::string> error) {
            EXPECT_EQ(error, std::nullopt);
            saved = true;
        });
        EXPECT_TRUE(waitUntil([&] {
            const SceneConfig* listed = saved ? programs->config(config.id) : nullptr;
            return listed && listed->name == config.name && listed->steps == config.steps
                   && listed->fixtures == config.fixtures;
        }));
    }

    DMXEngine& engine() { return state->dmxStateManager().dmxEngine(); }
    std::uint8_t channel(int address, int universe = 0) { return engine().getChannel(address, universe); }
    // What the output sends now (the current frame).
    std::uint8_t sent(int address, int universe = 0) { return engine().currentFrame(universe).channel(address); }

    // Runs everything queued on the event loop and the scheduler up to now.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            scheduler->advance(0);
        }
    }
    // Moves the clock by `seconds` in output frames, ticking the engine each frame. Each frame
    // sent is taken off the receiver at once: a run of seconds of changing frames overflows the
    // socket's queue, whose newest packet would then be one from the middle of the run.
    void run(double seconds) {
        const int frames = int(seconds * 44.0 + 0.5);
        for (int i = 0; i < frames; ++i) {
            QCoreApplication::processEvents();
            scheduler->advance(1.0 / 44.0);
            // A playing show timeline merges its clips once a frame, as its own timer does.
            if (state->playbackCompositor().isTicking())
                state->playbackCompositor().tick();
            engine().tick();
            takeArrived();
        }
        QCoreApplication::processEvents();
    }

    // An sACN backend for the engine's first universe that sends to `receiver`.
    void addSacnReceiver() {
        SACNOutputBackend::Options options;
        options.port = receiver.port();
        options.clock = scheduler->sharedClock();
        backend = std::make_shared<SACNOutputBackend>(1, 100, "Velumbra", QUuid::createUuid(),
                                                      std::string("127.0.0.1"), std::nullopt, std::move(options));
        backend->start();
        engine().outputRegistry().addBackend(backend, 0);
    }
    // Keeps the data of the newest packet that arrived; whether any did.
    bool takeArrived() {
        bool received = false;
        while (const auto packet = receiver.receiveNow())
            received = keep(*packet) || received;
        return received;
    }
    // Keeps a data packet's slots and sequence; whether it was one.
    bool keep(const std::vector<std::uint8_t>& packet) {
        constexpr std::size_t kDmxData = 126;
        if (packet.size() != kDmxData + 512)
            return false;
        last.assign(packet.begin() + kDmxData, packet.begin() + kDmxData + 512);
        lastSequence = packet[SACNPacketizer::kSequenceOffset];
        return true;
    }
    // Sends one output frame and returns channels 1...n of the last data packet that arrived
    // (an unchanged frame is sent again only about once a second).
    std::vector<int> onWire(std::size_t n = 16) {
        run(1.0 / 44.0);
        // The frame the backend sent last, though loopback hands it over late.
        if (backend) {
            const std::uint8_t sentLast = backend->lastSequence();
            receiver.receiveUntil([&](const auto& packet) { keep(packet); }, [&] { return lastSequence == sentLast; });
        }
        std::vector<int> out;
        for (std::size_t i = 0; i < n && i < last.size(); ++i)
            out.push_back(last[i]);
        return out;
    }

    ScopedAppSupportFolder support;
    QTemporaryDir folder;
    std::unique_ptr<LocalObjectStore> store;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    std::shared_ptr<PublishedShows> shows = std::make_shared<PublishedShows>();
    QString documentFile = newDocumentFile();
    std::shared_ptr<DocumentDatabase> database = openDocumentFile(documentFile, 10);
    std::shared_ptr<RecordingLiveStateSink> sink = std::make_shared<RecordingLiveStateSink>();
    std::shared_ptr<LiveStateSyncHandler> liveStates = std::make_shared<LiveStateSyncHandler>();
    // The real scene-program sync on the document file, without built-in programs (an empty
    // resource folder), so each test lists only the programs it adds.
    QTemporaryDir noBuiltInPrograms;
    std::shared_ptr<SceneConfigSyncManager> programs =
        std::make_shared<SceneConfigSyncManager>(database, noBuiltInPrograms.path());
    double wallClockStart = 8.0e8;  // seconds since 2001
    // Changes the services before the state is made (a real MIDI input, beat sources on loopback).
    std::function<void(AppStateServices&)> adjustServices;
    std::unique_ptr<AppState> state;
    LoopbackUdpReceiver receiver;
    std::shared_ptr<SACNOutputBackend> backend;
    std::uint8_t lastSequence = 0;  // of the packet `last` came in
    std::vector<std::uint8_t> last;
};

}  // namespace velumbra::testing
