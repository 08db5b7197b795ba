// The whole output path on the wire: the real DMXEngine and its output thread, real Art-Net or
// sACN backends, every frame changing, sent to an in-process receiver on 127.0.0.1 that takes
// each datagram's arrival time from the kernel (SO_TIMESTAMPNS).
//
// Reports whole-process CPU per second, the output thread's and the receiver's share (from
// /proc/self/task/*/schedstat; sender_cpu_s_per_s is the process without the receiver and the
// timer probe below: engine, backends and the main loop that writes the channels), packets per
// second, per-universe interval deviation from 1/44 s (p50/p99/max over every universe's
// intervals), intervals longer than 1.5 periods, the output thread's heap allocations per tick,
// datagrams the receiver found malformed and sequence numbers that did not follow, and the
// machine's load average (/proc/loadavg) at the start and the end of each run, so that a figure
// taken on a busy machine shows as such.
//
// Two probes among the backends time the tick itself: tick_start_p99_ms is the deviation of
// the interval between the tick's starts (wake-up and first render, beside timer_floor_p99_ms
// below), tick_renders_p99_ms how long rendering every universe took before the send.
// tick_start_late_{p50,p99,max}_ms and timer_floor_late_{p50,p99,max}_ms are how late each
// start or floor wake-up came on its 44 Hz grid (see gridLatenessMs).
//
// The 512-universe runs repeat 8 times: the mean of jitter_p99_le_0_5ms is the share of runs
// whose p99 stayed within 0.5 ms.
//
// Beside each run an empty 44 Hz loop with the output thread's priority and timer slack,
// half a period out of phase, measures what the machine's wake-ups alone give in the same
// seconds (timer_floor_p99_ms, timer_floor_le_0_5ms): on a virtual machine whose host delays
// the guest's timer interrupts, a run can miss the jitter aim without the sender adding any.
//
// The TickCost runs time the tick alone (by hand, every universe changed, backends on a batch
// whose socket takes everything at once): render, packets, locks and the batch's grouping.
//
// BM_TimerFloor runs the empty loop alone, for runs of the floor taken between output runs.
//
// Run by hand: build/bench/dmx_output_bench [--benchmark_filter=...]
// VELUMBRA_BENCH_SECONDS sets the run length (default 20 s), VELUMBRA_BENCH_REPETITIONS how
// often the 512-universe runs and the floor alone repeat (default 8; 1 for a script that
// interleaves single runs of several builds). VELUMBRA_BENCH_STAMPS=<prefix> writes the
// measured tick starts and floor wake-ups to <prefix>-tick.txt and <prefix>-floor.txt. VELUMBRA_BENCH_WELL_KNOWN_PORTS=1
// binds the receiver to 6454 / 5568 so that a capture on lo decodes without hints.
// VELUMBRA_BENCH_UNBATCHED=1 gives every backend its own socket and one sendto per packet,
// for comparison with the batched path. VELUMBRA_BENCH_RECEIVER_POLL=1 makes the receiver read
// every 2 ms instead of waiting in the socket: on loopback the sender's system call delivers
// each datagram and wakes a waiting receiver, work (and jitter) that a receiver elsewhere
// would not put on the sending machine. VELUMBRA_BENCH_TUN=<name> (as root) sends instead to the
// far end of a tun device of that name and timestamps the datagrams as they leave (see
// TimestampingReceiver::openTunTap): the sender's cost and jitter without a receiver on the
// same machine.

#include "dmx/engine/dmx_engine.h"
#include "dmx/output/artnet_output_backend.h"
#include "dmx/output/sacn_output_backend.h"
#include "dmx/output/udp_send_batch.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

// Heap allocations made by the output thread: operator new counts when the calling thread is
// the one whose id the run has recorded.
namespace {
std::atomic<pid_t> countedThread{0};
std::atomic<long> countedAllocations{0};
thread_local const pid_t allocatingThread = pid_t(::syscall(SYS_gettid));
}  // namespace

