// The bridge's HTTP server: requests per second and latency of "GET /health" from 1, 8 and 64
// concurrent clients on 127.0.0.1 (each run bounded to a fixed number of requests), and the
// lateness of a 44 Hz timer on the main thread meanwhile (the routes run on that thread); the
// run with 0 clients is the timer alone, the baseline of the machine's load.
//
// The DMX mix (BM_DmxMix): 8 clients driving 500 fixtures over the DMX routes, and the main
// thread's time for one global write. BM_DmxWire: four Art-Net universes patched over the bridge
// and received on 127.0.0.1:6454 with kernel time stamps (skipped when the port is taken):
// interval jitter p99 and gaps idle and under the 8-client mix, and the ticks one addArtNet
// (which rebuilds every backend) costs the other universes.
//
// Run: build/bench/bridge_bench
#include "bridge/mcp_bridge_server.h"
#include "bridge/mcp_route_table.h"
#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/dmx_state_manager.h"
#include "dmx/output/physical_output_provider.h"
#include "dmx/output/siudi_interface.h"
#include "dmx/output/usb_dmx_interface.h"
#include "model/patched_fixture_store.h"
#include "platform/document_database_in_memory.h"
#include "platform/local_object_store.h"
#include "platform/user_defaults.h"
#include "show/scenes/show_record_store.h"
#include "state/app_state.h"

#include <QCoreApplication>
#include <QEventLoop>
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
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using namespace velumbra;
using Clock = std::chrono::steady_clock;

// Drives an AppState and an MCPBridgeServer in one process and measures them over loopback
// sockets. Client threads send blocking HTTP requests while the main thread turns the Qt event
// loop, because the routes run there and no reply comes while it is blocked. The benchmarks share
// one Fixture, so state left by one is there for the next. ArtNetArrivals collects, on its own
// thread, the packets the engine sends, and wireStats turns a time window of them into jitter and
// gaps. The wire runs keep one order: listen, patch outputs, keep frames changing, measure idle,
// then under load.
double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // The index is p * n rounded down and clamped: 4,000 samples give 3960 for the p99, and p = 1
    // takes the last one.
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * double(values.size())))];
}

