#include "dmx/output/serial_frame_writer.h"

#include <cerrno>
#include <ctime>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace velumbra {
namespace {

void sleepMicroseconds(long us) {
    timespec ts{0, us * 1000};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// DMX512 asks for a break of at least 88 µs and a mark-after-break of at least 8 µs.
constexpr long kBreakMicroseconds = 110;
constexpr long kMarkAfterBreakMicroseconds = 16;

}  // namespace

bool FdSerialLine::setBreak(bool on) { return ::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) == 0; }

bool FdSerialLine::writeAll(const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd_, data + done, size - done);
        if (n > 0) {
            done += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd_, POLLOUT, 0};
            // A line that takes no bytes for a second is dead; give up on this packet.
            if (::poll(&p, 1, 1000) <= 0)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

void FdSerialLine::drain() { (void)::tcdrain(fd_); }

SerialFrameWriter::SerialFrameWriter() : thread_([this] { run(); }) {}

SerialFrameWriter::~SerialFrameWriter() {
    {
        std::lock_guard lock(queueMutex_);
        quit_ = true;
    }
    queueReady_.notify_one();
    thread_.join();
}

void SerialFrameWriter::attach(std::unique_ptr<SerialLine> line) {
    detach();
    std::lock_guard lock(lineMutex_);
    line_ = std::move(line);
    attached_.store(line_ != nullptr, std::memory_order_release);
}

void SerialFrameWriter::detach() {
    attached_.store(false, std::memory_order_release);
    {
        std::lock_guard lock(lineMutex_);
        line_.reset();
    }
    std::lock_guard lock(queueMutex_);
    head_ = 0;
    count_ = 0;
}

void SerialFrameWriter::run() {
    Slot slot;
    for (;;) {
        {
            std::unique_lock lock(queueMutex_);
            queueReady_.wait(lock, [this] { return quit_ || count_ > 0; });
            if (quit_)
                return;
            slot = slots_[head_];
            head_ = (head_ + 1) % kSlotCount;
            --count_;
        }
        std::lock_guard lock(lineMutex_);
        if (!line_)
            continue;
        if (slot.withBreak) {
            // The break must not cut into the previous frame's last slots.
            line_->drain();
            line_->setBreak(true);
            sleepMicroseconds(kBreakMicroseconds);
            line_->setBreak(false);
            sleepMicroseconds(kMarkAfterBreakMicroseconds);
        }
        if (line_->writeAll(slot.bytes.data(), slot.size))
            written_.fetch_add(1);
    }
}

}  // namespace velumbra