void* operator new(std::size_t size) {
    if (allocatingThread == countedThread.load(std::memory_order_relaxed))
        countedAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace velumbra {
namespace {

enum class Protocol { artNet, sacn };

double benchSeconds() {
    if (const char* text = std::getenv("VELUMBRA_BENCH_SECONDS"))
        return std::max(1.0, std::atof(text));
    return 20.0;
}

// How often the 512-universe runs and the floor alone repeat (default 8); 1 lets a script
// interleave single runs of different builds, so that the machine's load drifts over all alike.
int benchRepetitions() {
    if (const char* text = std::getenv("VELUMBRA_BENCH_REPETITIONS"))
        return std::max(1, std::atoi(text));
    return 8;
}

// The one-minute load average, as /proc/loadavg gives it.
double loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const double value = file.readLine().split(' ').value(0).toDouble(&ok);
    return ok ? value : -1;
}

// The kernel's id of the thread with this name, or 0.
pid_t threadIdByName(const std::string& wanted) {
    pid_t found = 0;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir)
        return 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::string name;
        std::ifstream(std::string("/proc/self/task/") + entry->d_name + "/comm") >> name;
        if (name == wanted)
            found = pid_t(std::atoi(entry->d_name));
    }
    ::closedir(dir);
    return found;
}

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// CPU seconds per thread name, from the scheduler's nanosecond counters.
std::map<std::string, double> threadCpuByName() {
    std::map<std::string, double> result;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir)
        return result;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string base = std::string("/proc/self/task/") + entry->d_name;
        std::string name;
        std::ifstream(base + "/comm") >> name;
        double ns = 0;
        std::ifstream(base + "/schedstat") >> ns;
        result[name] += ns * 1e-9;
    }
    ::closedir(dir);
    return result;
}

double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty())
        return 0;
    const auto index = static_cast<std::size_t>(std::min<double>(double(sorted.size() - 1), std::floor(p * double(sorted.size()))));
    return sorted[index];
}

// With VELUMBRA_BENCH_STAMPS=<prefix>, the wake-up times in [from, to] (monotonic s, one a line)
// go to <prefix>-<what>.txt, for a look at a run's own timeline.
void writeStamps(const char* what, const std::vector<double>& times, double from, double to) {
    const char* prefix = std::getenv("VELUMBRA_BENCH_STAMPS");
    if (!prefix || !*prefix)
        return;
    std::ofstream out(std::string(prefix) + "-" + what + ".txt");
    out.precision(9);
    for (const double time : times)
        if (time >= from && time <= to)
            out << std::fixed << time << '\n';
}

// How late each wake-up in [from, to] came on its 44 Hz grid, in ms, sorted. Each time's
// offset from the grid through the first one is taken around the offsets' median (so that a
// reference that was itself late moves nothing), from an eighth of a period early to seven
// eighths late (a wake-up later than that would pass for an early one); the earliest offset
// counts as on time, so the constant part (the wake-up's and the probe's own
// latency) is left out. Unlike the interval between two wake-ups, one late tick counts once,
// and a drift over several ticks in a row shows at its full size.
std::vector<double> gridLatenessMs(const std::vector<double>& times, double period, double from, double to) {
    std::vector<double> offsets;
    double reference = -1;
    const auto wrapped = [period](double offset, double low) {
        return offset - std::floor((offset - low) / period) * period;
    };
    for (const double time : times) {
        if (time < from || time > to)
            continue;
        if (reference < 0)
            reference = time;
        offsets.push_back(wrapped(time - reference, -period / 2));
    }
    if (offsets.empty())
        return offsets;
    std::vector<double> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    for (double& offset : offsets)
        offset = wrapped(offset - median, -period / 8);
    std::sort(offsets.begin(), offsets.end());
    const double earliest = offsets.front();
    for (double& offset : offsets)
        offset = (offset - earliest) * 1e3;
    return offsets;
}

// Receives every datagram with its kernel arrival time and files it under its universe.
class TimestampingReceiver {
public:
    TimestampingReceiver(Protocol protocol, int universes, std::size_t perUniverse)
        : protocol_(protocol), times_(std::size_t(universes)) {
        for (auto& list : times_)
            list.reserve(perUniverse);
        if (const char* name = std::getenv("VELUMBRA_BENCH_TUN"); name && *name) {
            openTunTap(name);
            thread_ = std::thread([this] { run(); });
            return;
        }
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        timestampInto(fd_, 32 << 20);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const char* wellKnown = std::getenv("VELUMBRA_BENCH_WELL_KNOWN_PORTS");
        address.sin_port =
            wellKnown && *wellKnown == '1' ? htons(protocol == Protocol::artNet ? 6454 : 5568) : 0;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        timeval timeout{0, 100000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        thread_ = std::thread([this] { run(); });
    }
    ~TimestampingReceiver() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        ::close(fd_);
        if (ring_)
            ::munmap(ring_, std::size_t(kRingBlockBytes) * kRingBlocks);
        if (tunFd_ >= 0)
            ::close(tunFd_);
    }
    // Where the backends send: the loopback receiver, or the far end of the tun device.
    const char* host() const { return tunFd_ >= 0 ? kTunPeer : "127.0.0.1"; }
    std::uint16_t port() const { return port_; }
    long received() const { return received_.load(); }
    // Datagrams that are not a well-formed data packet of the protocol (after the receiver
    // stopped), and packets whose sequence number did not follow the universe's previous one.
    long malformed() const { return malformed_; }
    long sequenceBreaks() const { return sequenceBreaks_; }
    // Stops filing arrivals (the sender is still sending) and hands back the arrival lists.
    std::vector<std::vector<double>> finish() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        return times_;
    }

