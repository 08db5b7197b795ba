// The stage stream and the state routes: per snapshot, the scene signature and the frame
// packet (built and encoded) for 200 fixtures and 20 stage elements; one frame fanned out to 16
// admitted WebSocket clients, publish to the last client's receipt (the clients run in this
// process and thread, so their reading is included), and a paced 60 Hz run; "GET /state/profiles"
// over 500 profiles, cached and after a library change.
//
// Run: build/bench/bridge_state_bench
#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_route_table.h"
#include "bridge/mcp_stage_stream_server.h"
#include "dmx/output/physical_output_provider.h"
#include "dmx/output/siudi_interface.h"
#include "dmx/output/usb_dmx_interface.h"
#include "fixtures/library/fixture_manager.h"
#include "model/patched_fixture_store.h"
#include "platform/format.h"
#include "platform/local_object_store.h"
#include "platform/user_defaults.h"
#include "show/scenes/show_record_store.h"
#include "stage/layout/layout_coordinator.h"
#include "stage/layout/stage_element_catalog.h"
#include "stage/visualization/visualization_engine.h"
#include "stage/visualization/web_frame_packet.h"
#include "state/app_state.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QtWebSockets/QWebSocket>

#include <benchmark/benchmark.h>

namespace {

using namespace velumbra;

// The data every stream benchmark runs on: 200 patched fixtures, 20 stage elements and a started
// visualization engine. Member order matters, because destruction runs upward: `state` holds a
// reference to `store` and a raw pointer to `defaults`, so both are declared before it and outlive
// it.
struct Rig {
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::unique_ptr<LocalObjectStore> store = LocalObjectStore::inMemory(
        {patchedFixtureEntitySchema(), lightingSceneEntitySchema(), fixtureGroupEntitySchema(), cueListEntitySchema()});
    std::unique_ptr<AppState> state;
    std::shared_ptr<LayoutCoordinator> layouts;
    MCPBridgeServices services;

