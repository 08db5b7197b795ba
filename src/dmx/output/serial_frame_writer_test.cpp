#include "dmx/output/serial_frame_writer.h"

#include "dmx/engine/dmx_frame.h"
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace velumbra {
namespace {

void makeRaw(int fd) {
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
}

// Open DMX frames offered 50 times a second for 10 s to a pseudo-terminal whose other end is
// read at DMX512's 250 kbit/s (44 µs a byte): a frame takes 22.6 ms on the line plus break
// and mark, so the line carries fewer than are offered and a queue would only grow. The
// writer keeps the newest frame: the age of what arrives (from its offer to its last byte)
// stays about one frame on the line, and does not grow.
TEST(SerialFrameWriter, OnALineAtDMX512SpeedTheFrameAgeStaysBounded) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    makeRaw(master);
    makeRaw(slave);
    ::fcntl(slave, F_SETFL, ::fcntl(slave, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

    constexpr double kSeconds = 10.0;
    constexpr double kBytesPerSecond = 250000.0 / 11.0;
    std::vector<std::atomic<double>> offeredAt(1000);
    std::vector<std::pair<double, double>> ages;  // (arrival time, age)
    std::atomic<bool> stop{false};

    std::thread reader([&] {
        std::vector<std::uint8_t> frame;
        const double begin = monotonicSeconds();
        double consumed = 0;
        while (!stop.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const double now = monotonicSeconds();
            const auto allowed = static_cast<long>((now - begin) * kBytesPerSecond - consumed);
            if (allowed <= 0)
                continue;
            std::uint8_t buffer[4096];
            const auto got = ::read(master, buffer, std::min<std::size_t>(sizeof buffer, std::size_t(allowed)));
            if (got <= 0) {
                consumed = (now - begin) * kBytesPerSecond;  // an idle line does not bank time
                continue;
            }
            consumed += double(got);
            for (ssize_t i = 0; i < got; ++i) {
                frame.push_back(buffer[i]);
                if (frame.size() < 513)
                    continue;
                std::uint32_t sequence = 0;
                std::memcpy(&sequence, frame.data() + 1, sizeof sequence);
                if (sequence < offeredAt.size())
                    ages.emplace_back(now, now - offeredAt[sequence].load());
                frame.clear();
            }
        }
    });

    {
        SerialFrameWriter writer;
        writer.attach(std::make_unique<FdSerialLine>(slave, kBytesPerSecond));
        ::close(slave);  // the line holds its own descriptor
        const double begin = monotonicSeconds();
        for (std::uint32_t sequence = 0; sequence < offeredAt.size(); ++sequence) {
            const double due = begin + sequence * 0.020;
            if (due - begin > kSeconds)
                break;
            std::this_thread::sleep_for(std::chrono::duration<double>(std::max(0.0, due - monotonicSeconds())));
            offeredAt[sequence].store(monotonicSeconds());
            writer.submit(true, [&](std::span<std::uint8_t, SerialFrameWriter::kSlotCapacity> out) {
                std::fill(out.begin(), out.begin() + 513, std::uint8_t(0x55));
                out[0] = 0;  // start code
                std::memcpy(out.data() + 1, &sequence, sizeof sequence);
                return std::size_t(513);
            });
        }
        // Detaching never waits for the line, even with a write under way.
        const double detachBegin = monotonicSeconds();
        writer.detach();
        EXPECT_LT(monotonicSeconds() - detachBegin, 0.005);
    }
    stop = true;
    reader.join();
    ::close(master);

    ASSERT_GT(ages.size(), 200u);
    // Medians: a busy machine may hold one frame up, a queue shifts them all.
    const double firstArrival = ages.front().first;
    std::vector<double> early, late;
    double worst = 0;
    for (const auto& [at, age] : ages) {
        worst = std::max(worst, age);
        if (at - firstArrival < 3.0)
            early.push_back(age);
        else if (at - firstArrival > kSeconds - 4.0)
            late.push_back(age);
    }
    ASSERT_FALSE(early.empty() || late.empty());
    std::sort(early.begin(), early.end());
    std::sort(late.begin(), late.end());
    const double earlyMedian = early[early.size() / 2];
    const double lateMedian = late[late.size() / 2];
    // About one frame on the line (22.6 ms) plus the wait for the line to take it; a queue of
    // eight stale frames would add some 180 ms.
    EXPECT_LT(lateMedian, 0.070) << "late median " << lateMedian << " s";
    EXPECT_LE(lateMedian, earlyMedian + 0.010) << "early " << earlyMedian << " s, late " << lateMedian << " s";
    EXPECT_LT(worst, 0.6) << "worst " << worst << " s";
}

}  // namespace
}  // namespace velumbra