private:
    void run() {
        pthread_setname_np(pthread_self(), "bench-receiver");
        if (ring_) {
            readRing();
            return;
        }
        constexpr unsigned kBatch = 64;
        std::vector<std::array<std::uint8_t, 760>> buffers(kBatch);
        std::vector<std::array<char, CMSG_SPACE(sizeof(timespec))>> controls(kBatch);
        std::vector<iovec> iovs(kBatch);
        std::vector<mmsghdr> messages(kBatch);
        while (!stop_.load()) {
            for (unsigned i = 0; i < kBatch; ++i) {
                iovs[i] = {buffers[i].data(), buffers[i].size()};
                messages[i] = {};
                messages[i].msg_hdr.msg_iov = &iovs[i];
                messages[i].msg_hdr.msg_iovlen = 1;
                messages[i].msg_hdr.msg_control = controls[i].data();
                messages[i].msg_hdr.msg_controllen = controls[i].size();
            }
            const int n = ::recvmmsg(fd_, messages.data(), kBatch, poll_ ? MSG_DONTWAIT : MSG_WAITFORONE, nullptr);
            if (poll_ && n < int(kBatch))
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            for (int i = 0; i < n; ++i) {
                msghdr& header = messages[std::size_t(i)].msg_hdr;
                for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
                    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                        timespec ts{};
                        std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                        file(buffers[std::size_t(i)].data(), messages[std::size_t(i)].msg_len,
                             double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9);
                    }
                }
            }
        }
    }

    static std::uint16_t be16(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }
    static std::uint32_t be32(const std::uint8_t* p) {
        return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
    }

    // The universe of a well-formed ArtDmx packet (opcode 0x5000, version 14, 512 slots), or -1.
    static int artDmxUniverse(const std::uint8_t* d, unsigned size) {
        static constexpr std::uint8_t kId[8] = {'A', 'r', 't', '-', 'N', 'e', 't', 0};
        if (size != 530 || std::memcmp(d, kId, 8) != 0 || d[8] != 0x00 || d[9] != 0x50 || be16(d + 10) != 14
            || be16(d + 16) != 512 || d[12] == 0)
            return -1;
        return d[14] | ((d[15] & 0x7F) << 8);
    }
    // The universe (0-based) of a well-formed E1.31 data packet with 512 slots, or -1.
    static int sacnUniverse(const std::uint8_t* d, unsigned size) {
        static constexpr std::uint8_t kAcnId[12] = {'A', 'S', 'C', '-', 'E', '1', '.', '1', '7', 0, 0, 0};
        if (size != 638 || be16(d) != 0x0010 || be16(d + 2) != 0 || std::memcmp(d + 4, kAcnId, 12) != 0
            || be16(d + 16) != (0x7000 | (638 - 16)) || be32(d + 18) != 4 || be16(d + 38) != (0x7000 | (638 - 38))
            || be32(d + 40) != 2 || be16(d + 115) != (0x7000 | (638 - 115)) || d[117] != 0x02 || d[118] != 0xA1
            || be16(d + 119) != 0 || be16(d + 121) != 1 || be16(d + 123) != 513 || d[125] != 0)
            return -1;
        const int universe = be16(d + 113);
        return universe >= 1 && universe <= 63999 ? universe - 1 : -1;
    }

    // The captured IP packet's UDP payload, or null.
    static const std::uint8_t* udpPayload(const std::uint8_t* packet, unsigned& size) {
        const unsigned headers = size > 20 ? unsigned(packet[0] & 0x0F) * 4 + 8 : ~0u;
        if (size < headers || (packet[0] >> 4) != 4 || packet[9] != IPPROTO_UDP)
            return nullptr;
        size -= headers;
        return packet + headers;
    }

    // The capture ring: the kernel writes each packet with its timestamp into shared blocks
    // and this thread hands a block back when it has read it, so the sender's path never
    // waits on a lock the reader holds.
    void readRing() {
        while (!stop_.load()) {
            auto* block = reinterpret_cast<tpacket_block_desc*>(ring_ + std::size_t(ringBlock_) * kRingBlockBytes);
            if (!(block->hdr.bh1.block_status & TP_STATUS_USER)) {
                pollfd waiting{fd_, POLLIN | POLLERR, 0};
                ::poll(&waiting, 1, 100);
                continue;
            }
            auto* packet = reinterpret_cast<tpacket3_hdr*>(reinterpret_cast<std::uint8_t*>(block)
                                                           + block->hdr.bh1.offset_to_first_pkt);
            for (std::uint32_t i = 0; i < block->hdr.bh1.num_pkts; ++i) {
                unsigned size = packet->tp_snaplen;
                if (const std::uint8_t* payload = udpPayload(reinterpret_cast<const std::uint8_t*>(packet) + packet->tp_net, size))
                    file(payload, size, double(packet->tp_sec) + double(packet->tp_nsec) * 1e-9);
                packet = reinterpret_cast<tpacket3_hdr*>(reinterpret_cast<std::uint8_t*>(packet) + packet->tp_next_offset);
            }
            block->hdr.bh1.block_status = TP_STATUS_KERNEL;
            ringBlock_ = (ringBlock_ + 1) % kRingBlocks;
        }
    }

    void file(const std::uint8_t* data, unsigned size, double time) {
        const int universe = protocol_ == Protocol::artNet ? artDmxUniverse(data, size) : sacnUniverse(data, size);
        if (universe < 0 || universe >= int(times_.size())) {
            ++malformed_;
            return;
        }
        // Every frame changes, so each packet carries the previous one's sequence number + 1
        // (both protocols' outputs run 1 to 255 and skip 0).
        const std::uint8_t sequence = protocol_ == Protocol::artNet ? data[12] : data[111];
        auto& previous = sequences_[std::size_t(universe)];
        if (previous >= 0) {
            const int expected = previous == 255 ? 1 : previous + 1;
            if (sequence != expected)
                ++sequenceBreaks_;
        }
        previous = sequence;
        times_[std::size_t(universe)].push_back(time);
        received_.fetch_add(1, std::memory_order_relaxed);
    }

    // Kernel arrival times on each datagram, and a receive buffer that holds whole ticks.
    static void timestampInto(int fd, int bufferBytes) {
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
        if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bufferBytes, sizeof bufferBytes) != 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    }

    // A tun device whose near end is 10.254.0.1/24, opened (so its carrier is up) and never
    // read: datagrams to its far end leave through a driver that queues and drops them, and a
    // packet socket on the device timestamps them into a shared ring as they are handed to it,
    // as a capture on a network card would. Unlike loopback, the receive path (IP, UDP, the
    // receiving socket, its lock and its wake-ups) is not run inside the sender's system call;
    // on a virtual machine that work at times held the sender's tick for ≈3 ms (with a plain
    // capture socket too, whose lock the reader shares). Needs CAP_NET_ADMIN.
    void openTunTap(const char* name) {
        tunFd_ = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        ifreq request{};
        std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
        request.ifr_flags = IFF_TUN | IFF_NO_PI;
        if (tunFd_ < 0 || ::ioctl(tunFd_, TUNSETIFF, &request) != 0) {
            std::perror("VELUMBRA_BENCH_TUN: cannot open the tun device");
            std::exit(2);
        }
        const int control = ::socket(AF_INET, SOCK_DGRAM, 0);
        const auto setAddress = [&](unsigned long call, const char* text) {
            ifreq r{};
            std::strncpy(r.ifr_name, name, IFNAMSIZ - 1);
            auto* address = reinterpret_cast<sockaddr_in*>(&r.ifr_addr);
            address->sin_family = AF_INET;
            ::inet_pton(AF_INET, text, &address->sin_addr);
            return ::ioctl(control, call, &r) == 0;
        };
        ifreq flags{};
        std::strncpy(flags.ifr_name, name, IFNAMSIZ - 1);
        flags.ifr_flags = IFF_UP | IFF_RUNNING;
        ifreq queue{};
        std::strncpy(queue.ifr_name, name, IFNAMSIZ - 1);
        queue.ifr_qlen = 10000;
        if (!setAddress(SIOCSIFADDR, "10.254.0.1") || !setAddress(SIOCSIFNETMASK, "255.255.255.0")
            || ::ioctl(control, SIOCSIFTXQLEN, &queue) != 0 || ::ioctl(control, SIOCSIFFLAGS, &flags) != 0) {
            std::perror("VELUMBRA_BENCH_TUN: cannot configure the tun device");
            std::exit(2);
        }
        ::close(control);

        // Outgoing packets reach only taps of every protocol.
        fd_ = ::socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_ALL));
        const int version = TPACKET_V3;
        tpacket_req3 ring{};
        ring.tp_block_size = kRingBlockBytes;
        ring.tp_block_nr = kRingBlocks;
        ring.tp_frame_size = 2048;
        ring.tp_frame_nr = kRingBlockBytes / 2048 * kRingBlocks;
        ring.tp_retire_blk_tov = 10;  // ms: a block goes to the reader when full or this old
        if (fd_ < 0 || ::setsockopt(fd_, SOL_PACKET, PACKET_VERSION, &version, sizeof version) != 0
            || ::setsockopt(fd_, SOL_PACKET, PACKET_RX_RING, &ring, sizeof ring) != 0) {
            std::perror("VELUMBRA_BENCH_TUN: cannot set up the capture ring");
            std::exit(2);
        }
        void* mapped = ::mmap(nullptr, std::size_t(kRingBlockBytes) * kRingBlocks, PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_POPULATE, fd_, 0);
        if (mapped == MAP_FAILED) {
            std::perror("VELUMBRA_BENCH_TUN: cannot map the capture ring");
            std::exit(2);
        }
        ring_ = static_cast<std::uint8_t*>(mapped);
        sockaddr_ll link{};
        link.sll_family = AF_PACKET;
        link.sll_protocol = htons(ETH_P_ALL);
        link.sll_ifindex = int(::if_nametoindex(name));
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&link), sizeof link) != 0) {
            std::perror("VELUMBRA_BENCH_TUN: cannot capture on the tun device");
            std::exit(2);
        }
        timeval timeout{0, 100000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        port_ = protocol_ == Protocol::artNet ? 6454 : 5568;
    }

    static constexpr const char* kTunPeer = "10.254.0.2";
    static constexpr unsigned kRingBlockBytes = 1u << 20;
    static constexpr unsigned kRingBlocks = 64;
    std::uint8_t* ring_ = nullptr;
    unsigned ringBlock_ = 0;
    int tunFd_ = -1;
    Protocol protocol_;
    // Reads on its own 2 ms timer instead of sleeping in the socket, so the sender's
    // loopback delivery never has to wake it (a receiver on another machine costs the sender
    // no wake-ups either).
    const bool poll_ = [] {
        const char* text = std::getenv("VELUMBRA_BENCH_RECEIVER_POLL");
        return text && *text == '1';
    }();
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::vector<std::vector<double>> times_;
    std::vector<int> sequences_ = std::vector<int>(times_.size(), -1);
    long malformed_ = 0;
    long sequenceBreaks_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<long> received_{0};
    std::thread thread_;
};

