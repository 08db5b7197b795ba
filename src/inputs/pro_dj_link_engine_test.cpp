/*
 * Runs the engine against real UDP datagrams on the loopback interface while a manual clock drives
 * its timers. Fixture wires an engine to free ports, a sender socket and a receiver for the
 * keep-alive; the packet helpers build the bytes to send. Datagrams are parsed on the engine's
 * worker and the results come back as main-thread tasks, so the tests wait for a condition instead
 * of reading state right after sending. Timeouts are real time, whereas device expiry and the
 * keep-alive rhythm move only with scheduler->advance().
 */
#include "inputs/pro_dj_link_engine.h"

#include "log_capture.h"
#include "test_environment.h"

#include <QCoreApplication>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <random>

namespace velumbra {
namespace pro_dj_link_engine_test {

using Bytes = std::vector<std::uint8_t>;

// A UDP socket on 127.0.0.1: sends to a port there, or receives on its own port.
class LoopbackSocket {
public:
    // With port 0 the kernel picks a free port, which getsockname reads back. A failed bind is
    // recorded instead of reported, so a test that depends on a fixed port has to check bound().
    explicit LoopbackSocket(std::uint16_t port = 0, bool reuse = false, const char* address = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        if (reuse)
            ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &local.sin_addr);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
        socklen_t length = sizeof local;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
        port_ = ntohs(local.sin_port);
    }
    ~LoopbackSocket() { ::close(fd_); }
    bool bound() const { return bound_; }
    std::uint16_t port() const { return port_; }

    void sendTo(std::uint16_t port, const Bytes& data) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // The next datagram within the timeout.
    std::optional<Bytes> receive(int timeoutMs = 2000) const {
        // Split into seconds and microseconds: 2000 ms becomes {2, 0} and 50 ms becomes {0,
        // 50000}.
        timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        Bytes buffer(2048);
        const auto n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        // A timeout gives no value, whereas an empty datagram gives an empty vector.
        if (n < 0)
            return std::nullopt;
        buffer.resize(std::size_t(n));
        return buffer;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    bool bound_ = false;
};

// The temporary socket closes once its port has been read, which leaves the port free for the
// engine to bind.
std::uint16_t freePort() { return LoopbackSocket().port(); }

// Packets written field by field (see the parser tests for the layout).
Bytes packet(std::uint8_t type, std::size_t length) {
    Bytes p(length, 0);
    const char magic[] = "Qspt1WmJOL";
    // Ten characters without the string's terminator; the type byte follows directly at offset 10.
    std::copy(magic, magic + 10, p.begin());
    p[10] = type;
    return p;
}
Bytes announcement(const std::string& name, std::uint8_t number, std::uint8_t lastIpByte = 20) {
    Bytes p = packet(0x06, 54);
    // The name has offsets 11 to 35, so it may be at most 25 bytes long before it meets the device
    // number at 36. The rest stays zero from packet().
    std::copy(name.begin(), name.end(), p.begin() + 11);
    p[36] = number;
    // The address is taken from the packet, not from the sender. That lets one loopback socket
    // stand for several devices.
    p[44] = 192, p[45] = 168, p[46] = 1, p[47] = lastIpByte;
    return p;
}
Bytes beatPacket(double bpm, std::uint8_t beatInBar, std::uint8_t device = 2) {
    Bytes p = packet(0x28, 96);
    // Hundredths of a BPM, rounded by the added 0.5 and stored high byte first: 121.5 becomes
    // 12150, or 0x2F76, sent as 0x2F and 0x76.
    const auto raw = std::uint16_t(bpm * 100.0 + 0.5);
    p[33] = device;
    p[90] = std::uint8_t(raw >> 8), p[91] = std::uint8_t(raw);
    p[92] = beatInBar;
    return p;
}
Bytes statusPacket(std::uint8_t device, std::uint8_t flags, double bpm) {
    Bytes p = packet(0x0A, 212);
    const auto raw = std::uint16_t(bpm * 100.0 + 0.5);
    p[33] = device;
    p[137] = flags;
    p[146] = std::uint8_t(raw >> 8), p[147] = std::uint8_t(raw);
    // The highest offset set here, which is why the malformed case below cuts the packet to 166
    // bytes: that removes just this one.
    p[166] = 1;
    return p;
}

Bytes truncated(Bytes data, std::size_t length) {
    data.resize(length);
    return data;
}

// The member order matters: the settings initialiser reads the scheduler and the receiver's port,
// and the engine is built from the finished settings. The engine keeps its own copy, so changing
// f.settings later affects only engines created afterwards.
struct Fixture {
    // Time starts at 100 s and stands still until a test advances it, so lastSeen values can be
    // compared exactly.
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>(
        std::make_shared<ManualClock>(100.0));
    LoopbackSocket keepAliveReceiver;
    LoopbackSocket sender;
    ProDJLinkEngine::Settings settings = [this] {
        ProDJLinkEngine::Settings s;
        s.listenAddress = "127.0.0.1";
        s.discoveryPort = freePort();
        s.beatPort = freePort();
        s.statusPort = freePort();
        s.keepAliveHost = "127.0.0.1";
        s.keepAlivePort = keepAliveReceiver.port();
        s.scheduler = scheduler;
        return s;
    }();
    ProDJLinkEngine engine{settings};
    std::vector<std::pair<int, double>> beats;

