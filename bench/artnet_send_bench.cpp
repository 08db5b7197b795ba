// Art-Net output cost: 512 universes sent to 127.0.0.1 at 44 Hz from one thread, as the
// output loop does, reporting packets per second and the sending thread's CPU time per
// second. Run by hand: build/bench/artnet_send_bench [--benchmark_filter=...]
// VELUMBRA_BENCH_SECONDS shortens the 10 s run; VELUMBRA_ARTNET_BENCH_PORT moves it off 6454.

#include "dmx/engine/dmx_frame.h"
#include "dmx/output/artnet_output_backend.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

namespace velumbra {
namespace {

// At 44 Hz this asks for 512 * 44 = 22528 sends per second.
constexpr int kUniverses = 512;
constexpr double kRate = 44.0;

// Reads the CPU time of the calling thread only, so both readings of a difference must be taken on
// the thread being measured.
double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The benchmarks with a Drain pass one result to both the Drain and the backends; the two must
// agree on the port or nothing is drained.
std::uint16_t benchPort() {
    if (const char* text = std::getenv("VELUMBRA_ARTNET_BENCH_PORT"))
        return std::uint16_t(std::atoi(text));
    return ArtNetPacketizer::kPort;
}

double benchSeconds() {
    if (const char* text = std::getenv("VELUMBRA_BENCH_SECONDS")) {
        // from_chars leaves this at 0 when the text does not start with a number, and the max
        // below then lifts it to one second: "2.5" gives 2.5, while "0.2" and "abc" both give 1.
        double seconds = 0;
        std::from_chars(text, text + std::strlen(text), seconds);
        return std::max(1.0, seconds);
    }
    return 10.0;
}

// Drains the destination port so that the kernel does not answer every datagram with an
// ICMP "port unreachable" (which would be charged to the sender). Its own CPU is not counted.
class Drain {
public:
    // A failed bind, for instance when the port is taken, is not fatal: the descriptor goes back
    // to -1, no thread starts, and active() tells the benchmark that there is no receive count to
    // report.
    explicit Drain(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // Asks for 8 MiB so that a burst of 512 datagrams can wait for the reading thread. The
        // kernel may grant less, and the result is not checked.
        int size = 8 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        // Makes recv return at least every 100000 µs (0.1 s) when nothing arrives. Without it the
        // thread would stay blocked once sending ends, never see stop_, and the join in the
        // destructor would hang.
        timeval timeout{0, 100000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        // Started last, when the socket is bound and its timeout is set. The 1024-byte buffer is
        // larger than a full Art-Net DMX packet of 18 header bytes and 512 channels.
        thread_ = std::thread([this] {
            std::uint8_t buffer[1024];
            while (!stop_.load())
                if (::recv(fd_, buffer, sizeof buffer, 0) > 0)
                    received_.fetch_add(1, std::memory_order_relaxed);
        });
    }
    ~Drain() {
        // The order is flag, join, close: closing first would take the descriptor away from a
        // thread still inside recv. After a failed bind there is neither a thread to join nor a
        // socket to close.
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool active() const { return fd_ >= 0; }
    long received() const { return received_.load(); }

private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<long> received_{0};
    std::thread thread_;
};

// One started backend per universe, at the index equal to its universe number, which the send loop
// relies on when it pairs frames and backends. Starting them here keeps their set-up out of the
// measured run.
std::vector<std::unique_ptr<ArtNetOutputBackend>> makeBackends(std::uint16_t port) {
    std::vector<std::unique_ptr<ArtNetOutputBackend>> backends;
    for (int u = 0; u < kUniverses; ++u) {
        ArtNetOutputBackend::Options options;
        options.port = port;
        backends.push_back(std::make_unique<ArtNetOutputBackend>("127.0.0.1", std::uint16_t(u), false, std::nullopt,
                                                                 std::move(options)));
        backends.back()->start();
    }
    return backends;
}

// The output loop's shape: sleep to absolute deadlines, then change and send every universe.
void BM_ArtNet512UniversesAt44Hz(benchmark::State& state) {
    const std::uint16_t port = benchPort();
    const double seconds = benchSeconds();
    // Declared before the backends, so the port is bound before the first send and stays open
    // until they are gone.
    Drain drain(port);
    auto backends = makeBackends(port);
    std::vector<DMXFrame> frames(kUniverses);

    for (auto _ : state) {
        long packets = 0;
        double cpu = 0;
        double wall = 0;
        double worstLateness = 0;
        // The loop gets its own thread so that its CPU clock counts only sending and waking. The
        // results are plain variables captured by reference; they may be read only after the join.
        std::thread sender([&] {
            using Clock = std::chrono::steady_clock;
            const auto period = std::chrono::nanoseconds(std::int64_t(1e9 / kRate));
            // 10 s at 44 Hz gives 440 ticks, or 225280 sends in all; a fraction of a tick is
            // dropped.
            const auto ticks = long(seconds * kRate);
            const double cpuStart = threadCpuSeconds();
            const auto start = Clock::now();
            auto deadline = start;
            for (long tick = 0; tick < ticks; ++tick) {
                for (int u = 0; u < kUniverses; ++u) {
                    frames[std::size_t(u)].setChannel(int(tick % 512) + 1, std::uint8_t(tick));  // always changed
                    backends[std::size_t(u)]->send(frames[std::size_t(u)], u);
                    ++packets;
                }
                // The deadline advances from the previous deadline, not from the current time, so
                // a late wake-up shortens the next sleep and does not shift the later ticks.
                deadline += period;
                std::this_thread::sleep_until(deadline);
                // When sending takes longer than a period the sleep returns at once, and the
                // overrun is counted here along with ordinary wake-up delay.
                worstLateness = std::max(worstLateness,
                                         std::chrono::duration<double>(Clock::now() - deadline).count());
            }
            wall = std::chrono::duration<double>(Clock::now() - start).count();
            cpu = threadCpuSeconds() - cpuStart;
        });
        sender.join();
        // The benchmark is registered with manual time, so this is the only duration the library
        // gets for the iteration.
        state.SetIterationTime(wall);
        state.counters["packets_per_s"] = double(packets) / wall;
        state.counters["cpu_s_per_s"] = cpu / wall;
        state.counters["us_per_packet"] = cpu / double(packets) * 1e6;
        state.counters["worst_wake_late_ms"] = worstLateness * 1e3;
        // A rate of -1 marks a run without a receiver. Otherwise it can be below packets_per_s,
        // since that one counts send() calls and this one counts datagrams read so far.
        state.counters["received_per_s"] = drain.active() ? double(drain.received()) / wall : -1;
    }
    for (auto& backend : backends)
        backend->stop();
}
// A single iteration already lasts the whole configured run, so the library must not repeat it to
// gather time.
BENCHMARK(BM_ArtNet512UniversesAt44Hz)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// One changed frame through one backend and a real socket.
void BM_ArtNetSendOneChangedFrame(benchmark::State& state) {
    const std::uint16_t port = benchPort();
    Drain drain(port);
    ArtNetOutputBackend::Options options;
    options.port = port;
    ArtNetOutputBackend backend("127.0.0.1", 0, false, std::nullopt, std::move(options));
    backend.start();
    DMXFrame frame;
    std::uint8_t value = 0;
    for (auto _ : state) {
        // Incrementing before the write makes the first frame differ from an all-zero one, and
        // each later frame from its predecessor, also when the byte wraps from 255 to 0.
        frame.setChannel(1, ++value);
        backend.send(frame, 0);
    }
    backend.stop();
}
BENCHMARK(BM_ArtNetSendOneChangedFrame);

// The unchanged-frame path: one 512-byte comparison, no packet.
void BM_ArtNetSendUnchangedFrame(benchmark::State& state) {
    ArtNetOutputBackend::Options options;
    options.port = benchPort();
    ArtNetOutputBackend backend("127.0.0.1", 0, false, std::nullopt, std::move(options));
    backend.start();
    DMXFrame frame;
    // Sent once ahead of the loop, so that the measured sends repeat a frame the backend has
    // already seen. No Drain is needed for them, as they put nothing on the wire.
    backend.send(frame, 0);
    for (auto _ : state)
        backend.send(frame, 0);
    backend.stop();
}
BENCHMARK(BM_ArtNetSendUnchangedFrame);

}  // namespace
}  // namespace velumbra

BENCHMARK_MAIN();