// An empty loop on the output thread's 44 Hz grid (same priority and slack), half a period
// out of phase, recording when each wake-up came.
class TimerFloorProbe {
public:
    TimerFloorProbe() {
        thread_ = std::thread([this] { run(); });
    }
    ~TimerFloorProbe() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    // Interval deviations from the period, in ms, of the wake-ups after `from` (monotonic s).
    std::vector<double> deviationsMsAfter(double from) {
        stop();
        std::vector<double> result;
        for (std::size_t i = 1; i < wakes_.size(); ++i)
            if (wakes_[i - 1] >= from)
                result.push_back(std::abs(wakes_[i] - wakes_[i - 1] - period_) * 1e3);
        std::sort(result.begin(), result.end());
        return result;
    }
    // The wake-up times themselves (monotonic s), once stopped.
    const std::vector<double>& wakes() {
        stop();
        return wakes_;
    }

private:
    void run() {
        pthread_setname_np(pthread_self(), "timer-floor");
        sched_param param{};
        param.sched_priority = 10;
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0)
            prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        wakes_.reserve(std::size_t(benchSeconds() * 60) + 200);
        const double origin = monotonicSeconds() + period_ / 2;
        for (long n = 0; !stop_.load(); ++n) {
            const double deadline = origin + double(n) * period_;
            timespec ts{};
            ts.tv_sec = time_t(deadline);
            ts.tv_nsec = long((deadline - double(ts.tv_sec)) * 1e9);
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
            wakes_.push_back(monotonicSeconds());
        }
    }

    const double period_ = 1.0 / DMXConstants::refreshRate;
    std::vector<double> wakes_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A backend that only notes when the tick reaches it. Before the first universe's real backend