// One blocking request on a new connection; microseconds from connect to the server's close.
double timedRequest(std::uint16_t port, const std::string& request) {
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
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    std::size_t total = 0;
    // Reads until the server closes the connection, which is what ends the sample, so the server
    // has to close after each reply. The bytes are just counted: the status line is not looked at,
    // and an error reply is timed like any other.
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

double healthRequest(std::uint16_t port) {
    static const std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    return timedRequest(port, request);
}

// Content-Length is taken from the body, and the secret header has to equal the options.secret set
// in Fixture.
std::string postRequest(const std::string& path, const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Velumbra-Secret: bench-secret\r\nContent-Length: "
           + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The members are destroyed in reverse order, server first, then state, then the store and
// defaults that state was given; keep them declared in this order.
struct Fixture {
    // 500 pars of 7 channels, 73 to a universe.
    static constexpr int fixtureCount = 500;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::unique_ptr<LocalObjectStore> store = LocalObjectStore::inMemory(
        {patchedFixtureEntitySchema(), lightingSceneEntitySchema(), fixtureGroupEntitySchema(), cueListEntitySchema()});
    std::unique_ptr<AppState> state;
    std::unique_ptr<MCPBridgeServer> server;

    Fixture() {
        // 73 * 7 = 511, so the last par of a full universe covers 505 to 511 and channel 512 stays
        // free; the wire benchmarks use it for their changing value. i = 499 lands in universe 1 +
        // 499 / 73 = 7.
        for (int i = 0; i < fixtureCount; ++i)
            storePatchedFixture(*store, PatchedFixture("f" + std::to_string(i), "Par", "lumora-par-7x10-rgb",
                                                       1 + 7 * (i % 73), 1 + i / 73));
        // Stored and saved before AppState is built on this store, so the patch is there when it
        // starts.
        store->save();
        AppStateServices services;
        services.defaults = defaults.get();
        services.outputs = std::make_shared<PhysicalOutputProvider>(
            *defaults, std::make_shared<USBDMXInterface>(), std::make_shared<SIUDIInterface>());
        // The show the operator mix opens keeps its documents here, not in the user's folder.
        services.database = std::make_shared<InMemoryDocumentDatabase>();
        state = std::make_unique<AppState>(*store, std::move(services));
        // Eight universes cover the seven the pars take up and the fifth output that BM_DmxWire
        // adds.
        state->dmxStateManager().showUniverseCountChanged(8);
        MCPBridgeServer::Options options;
        options.port = 0;
        options.secret = std::string("bench-secret");
        server = std::make_unique<MCPBridgeServer>(options);
        server->start(*state);
    }
    // Built on the first call, so after main has made the QCoreApplication, and kept for later
    // benchmarks, which find outputs and levels as the earlier ones left them.
    static Fixture& shared() {
        static Fixture fixture;
        return fixture;
    }
};

void BM_HealthRequests(benchmark::State& bench) {
    Fixture& fixture = Fixture::shared();
    const std::uint16_t port = *fixture.server->listeningPort();
    const int clients = int(bench.range(0));
    // The second argument is the total for the run: 8,000 over 8 clients is 1,000 each. The test
    // avoids dividing by zero in the baseline run.
    const int perClient = clients > 0 ? int(bench.range(1)) / clients : 0;

    for (auto _ : bench) {
        // One vector per client, sized before the threads start, so each thread appends to its own
        // without a lock.
        std::vector<std::vector<double>> samples(static_cast<std::size_t>(clients));
        std::atomic<int> running{clients};
        std::atomic<int> failures{0};

        // A 44 Hz timer on the main thread, where the UI's own timers and the routes run. QTimer
        // counts whole milliseconds, so its interval is 23 ms; lateness is how much longer than
        // that each interval took.
        const int intervalMs = int(std::lround(1000.0 / 44.0));
        std::vector<double> tickTimes;
        QTimer timer;
        // Qt's default coarse timer may be off by 5 percent, which would blur the lateness looked
        // for here.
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
        // Ticks at 100, 123 and 151 ms give lateness 0 and 5; an early tick counts as 0. The first
        // tick has no predecessor, hence the start at 1.
        for (std::size_t i = 1; i < tickTimes.size(); ++i)
            late.push_back(std::max(0.0, tickTimes[i] - tickTimes[i - 1] - intervalMs));
        bench.counters["timer44_p99_late_ms"] = percentile(late, 0.99);
        bench.counters["timer44_max_late_ms"] = late.empty() ? 0 : *std::max_element(late.begin(), late.end());
        bench.counters["timer44_ticks"] = double(tickTimes.size());
    }
}
// The arguments are the client count and the total of requests. One iteration is a whole run, and
// real time is used because the work is spread over threads and waiting.
BENCHMARK(BM_HealthRequests)
    ->Args({0, 0})
    ->Args({1, 4000})
    ->Args({8, 8000})
    ->Args({64, 12800})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The operator's DMX mix from 8 clients, each cycling through setFixtureColor, setGlobalIntensity
// (over all 500 fixtures), setChannel and "GET /state/dmx"; and the main thread's own time for
// one global write, timed around the route alone.
void BM_DmxMix(benchmark::State& bench) {
    Fixture& fixture = Fixture::shared();
    const std::uint16_t port = *fixture.server->listeningPort();
    constexpr int clients = 8;
    const int perClient = int(bench.range(0)) / clients;
    for (auto _ : bench) {
        std::vector<std::vector<double>> samples(clients);
        std::atomic<int> running{clients};
        std::atomic<int> failures{0};
        const auto start = Clock::now();
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c) {
            threads.emplace_back([&, c] {
                for (int i = 0; i < perClient; ++i) {
                    std::string request;
                    // Four kinds in turn. Client c starts its colours at par 61 * c and moves on
                    // by 4 per round: c = 2, i = 8 sets f130 with red 8.
                    switch (i % 4) {
                    case 0:
                        request = postRequest("/dmx/setFixtureColor",
                                              "{\"fixtureId\":\"f" + std::to_string((c * 61 + i) % Fixture::fixtureCount)
                                                  + "\",\"r\":" + std::to_string(i % 256) + ",\"g\":10,\"b\":200}");
                        break;
                    case 1:
                        request = postRequest("/dmx/setGlobalIntensity",
                                              "{\"intensity\":" + std::to_string(double(i % 100) / 100.0) + "}");
                        break;
                    case 2:
                        request = postRequest("/dmx/setChannel", "{\"address\":" + std::to_string(1 + i % 512)
                                                                     + ",\"value\":" + std::to_string(i % 256) + "}");
                        break;
                    default:
                        request = "GET /state/dmx HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Velumbra-Secret: bench-secret\r\n\r\n";
                    }
                    const double us = timedRequest(port, request);
                    if (us < 0)
                        failures.fetch_add(1);
                    else
                        samples[std::size_t(c)].push_back(us);
                }
                running.fetch_sub(1);
            });
        }
        // The routes run on this thread, so joining before the clients are done would block them
        // and this thread on each other.
        while (running.load() > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        for (auto& thread : threads)
            thread.join();
        std::vector<double> all;
        for (const auto& s : samples)
            all.insert(all.end(), s.begin(), s.end());
        bench.counters["req_per_s"] = double(all.size()) / seconds;
        bench.counters["p50_us"] = percentile(all, 0.50);
        bench.counters["p99_us"] = percentile(all, 0.99);
        bench.counters["failed"] = failures.load();

        // The global write on the main thread alone.
        std::vector<double> writeUs;
        // One request object is reused with a new body each time. It goes straight to the route
        // table, without a socket or HTTP text.
        HTTPRequest request;
        request.method = "POST";
        request.path = "/dmx/setGlobalIntensity";
        // The clients have been joined by now, so none of their requests competes. The levels 0.00
        // to 0.99 are run through twice.
        for (int i = 0; i < 200; ++i) {
            request.body = "{\"intensity\":" + std::to_string(double(i % 100) / 100.0) + "}";
            const auto t0 = Clock::now();
            // The reply is dropped; the sample ends when route() returns, whether or not the
            // callback has been called.
            MCPRouteTable::shared().route(request, *fixture.state, [](HTTPResponse) {});
            writeUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        bench.counters["global_write_main_p50_us"] = percentile(writeUs, 0.50);
        bench.counters["global_write_main_p99_us"] = percentile(writeUs, 0.99);
    }
}
BENCHMARK(BM_DmxMix)->Arg(4000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Kernel arrival times (CLOCK_REALTIME) of ArtDmx packets per port address on 127.0.0.1:6454.
class ArtNetArrivals {
public:
    // Opens the socket, asks for time stamps before binding so that the first packet already has
    // one, and starts the reader thread just when the bind succeeded. The owner has to check
    // bound() before relying on times().
    ArtNetArrivals() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(6454);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        // recvmsg returns after 100 ms without a packet, so run() gets to look at stop_ and the
        // destructor's join ends.
        timeval timeout{0, 100000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        if (bound_)
            thread_ = std::thread([this] { run(); });
    }
    // The socket is closed after the join, since the thread reads from it until then.
    ~ArtNetArrivals() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        ::close(fd_);
    }
    bool bound() const { return bound_; }
    // Copies the arrivals in [from, to] under the lock, as the reader keeps appending. from and to
    // are CLOCK_REALTIME seconds, as from wallNow(); universe has to be 0 to 7 and is not checked.
    std::vector<double> times(int universe, double from, double to) {
        std::lock_guard lock(mutex_);
        std::vector<double> out;
        for (double t : times_[std::size_t(universe)])
            if (t >= from && t <= to)
                out.push_back(t);
        return out;
    }

private:
    void run() {
        std::uint8_t buffer[700];
        char control[CMSG_SPACE(sizeof(timespec))];
        while (!stop_) {
            iovec iov{buffer, sizeof buffer};
            // Set up anew for each packet: recvmsg overwrites msg_controllen with the length it
            // used, so a reused header could offer too little room for the next stamp.
            msghdr header{};
            header.msg_iov = &iov;
            header.msg_iovlen = 1;
            header.msg_control = control;
            header.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(fd_, &header, 0);
            // n is -1 on a timeout, and fewer than 18 bytes cannot hold the header fields.
            // Comparing 8 bytes includes the zero that ends the Art-Net name.
            if (n < 18 || std::memcmp(buffer, "Art-Net", 8) != 0)
                continue;
            // Low byte first: bytes 3, 0 are universe 3, while bytes 0, 1 are 256 and dropped
            // below because times_ has eight places.
            const int universe = buffer[14] | (buffer[15] << 8);
            if (universe < 0 || universe >= 8)
                continue;
            // The kernel passes the stamp as a control message next to the data, not in the
            // packet. Being taken on arrival, it does not include the time this thread took to
            // wake up.
            for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c))
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec ts{};
                    std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                    std::lock_guard lock(mutex_);
                    times_[std::size_t(universe)].push_back(double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9);
                }
        }
    }
    int fd_ = -1;
    bool bound_ = false;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<double> times_[8];
    std::thread thread_;
};

