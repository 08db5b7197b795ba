#pragma once
// One MIDI 1.0 channel message of the four kinds the system reacts to, and the decoding of
// received Universal MIDI Packet event lists into them. Plain values; the decoder is pure and
// runs on the MIDI input thread.

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace velumbra {

class MIDIEvent {
public:
    // Channels count from 0 (0 to 15); the other numbers are 0 to 127 as received.
    struct NoteOn {
        std::uint8_t channel = 0;
        std::uint8_t note = 0;
        std::uint8_t velocity = 0;
        bool operator==(const NoteOn&) const = default;
    };
    struct NoteOff {
        std::uint8_t channel = 0;
        std::uint8_t note = 0;
        bool operator==(const NoteOff&) const = default;
    };
    struct ControlChange {
        std::uint8_t channel = 0;
        std::uint8_t controller = 0;
        std::uint8_t value = 0;
        bool operator==(const ControlChange&) const = default;
    };
    struct ProgramChange {
        std::uint8_t channel = 0;
        std::uint8_t program = 0;
        bool operator==(const ProgramChange&) const = default;
    };
    using Value = std::variant<NoteOn, NoteOff, ControlChange, ProgramChange>;

    MIDIEvent() = default;
    MIDIEvent(Value value) : value_(value) {}
    static MIDIEvent noteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) {
        return MIDIEvent(Value(NoteOn{channel, note, velocity}));
    }
    static MIDIEvent noteOff(std::uint8_t channel, std::uint8_t note) { return MIDIEvent(Value(NoteOff{channel, note})); }
    static MIDIEvent controlChange(std::uint8_t channel, std::uint8_t controller, std::uint8_t value) {
        return MIDIEvent(Value(ControlChange{channel, controller, value}));
    }
    static MIDIEvent programChange(std::uint8_t channel, std::uint8_t program) {
        return MIDIEvent(Value(ProgramChange{channel, program}));
    }

    const Value& value() const { return value_; }
    template <typename T>
    const T* as() const { return std::get_if<T>(&value_); }

    // "noteOn ch1 note36 vel100", "noteOff ch1 note36", "CC7 ch10 = 64", "PC0 ch16".
    std::string description() const;
    // A note-on of velocity 1 or more, or any program change.
    bool isPress() const;
    // Velocity or controller value / 127; 0 for a note-off, 1 for a program change.
    double normalizedValue() const;
    // A note-on with velocity at least 1 (what a pad learn or a trigger bind takes).
    bool isNoteOnPress() const;
    std::uint8_t channel() const;

    bool operator==(const MIDIEvent&) const = default;

private:
    Value value_ = NoteOff{};
};

// One Universal MIDI Packet of an event list: the time stamp (ignored) and its words (at
// most 64 are read).
struct UMPPacket {
    std::uint64_t timeStamp = 0;
    std::vector<std::uint32_t> words;
};

// The note, controller and program messages of the list (MIDI 1.0 channel voice, type 2), in
// packet and word order. Other message types are stepped over by their length; a note-on of
// velocity 0 becomes a note-off; pressure and pitch bend give nothing.
std::vector<MIDIEvent> decodeUMPEventList(std::span<const UMPPacket> packets);

// The UMP words of one MIDI 1.0 byte message as an input driver delivers it (status byte
// first, no running status): channel voice messages become one type-2 word, system common
// and real-time messages one type-1 word; system exclusive gives nothing.
std::vector<std::uint32_t> packMIDI1BytesAsUMP(std::span<const std::uint8_t> bytes, std::uint8_t group = 0);

}  // namespace velumbra