    Fixture() {
        engine.onBeat = [this](int beat, double bpm) { beats.emplace_back(beat, bpm); };
    }
    // Sends `data` until `seen` holds: loopback may drop datagrams when the buffers are full.
    bool sendUntil(std::uint16_t port, const Bytes& data, const std::function<bool()>& seen) {
        // Up to five sends with two seconds of waiting each. A datagram may therefore arrive
        // twice, and conditions have to hold after a repeat as well, like "more than n beats"
        // rather than "exactly n + 1".
        for (int attempt = 0; attempt < 5; ++attempt) {
            sender.sendTo(port, data);
            if (testing::waitUntil(seen, std::chrono::milliseconds(2000)))
                return true;
        }
        return false;
    }
    std::size_t beatsSoFar() const { return beats.size(); }
};

TEST(ProDJLinkEngine, LearnsDevicesBeatsAndStatusFromRealDatagrams) {
    testing::LogCapture log;
    Fixture f;
    f.engine.start();
    ASSERT_TRUE(f.engine.isListening());
    EXPECT_EQ(log.count("com.velumbra.ProDJLink",
                        fmt::format("Pro DJ Link listeners started on ports {}, {}, {}", f.settings.discoveryPort,
                                    f.settings.beatPort, f.settings.statusPort)),
              1);

    ASSERT_TRUE(f.sendUntil(f.settings.discoveryPort, announcement("CDJ-2000\x1b[2J", 2),
                            [&] { return !f.engine.discoveredDevices().empty(); }));
    // A reference into the engine's vector, valid until another device is added or the list is
    // cleared.
    const auto& device = f.engine.discoveredDevices().front();
    // The id joins address and device number, so the same number at another address counts as a
    // different device.
    EXPECT_EQ(device.id, "192.168.1.20:2");
    EXPECT_EQ(device.name, "CDJ-2000\x1b[2J");
    EXPECT_EQ(device.lastSeen, 100.0);
    // The name from the network reaches the log with its control character escaped.
    EXPECT_EQ(log.count("com.velumbra.ProDJLink", "Discovered device: CDJ-2000\\x1B[2J (#2) at 192.168.1.20"), 1);

    // Eight beats at 120 and one at 128: the oldest 120 leaves the window of eight.
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(f.sendUntil(f.settings.beatPort, beatPacket(120.0, std::uint8_t(i % 4 + 1)),
                                [&, n = f.beatsSoFar()] { return f.beatsSoFar() > n; }));
    EXPECT_EQ(f.engine.currentBPM(), 120.0);
    ASSERT_TRUE(f.sendUntil(f.settings.beatPort, beatPacket(128.0, 1, 3),
                            [&, n = f.beatsSoFar()] { return f.beatsSoFar() > n; }));
    // The window now holds seven beats at 120 and one at 128: (840 + 128) / 8 = 121. The last beat
    // comes from device 3, which shows that the players are averaged together.
    EXPECT_EQ(f.engine.currentBPM(), 121.0);
    // onBeat gets the tempo of the beat itself, 128, not the mean of 121.
    EXPECT_EQ(f.beats.back(), (std::pair<int, double>{1, 128.0}));
    ASSERT_TRUE(f.engine.latestBeat());
    EXPECT_EQ(f.engine.latestBeat()->sourceDeviceNumber, 3);

    ASSERT_TRUE(f.sendUntil(f.settings.statusPort, statusPacket(3, 0x48, 121.5),
                            [&] { return f.engine.cdjStatuses().count(3) == 1; }));
    ASSERT_TRUE(f.sendUntil(f.settings.statusPort, statusPacket(3, 0x00, 122.0),
                            [&] { return f.engine.cdjStatuses().at(3).bpm == 122.0; }));
    // The second status of device 3 replaced the first instead of adding an entry.
    EXPECT_EQ(f.engine.cdjStatuses().size(), 1u);
    EXPECT_EQ(f.engine.cdjStatuses().at(3), (CDJStatus{3, false, false, false, 122.0, 1}));

    f.engine.stop();
    EXPECT_FALSE(f.engine.isListening());
    EXPECT_TRUE(f.engine.discoveredDevices().empty());
    EXPECT_FALSE(f.engine.currentBPM());
    EXPECT_FALSE(f.engine.latestBeat());
    EXPECT_TRUE(f.engine.cdjStatuses().empty());

    // A new start begins a fresh average.
    f.engine.start();
    ASSERT_TRUE(f.sendUntil(f.settings.beatPort, beatPacket(100.0, 1),
                            [&, n = f.beatsSoFar()] { return f.beatsSoFar() > n; }));
    // Had the window survived the stop, it would hold six beats at 120, one at 128 and this one,
    // with a mean of 948 / 8 = 118.5.
    EXPECT_EQ(f.engine.currentBPM(), 100.0);
}

TEST(ProDJLinkEngine, ForeignAndMalformedDatagramsChangeNothing) {
    Fixture f;
    f.engine.start();
    // Each length cuts off exactly the last byte its parser needs: 92 loses the beat in the bar,
    // 36 the device number and 166 the last status field. The other cases have full length but
    // wrong contents, apart from the empty datagram at the end.
    const std::vector<std::pair<std::uint16_t, Bytes>> crafted = {
        {f.settings.beatPort, truncated(beatPacket(120.0, 1), 92)},                                      // short
        {f.settings.beatPort, [] { Bytes p = beatPacket(120.0, 1); p[3] = 'X'; return p; }()},          // magic
        {f.settings.beatPort, [] { Bytes p = beatPacket(120.0, 1); p[10] = 0x0A; return p; }()},        // type
        {f.settings.beatPort, beatPacket(0.0, 1)},                                                       // tempo 0
        {f.settings.discoveryPort, truncated(announcement("CDJ", 2), 36)},
        {f.settings.discoveryPort, beatPacket(120.0, 1)},
        {f.settings.statusPort, truncated(statusPacket(3, 0x40, 120.0), 166)},
        {f.settings.beatPort, {}},
    };
    for (const auto& [port, data] : crafted)
        f.sender.sendTo(port, data);
    f.sender.sendTo(f.settings.beatPort, statusPacket(3, 0x40, 120.0));  // a status on the beat port

    // The fixed seed repeats the same datagrams on each run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 random(11);
    std::uniform_int_distribution<int> byte(0, 255), size(0, 300), port(0, 2);
    const std::uint16_t ports[] = {f.settings.discoveryPort, f.settings.beatPort, f.settings.statusPort};
    for (int i = 0; i < 10000; ++i) {
        // Sizes run from an empty datagram to beyond the longest packet built here, 212 bytes.
        Bytes data(std::size_t(size(random)));
        for (auto& b : data)
            b = std::uint8_t(byte(random));
        f.sender.sendTo(ports[port(random)], data);
        if (i % 200 == 0)
            QCoreApplication::processEvents();  // keep up with the worker's tasks
    }
    // A valid beat after them all: once it is in, everything sent before it has been handled.
    ASSERT_TRUE(f.sendUntil(f.settings.beatPort, beatPacket(126.0, 2), [&] { return !f.beats.empty(); }));
    for (const auto& beat : f.beats)  // the valid beat, perhaps resent
        EXPECT_EQ(beat, (std::pair<int, double>{2, 126.0}));
    // The mean is exactly 126 only if no other beat got into the window.
    EXPECT_EQ(f.engine.currentBPM(), 126.0);
    EXPECT_TRUE(f.engine.discoveredDevices().empty());
    EXPECT_TRUE(f.engine.cdjStatuses().empty());
    // Datagrams that do not parse are no listener failure, so the engine keeps running.
    EXPECT_TRUE(f.engine.isListening());
}

TEST(ProDJLinkEngine, SilentDevicesLeaveTenToFifteenSecondsAfterTheirLastAnnouncement) {
    Fixture f;
    f.engine.start();
    ASSERT_TRUE(f.sendUntil(f.settings.discoveryPort, announcement("CDJ-A", 1, 21),
                            [&] { return f.engine.discoveredDevices().size() == 1; }));
    // Moves the clock to 104, one second before the first clean-up at 105.
    f.scheduler->advance(4.0);
    // Device 2 announces itself at 104 s; device 1 again with another name keeps its first one.
    ASSERT_TRUE(f.sendUntil(f.settings.discoveryPort, announcement("CDJ-B", 2, 22),
                            [&] { return f.engine.discoveredDevices().size() == 2; }));
    ASSERT_TRUE(f.sendUntil(f.settings.discoveryPort, announcement("Renamed", 1, 21),
                            [&] { return f.engine.discoveredDevices().front().lastSeen == 104.0; }));
    EXPECT_EQ(f.engine.discoveredDevices().front().name, "CDJ-A");
    // Device 1 from a new address is a second entry.
    ASSERT_TRUE(f.sendUntil(f.settings.discoveryPort, announcement("CDJ-A", 1, 23),
                            [&] { return f.engine.discoveredDevices().size() == 3; }));

    // Ends at 114. The check at 110 has a cutoff of 100, which the entries last seen at 104 easily
    // pass.
    f.scheduler->advance(10.0);  // clean-ups at 105, 110: nothing older than 10 s yet
    EXPECT_EQ(f.engine.discoveredDevices().size(), 3u);
    f.scheduler->advance(1.0);  // the clean-up at 115 removes what was last seen at 104
    EXPECT_TRUE(f.engine.discoveredDevices().empty());

    f.engine.stop();
    // Both the clean-up and the keep-alive have to withdraw their tasks, or something would still
    // be pending.
    EXPECT_EQ(f.scheduler->pendingCount(), 0u);
}

TEST(ProDJLinkEngine, SendsAKeepAliveEveryOneAndAHalfSecondsUntilStopped) {
    testing::LogCapture log;
    Fixture f;
    f.engine.start();
    f.engine.start();  // a second start neither logs nor opens anything
    EXPECT_EQ(log.count("com.velumbra.ProDJLink", "Starting Pro DJ Link listeners"), 1);
    EXPECT_EQ(log.count("com.velumbra.ProDJLinkKeepAlive", "Keep-alive broadcaster started (device #7)"), 1);

    // Due at 100 (start), 101.5, 103 and 104.5 on the manual clock.
    auto advanceTo = [&](double t) { f.scheduler->advance(t - f.scheduler->clock().now()); };
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            // Looks 0.05 s to either side of each due time: for the second packet nothing may be
            // there at 101.45, and it must have come by 101.55.
            advanceTo(100.0 + 1.5 * i - 0.05);
            f.engine.keepAlive().flush();
            // The short timeout matters because it runs out in full whenever the test passes.
            EXPECT_FALSE(f.keepAliveReceiver.receive(50)) << "early keep-alive " << i;
            advanceTo(100.0 + 1.5 * i + 0.05);
        }
        // In the first round the clock has not moved, so this packet comes from start() itself.
        const auto received = f.keepAliveReceiver.receive();
        ASSERT_TRUE(received) << i;
        EXPECT_EQ(*received, makeKeepAlivePacket());
        EXPECT_EQ(received->size(), 54u);
        // The same offset at which announcement() writes the device number.
        EXPECT_EQ((*received)[36], 7);
    }

