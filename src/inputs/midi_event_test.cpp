/*
 * Checks three things in turn: how MIDIEvent describes, scales and compares its values, how
 * decodeUMPEventList turns packed 32-bit words into events, and how packMIDI1BytesAsUMP builds
 * such words from raw bytes. The voice helper assembles the expected words, so the decoding and
 * packing tests share one picture of the bit layout.
 */
#include "inputs/midi_event.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

TEST(MIDIEvent, DescriptionPressAndValue) {
    struct Case {
        MIDIEvent event;
        const char* description;
        bool isPress;
        double value;
    };
    // The factories take channels from 0 while the text counts from 1, so channel 9 reads as ch10.
    // A note-on of velocity 0 keeps its noteOn text but is no press.
    const Case cases[] = {
        {MIDIEvent::noteOn(0, 36, 100), "noteOn ch1 note36 vel100", true, 100 / 127.0},
        {MIDIEvent::noteOn(0, 60, 1), "noteOn ch1 note60 vel1", true, 1 / 127.0},
        {MIDIEvent::noteOn(9, 38, 0), "noteOn ch10 note38 vel0", false, 0.0},
        {MIDIEvent::noteOff(0, 60), "noteOff ch1 note60", false, 0.0},
        {MIDIEvent::controlChange(9, 7, 64), "CC7 ch10 = 64", false, 64 / 127.0},
        {MIDIEvent::programChange(15, 0), "PC0 ch16", true, 1.0},
        {MIDIEvent::programChange(3, 127), "PC127 ch4", true, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(c.event.description(), c.description);
        EXPECT_EQ(c.event.isPress(), c.isPress);
        EXPECT_DOUBLE_EQ(c.event.normalizedValue(), c.value);
    }
}

TEST(MIDIEvent, EqualityComparesCaseAndEveryField) {
    EXPECT_EQ(MIDIEvent::noteOn(1, 60, 5), MIDIEvent::noteOn(1, 60, 5));
    EXPECT_NE(MIDIEvent::noteOn(1, 60, 5), MIDIEvent::noteOn(1, 60, 6));
    // The event type itself counts: these two differ although the decoder turns a velocity 0
    // note-on into a note-off.
    EXPECT_NE(MIDIEvent::noteOn(1, 60, 0), MIDIEvent::noteOff(1, 60));
}

// Type-2 word: group 0, status nibble, channel, two data bytes.
constexpr std::uint32_t voice(std::uint32_t status, std::uint32_t channel, std::uint32_t first, std::uint32_t second) {
    // Nothing is masked, so a channel above 15 would spill into the status bits. For example,
    // voice(0x9, 9, 38, 100) gives 0x20992664.
    return 0x20000000u | (status << 20) | (channel << 16) | (first << 8) | second;
}

TEST(UMPDecoding, ChannelVoiceMessages) {
    const std::vector<UMPPacket> packets{
        {0, {voice(0x9, 9, 38, 100), voice(0x9, 9, 38, 0), voice(0x8, 2, 40, 64)}},
        {123, {voice(0xB, 0, 7, 127), voice(0xC, 15, 5, 0)}},
        // Pressure and pitch bend give nothing.
        {0, {voice(0xA, 0, 60, 10), voice(0xD, 0, 10, 0), voice(0xE, 0, 0, 64)}},
    };
    // Events of all packets come out as one list in word order. The release velocity 64 is
    // dropped.
    EXPECT_EQ(decodeUMPEventList(packets),
              (std::vector<MIDIEvent>{MIDIEvent::noteOn(9, 38, 100), MIDIEvent::noteOff(9, 38),
                                      MIDIEvent::noteOff(2, 40), MIDIEvent::controlChange(0, 7, 127),
                                      MIDIEvent::programChange(15, 5)}));
}

TEST(UMPDecoding, StepsOverOtherMessagesByTheirLength) {
    const std::uint32_t noteOn = voice(0x9, 0, 36, 90);
    // A two-word MIDI 2.0 voice message (type 4) whose second word looks like a note-on.
    const UMPPacket twoWords{0, {0x40903C00u, noteOn, noteOn}};
    // A four-word data message (type 5) whose words look like note-ons.
    const UMPPacket fourWords{0, {0x50000000u, noteOn, noteOn, noteOn, noteOn}};
    // System (type 1) and utility (type 0) words, then a three-word message cut short.
    const UMPPacket others{0, {0x10F80000u, 0x00000000u, noteOn, 0xB0000000u, noteOn}};
    // Reading word by word would find two note-ons in twoWords and four in fourWords; skipping
    // whole messages leaves just the last word.
    for (const auto& packet : {twoWords, fourWords}) {
        EXPECT_EQ(decodeUMPEventList(std::span(&packet, 1)), std::vector<MIDIEvent>{MIDIEvent::noteOn(0, 36, 90)});
    }
    // The last message needs three words but has two, so its second word must not be read as a
    // note-on.
    EXPECT_EQ(decodeUMPEventList(std::span(&others, 1)), std::vector<MIDIEvent>{MIDIEvent::noteOn(0, 36, 90)});
}

TEST(UMPDecoding, ReadsAtMost64WordsOfAPacket) {
    UMPPacket packet{0, std::vector<std::uint32_t>(65, 0)};
    // Index 64 is the 65th word. The 64 zero words before it are one-word utility messages that
    // yield no event.
    packet.words[64] = voice(0x9, 0, 36, 90);
    EXPECT_TRUE(decodeUMPEventList(std::span(&packet, 1)).empty());
}

TEST(UMPPacking, BytesOfADriverBecomeWords) {
    const std::uint8_t noteOn[] = {0x99, 38, 100};
    const std::uint8_t program[] = {0xC3, 5};
    const std::uint8_t clock[] = {0xF8};
    const std::uint8_t sysex[] = {0xF0, 0x7E, 0xF7};
    // A missing second data byte becomes 0, as in the program change, while system exclusive and
    // empty input give no words.
    EXPECT_EQ(packMIDI1BytesAsUMP(noteOn), std::vector<std::uint32_t>{voice(0x9, 9, 38, 100)});
    EXPECT_EQ(packMIDI1BytesAsUMP(program), std::vector<std::uint32_t>{voice(0xC, 3, 5, 0)});
    EXPECT_EQ(packMIDI1BytesAsUMP(clock), std::vector<std::uint32_t>{0x10F80000u});
    EXPECT_TRUE(packMIDI1BytesAsUMP(sysex).empty());
    EXPECT_TRUE(packMIDI1BytesAsUMP(std::span<const std::uint8_t>()).empty());
}

}  // namespace
}  // namespace velumbra
