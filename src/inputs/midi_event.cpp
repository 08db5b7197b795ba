/*
 * Describes and classifies single MIDI events and converts between raw messages and events. Driver
 * bytes are packed into Universal MIDI Packet words, and the decoder walks such words and gives
 * back events. The packer puts status, channel and data bits where the decoder looks for them, so
 * the two must change together. Nothing here keeps state between calls.
 */
#include "inputs/midi_event.h"

#include <fmt/format.h>

#include <algorithm>

namespace velumbra {

namespace {

// Joins several lambdas into one visitor, and std::visit picks the one for the held type. An
// alternative added to the variant without a lambda here stops the build.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Words of a UMP message, by its type (the top four bits of its first word).
constexpr std::size_t umpMessageWords(std::uint32_t type) {
    // Lengths matter even for types that are not decoded: a wrong one would make the decoder take
    // the middle of a message for the start of the next.
    switch (type) {
    case 0x0: case 0x1: case 0x2: case 0x6: case 0x7: return 1;
    case 0x3: case 0x4: case 0x8: case 0x9: case 0xA: return 2;
    case 0xB: case 0xC: return 3;
    default: return 4;  // 0x5, 0xD, 0xE, 0xF
    }
}

constexpr std::size_t kMaxPacketWords = 64;

}  // namespace

std::string MIDIEvent::description() const {
    return std::visit(Overloaded{
                          [](const NoteOn& e) {
                              return fmt::format("noteOn ch{} note{} vel{}", e.channel + 1, e.note, e.velocity);
                          },
                          [](const NoteOff& e) { return fmt::format("noteOff ch{} note{}", e.channel + 1, e.note); },
                          [](const ControlChange& e) {
                              return fmt::format("CC{} ch{} = {}", e.controller, e.channel + 1, e.value);
                          },
                          [](const ProgramChange& e) { return fmt::format("PC{} ch{}", e.program, e.channel + 1); },
                      },
                      value_);
}

bool MIDIEvent::isPress() const {
    // The decoder never yields a note-on of velocity 0, but noteOn() can build one, so the
    // velocity is checked here too.
    if (const auto* on = as<NoteOn>())
        return on->velocity >= 1;
    return as<ProgramChange>() != nullptr;
}

// Unlike isPress(), this refuses program changes, which carry no note.
bool MIDIEvent::isNoteOnPress() const {
    const auto* on = as<NoteOn>();
    return on && on->velocity >= 1;
}

double MIDIEvent::normalizedValue() const {
    // Dividing by 127.0 keeps the fraction: a controller value of 64 gives about 0.504, and 127
    // gives exactly 1.
    return std::visit(Overloaded{
                          [](const NoteOn& e) { return e.velocity / 127.0; },
                          [](const NoteOff&) { return 0.0; },
                          [](const ControlChange& e) { return e.value / 127.0; },
                          [](const ProgramChange&) { return 1.0; },
                      },
                      value_);
}

std::uint8_t MIDIEvent::channel() const {
    // One generic lambda is enough because all four message structs have a channel field of the
    // same type.
    return std::visit([](const auto& e) { return e.channel; }, value_);
}

std::vector<MIDIEvent> decodeUMPEventList(std::span<const UMPPacket> packets) {
    std::vector<MIDIEvent> events;
    for (const UMPPacket& packet : packets) {
        const std::size_t count = std::min(packet.words.size(), kMaxPacketWords);
        std::size_t index = 0;
        while (index < count) {
            const std::uint32_t word = packet.words[index];
            const std::uint32_t type = word >> 28;
            // Advances before the type test so that the continue below cannot loop forever. A
            // message cut short by the end of the packet just ends the loop, as only its first
            // word is read.
            index += umpMessageWords(type);
            if (type != 0x2)
                continue;
            // Example: 0x20992664 has type 2, status 9, channel 9, note 0x26 = 38 and velocity
            // 0x64 = 100, giving noteOn(9, 38, 100).
            const auto status = std::uint8_t((word >> 20) & 0xF);
            const auto channel = std::uint8_t((word >> 16) & 0xF);
            const auto first = std::uint8_t((word >> 8) & 0x7F);
            const auto second = std::uint8_t(word & 0x7F);
            switch (status) {
            case 0x8: events.push_back(MIDIEvent::noteOff(channel, first)); break;
            case 0x9:
                events.push_back(second > 0 ? MIDIEvent::noteOn(channel, first, second)
                                            : MIDIEvent::noteOff(channel, first));
                break;
            case 0xB: events.push_back(MIDIEvent::controlChange(channel, first, second)); break;
            case 0xC: events.push_back(MIDIEvent::programChange(channel, first)); break;
            default: break;  // pressure and pitch bend
            }
        }
    }
    return events;
}

std::vector<std::uint32_t> packMIDI1BytesAsUMP(std::span<const std::uint8_t> bytes, std::uint8_t group) {
    // A first byte below 0x80 is data without a status, so there is nothing to pack.
    if (bytes.empty() || bytes[0] < 0x80 || bytes[0] == 0xF0 || bytes[0] == 0xF7)
        return {};
    const std::uint32_t status = bytes[0];
    // Absent data bytes become 0, so the two-byte program change C9 05 packs as 0x20C90500.
    const std::uint32_t first = bytes.size() > 1 ? bytes[1] & 0x7F : 0;
    const std::uint32_t second = bytes.size() > 2 ? bytes[2] & 0x7F : 0;
    const std::uint32_t type = status >= 0xF0 ? 0x1 : 0x2;
    // The status byte goes in whole, with its low four bits as the channel; the group is cut to
    // four bits so that it cannot spill into the type.
    return {(type << 28) | (std::uint32_t(group & 0xF) << 24) | (status << 16) | (first << 8) | second};
}

}  // namespace velumbra
