// MIDI: decoding cost, and note-to-action latency through a private JACK server (dummy driver,
// 48 kHz, 64-frame periods): from RtMidiOut::sendMessage in this process to the mapped action
// running on the main thread after the store's resolution. Then over a real application
// state: the main thread's time for one control change bound to a console fader, with 48
// console widgets in a grid that is shown (argument 1) or hidden (0); and note-in to
// packet-out through a real-time JACK server, the state's MIDI input and an sACN receiver on
// loopback, up to the kernel's arrival time of the first changed packet (skipped where jackd
// is missing). Figures are printed with the load average (/proc/loadavg).
// Run by hand: build/bench/midi_bench

#include "inputs/midi_action_executor.h"
#include "inputs/midi_event.h"
#include "inputs/midi_manager.h"
#include "inputs/midi_mapping_store.h"
#include "inputs/testing/jack_server.h"
#include "app/app_console_view_context.h"
#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/dmx_state_manager.h"
#include "dmx/output/physical_output_provider.h"
#include "dmx/output/sacn_output_backend.h"
#include "dmx/output/siudi_interface.h"
#include "dmx/output/usb_dmx_interface.h"
#include "model/patched_fixture_store.h"
#include "model/vc_page.h"
#include "platform/document_database_in_memory.h"
#include "platform/local_object_store.h"
#include "platform/midi_input.h"
#include "platform/user_defaults.h"
#include "show/console/ui/vc_grid_view.h"
#include "show/console/virtual_console_store.h"
#include "show/scenes/current_show_source.h"
#include "show/scenes/show_record_store.h"
#include "state/app_state.h"
#include "state/midi_hookup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTimer>

#include <array>
#include <atomic>
#include <cstring>
#include <ctime>
#include <span>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <thread>

#include <rtmidi/RtMidi.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace velumbra {
namespace {

void BM_DecodeUMPEventList(benchmark::State& state) {
    std::vector<UMPPacket> packets(16);
    for (auto& p : packets)
        for (std::uint32_t n = 0; n < 16; ++n)
            p.words.push_back(0x20990000u | ((36 + n) << 8) | 100);
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeUMPEventList(packets));
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_DecodeUMPEventList);

class CountingTarget : public MIDIActionTarget {
public:
    int goes = 0;
    void cueGo() override { ++goes; }
};

bool spinUntil(const std::function<bool()>& done, int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

void BM_NoteToActionThroughJACK(benchmark::State& state) {
    testing::JackServer server;
    if (!server.isRunning()) {
        state.SkipWithError("jackd could not be started");
        return;
    }
    MIDIMappingStore::Dependencies storeDeps;
    storeDeps.database = std::make_shared<InMemoryDocumentDatabase>();
    MIDIMappingStore store(storeDeps);
    CurrentShowSource show;
    show.publish("bench");
    store.observeCurrentShow(&show);
    spinUntil([&] { return store.hasLoaded(); }, 5000);
    bool saved = false;
    store.upsert(MIDIMapping{QUuid::createUuid(),
                             MIDITrigger{"akai-mpd218", MIDITrigger::TriggerKey::note(9, 38), 0},
                             MIDIMappingAction::simple(MIDIMappingAction::Kind::goNextCue), std::nullopt, {}},
                 [&] { saved = true; });
    spinUntil([&] { return saved; }, 5000);

    CountingTarget target;
    MIDIManager::Dependencies deps;
    deps.createClient = [](int& status) {
        return createMIDIInputClient(MIDIManager::clientName, MIDIInputOptions{"/nonexistent/snd/seq"}, status);
    };
    MIDIManager manager(deps);
    manager.onMIDIEvent = [&](const MIDIEvent& event, const MIDIDeviceInfo& device) {
        if (auto mapping = store.resolveMapping(event, device.modelHint, 0))
            MIDIActionExecutor::execute(mapping->action, event, target);
    };
    RtMidiOut controller(RtMidi::UNIX_JACK, "Bench Controller");
    controller.openVirtualPort("MPD218 Bench");
    manager.start();
    if (!spinUntil([&] { return !manager.connectedDevices().empty(); }, 5000)) {
        state.SkipWithError("the virtual port was not listed");
        return;
    }
    const std::vector<unsigned char> press{0x99, 38, 100};
    // A new connection carries data from the next JACK cycle on: one message every 100 ms.
    for (int attempt = 0; attempt < 50 && target.goes == 0; ++attempt) {
        controller.sendMessage(&press);
        spinUntil([&] { return target.goes > 0; }, 100);
    }

    if (target.goes == 0) {
        state.SkipWithError("no note reached the action");
        return;
    }

    std::vector<double> micros;
    int lost = 0;
    for (auto _ : state) {
        const int before = target.goes;
        const auto sent = std::chrono::steady_clock::now();
        controller.sendMessage(&press);
        if (!spinUntil([&] { return target.goes != before; }, 1000)) {
            ++lost;
            continue;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - sent).count());
    }
    state.counters["lost"] = lost;
    manager.stop();
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
}
BENCHMARK(BM_NoteToActionThroughJACK)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

double loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readAll().split(' ').value(0).toDouble();
}

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

class BenchShows final : public ShowService {
public:
    void publish(std::optional<CurrentShow> show) { setCurrentShow(std::move(show)); }
};

// A real application state over in-memory stores, with the show "bench" open.
struct AppRig {
    std::unique_ptr<LocalObjectStore> store = LocalObjectStore::inMemory(
        {patchedFixtureEntitySchema(), lightingSceneEntitySchema(), fixtureGroupEntitySchema(), cueListEntitySchema()});
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<BenchShows> shows = std::make_shared<BenchShows>();
    std::unique_ptr<AppState> state;

    explicit AppRig(std::function<void(AppStateServices&)> adjust = {}) {
        AppStateServices services;
        services.defaults = defaults.get();
        services.outputs = std::make_shared<PhysicalOutputProvider>(*defaults, std::make_shared<USBDMXInterface>(),
                                                                    std::make_shared<SIUDIInterface>());
        services.shows = shows;
        services.database = std::make_shared<InMemoryDocumentDatabase>();
        if (adjust)
            adjust(services);
        state = std::make_unique<AppState>(*store, std::move(services));
        shows->publish(CurrentShow{"bench", "Bench", std::nullopt});
        spinUntil([&] { return state->virtualConsoleStore().isLoaded() && state->midiMappingStore().hasLoaded(); },
                  10000);
    }
    ~AppRig() { state->midiManager().stop(); }

    void addMapping(MIDIMapping mapping) {
        bool saved = false;
        state->midiMappingStore().upsert(std::move(mapping), [&] { saved = true; });
        spinUntil([&] { return saved; }, 5000);
    }
};

// 48 widgets on an 8 x 6 grid: the first a fader on the master intensity, then faders on the
// scene speed, blackout and cue buttons.
QUuid addConsole(VirtualConsoleStore& console) {
    const VCPage page = console.layout().firstPage();
    std::vector<VCWidget> widgets;
    for (int i = 0; i < 48; ++i) {
        VCWidgetAction action = VCWidgetAction::slider(VCSliderTarget::masterIntensity);
        VCWidgetType type = VCWidgetType::slider;
        if (i > 0 && i % 3 == 0) {
            action = VCWidgetAction::slider(VCSliderTarget::sceneSpeed);
        } else if (i % 3 == 1) {
            action = VCWidgetAction::button(VCButtonAction::toggleBlackout());
            type = VCWidgetType::button;
        } else if (i % 3 == 2) {
            action = VCWidgetAction::button(VCButtonAction::cueGo());
            type = VCWidgetType::button;
        }
        widgets.emplace_back(QUuid::createUuid(), page.id, type, action, (i % 8) * 1, (i / 8) * 1, 1, 1,
                             "W" + std::to_string(i + 1));
    }
    bool saved = false;
    console.persist(console.layout().pages, widgets, [&] { saved = true; });
    spinUntil([&] { return saved && console.layout().widgets.size() == 48; }, 5000);
    return widgets.front().id;
}