// it gives the tick's start (its wake-up and the first render), after the last universe's the
// end of the renders, before the batches go out: a tick start that wanders beside a steady floor
// is the wait's doing, renders that wander are the tick's. Read once the engine has stopped.
class TickProbe final : public DMXOutputBackend {
public:
    explicit TickProbe(std::size_t capacity) { times_.reserve(capacity); }
    std::string id() const override { return "tick-probe"; }
    std::string displayName() const override { return "Tick probe"; }
    bool isConnected() const override { return true; }
    void start() override {}
    void stop() override {}
    void send(const DMXFrame&, int) override {
        if (times_.size() < times_.capacity())
            times_.push_back(monotonicSeconds());
    }
    const std::vector<double>& times() const { return times_; }

private:
    std::vector<double> times_;
};

void runOutputPath(benchmark::State& state, Protocol protocol) {
    QLoggingCategory::setFilterRules(QStringLiteral("com.velumbra.*=false"));
    const int universes = int(state.range(0));
    const double seconds = benchSeconds();
    const auto period = 1.0 / DMXConstants::refreshRate;

    for (auto _ : state) {
        TimestampingReceiver receiver(protocol, universes, std::size_t(seconds * 50));
        DMXEngine engine(universes);
        const char* unbatched = std::getenv("VELUMBRA_BENCH_UNBATCHED");
        auto batch = unbatched && *unbatched == '1' ? nullptr : std::make_shared<UdpSendBatch>();
        std::vector<DMXOutputBackendPtr> backends;
        const auto tickCapacity = std::size_t((seconds + 5) * DMXConstants::refreshRate);
        const auto tickStart = std::make_shared<TickProbe>(tickCapacity);
        const auto rendersEnd = std::make_shared<TickProbe>(tickCapacity);
        for (int u = 0; u < universes; ++u) {
            DMXOutputBackendPtr backend;
            if (protocol == Protocol::artNet) {
                ArtNetOutputBackend::Options options;
                options.port = receiver.port();
                options.batch = batch;
                backend = std::make_shared<ArtNetOutputBackend>(receiver.host(), std::uint16_t(u), false, std::nullopt,
                                                                std::move(options));
            } else {
                SACNOutputBackend::Options options;
                options.port = receiver.port();
                options.batch = batch;
                backend = std::make_shared<SACNOutputBackend>(std::uint16_t(u + 1), 100, "Velumbra bench",
                                                              QUuid::createUuid(), receiver.host(), std::nullopt,
                                                              std::move(options));
            }
            backend->start();
            std::vector<DMXOutputBackendPtr> list{backend};
            if (u == 0)
                list.insert(list.begin(), tickStart);
            if (u == universes - 1)
                list.push_back(rendersEnd);
            engine.outputRegistry().setBackends(list, u);
            backends.push_back(std::move(backend));
        }

        // Every universe changes every frame: a counter in channel 1...8, written by this thread
        // twice per period so that no tick sees a universe unchanged.
        std::uint8_t value = 0;
        const auto drive = [&](double duration) {
            const double from = monotonicSeconds();
            while (monotonicSeconds() - from < duration) {
                ++value;
                for (int u = 0; u < universes; ++u)
                    engine.setChannel(1 + (u % 8), value, u);
                std::this_thread::sleep_for(std::chrono::duration<double>(period / 2));
            }
        };
        const double loadBefore = loadAverage();
        TimerFloorProbe floorProbe;
        engine.start();
        drive(1.0);  // settle, then measure
        const long allocationsBefore = countedAllocations.load();
        countedThread = threadIdByName("dmx-output");
        const auto threadsBefore = threadCpuByName();
        const double cpuBefore = processCpuSeconds();
        const long receivedBefore = receiver.received();
        const double begin = monotonicSeconds();
        timespec wallBegin{};
        clock_gettime(CLOCK_REALTIME, &wallBegin);
        const double arrivalsFrom = double(wallBegin.tv_sec) + double(wallBegin.tv_nsec) * 1e-9;
        drive(seconds);
        auto floorMs = floorProbe.deviationsMsAfter(begin);
        const double end = monotonicSeconds();
        const auto floorLateMs = gridLatenessMs(floorProbe.wakes(), period, begin, end);
        const double wall = end - begin;
        const double cpu = processCpuSeconds() - cpuBefore;
        const auto threadsAfter = threadCpuByName();
        const long received = receiver.received() - receivedBefore;
        countedThread = 0;
        const long allocations = countedAllocations.load() - allocationsBefore;
        auto arrivals = receiver.finish();
        engine.stop();
        for (auto& backend : backends)
            backend->stop();

        // The tick's start and its renders, over the measured window.
        std::vector<double> tickStartMs;
        std::vector<double> rendersMs;
        const auto& starts = tickStart->times();
        const auto& ends = rendersEnd->times();
        for (std::size_t i = 1; i < starts.size(); ++i) {
            if (starts[i - 1] < begin || starts[i] > end)
                continue;
            tickStartMs.push_back(std::abs(starts[i] - starts[i - 1] - period) * 1e3);
            if (i < ends.size())
                rendersMs.push_back((ends[i] - starts[i]) * 1e3);
        }
        std::sort(tickStartMs.begin(), tickStartMs.end());
        std::sort(rendersMs.begin(), rendersMs.end());
        const auto tickLateMs = gridLatenessMs(starts, period, begin, end);
        writeStamps("tick", starts, begin, end);
        writeStamps("floor", floorProbe.wakes(), begin, end);

        const auto threadCpu = [&](const std::string& name) {
            const auto a = threadsAfter.find(name);
            const auto b = threadsBefore.find(name);
            return (a == threadsAfter.end() ? 0 : a->second) - (b == threadsBefore.end() ? 0 : b->second);
        };
        const double outputCpu = threadCpu("dmx-output");
        const double receiverCpu = threadCpu("bench-receiver");
        const double floorCpu = threadCpu("timer-floor");

        std::vector<double> deviationsMs;
        long gaps = 0;
        double worstPeriods = 0;
        for (auto& list : arrivals) {
            // Only the measured window: the first second settles.
            for (std::size_t i = 1; i < list.size(); ++i) {
                if (list[i - 1] < arrivalsFrom)
                    continue;
                const double interval = list[i] - list[i - 1];
                deviationsMs.push_back(std::abs(interval - period) * 1e3);
                worstPeriods = std::max(worstPeriods, interval / period);
                if (interval > 1.5 * period)
                    ++gaps;
            }
        }
        std::sort(deviationsMs.begin(), deviationsMs.end());
        // The first and the last universe of the tick apart: a late wake-up moves both, time
        // spent within the tick (rendering, packets, the system calls) only the later ones.
        const auto universeP99 = [&](std::size_t u) {
            std::vector<double> list;
            for (std::size_t i = 1; u < arrivals.size() && i < arrivals[u].size(); ++i)
                if (arrivals[u][i - 1] >= arrivalsFrom)
                    list.push_back(std::abs(arrivals[u][i] - arrivals[u][i - 1] - period) * 1e3);
            std::sort(list.begin(), list.end());
            return percentile(list, 0.99);
        };
        state.SetIterationTime(wall);
        state.counters["cpu_s_per_s"] = cpu / wall;
        state.counters["sender_cpu_s_per_s"] = (cpu - receiverCpu - floorCpu) / wall;
        state.counters["output_thread_cpu_s_per_s"] = outputCpu / wall;
        state.counters["receiver_cpu_s_per_s"] = receiverCpu / wall;
        state.counters["packets_per_s"] = double(received) / wall;
        state.counters["jitter_p50_ms"] = percentile(deviationsMs, 0.5);
        state.counters["jitter_p99_ms"] = percentile(deviationsMs, 0.99);
        state.counters["jitter_max_ms"] = deviationsMs.empty() ? 0 : deviationsMs.back();
        state.counters["over_1_5_periods"] = double(gaps);
        state.counters["worst_interval_periods"] = worstPeriods;
        state.counters["jitter_p99_le_0_5ms"] = percentile(deviationsMs, 0.99) <= 0.5 ? 1 : 0;
        state.counters["jitter_first_universe_p99_ms"] = universeP99(0);
        state.counters["jitter_last_universe_p99_ms"] = universeP99(arrivals.size() - 1);
        state.counters["tick_start_p99_ms"] = percentile(tickStartMs, 0.99);
        state.counters["tick_renders_p99_ms"] = percentile(rendersMs, 0.99);
        state.counters["timer_floor_p99_ms"] = percentile(floorMs, 0.99);
        state.counters["timer_floor_le_0_5ms"] = percentile(floorMs, 0.99) <= 0.5 ? 1 : 0;
        state.counters["tick_start_late_p50_ms"] = percentile(tickLateMs, 0.5);
        state.counters["tick_start_late_p99_ms"] = percentile(tickLateMs, 0.99);
        state.counters["tick_start_late_max_ms"] = tickLateMs.empty() ? 0 : tickLateMs.back();
        state.counters["timer_floor_late_p50_ms"] = percentile(floorLateMs, 0.5);
        state.counters["timer_floor_late_p99_ms"] = percentile(floorLateMs, 0.99);
        state.counters["timer_floor_late_max_ms"] = floorLateMs.empty() ? 0 : floorLateMs.back();
        state.counters["allocs_per_tick"] = double(allocations) / (wall * DMXConstants::refreshRate);
        state.counters["malformed_packets"] = double(receiver.malformed());
        state.counters["sequence_breaks"] = double(receiver.sequenceBreaks());
        state.counters["load_start"] = loadBefore;
        state.counters["load_end"] = loadAverage();
    }
}