    f.engine.stop();
    EXPECT_EQ(log.count("com.velumbra.ProDJLinkKeepAlive", "Keep-alive broadcaster stopped"), 1);
    // Six seconds cover four intervals, enough for any keep-alive that was still scheduled to show
    // up.
    f.scheduler->advance(6.0);
    f.engine.keepAlive().flush();
    EXPECT_FALSE(f.keepAliveReceiver.receive(100));

    // Start after stop resumes at once.
    f.engine.start();
    // The clock is not advanced, so the packet cannot come from a due timer.
    EXPECT_TRUE(f.keepAliveReceiver.receive());
}

TEST(ProDJLinkEngine, StopWithoutStartClearsAndLogs) {
    testing::LogCapture log;
    Fixture f;
    f.engine.stop();
    EXPECT_FALSE(f.engine.isListening());
    // Comparing the whole list also shows that nothing else was logged under this category.
    EXPECT_EQ(log.messages("com.velumbra.ProDJLink"), QStringList{"Pro DJ Link listeners stopped"});
}

TEST(ProDJLinkEngine, AListenerThatCannotBeCreatedLeavesTheEngineIdle) {
    testing::LogCapture log;
    Fixture f;
    // Sharing needs the options on both sockets. The engine sets them, but this one does not, so
    // the engine's bind is refused with EADDRINUSE.
    LoopbackSocket holder;  // holds the beat port without address reuse
    f.settings.beatPort = holder.port();
    ProDJLinkEngine taken(f.settings);
    taken.start();
    EXPECT_FALSE(taken.isListening());
    EXPECT_EQ(log.count("com.velumbra.ProDJLink", "Failed to start Pro DJ Link listeners: " + std::string(std::strerror(EADDRINUSE))), 1);

    // Refused before a socket is opened, which gives EINVAL instead of a port chosen by the
    // kernel.
    f.settings.beatPort = 0;  // not a port
    ProDJLinkEngine invalid(f.settings);
    invalid.start();
    EXPECT_FALSE(invalid.isListening());
    EXPECT_EQ(log.count("com.velumbra.ProDJLink", "Failed to start Pro DJ Link listeners: " + std::string(std::strerror(EINVAL))), 1);
    // A failed start returns before the keep-alive and the clean-up are scheduled, and the
    // fixture's own engine was never started.
    EXPECT_EQ(f.scheduler->pendingCount(), 0u);
}