    Rig() {
        AppStateServices s;
        s.defaults = defaults.get();
        s.outputs = std::make_shared<PhysicalOutputProvider>(*defaults, std::make_shared<USBDMXInterface>(),
                                                             std::make_shared<SIUDIInterface>());
        state = std::make_unique<AppState>(*store, std::move(s));
        // Packs 25 fixtures into a universe, 20 channels apart, starting at 1, 21 and so on up to
        // 481. Fixture 24 starts at 481 of universe 1, fixture 25 at 1 of universe 2, and fixture
        // 199 at 481 of universe 8, which is why the engine below is started with 8 universes.
        for (int i = 0; i < 200; ++i)
            storePatchedFixture(*store, PatchedFixture(fmt::format("f{:03}", i), fmt::format("Wash {}", i),
                                                       "vireo-wash-19", 1 + (i % 25) * 20, 1 + i / 25));
        store->save();
        state->refreshFixtures();
        layouts = std::make_shared<LayoutCoordinator>(nullptr, LayoutStorage(defaults.get()));
        layouts->createLayout("Bench");
        // The position ids repeat the "f000" to "f199" pattern of the patch above, so each
        // position belongs to a stored fixture. Trusses stand half a unit apart from 0 to 9.5, and
        // the fixtures' first coordinate runs from 0 to 0.995.
        layouts->modifyActiveLayout([](StageLayout& layout) {
            for (int i = 0; i < 20; ++i) {
                StageElement e = StageElementCatalog::createElement(StageElementType::trussStraight,
                                                                    Simd3{float(i) * 0.5f, 3, 0});
                e.id = fmt::format("e{:02}", i);
                layout.stageElements[e.id] = e;
            }
            for (int i = 0; i < 200; ++i)
                layout.setPosition(FixturePosition(0.005 * i, 0.5, 0, 0, 3, true), fmt::format("f{:03}", i));
        });
        services.layoutSource = layouts;
        std::vector<PatchedFixtureAttributes> attributes;
        for (const auto& f : state->fixtures())
            attributes.push_back(f->attributes());
        // Every fixture gets its row (and heads where the profile has them); nothing strobes or
        // moves, so the engine publishes only when asked.
        std::vector<std::uint8_t> channels(512, 0);
        state->visualizationEngine().start(attributes, state->profiles(), 8, channels, 0);
        // Universe 0 got its channels in start(), so only 1 to 7 remain; the engine counts from 0
        // while the patch counts from 1.
        for (int u = 1; u < 8; ++u)
            state->visualizationEngine().setChannels(channels, u);
        // Leaves a current snapshot behind, which BM_FrameBuildAndEncode dereferences without
        // asking for one itself.
        state->visualizationEngine().updateSnapshot();
    }
    // Built on the first call, inside a running benchmark but ahead of its timed loop, and so
    // after main() has made the application object. All later callers get the same rig, so a
    // change made to it by one benchmark would show in the next.
    static Rig& shared() {
        static Rig rig;
        return rig;
    }
};

void BM_SceneSignature(benchmark::State& bench) {
    Rig& rig = Rig::shared();
    // Fetched once so that the loop times the signature and not the layout lookup.
    const StageLayout layout = rig.layouts->activeLayout();
    std::size_t bytes = 0;
    for (auto _ : bench) {
        const std::string signature = MCPStageStreamServer::computeSceneSignature(rig.state->fixtures(), layout);
        bytes = signature.size();
        benchmark::DoNotOptimize(signature.data());
    }
    bench.counters["signature_bytes"] = double(bytes);
}
BENCHMARK(BM_SceneSignature)->Unit(benchmark::kMicrosecond);

void BM_FrameBuildAndEncode(benchmark::State& bench) {
    Rig& rig = Rig::shared();
    SlotTable slotTable;
    std::vector<PatchedFixtureAttributes> attributes;
    for (const auto& f : rig.state->fixtures())
        attributes.push_back(f->attributes());
    // Called for `slotTable`, which it fills and each frame build below reads; the scene it
    // returns is dropped. It has to run before the first WebFramePacket::build.
    WebSceneStatic::build(rig.layouts->activeLayout(), attributes, rig.state->profiles(), "full", false, slotTable);
    // A copy of one snapshot, so each pass encodes the same data and the byte count is that of a
    // single unchanging frame.
    const VisualizationSnapshot snapshot = *rig.state->visualizationEngine().currentSnapshot();
    std::size_t bytes = 0;
    for (auto _ : bench) {
        const auto text = encodeWebRecord(WebFramePacket::build(snapshot, slotTable));
        bytes = text->size();
        benchmark::DoNotOptimize(text->data());
    }
    bench.counters["bytes_per_frame"] = double(bytes);
}
BENCHMARK(BM_FrameBuildAndEncode)->Unit(benchmark::kMicrosecond);

// A server on the shared rig with `count` clients in the same thread. The message handlers capture
// `this` and an index into `received`, so a Stream has to stay where it was built and `received`
// must keep its size.
struct Stream {
    std::unique_ptr<MCPStageStreamServer> server;
    std::vector<std::unique_ptr<QWebSocket>> clients;
    std::vector<std::int64_t> received;