// A socket that takes every message at once: what the tick itself costs (render, packets,
// locks, the batch's grouping) without the network stack.
class NullUdpTransport final : public UdpTransport {
public:
    int open() override { return 0; }
    int enableBroadcast() override { return 0; }
    int sendTo(const std::uint8_t*, std::size_t, const sockaddr_in&) override { return 0; }
    int sendMessages(mmsghdr*, unsigned count) override { return int(count); }
    bool supportsSegmentation() const override { return true; }
    void close() override {}
    bool isOpen() const override { return true; }
};

// One tick by hand over N universes, every universe changed since the last one, each with
// its network backend on a shared batch over NullUdpTransport.
void runTickCost(benchmark::State& state, Protocol protocol) {
    QLoggingCategory::setFilterRules(QStringLiteral("com.velumbra.*=false"));
    const int universes = int(state.range(0));
    const double loadBefore = loadAverage();
    auto clock = std::make_shared<ManualClock>(100.0);
    auto batch = std::make_shared<UdpSendBatch>(std::make_unique<NullUdpTransport>());
    DMXEngine engine(universes, clock);
    for (int u = 0; u < universes; ++u) {
        DMXOutputBackendPtr backend;
        if (protocol == Protocol::artNet) {
            ArtNetOutputBackend::Options options;
            options.clock = clock;
            options.batch = batch;
            backend = std::make_shared<ArtNetOutputBackend>("127.0.0.1", std::uint16_t(u), false, std::nullopt,
                                                            std::move(options));
        } else {
            SACNOutputBackend::Options options;
            options.clock = clock;
            options.batch = batch;
            backend = std::make_shared<SACNOutputBackend>(std::uint16_t(u + 1), 100, "Velumbra bench",
                                                          QUuid::createUuid(), "127.0.0.1", std::nullopt,
                                                          std::move(options));
        }
        backend->start();
        engine.outputRegistry().setBackends({backend}, u);
    }
    std::vector<double> micros;
    std::uint8_t value = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++value;
        for (int u = 0; u < universes; ++u)
            engine.setChannel(1 + (u % 8), value, u);
        clock->advance(DMXConstants::frameInterval);
        state.ResumeTiming();
        const double begin = monotonicSeconds();
        engine.tick();
        micros.push_back((monotonicSeconds() - begin) * 1e6);
    }
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = percentile(micros, 0.5);
    state.counters["p99_us"] = percentile(micros, 0.99);
    state.counters["ns_per_universe"] = percentile(micros, 0.5) * 1e3 / universes;
    state.counters["cpu_s_per_s_at_44hz"] = percentile(micros, 0.5) * 1e-6 * DMXConstants::refreshRate;
    state.counters["load_start"] = loadBefore;
    state.counters["load_end"] = loadAverage();
}

