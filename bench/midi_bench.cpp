// MIDI: decoding cost, and note-to-action latency through a private JACK server (dummy driver,
// 48 kHz, 64-frame periods): from RtMidiOut::sendMessage in this process to the mapped action
// running on the main thread after the store's resolution.

#include "inputs/midi_action_executor.h"
#include "inputs/midi_event.h"
#include "inputs/midi_manager.h"
#include "inputs/midi_mapping_store.h"
#include "inputs/testing/jack_server.h"
#include "platform/document_database_in_memory.h"
#include "show/scenes/current_show_source.h"

#include <QCoreApplication>
#include <QElapsedTimer>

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

}  // namespace
}  // namespace velumbra

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
