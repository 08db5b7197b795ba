#pragma once
// Puts DMX packets on a serial line from a thread of its own, so the output loop only copies
// a packet into a small ring and never waits for the line. Open DMX frames are preceded by a
// break and a mark-after-break; the DMX USB Pro widget makes its own line timing.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

namespace velumbra {

// The line operations the writer needs; production drives a serial file descriptor.
class SerialLine {
public:
    virtual ~SerialLine() = default;
    virtual bool setBreak(bool on) = 0;
    // Writes every byte (waiting for room as needed); false when the line failed.
    virtual bool writeAll(const std::uint8_t* data, std::size_t size) = 0;
    // Waits until the written bytes have left the port.
    virtual void drain() = 0;
};

// A serial file descriptor opened elsewhere. The line keeps a duplicate of its own, so that
// the opener may close the port while a write is still under way on the writer thread.
class FdSerialLine final : public SerialLine {
public:
    explicit FdSerialLine(int fd);
    ~FdSerialLine() override;
    FdSerialLine(const FdSerialLine&) = delete;
    FdSerialLine& operator=(const FdSerialLine&) = delete;
    bool setBreak(bool on) override;
    bool writeAll(const std::uint8_t* data, std::size_t size) override;
    // Waits for the output queue to empty, at most 100 ms: a stuck adapter cannot hold the
    // writer for longer than that per frame.
    void drain() override;

private:
    int fd_;
};

// The writer thread of a serial port with a latest-frame slot: the output loop only copies
// its packet into the slot, replacing one the writer has not taken yet, so a line slower than
// the output rate always carries the newest frame instead of falling behind.
class SerialFrameWriter {
public:
    static constexpr std::size_t kSlotCapacity = 600;

    SerialFrameWriter();
    ~SerialFrameWriter();
    SerialFrameWriter(const SerialFrameWriter&) = delete;
    SerialFrameWriter& operator=(const SerialFrameWriter&) = delete;

    // Starts writing to `line`. Replaces any earlier line (detaching it first).
    void attach(std::unique_ptr<SerialLine> line);
    // Drops the line and the pending frame and returns at once: a write under way finishes on
    // the writer thread, which then releases the old line. No new write starts on it.
    void detach();
    bool isAttached() const { return attached_.load(std::memory_order_acquire); }

    // Offers one packet (output thread). `withBreak`: send a break and mark-after-break first.
    // Never blocks on the line. `fill` writes the packet into the given buffer and returns its
    // length.
    template <typename Fill>
    void submit(bool withBreak, Fill&& fill) {
        if (!isAttached())
            return;
        {
            std::lock_guard lock(slotMutex_);
            pending_.size = fill(std::span<std::uint8_t, kSlotCapacity>(pending_.bytes));
            pending_.withBreak = withBreak;
            hasPending_ = true;
        }
        slotReady_.notify_one();
    }

    // Called on the writer thread when a packet could not be written (set before attach).
    void setWriteFailureHandler(std::function<void()> handler) { onWriteFailed_ = std::move(handler); }

    // Number of packets written since construction (tests, diagnostics).
    std::uint64_t writtenPackets() const { return written_.load(); }

private:
    struct Slot {
        std::array<std::uint8_t, kSlotCapacity> bytes{};
        std::size_t size = 0;
        bool withBreak = false;
    };

    void run();

    std::atomic<bool> attached_{false};

    std::mutex slotMutex_;  // the line, the pending slot and quit_; never held across a write
    std::condition_variable slotReady_;
    std::shared_ptr<SerialLine> line_;
    Slot pending_;
    bool hasPending_ = false;
    bool quit_ = false;

    std::function<void()> onWriteFailed_;
    std::atomic<std::uint64_t> written_{0};
    std::thread thread_;
};

}  // namespace velumbra
