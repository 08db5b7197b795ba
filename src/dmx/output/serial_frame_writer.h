#pragma once
// Puts DMX packets on a serial line from a thread of its own, so the output loop only copies
// a packet into a small ring and never waits for the line. Open DMX frames are preceded by a
// break and a mark-after-break; the DMX USB Pro widget makes its own line timing.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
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

// A serial file descriptor opened elsewhere (the fd stays owned by its opener).
class FdSerialLine final : public SerialLine {
public:
    explicit FdSerialLine(int fd) : fd_(fd) {}
    bool setBreak(bool on) override;
    bool writeAll(const std::uint8_t* data, std::size_t size) override;
    void drain() override;

private:
    int fd_;
};

class SerialFrameWriter {
public:
    static constexpr std::size_t kSlotCapacity = 600;
    static constexpr std::size_t kSlotCount = 8;

    SerialFrameWriter();
    ~SerialFrameWriter();
    SerialFrameWriter(const SerialFrameWriter&) = delete;
    SerialFrameWriter& operator=(const SerialFrameWriter&) = delete;

    // Starts writing to `line`. Replaces any earlier line (detaching it first).
    void attach(std::unique_ptr<SerialLine> line);
    // Waits for a write in progress to end, then drops the line and every queued packet; once
    // it returns nothing touches the old line again.
    void detach();
    bool isAttached() const { return attached_.load(std::memory_order_acquire); }

    // Queues one packet (output thread). `withBreak`: send a break and mark-after-break first.
    // When the line falls behind the oldest queued packet is dropped. Never blocks on the line.
    // `fill` writes the packet into the given buffer and returns its length.
    template <typename Fill>
    void submit(bool withBreak, Fill&& fill) {
        if (!isAttached())
            return;
        {
            std::lock_guard lock(queueMutex_);
            if (count_ == kSlotCount) {  // drop the oldest
                head_ = (head_ + 1) % kSlotCount;
                --count_;
            }
            Slot& slot = slots_[(head_ + count_) % kSlotCount];
            slot.size = fill(std::span<std::uint8_t, kSlotCapacity>(slot.bytes));
            slot.withBreak = withBreak;
            ++count_;
        }
        queueReady_.notify_one();
    }

    // Number of packets written since construction (tests, diagnostics).
    std::uint64_t writtenPackets() const { return written_.load(); }

private:
    struct Slot {
        std::array<std::uint8_t, kSlotCapacity> bytes{};
        std::size_t size = 0;
        bool withBreak = false;
    };

    void run();

    std::mutex lineMutex_;  // held while a packet is written; detach waits on it
    std::unique_ptr<SerialLine> line_;
    std::atomic<bool> attached_{false};

    std::mutex queueMutex_;
    std::condition_variable queueReady_;
    std::array<Slot, kSlotCount> slots_{};
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    bool quit_ = false;

    std::atomic<std::uint64_t> written_{0};
    std::thread thread_;
};

}  // namespace velumbra