TEST(ProDJLinkEngine, AListenerThatFailsLaterStopsTheEngine) {
    testing::LogCapture log;
    Fixture f;
    f.engine.start();
    f.engine.injectListenerFailureForTesting(f.settings.statusPort, ENETDOWN);
    // The failure goes to the worker and comes back as a main-thread task, so it cannot be seen
    // right after the injection.
    ASSERT_TRUE(testing::waitUntil([&] { return !f.engine.isListening(); }));
    EXPECT_EQ(log.count("com.velumbra.ProDJLink",
                        fmt::format("Listener on port {} failed: {}", f.settings.statusPort, std::strerror(ENETDOWN))),
              1);
    // The failure goes through the ordinary stop(), which clears the state and logs once.
    EXPECT_EQ(log.count("com.velumbra.ProDJLink", "Pro DJ Link listeners stopped"), 1);

    // And it can be switched on again.
    f.engine.start();
    EXPECT_TRUE(f.engine.isListening());
    ASSERT_TRUE(f.sendUntil(f.settings.beatPort, beatPacket(124.0, 1), [&] { return !f.beats.empty(); }));
}

// The only test on the real ports; another program already listens on 50000 with address reuse.
TEST(ProDJLinkEngine, SharesTheRealPortsWithAnotherListener) {
    // Bound to the wildcard address like the engine's default, so the two really compete for the
    // port.
    LoopbackSocket other(50000, true, "0.0.0.0");
    ASSERT_TRUE(other.bound()) << "port 50000 is held without address reuse";
    LoopbackSocket keepAliveReceiver;
    ProDJLinkEngine::Settings settings;
    // Keeps the keep-alives on this computer instead of broadcasting them to the network.
    settings.keepAliveHost = "127.0.0.1";
    settings.keepAlivePort = keepAliveReceiver.port();
    // This clock is not advanced, so no clean-up or repeated keep-alive comes due during the test.
    settings.scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    ProDJLinkEngine engine(settings);
    engine.start();
    ASSERT_TRUE(engine.isListening());
    // Which of two sockets sharing 50000 gets a unicast datagram is the kernel's choice; the
    // beat port is ours alone.
    LoopbackSocket sender;
    bool heard = false;
    engine.onBeat = [&](int, double) { heard = true; };
    ASSERT_TRUE(testing::waitUntil(
        [&] {
            // Sent again each time the condition is checked, which makes up for a lost datagram.
            sender.sendTo(50001, beatPacket(120.0, 1));
            return heard;
        },
        std::chrono::milliseconds(3000)));
    engine.stop();
}

}  // namespace
}  // namespace velumbra
