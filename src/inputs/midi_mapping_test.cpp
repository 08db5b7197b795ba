/*
 * Pins down the stored JSON form of MIDI mappings and the values and labels derived from them. The
 * tests parse literal JSON, decode it and compare the result with a value built in C++, and in
 * places encode it again, so both directions have to agree. Failures are checked too: a decode
 * error carries a coding path, such as mappings[1].trigger.key, that leads to the faulty spot. The
 * last two tests leave JSON aside and check how an axis scales its input and how a trigger is
 * labelled.
 */
#include "inputs/midi_mapping.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velumbra {
namespace midi_mapping_test {

using Kind = MIDIMappingAction::Kind;

// Flattens the outcome of a decode into one string, so that path and message are compared
// together. Other exception types pass through and fail the test; a decode that succeeds gives
// "decoded", which matches no expected error text.
std::string decodeError(const std::function<void()>& decode) {
    try {
        decode();
    } catch (const MIDIMappingDecodeError& e) {
        return e.codingPath() + " | " + e.description();
    }
    return "decoded";
}

TEST(MIDIMappingAction, OneKeyMapsAndPayloads) {
    struct Case {
        const char* json;
        std::optional<MIDIMappingAction> expected;  // none: fails
    };
    // Exactly one known action key has to be present. The unknown sibling "note" and the stray "x"
    // in the payload are ignored, while no key or two known keys fail. Payloads are strict: 2.5 is
    // not an index, and an axis without "inverted" is rejected rather than given a default.
    const Case cases[] = {
        {R"({"goNextCue": {}})", MIDIMappingAction::simple(Kind::goNextCue)},
        {R"({"goNextCue": {"x": 1}, "note": 1})", MIDIMappingAction::simple(Kind::goNextCue)},
        {R"({"jumpToCueIndex": {"_0": 0}})", MIDIMappingAction::jumpToCue(0)},
        {R"({"activateCueList": {"id": "c1"}})", MIDIMappingAction::activateCueList("c1")},
        {R"({"setVCSlider": {"widgetId": "w", "axis": {"minValue": 0.2, "maxValue": 1, "inverted": true}}})",
         MIDIMappingAction::vcSlider("w", {0.2, 1, true})},
        {R"({})", std::nullopt},
        {R"({"goNextCue": {}, "toggleBlackout": {}})", std::nullopt},
        {R"({"goNextCue": true})", std::nullopt},
        {R"({"jumpToCueIndex": {"_0": 2.5}})", std::nullopt},
        {R"({"activateSceneConfig": {}})", std::nullopt},
        {R"({"setGlobalIntensity": {"axis": {"minValue": 0, "maxValue": 1}}})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const Json j = Json::parse(c.json);
        if (c.expected) {
            const auto action = decodeMIDIMappingAction(j);
            EXPECT_EQ(action, *c.expected);
            // The round trip compares actions, not JSON text, because ignored members such as "x"
            // do not come back when encoding.
            EXPECT_EQ(decodeMIDIMappingAction(encodeMIDIMappingAction(action)), action);
        } else {
            EXPECT_THROW(decodeMIDIMappingAction(j), MIDIMappingDecodeError);
        }
    }
    // The path passed by the caller is used as the start of the reported one, which lets an
    // enclosing decoder say where the action sits.
    EXPECT_EQ(decodeError([] { decodeMIDIMappingAction(Json::object(), "mappings[0].action"); }),
              "mappings[0].action | Invalid number of keys found, expected one.");
    EXPECT_EQ(encodeMIDIMappingAction(MIDIMappingAction::simple(Kind::goNextCue)), Json::parse(R"({"goNextCue": {}})"));
}

TEST(MIDIMappingAction, NamesAndContinuity) {
    EXPECT_EQ(MIDIMappingAction::jumpToCue(0).displayName(), "Jump to Cue #1");
    // The label counts from 1, so the largest index needs 2^63, one more than a signed 64-bit
    // integer holds. The addition must not be done in the signed type.
    EXPECT_EQ(MIDIMappingAction::jumpToCue(INT64_MAX).displayName(), "Jump to Cue #9223372036854775808");
    EXPECT_EQ(MIDIMappingAction::simple(Kind::triggerVCWidget).displayName(), "Virtual Console Widget");
    EXPECT_EQ(MIDIMappingAction::vcSlider("w").identifier(), "setVCSlider");
    int continuous = 0;
    // Walks the enumerators by value, which relies on them being contiguous from 0 with
    // setVCSlider last. A kind added after it would escape this count.
    for (int k = 0; k <= int(Kind::setVCSlider); ++k)
        continuous += MIDIMappingAction::isContinuous(Kind(k));
    EXPECT_EQ(continuous, 4);
    EXPECT_EQ(midiMappingActionKind("setGlobalColorHue"), Kind::setGlobalColorHue);
    EXPECT_FALSE(midiMappingActionKind("unknown"));
    // Payloads decide equality; an axis compares field by field.
    EXPECT_NE(MIDIMappingAction::globalIntensity({0, 1, false}), MIDIMappingAction::globalIntensity({0, 1, true}));
    // The same payload text "a" under two kinds still makes two different actions.
    EXPECT_NE(MIDIMappingAction::activateCueList("a"), MIDIMappingAction::activateSceneConfig("a"));
}

TEST(MIDITrigger, KeyMapsAndBank) {
    EXPECT_EQ(decodeMIDITrigger(Json::parse(R"({"deviceModel":"generic","key":{"note":{"channel":9,"note":36}},"bank":1})")),
              (MIDITrigger{"generic", MIDITrigger::TriggerKey::note(9, 36), 1}));
    EXPECT_EQ(decodeMIDITrigger(Json::parse(R"({"deviceModel":"x","key":{"programChange":{"channel":0,"program":5}},"bank":null})")),
              (MIDITrigger{"x", MIDITrigger::TriggerKey::programChange(0, 5), std::nullopt}));
    // The payload lacks its "note" member, and the error is reported at the payload's own path,
    // key.note. An out-of-range member, as in the next check, is reported one level deeper.
    EXPECT_EQ(decodeError([] { decodeMIDITrigger(Json::parse(R"({"deviceModel":"g","key":{"note":{"channel":9}}})")); }),
              "key.note | No value associated with key \"note\".");
    EXPECT_EQ(
        decodeError([] { decodeMIDITrigger(Json::parse(R"({"deviceModel":"g","key":{"note":{"channel":9,"note":300}}})")); }),
        "key.note.note | Number does not fit.");
    // Both payloads are empty and would fail by themselves; the error shows that the keys are
    // counted first.
    EXPECT_EQ(decodeError([] {
                  decodeMIDITrigger(Json::parse(R"({"deviceModel":"g","key":{"note":{},"controlChange":{}}})"));
              }),
              "key | Invalid number of keys found, expected one.");
    // A bank that is absent and a bank of 0 are different triggers.
    EXPECT_NE((MIDITrigger{"g", MIDITrigger::TriggerKey::note(0, 1), std::nullopt}),
              (MIDITrigger{"g", MIDITrigger::TriggerKey::note(0, 1), 0}));
}

TEST(MIDIMappingsDocument, RoundTripsAndIsAllOrNothing) {
    // Written in lower case here and expected in upper case below, so the encoder's choice of case
    // is covered.
    const QUuid id = QUuid::fromString(QStringLiteral("6f1d2c3b-0000-4000-8000-00000000abcd"));
    MIDIMapping knob{id, MIDITrigger{"generic", MIDITrigger::TriggerKey::controlChange(0, 74), std::nullopt},
                     MIDIMappingAction::globalColorHue({0, 1, true}), std::nullopt, Timestamp{1000, 5}};
    MIDIMapping pad{QUuid::createUuid(), MIDITrigger{"akai-mpd218", MIDITrigger::TriggerKey::note(9, 36), 1},
                    MIDIMappingAction::activateCueList("list-1"), "Main", Timestamp{1001, 0}};
    const MIDIMappingsDocument document{{knob, pad}, Timestamp{2000, 0}, std::nullopt};
    const Json encoded = encodeMIDIMappingsDocument(document);

    // Field by field, as stored.
    const Json& first = encoded["mappings"][0];
    EXPECT_EQ(first["id"], "6F1D2C3B-0000-4000-8000-00000000ABCD");
    // Comparing the whole object also proves that an unset bank is left out, not written as null.
    // The decoder accepts both forms.
    EXPECT_EQ(first["trigger"], Json::parse(R"({"deviceModel":"generic","key":{"controlChange":{"channel":0,"controller":74}}})"));
    EXPECT_EQ(first["action"], Json::parse(R"({"setGlobalColorHue":{"axis":{"minValue":0.0,"maxValue":1.0,"inverted":true}}})"));
    EXPECT_FALSE(first.contains("label"));
    EXPECT_FALSE(encoded.contains("updatedBy"));
    EXPECT_EQ(encoded["mappings"][1]["label"], "Main");
    EXPECT_EQ(encoded["mappings"][1]["trigger"]["bank"], 1);

    const auto decoded = decodeMIDIMappingsDocument(encoded);
    EXPECT_EQ(decoded.mappings, document.mappings);
    EXPECT_EQ(decoded.updatedAt, document.updatedAt);
    EXPECT_FALSE(decoded.updatedBy);

    Json broken = encoded;
    // The first mapping stays valid, yet the whole document is refused: one bad entry throws
    // instead of being skipped, and the index in the path names it.
    broken["mappings"][1]["trigger"]["key"] = Json::object();
    EXPECT_EQ(decodeError([&] { decodeMIDIMappingsDocument(broken); }),
              "mappings[1].trigger.key | Invalid number of keys found, expected one.");
    broken = encoded;
    broken["mappings"][0]["id"] = "not-a-uuid";
    EXPECT_THROW(decodeMIDIMappingsDocument(broken), MIDIMappingDecodeError);

    // Mappings equal but for their stamp are different values.
    MIDIMapping later = knob;
    later.updatedAt = Timestamp{1000, 6};
    EXPECT_NE(later, knob);
}

TEST(MIDIValueAxis, MapsTheNormalisedInput) {
    struct Case {
        MIDIValueAxis axis;
        double input;
        double expected;
    };
    // Input is clamped to 0..1 before scaling, so 1.7 gives 0.8 and -1 gives 0.2 on the axis 0.2
    // to 0.8. Reversed limits work without the flag: from 1 to 0, an input of 0.25 gives 1 + 0.25
    // * (0 - 1) = 0.75. NaN lands on the upper end.
    const Case cases[] = {
        {{0, 1, false}, 0.5, 0.5},  {{0, 1, true}, 0, 1},        {{0, 1, true}, 1, 0},
        {{0.2, 0.8, false}, 1.7, 0.8}, {{0.2, 0.8, false}, -1, 0.2}, {{1, 0, false}, 0.25, 0.75},
        {{0, 1, false}, std::nan(""), 1},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(c.axis.value(c.input), c.expected) << c.input;
}

TEST(MIDITrigger, DisplayLabels) {
    using Key = MIDITrigger::TriggerKey;
    // Pads count from note 36, so 38 is pad 3. On the akai-mpd218 the letter follows from the
    // note, sixteen to a bank: 54 - 36 = 18, which is bank B, pad 3, even though the trigger's own
    // bank is 0. Generic pads get no letter, and a note below the pads has no label. Knob
    // numbering depends on the model: controller 9 is knob 2 on one, controller 1 is knob 1 on the
    // other.
    const std::pair<MIDITrigger, std::optional<std::string>> cases[] = {
        {{"akai-mpd218", Key::note(9, 38), std::nullopt}, "A \u00B7 Pad 3"},
        {{"akai-mpd218", Key::note(0, 54), 0}, "B \u00B7 Pad 3"},
        {{"generic", Key::note(0, 36), std::nullopt}, "Pad 1"},
        {{"generic", Key::note(0, 20), std::nullopt}, std::nullopt},
        {{"akai-mpd218", Key::controlChange(0, 9), std::nullopt}, "Knob 2"},
        {{"akai-mpd218", Key::controlChange(0, 74), std::nullopt}, "CC 74"},
        {{"unknown-model", Key::controlChange(3, 1), std::nullopt}, "Knob 1"},  // read as generic
        {{"akai-mpd218", Key::programChange(4, 5), std::nullopt}, "PC 5"},
    };
    for (const auto& [trigger, label] : cases)
        EXPECT_EQ(trigger.displayLabel(), label) << trigger.deviceModel << " " << int(trigger.key.number);
}

}  // namespace
}  // namespace velumbra