void BM_ArtNetTickCost(benchmark::State& state) { runTickCost(state, Protocol::artNet); }
void BM_SACNTickCost(benchmark::State& state) { runTickCost(state, Protocol::sacn); }
BENCHMARK(BM_ArtNetTickCost)->Arg(512)->Arg(4096)->ArgName("universes")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SACNTickCost)->Arg(512)->Arg(4096)->ArgName("universes")->Unit(benchmark::kMicrosecond);

// The empty loop alone, with nothing of the engine's beside it: the machine's wake-ups in these
// seconds, to set beside the output runs taken between them.
void BM_TimerFloor(benchmark::State& state) {
    const double seconds = benchSeconds();
    const double period = 1.0 / DMXConstants::refreshRate;
    for (auto _ : state) {
        const double loadBefore = loadAverage();
        TimerFloorProbe floorProbe;
        std::this_thread::sleep_for(std::chrono::duration<double>(1.0));
        const double begin = monotonicSeconds();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const double end = monotonicSeconds();
        auto floorMs = floorProbe.deviationsMsAfter(begin);
        const auto floorLateMs = gridLatenessMs(floorProbe.wakes(), period, begin, end);
        writeStamps("floor", floorProbe.wakes(), begin, end);
        state.SetIterationTime(end - begin);
        state.counters["timer_floor_p99_ms"] = percentile(floorMs, 0.99);
        state.counters["timer_floor_late_p50_ms"] = percentile(floorLateMs, 0.5);
        state.counters["timer_floor_late_p99_ms"] = percentile(floorLateMs, 0.99);
        state.counters["timer_floor_late_max_ms"] = floorLateMs.empty() ? 0 : floorLateMs.back();
        state.counters["load_start"] = loadBefore;
        state.counters["load_end"] = loadAverage();
    }
}

void BM_ArtNetOutputPath(benchmark::State& state) { runOutputPath(state, Protocol::artNet); }
void BM_SACNOutputPath(benchmark::State& state) { runOutputPath(state, Protocol::sacn); }

BENCHMARK(BM_ArtNetOutputPath)->Arg(512)->ArgName("universes")->Iterations(1)->Repetitions(benchRepetitions())->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_SACNOutputPath)->Arg(512)->ArgName("universes")->Iterations(1)->Repetitions(benchRepetitions())->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_TimerFloor)->Iterations(1)->Repetitions(benchRepetitions())->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ArtNetOutputPath)->Arg(4)->Arg(64)->Arg(4096)->ArgName("universes")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_SACNOutputPath)->Arg(4)->Arg(64)->Arg(4096)->ArgName("universes")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace velumbra

// The engine's fps timer needs an application object on the main thread.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