// Runs the event loop for that long, letting the thread sleep while nothing is due.
void runFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// 200 control changes 10 ms apart, each dispatched as the MIDI input hands it to the main
// thread; the main thread's CPU time over the run, less that of an equal run without
// messages, per message.
void BM_ControlChangeToConsoleFader(benchmark::State& state) {
    const bool shown = state.range(0) != 0;
    AppRig rig;
    const QUuid fader = addConsole(rig.state->virtualConsoleStore());
    rig.addMapping(MIDIMapping{QUuid::createUuid(),
                               MIDITrigger{"generic", MIDITrigger::TriggerKey::controlChange(0, 7), std::nullopt},
                               MIDIMappingAction::vcSlider(consoleUUIDText(fader)),
                               std::nullopt, {}});
    AppConsoleViewContext context(*rig.state);
    int contentChanges = 0;
    QObject::connect(&context, &ConsoleViewContext::contentChanged, [&] { ++contentChanges; });
    VCGridView grid(rig.state->virtualConsoleStore(), context);
    grid.resize(1200, 800);
    grid.show();
    runFor(300);
    if (!shown)
        grid.hide();
    runFor(300);
    const MIDIDeviceInfo device{1, "Bench", "", MIDIDeviceModel::generic};
    constexpr int kMessages = 200;
    for (auto _ : state) {
        const double idleStart = threadCpuSeconds();
        runFor(kMessages * 10 + 10);
        const double idle = threadCpuSeconds() - idleStart;
        const int changesBefore = contentChanges;
        const double start = threadCpuSeconds();
        double inDispatch = 0;  // the call the MIDI input makes; the rest runs on later turns
        int sent = 0;
        QEventLoop loop;
        QTimer pace;
        pace.setTimerType(Qt::PreciseTimer);
        pace.setInterval(10);
        QObject::connect(&pace, &QTimer::timeout, [&] {
            if (sent == kMessages) {
                pace.stop();
                QTimer::singleShot(10, &loop, &QEventLoop::quit);
                return;
            }
            const double dispatchStart = threadCpuSeconds();
            MIDIHookup::dispatch(*rig.state, MIDIEvent::controlChange(0, 7, std::uint8_t(sent % 128)), device);
            inDispatch += threadCpuSeconds() - dispatchStart;
            ++sent;
        });
        pace.start();
        loop.exec();
        const double busy = threadCpuSeconds() - start;
        const double perMessage = std::max(0.0, busy - idle) * 1000.0 / kMessages;
        state.counters["main_ms_per_cc"] = perMessage;
        state.counters["dispatch_ms_per_cc"] = inDispatch * 1000.0 / kMessages;
        state.counters["content_changes_per_cc"] = double(contentChanges - changesBefore) / kMessages;
        state.counters["idle_ms_per_10ms"] = idle * 1000.0 / kMessages;
        state.counters["load1"] = loadAverage();
        std::printf("CC to console fader (%s, 48 widgets): %.3f ms main thread per message (%.3f in the dispatch "
                    "itself), load %.2f\n",
                    shown ? "shown" : "hidden", perMessage, inDispatch * 1000.0 / kMessages, loadAverage());
    }
    if (rig.state->dmxStateManager().globalIntensity() != float(199 % 128) / 127.0f)
        state.SkipWithError("the fader did not reach the intensity");
}
BENCHMARK(BM_ControlChangeToConsoleFader)->Arg(1)->Arg(0)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// A pad's note toggles the blackout; from RtMidiOut::sendMessage to the first sACN packet on a
// loopback receiver whose channel 1 shows it.
// CLOCK_REALTIME in seconds: the clock of the kernel's receive timestamps.
double wallSeconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// A UDP socket on 127.0.0.1 that hands each datagram over with the kernel's arrival time
// (SO_TIMESTAMPNS).
class ArrivalTimeReceiver {
public:
    ArrivalTimeReceiver() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        timeval timeout{0, 200000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~ArrivalTimeReceiver() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

    // The datagram's size (negative after the timeout) and its arrival, CLOCK_REALTIME seconds.
    long receive(std::span<std::uint8_t> into, double& arrival) {
        iovec iov{into.data(), into.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
        msghdr message{};
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const long size = ::recvmsg(fd_, &message, 0);
        arrival = wallSeconds();
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); size >= 0 && c; c = CMSG_NXTHDR(&message, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec ts{};
                std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                arrival = double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
            }
        return size;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

void BM_NoteToPacketThroughJACK(benchmark::State& state) {
    if (!testing::JackServer::installed()) {
        state.SkipWithError("jackd is not installed");
        return;
    }
    // Real-time, as jackd runs for a user by default (the MIDI input's process thread then is
    // real-time too); VELUMBRA_BENCH_JACK_NO_RT=1 runs it without.
    const char* noRealTime = std::getenv("VELUMBRA_BENCH_JACK_NO_RT");
    testing::JackServer server(!(noRealTime && *noRealTime == '1'));
    if (!server.isRunning()) {
        state.SkipWithError("jackd could not be started");
        return;
    }
    AppRig rig([](AppStateServices& services) {
        services.midi.createClient = [](int& status) {
            return createMIDIInputClient(MIDIManager::clientName, MIDIInputOptions{"/nonexistent/snd/seq"}, status);
        };
    });
    rig.addMapping(MIDIMapping{QUuid::createUuid(), MIDITrigger{"akai-mpd218", MIDITrigger::TriggerKey::note(9, 38), 0},
                               MIDIMappingAction::simple(MIDIMappingAction::Kind::toggleBlackout), std::nullopt, {}});
    DMXEngine& engine = rig.state->dmxStateManager().dmxEngine();
    ArrivalTimeReceiver receiver;
    SACNOutputBackend::Options options;
    options.port = receiver.port();
    auto backend = std::make_shared<SACNOutputBackend>(1, 100, "Velumbra", QUuid::createUuid(), std::string("127.0.0.1"),
                                                       std::nullopt, std::move(options));
    backend->start();
    engine.outputRegistry().addBackend(backend, 0);
    engine.setChannel(1, 255, 0);
    if (!engine.isRunning())
        engine.start();

    // Channel 1 of every data packet; the kernel's arrival time of each change (the reader
    // thread's own wake-up is not part of the path).
    std::atomic<bool> stop{false};
    std::atomic<int> changes{0};
    std::atomic<double> changedAt{0};
    std::thread reader([&] {
        int last = -1;
        std::array<std::uint8_t, 2048> packet{};
        while (!stop) {
            double arrival = 0;
            const long size = receiver.receive(packet, arrival);
            if (size != 126 + 512)
                continue;
            const int value = packet[126];
            if (last >= 0 && value != last) {
                changedAt = arrival;
                ++changes;
            }
            last = value;
        }
    });

    RtMidiOut controller(RtMidi::UNIX_JACK, "Bench Controller");
    controller.openVirtualPort("MPD218 Bench");
    auto& midi = rig.state->midiManager();
    // Notes the manager handed to the main thread: a lost press that never arrived here was
    // lost before the application (JACK, RtMidi).
    int delivered = 0;
    QObject::connect(&midi, &MIDIManager::lastEventChanged, [&] { ++delivered; });
    midi.start();
    const auto finish = [&] {
        midi.stop();
        stop = true;
        reader.join();
        backend->stop();
    };
    if (!spinUntil([&] { return !midi.connectedDevices().empty(); }, 5000)) {
        finish();
        state.SkipWithError("the virtual port was not listed");
        return;
    }
    const std::vector<unsigned char> press{0x99, 38, 100};
    bool primed = false;
    for (int attempt = 0; attempt < 50 && !primed; ++attempt) {
        const int before = changes;
        controller.sendMessage(&press);
        primed = spinUntil([&] { return changes != before; }, 200);
    }
    if (!primed) {
        finish();
        state.SkipWithError("no note reached the wire");
        return;
    }
    const int deliveredBefore = delivered;
    std::vector<double> millis;
    int lost = 0;
    for (auto _ : state) {
        runFor(30);  // a spell of quiet between presses
        const int before = changes;
        const double sent = wallSeconds();
        controller.sendMessage(&press);
        if (!spinUntil([&] { return changes != before; }, 1000)) {
            ++lost;
            continue;
        }
        millis.push_back((changedAt.load() - sent) * 1e3);
    }
    finish();
    std::sort(millis.begin(), millis.end());
    state.counters["lost"] = lost;
    state.counters["not_delivered"] = double(int(state.iterations()) - (delivered - deliveredBefore));
    state.counters["load1"] = loadAverage();
    if (!millis.empty()) {
        const double p50 = millis[millis.size() / 2];
        const double p99 = millis[std::min(millis.size() - 1, millis.size() * 99 / 100)];
        state.counters["p50_ms"] = p50;
        state.counters["p99_ms"] = p99;
        std::printf("note to sACN packet: p50 %.2f ms, p99 %.2f ms, %d lost (%d never reached the MIDI input), load %.2f\n",
                    p50, p99, lost, int(state.iterations()) - (delivered - deliveredBefore), loadAverage());
    }
}
BENCHMARK(BM_NoteToPacketThroughJACK)->Iterations(300)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velumbra

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("com.velumbra.*.debug=false\ncom.velumbra.*.info=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
