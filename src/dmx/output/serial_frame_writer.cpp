#include "dmx/output/serial_frame_writer.h"

#include <cerrno>
#include <fcntl.h>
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

FdSerialLine::FdSerialLine(int fd) : fd_(fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1) {}

FdSerialLine::~FdSerialLine() {
    if (fd_ >= 0)
        ::close(fd_);
}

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

void FdSerialLine::drain() {
    for (int waited = 0; waited < 100; ++waited) {
        int queued = 0;
        if (::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued <= 0)
            return;
        sleepMicroseconds(1000);
    }
}

SerialFrameWriter::SerialFrameWriter() : thread_([this] { run(); }) {}

SerialFrameWriter::~SerialFrameWriter() {
    {
        std::lock_guard lock(slotMutex_);
        quit_ = true;
    }
    slotReady_.notify_one();
    thread_.join();
}

void SerialFrameWriter::attach(std::unique_ptr<SerialLine> line) {
    std::lock_guard lock(slotMutex_);
    line_ = std::shared_ptr<SerialLine>(std::move(line));
    hasPending_ = false;
    attached_.store(line_ != nullptr, std::memory_order_release);
}

void SerialFrameWriter::detach() {
    std::shared_ptr<SerialLine> old;
    {
        std::lock_guard lock(slotMutex_);
        attached_.store(false, std::memory_order_release);
        old = std::move(line_);
        hasPending_ = false;
    }
    // When a write is under way the writer thread holds the last reference and releases the
    // line itself; otherwise it goes here.
}

void SerialFrameWriter::run() {
    Slot slot;
    for (;;) {
        std::shared_ptr<SerialLine> line;
        {
            std::unique_lock lock(slotMutex_);
            slotReady_.wait(lock, [this] { return quit_ || (hasPending_ && line_); });
            if (quit_)
                return;
            slot = pending_;
            hasPending_ = false;
            line = line_;
        }
        if (slot.withBreak) {
            // The break must not cut into the previous frame's last slots.
            line->drain();
            line->setBreak(true);
            sleepMicroseconds(kBreakMicroseconds);
            line->setBreak(false);
            sleepMicroseconds(kMarkAfterBreakMicroseconds);
        }
        if (line->writeAll(slot.bytes.data(), slot.size))
            written_.fetch_add(1);
        else if (onWriteFailed_)
            onWriteFailed_();
    }
}

}  // namespace velumbra