    explicit Stream(int count) {
        Rig& rig = Rig::shared();
        MCPStageStreamServer::Options options;
        // Port 0 lets the system pick a free one; the clients read the real number from
        // listeningPort() after start().
        options.port = 0;
        options.secret = std::string("bench-secret");
        options.services = &rig.services;
        server = std::make_unique<MCPStageStreamServer>(options);
        server->start(*rig.state);
        received.assign(std::size_t(count), 0);
        for (int i = 0; i < count; ++i) {
            auto socket = std::make_unique<QWebSocket>();
            QObject::connect(socket.get(), &QWebSocket::textMessageReceived,
                             [this, i](const QString&) { ++received[std::size_t(i)]; });
            // The handler keeps a plain pointer because the owning one moves into `clients` below;
            // the socket itself stays at the same address. Both handlers are connected before
            // open(), so neither signal can be missed.
            QWebSocket* raw = socket.get();
            QObject::connect(raw, &QWebSocket::connected, [raw] { raw->sendTextMessage(QStringLiteral("bench-secret")); });
            socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(*server->listeningPort())));
            clients.push_back(std::move(socket));
        }
        // Admitted once each has its scene.
        waitFor([this] { return std::all_of(received.begin(), received.end(), [](auto n) { return n >= 1; }); });
    }
    // Runs the event loop until `done` holds and returns false once the timeout has passed. Server
    // and clients share this thread, so nothing is sent or received unless events are processed
    // here. The condition is tested first, so one that already holds returns at once.
    template <typename Done>
    static bool waitFor(Done done, int timeoutMs = 10000) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > timeoutMs)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }
};

// The engine's snapshot alone (no stream client): the baseline of the publish below.
void BM_SnapshotWithoutClients(benchmark::State& bench) {
    Rig& rig = Rig::shared();
    for (auto _ : bench)
        rig.state->visualizationEngine().updateSnapshot();
}
BENCHMARK(BM_SnapshotWithoutClients)->Unit(benchmark::kMicrosecond);

void BM_FanOutTo16Clients(benchmark::State& bench) {
    Rig& rig = Rig::shared();
    // The library may call this function several times while it settles the iteration count, and
    // each call connects 16 new clients, outside the timed loop.
    Stream stream(16);
    double publishSeconds = 0;
    for (auto _ : bench) {
        std::vector<std::int64_t> before = stream.received;
        QElapsedTimer publish;
        publish.start();
        rig.state->visualizationEngine().updateSnapshot();  // builds the frame and hands it to the 16 sockets
        publishSeconds += double(publish.nsecsElapsed()) / 1e9;
        // An iteration ends when the slowest client has at least one message more than before the
        // publish, so the reported time covers the whole round trip and publish_us only the first
        // part of it.
        Stream::waitFor([&] {
            for (std::size_t i = 0; i < before.size(); ++i)
                if (stream.received[i] <= before[i])
                    return false;
            return true;
        });
    }
    // Mean time of the publish alone: 0.5 s summed over 1000 iterations gives 500.
    bench.counters["publish_us"] = publishSeconds * 1e6 / double(bench.iterations());
    bench.counters["sent"] = double(stream.server->totalSent());
    bench.counters["coalesced"] = double(stream.server->totalCoalesced());
    bench.counters["bytes_per_frame"] = double(stream.server->latestFrameJSON()->size());
}
BENCHMARK(BM_FanOutTo16Clients)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Three seconds at 60 snapshots a second: frames each client received, and the process's CPU
// time per second meanwhile (server and clients together).
void BM_Paced60HzTo16Clients(benchmark::State& bench) {
    Rig& rig = Rig::shared();
    Stream stream(16);
    double perClient = 0;
    double cpuPerSecond = 0;
    for (auto _ : bench) {
        const std::vector<std::int64_t> before = stream.received;
        const std::clock_t cpuStart = std::clock();
        int published = 0;
        QTimer pace;
        // Qt's default coarse timer may stray by about 5 percent, too much for an interval this
        // short.
        pace.setTimerType(Qt::PreciseTimer);
        QObject::connect(&pace, &QTimer::timeout, [&] {
            rig.state->visualizationEngine().updateSnapshot();
            ++published;
        });
        // Integer division makes this 16 ms, so at most about 187 snapshots fit into the three
        // seconds, not 180. That is why the result is divided by the counted `published`.
        pace.start(1000 / 60);
        QEventLoop loop;
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
        loop.exec();
        pace.stop();
        // Taken before the wait below, so the drain does not count. 0.6 s of CPU time over the run
        // gives 0.2, a fifth of one core.
        cpuPerSecond = double(std::clock() - cpuStart) / CLOCKS_PER_SEC / 3.0;
        // A condition that never holds turns waitFor into a plain 200 ms of event processing.
        Stream::waitFor([] { return false; }, 200);  // the last frames arrive
        double total = 0;
        for (std::size_t i = 0; i < before.size(); ++i)
            total += double(stream.received[i] - before[i]);
        // With 187 snapshots and 2992 messages over 16 clients this is 2992 / 16 / 187 = 1; it
        // falls below 1 when clients receive fewer messages than there were snapshots.
        perClient = total / double(before.size()) / double(published);
    }
    bench.counters["delivered_fraction"] = perClient;
    bench.counters["cpu_s_per_s"] = cpuPerSecond;
    bench.counters["coalesced"] = double(stream.server->totalCoalesced());
}
BENCHMARK(BM_Paced60HzTo16Clients)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A library of 500 profiles: the built-in ones copied under new ids into a folder of its own.
struct Profiles {
    // Declared first and so destroyed last: the directory and its files are removed only after the
    // manager that was pointed at them is gone.
    QTemporaryDir folder;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::unique_ptr<FixtureManager> manager;
    MCPBridgeHandlers::ProfileListReply reply;
    MCPBridgeHandlers::ProfileLibraryText summaries{MCPBridgeHandlers::semanticProfileSummaries};