// Has to be CLOCK_REALTIME, the clock of the kernel's stamps; a steady clock's values could not be
// compared with them.
double wallNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void turnEventLoop(double seconds) {
    QEventLoop loop;
    // Cut down to whole milliseconds: 0.2 becomes 200. Routes and timers on this thread keep
    // running until quit() is called.
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// A request from another thread while the main loop turns (the routes run on the main thread).
void requestFromMain(std::uint16_t port, const std::string& request) {
    // timedRequest blocks until the reply, and the route that gives it runs here, so it is sent
    // from a helper thread. Its result is dropped: a failed request goes unnoticed by the caller.
    std::atomic<bool> done{false};
    std::thread client([&] {
        timedRequest(port, request);
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    client.join();
}

// Interval deviation from the output period (ms) and intervals over 1.5 periods, over
// universes 0...3 in [from, to].
struct WireStats {
    double jitterP99Ms = 0;
    double maxIntervalMs = 0;
    int gaps = 0;
};
// Zeros can mean a steady output or no packets: a universe with fewer than two arrivals in the
// window adds nothing.
WireStats wireStats(ArtNetArrivals& arrivals, double from, double to) {
    const double period = 1.0 / 44.0;
    std::vector<double> deviations;
    WireStats stats;
    for (int u = 0; u < 4; ++u) {
        const auto times = arrivals.times(u, from, to);
        for (std::size_t i = 1; i < times.size(); ++i) {
            const double interval = times[i] - times[i - 1];
            deviations.push_back(std::abs(interval - period) * 1000.0);
            stats.maxIntervalMs = std::max(stats.maxIntervalMs, interval * 1000.0);
            // The limit is 1.5 * 22.7 = 34.1 ms. One missed tick gives an interval of about 45.5
            // ms, so a deviation of 22.7 and one gap; several ticks missed in a row are still one
            // gap.
            stats.gaps += interval > 1.5 * period ? 1 : 0;
        }
    }
    stats.jitterP99Ms = percentile(deviations, 0.99);
    return stats;
}

void BM_DmxWire(benchmark::State& bench) {
    Fixture& fixture = Fixture::shared();
    const std::uint16_t port = *fixture.server->listeningPort();
    for (auto _ : bench) {
        ArtNetArrivals arrivals;
        if (!arrivals.bound()) {
            // The function has to be left after SkipWithError; arrivals has no thread in this case
            // and just closes its socket.
            bench.SkipWithError("127.0.0.1:6454 is taken");
            return;
        }
        fixture.state->dmxStateManager().start({}, {});
        turnEventLoop(0.2);
        // Universes count from 1 in the request and from 0 on the wire: u = 0 to 3 patches 1 to 4
        // onto 0 to 3, the range wireStats reads.
        for (int u = 0; u < 4; ++u)
            requestFromMain(port, postRequest("/output/addArtNet", "{\"universe\":" + std::to_string(u + 1)
                                                                   + ",\"host\":\"127.0.0.1\",\"broadcast\":false,"
                                                                     "\"artNetUniverse\":" + std::to_string(u) + "}"));
        // Every frame changes, so every tick sends (unchanged universes are only refreshed).
        std::atomic<bool> changing{true};
        DMXEngine& engine = fixture.state->dmxStateManager().dmxEngine();
        std::thread changer([&] {
            for (int i = 0; changing; ++i) {
                // A change about every 5 ms puts four or so new values into one 22.7 ms output
                // period; the byte wraps at 256. Channel 512 belongs to no par, so the clients'
                // colours do not overwrite it.
                for (int u = 0; u < 4; ++u)
                    engine.setChannel(512, std::uint8_t(i), u);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        turnEventLoop(0.5);

        double from = wallNow();
        turnEventLoop(3.0);
        const WireStats idle = wireStats(arrivals, from, wallNow());

        // The 8-client mix meanwhile.
        std::atomic<bool> stop{false};
        std::atomic<int> running{8};
        std::vector<std::thread> clients;
        for (int c = 0; c < 8; ++c)
            clients.emplace_back([&, c] {
                for (int i = 0; !stop; ++i) {
                    if (i % 2 == 0)
                        timedRequest(port, postRequest("/dmx/setFixtureColor",
                                                       "{\"fixtureId\":\"f" + std::to_string((c * 61 + i) % 500)
                                                           + "\",\"r\":" + std::to_string(i % 256) + ",\"g\":1,\"b\":2}"));
                    else
                        timedRequest(port, postRequest("/dmx/setGlobalIntensity",
                                                       "{\"intensity\":" + std::to_string(double(i % 100) / 100.0) + "}"));
                }
                running.fetch_sub(1);
            });
        from = wallNow();
        turnEventLoop(3.0);
        const WireStats loaded = wireStats(arrivals, from, wallNow());
        stop = true;
        // The last requests still need the main loop.
        while (running.load() > 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        for (auto& client : clients)
            client.join();
        // Gives the output time to recover, so that the rebuild window does not take in gaps from
        // the load.
        turnEventLoop(0.5);

        // One more output: every backend is rebuilt.
        from = wallNow();
        // The new output goes to Art-Net universe 4, which wireStats does not read; what it sees
        // is the effect on the four older ones.
        requestFromMain(port, postRequest("/output/addArtNet", "{\"universe\":5,\"host\":\"127.0.0.1\",\"broadcast\":false,"
                                                            "\"artNetUniverse\":4}"));
        turnEventLoop(1.0);
        // Starts 0.1 s early to include packets sent before the rebuild; without them the interval
        // across it would be lost.
        const WireStats rebuild = wireStats(arrivals, from - 0.1, wallNow());
        // The thread refers to locals of this block, so it is stopped and joined before they go.
        changing = false;
        changer.join();

        const double periodMs = 1000.0 / 44.0;
        bench.counters["idle_jitter_p99_ms"] = idle.jitterP99Ms;
        bench.counters["idle_gaps"] = idle.gaps;
        bench.counters["loaded_jitter_p99_ms"] = loaded.jitterP99Ms;
        bench.counters["loaded_gaps"] = loaded.gaps;
        bench.counters["addArtNet_max_interval_ms"] = rebuild.maxIntervalMs;
        // A longest interval of 68.2 ms is 3 periods, so 2 ticks were lost. max turns the -1 of an
        // empty window into 0.
        bench.counters["addArtNet_ticks_lost"] = std::max(0.0, std::round(rebuild.maxIntervalMs / periodMs) - 1);
    }
}
BENCHMARK(BM_DmxWire)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A route run on the main thread, as the server would; the reply once it is given.
HTTPResponse routeOnMain(AppState& state, const std::string& path, const std::string& body) {
    HTTPRequest request;
    request.method = "POST";
    request.path = path;
    request.body = body;
    // The callback may run during route() or later from the event loop, so the reply is kept as an
    // optional and awaited. The function must not return earlier, because the callback writes to
    // this local.
    std::optional<HTTPResponse> reply;
    MCPRouteTable::shared().route(request, state, [&](HTTPResponse r) { reply = std::move(r); });
    while (!reply)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return *reply;
}

// One step with a hold of 600,000 ms, ten minutes, so it does not run out while the benchmark
// measures. id is also the sceneConfigId by which the cues name the program.
std::string benchProgram(const std::string& id, int red, int green, int blue) {
    return "{\"config\":{\"id\":\"" + id + "\",\"schemaVersion\":2,\"name\":\"" + id
           + "\",\"fixtures\":{\"pars\":{\"profileId\":\"lumora-par-7x10-rgb\",\"count\":"
           + std::to_string(Fixture::fixtureCount) + "}},\"steps\":[{\"id\":\"a\",\"fadeMs\":300,\"holdMs\":600000,"
           + "\"values\":{\"pars\":{\"dimmer\":255,\"red\":" + std::to_string(red) + ",\"green\":"
           + std::to_string(green) + ",\"blue\":" + std::to_string(blue)
           + "}}}],\"createdAt\":808000000,\"updatedAt\":808000000}}";
}

void BM_OperatorMix(benchmark::State& bench) {
    Fixture& fixture = Fixture::shared();
    AppState& state = *fixture.state;
    const std::uint16_t port = *fixture.server->listeningPort();
    for (auto _ : bench) {
        ArtNetArrivals arrivals;
        if (!arrivals.bound()) {
            bench.SkipWithError("127.0.0.1:6454 is taken");
            return;
        }
        // A show of its own: its outputs replace any patched before it.
        state.switchToShow("bench-show", "bench-user");
        state.dmxStateManager().start({}, {});
        turnEventLoop(0.2);
        for (int u = 0; u < 4; ++u)
            requestFromMain(port, postRequest("/output/addArtNet", "{\"universe\":" + std::to_string(u + 1)
                                                                   + ",\"host\":\"127.0.0.1\",\"broadcast\":false,"
                                                                     "\"artNetUniverse\":" + std::to_string(u) + "}"));
        routeOnMain(state, "/scenes/save", benchProgram("red", 255, 0, 0));
        routeOnMain(state, "/scenes/save", benchProgram("green", 0, 255, 0));
        routeOnMain(state, "/scenes/save", benchProgram("blue", 0, 0, 255));
        // The list's id comes from the reply, since the request gives just a name; the cues and
        // the activation below need it.
        const Json created = parseJson(routeOnMain(state, "/cues/create", "{\"name\":\"Bench\"}").jsonData);
        const std::string listId = created.value("id", std::string());
        for (const char* program : {"red", "green", "blue"})
            routeOnMain(state, "/cues/addCue",
                        "{\"listId\":\"" + listId + "\",\"sceneConfigId\":\"" + program + "\",\"waitTime\":1}");
        routeOnMain(state, "/cues/activate", "{\"id\":\"" + listId + "\"}");
        // Every frame changes, so every tick sends (unchanged universes are only refreshed).
        std::atomic<bool> changing{true};
        DMXEngine& engine = state.dmxStateManager().dmxEngine();
        std::thread changer([&] {
            for (int i = 0; changing; ++i) {
                for (int u = 0; u < 4; ++u)
                    engine.setChannel(512, std::uint8_t(i), u);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        turnEventLoop(0.5);

        double from = wallNow();
        turnEventLoop(3.0);
        const WireStats idle = wireStats(arrivals, from, wallNow());

        const std::string reads[] = {
            "GET /state/playback HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Velumbra-Secret: bench-secret\r\n\r\n",
            "GET /state/cues HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Velumbra-Secret: bench-secret\r\n\r\n"};
        constexpr int clients = 8;
        std::vector<std::vector<double>> samples(clients);
        std::atomic<bool> stop{false};
        std::atomic<int> running{clients};
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        const auto start = Clock::now();
        for (int c = 0; c < clients; ++c)
            threads.emplace_back([&, c] {
                for (int i = 0; !stop; ++i) {
                    std::string request;
                    switch (i % 4) {
                    case 0:
                        request = postRequest("/cues/go", "");
                        break;
                    case 1:
                        request = postRequest("/cues/back", "");
                        break;
                    case 2:
                        request = postRequest("/dmx/setFixtureColor",
                                              "{\"fixtureId\":\"f" + std::to_string((c * 61 + i) % Fixture::fixtureCount)
                                                  + "\",\"r\":" + std::to_string(i % 256) + ",\"g\":10,\"b\":200}");
                        break;
                    default:
                        // i / 4 counts rounds, so playback and cues take turns: i = 3 reads the
                        // first, i = 7 the second, i = 11 the first again.
                        request = reads[(i / 4) % 2];
                    }
                    const double us = timedRequest(port, request);
                    if (us < 0)
                        failures.fetch_add(1);
                    else
                        samples[std::size_t(c)].push_back(us);
                }
                running.fetch_sub(1);
            });
        // The wire window opens once the clients have been started; start above is earlier, as the
        // request rate covers the clients' whole life.
        from = wallNow();
        turnEventLoop(3.0);
        const WireStats loaded = wireStats(arrivals, from, wallNow());
        stop = true;
        while (running.load() > 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Read after the last client has finished, because samples taken after the 3 s window are
        // counted in req_per_s as well.
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        for (auto& thread : threads)
            thread.join();
        // Sent after the clients are joined, so none of their go or back requests comes after it.
        routeOnMain(state, "/cues/deactivate", "");
        changing = false;
        changer.join();

        std::vector<double> all;
        for (const auto& s : samples)
            all.insert(all.end(), s.begin(), s.end());
        // Stays 0 if getloadavg fails; the figure shows how busy the machine was when the numbers
        // were taken.
        double load[1] = {0};
        getloadavg(load, 1);
        bench.counters["req_per_s"] = double(all.size()) / seconds;
        bench.counters["p50_us"] = percentile(all, 0.50);
        bench.counters["p99_us"] = percentile(all, 0.99);
        bench.counters["failed"] = failures.load();
        bench.counters["idle_jitter_p99_ms"] = idle.jitterP99Ms;
        bench.counters["idle_gaps"] = idle.gaps;
        bench.counters["loaded_jitter_p99_ms"] = loaded.jitterP99Ms;
        bench.counters["loaded_gaps"] = loaded.gaps;
        bench.counters["loadavg_1m"] = load[0];
    }
}
BENCHMARK(BM_OperatorMix)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Made first, because the timers and event loops the benchmarks turn need it.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
