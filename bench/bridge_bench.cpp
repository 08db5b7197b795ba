// The bridge's HTTP server: requests per second and latency of "GET /health" from 1, 8 and 64
// concurrent clients on 127.0.0.1 (each run bounded to a fixed number of requests), and the
// lateness of a 44 Hz timer on the main thread meanwhile (the routes run on that thread); the
// run with 0 clients is the timer alone, the baseline of the machine's load.
//
// Run: build/bench/bridge_bench
#include "bridge/mcp_bridge_server.h"
#include "dmx/output/physical_output_provider.h"
#include "dmx/output/siudi_interface.h"
#include "dmx/output/usb_dmx_interface.h"
#include "model/patched_fixture_store.h"
#include "platform/local_object_store.h"
#include "platform/user_defaults.h"
#include "show/scenes/show_record_store.h"
#include "state/app_state.h"

#include <QCoreApplication>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace velumbra;
using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * double(values.size())))];
}

// One blocking request on a new connection; microseconds from connect to the server's close.
double healthRequest(std::uint16_t port) {
    const auto start = Clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    static const char request[] = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
    char buffer[4096];
    std::size_t total = 0;
    while (true) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        total += std::size_t(n);
    }
    ::close(fd);
    if (total == 0)
        return -1;
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

struct Fixture {
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::unique_ptr<LocalObjectStore> store = LocalObjectStore::inMemory(
        {patchedFixtureEntitySchema(), lightingSceneEntitySchema(), fixtureGroupEntitySchema(), cueListEntitySchema()});
    std::unique_ptr<AppState> state;
    std::unique_ptr<MCPBridgeServer> server;

    Fixture() {
        AppStateServices services;
        services.defaults = defaults.get();
        services.outputs = std::make_shared<PhysicalOutputProvider>(
            *defaults, std::make_shared<USBDMXInterface>(), std::make_shared<SIUDIInterface>());
        state = std::make_unique<AppState>(*store, std::move(services));
        MCPBridgeServer::Options options;
        options.port = 0;
        options.secret = std::string("bench-secret");
        server = std::make_unique<MCPBridgeServer>(options);
        server->start(*state);
    }
    static Fixture& shared() {
        static Fixture fixture;
        return fixture;
    }
};

void BM_HealthRequests(benchmark::State& bench) {
    Fixture& fixture = Fixture::shared();
    const std::uint16_t port = *fixture.server->listeningPort();
    const int clients = int(bench.range(0));
    const int perClient = clients > 0 ? int(bench.range(1)) / clients : 0;

    for (auto _ : bench) {
        std::vector<std::vector<double>> samples(static_cast<std::size_t>(clients));
        std::atomic<int> running{clients};
        std::atomic<int> failures{0};

        // A 44 Hz timer on the main thread, where the UI's own timers and the routes run. QTimer
        // counts whole milliseconds, so its interval is 23 ms; lateness is how much longer than
        // that each interval took.
        const int intervalMs = int(std::lround(1000.0 / 44.0));
        std::vector<double> tickTimes;
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            tickTimes.push_back(std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count());
        });
        timer.start(intervalMs);

        const auto start = Clock::now();
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c) {
            threads.emplace_back([&, c] {
                for (int i = 0; i < perClient; ++i) {
                    const double us = healthRequest(port);
                    if (us < 0)
                        failures.fetch_add(1);
                    else
                        samples[std::size_t(c)].push_back(us);
                }
                running.fetch_sub(1);
            });
        }
        // No clients: the timer alone for two seconds, as the baseline of the machine's load.
        while (running.load() > 0 || (clients == 0 && Clock::now() - start < std::chrono::seconds(2)))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);  // the 44 Hz timer wakes it
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        for (auto& thread : threads)
            thread.join();
        timer.stop();

        std::vector<double> all;
        for (const auto& s : samples)
            all.insert(all.end(), s.begin(), s.end());
        bench.counters["req_per_s"] = double(all.size()) / seconds;
        bench.counters["p50_us"] = percentile(all, 0.50);
        bench.counters["p99_us"] = percentile(all, 0.99);
        bench.counters["failed"] = failures.load();
        std::vector<double> late;
        for (std::size_t i = 1; i < tickTimes.size(); ++i)
            late.push_back(std::max(0.0, tickTimes[i] - tickTimes[i - 1] - intervalMs));
        bench.counters["timer44_p99_late_ms"] = percentile(late, 0.99);
        bench.counters["timer44_max_late_ms"] = late.empty() ? 0 : *std::max_element(late.begin(), late.end());
        bench.counters["timer44_ticks"] = double(tickTimes.size());
    }
}
BENCHMARK(BM_HealthRequests)
    ->Args({0, 0})
    ->Args({1, 4000})
    ->Args({8, 8000})
    ->Args({64, 12800})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