    Profiles() {
        const QDir builtIn(QStringLiteral(":/profiles"));
        const QStringList names = builtIn.entryList({QStringLiteral("*.json")}, QDir::Files);
        for (int i = 0; i < 500; ++i) {
            // Wraps around the built-in names until 500 files exist, so there must be at least
            // one. The running number in the id keeps copies of the same profile apart, in the
            // library and as file names.
            QFile file(builtIn.filePath(names[i % names.size()]));
            file.open(QIODevice::ReadOnly);
            Json profile = parseJson(file.readAll().toStdString());
            const std::string id = fmt::format("bench-{:03}-{}", i, profile["id"].get<std::string>());
            profile["id"] = id;
            QFile out(folder.filePath(QString::fromStdString(id + ".json")));
            out.open(QIODevice::WriteOnly);
            out.write(QByteArray::fromStdString(profile.dump()));
        }
        FixtureManager::Options options;
        options.resourceFolder = folder.path();
        options.defaults = defaults.get();
        // Created only now, when all files are written and closed, since it is given the folder to
        // load from.
        manager = std::make_unique<FixtureManager>(options);
    }
    // Returns the size of the body from one of the two cached texts: the semantic summaries or the
    // full profile list.
    std::size_t call(bool semantic) {
        return semantic ? summaries.text(*manager).size() : reply.reply(*manager).jsonData.size();
    }
};

// Main-thread time of a request; after a change, that of the change (the library copied for the
// worker) plus the request once the worker's rewrite is done.
void BM_StateProfiles500(benchmark::State& bench) {
    static Profiles profiles;
    const bool changed = bench.range(0) != 0;
    const bool semantic = bench.range(1) != 0;
    // Fills the cache before timing starts, so the rows without a change measure only the cached
    // answer.
    std::size_t bytes = profiles.call(semantic);
    for (auto _ : bench) {
        if (changed) {
            // Announces a change without touching the files, so the library keeps its content and
            // size. Both texts are then waited for, though a row requests just one, so that no
            // background rebuild overlaps the timed request.
            Q_EMIT profiles.manager->profilesChanged();
            bench.PauseTiming();
            profiles.reply.waitForRebuild();
            profiles.summaries.waitForRebuild();
            bench.ResumeTiming();
        }
        bytes = profiles.call(semantic);
    }
    bench.counters["profiles"] = double(profiles.manager->profiles().size());
    bench.counters["reply_bytes"] = double(bytes);
}
// Four rows, one for each pairing of the two flags; the names follow the order of range(0) and
// range(1).
BENCHMARK(BM_StateProfiles500)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"afterChange", "semanticTest"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Must exist before the benchmarks run, as the sockets, timers and event loops in them depend
    // on it.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
