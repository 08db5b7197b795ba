// Beat sources: the detector's cost per 1024-frame buffer, and the delay from a beat
// datagram on loopback to the Pro DJ Link engine's onBeat on the main thread.

#include "inputs/beat_detector.h"
#include "inputs/pro_dj_link_engine.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace velumbra;

// Measures two ways a beat gets in. One benchmark feeds synthetic clicks straight into
// BeatDetector, buffer by buffer; the other starts a ProDJLinkEngine on free loopback ports, sends
// it one prepared datagram per pass and turns the Qt event loop until onBeat fires. Sending and
// onBeat share the main thread, so a plain bool is enough to pass the signal.
void BM_BeatDetectorPer1024FrameBuffer(benchmark::State& state) {
    // 20 s of clicks at 120 BPM over faint noise, analysed buffer after buffer.
    const int rate = 48000;
    std::mt19937 random(3);
    std::uniform_real_distribution<float> noise(-0.002f, 0.002f);
    std::vector<float> audio(std::size_t(rate) * 20);
    for (std::size_t i = 0; i < audio.size(); ++i) {
        // Seconds since the last click; one every 0.5 s is 120 BPM.
        const double phase = std::fmod(double(i) / rate, 0.5);
        // A click is a 30 ms burst of louder noise: 0.002 * 400 * 0.8 gives a peak of up to 0.64,
        // falling by a factor e every 5 ms.
        audio[i] = noise(random) + (phase < 0.03 ? float(0.8 * std::exp(-phase / 0.005)) * noise(random) * 400.0f : 0.0f);
    }
    BeatDetector detector;
    detector.sampleRate = rate;
    int beats = 0;
    detector.onBeatDetected = [&](int, double, double, float) { ++beats; };
    std::size_t at = 0;
    for (auto _ : state) {
        // 20 s hold 937 full buffers and 512 frames over, which are skipped. reset() goes with the
        // jump because the time passed to process() falls back to 0.
        if (at + 1024 > audio.size()) {
            at = 0;
            detector.reset();
        }
        detector.process(audio.data() + at, 1024, double(at) / rate);
        at += 1024;
    }
    benchmark::DoNotOptimize(beats);
}
BENCHMARK(BM_BeatDetectorPer1024FrameBuffer);

// Binds with port 0 so the kernel picks one, reads it back and closes the socket; nothing reserves
// the number afterwards.
std::uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
}

void BM_ProDJLinkDatagramToOnBeat(benchmark::State& state) {
    ProDJLinkEngine::Settings settings;
    settings.listenAddress = "127.0.0.1";
    settings.discoveryPort = freePort();
    settings.beatPort = freePort();
    settings.statusPort = freePort();
    settings.keepAliveHost = "127.0.0.1";
    settings.keepAlivePort = freePort();
    settings.scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    ProDJLinkEngine engine(settings);
    bool heard = false;
    engine.onBeat = [&](int, double) { heard = true; };
    engine.start();

    std::vector<std::uint8_t> packet(96, 0);
    const char magic[] = "Qspt1WmJOL";
    // Copies the ten characters without the terminating zero.
    std::copy(magic, magic + 10, packet.begin());
    packet[10] = 0x28;
    // High byte first: 12000 becomes 0x2E, 0xE0.
    packet[90] = 12000 >> 8, packet[91] = 12000 & 0xFF, packet[92] = 1;
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(settings.beatPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    std::vector<double> micros;
    for (auto _ : state) {
        heard = false;
        const auto sent = std::chrono::steady_clock::now();
        ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        // There is no timeout: the packet has to be one the engine reports as a beat, or the wait
        // goes on.
        while (!heard)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - sent).count());
    }
    ::close(fd);
    // heard is destroyed before engine, and the callback refers to it, so the engine is stopped
    // first.
    engine.stop();
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
}
BENCHMARK(BM_ProDJLinkDatagramToOnBeat)->Iterations(5000)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
