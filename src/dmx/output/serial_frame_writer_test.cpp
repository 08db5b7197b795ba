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

// An Open DMX line at 44 frames a second for 10 s into a pseudo-terminal whose other end is
// read at DMX512's 250 kbit/s (44 µs a byte): the line is slower than the frames offered
// (513 bytes take 22.6 ms, plus break and mark), so the writer must keep only the newest
// frame. The age of what arrives (from its offer to its last byte) must not grow.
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
        writer.attach(std::make_unique<FdSerialLine>(slave));
        ::close(slave);  // the line holds its own descriptor
        const double begin = monotonicSeconds();
        for (std::uint32_t sequence = 0; sequence < offeredAt.size(); ++sequence) {
            const double due = begin + sequence * DMXConstants::frameInterval;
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
    const double firstArrival = ages.front().first;
    double earlyWorst = 0, lateWorst = 0;
    for (const auto& [at, age] : ages) {
        if (at - firstArrival < 3.0)
            earlyWorst = std::max(earlyWorst, age);
        else if (at - firstArrival > kSeconds - 4.0)
            lateWorst = std::max(lateWorst, age);
    }
    // No growth beyond one frame's time on the line, and the age stays well under what a
    // queue of stale frames would add.
    EXPECT_LE(lateWorst, earlyWorst + 0.025) << "early " << earlyWorst << " s, late " << lateWorst << " s";
    EXPECT_LT(lateWorst, 0.6) << "late " << lateWorst << " s";
}

}  // namespace
}  // namespace velumbra
