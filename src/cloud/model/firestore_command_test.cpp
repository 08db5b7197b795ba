/*
 * Checks the JSON forms of commands and their payloads without any cloud connection. Payload tests
 * put raw text into a command and decode it, which reaches input that the typed constructors could
 * not produce. Record tests encode a good command, spoil one field at a time and expect
 * `DecodeError`.
 */
#include "cloud/model/firestore_command.h"
#include "platform/document_value.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace firestore_command_test {

// Goes round `make`, which can only write well-formed payloads, and stores the given text byte for
// byte. The remaining fields are fillers that payload decoding does not read.
FirestoreCommand withPayload(CommandType type, std::string_view json) {
    return FirestoreCommand(std::string("c1"), type, CommandStatus::pending, 0, std::nullopt, std::nullopt, "u", "d",
                            QByteArray(json.data(), qsizetype(json.size())), std::nullopt);
}

TEST(FirestoreCommandTest, DirectPayloadColourNeedsAllThreeComponents) {
    // Blue is left out on purpose: decoding must succeed and keep the other fields, and only the
    // combined colour is missing.
    const auto partial = withPayload(CommandType::directCommand,
                                     R"({"action":"setIntensity","fixtureIds":["F1"],"colorR":10,"colorG":20,"intensity":0.5})")
                             .decodePayload<DirectCommandPayload>();
    EXPECT_FALSE(partial.color());
    EXPECT_EQ(partial.action, LightingActionType::setIntensity);
    EXPECT_EQ(partial.intensity, 0.5f);

    const DirectCommandPayload plain(LightingActionType::blackout, {"all"}, std::nullopt, std::nullopt, 1500);
    // Comparing the whole object also proves that the absent colour and intensity add no keys, not
    // even null ones.
    EXPECT_EQ(Json(plain), (Json{{"action", "blackout"}, {"fixtureIds", {"all"}}, {"transitionMs", 1500}}));
    const DirectCommandPayload red(LightingActionType::setColor, {"all"}, RGBColor{255, 0, 0}, std::nullopt,
                                   std::nullopt);
    // Two of the components are 0, so this fails if `color()` ever tests values where it should
    // test presence.
    EXPECT_EQ(red.color(), (RGBColor{255, 0, 0}));
}

TEST(FirestoreCommandTest, PayloadsThatDoNotDecodeFailWithTheDecodersText) {
    // The first three cases break an 8-bit component by size, sign and fraction. Then come an
    // unknown action, two missing required fields and text that is not JSON at all.
    const std::vector<std::pair<CommandType, std::string>> cases = {
        {CommandType::directCommand, R"({"action":"setColor","fixtureIds":[],"colorR":256})"},
        {CommandType::directCommand, R"({"action":"setColor","fixtureIds":[],"colorG":-1})"},
        {CommandType::directCommand, R"({"action":"setColor","fixtureIds":[],"colorB":1.5})"},
        {CommandType::directCommand, R"({"action":"strobe","fixtureIds":[]})"},
        {CommandType::cueJump, R"({})"},
        {CommandType::voiceCommand, R"({"confidence":0.5})"},
        {CommandType::sceneRecall, "not json"},
    };
    for (const auto& [type, json] : cases) {
        const auto command = withPayload(type, json);
        // The payload type is a template argument, so it cannot come from the table directly; the
        // switch maps each command type to its record.
        EXPECT_THROW(
            {
                switch (type) {
                    case CommandType::directCommand:
                        command.decodePayload<DirectCommandPayload>();
                        break;
                    case CommandType::cueJump:
                        command.decodePayload<CueJumpPayload>();
                        break;
                    case CommandType::voiceCommand:
                        command.decodePayload<VoiceCommandPayload>();
                        break;
                    // Only the scene recall case gets here. A new case of another type needs its
                    // own label, or it would be decoded as the wrong record.
                    default:
                        command.decodePayload<SceneRecallPayload>();
                }
            },
            DecodeError)
            << json;
    }
    // The counterpart with good input, showing that the helper itself does not cause the
    // exceptions above.
    EXPECT_EQ(withPayload(CommandType::cueJump, R"({"cueIndex":2})").decodePayload<CueJumpPayload>().cueIndex, 2);
}

TEST(FirestoreCommandTest, RecordDecodingIsStrict) {
    const Json fields = encodeDocument(
        FirestoreCommand::make(CommandType::cueGo, EmptyCommandPayload{}, "u", "d", 100));
    // The record has ten fields, and the four without a value must be left out, which leaves six.
    EXPECT_EQ(fields.size(), 6u) << "no id, processedAt, completedAt or error";
    EXPECT_NO_THROW(decodeDocument<FirestoreCommand>(fields, "c1"));
    for (const char* key : {"createdByDevice", "payloadData", "createdAt", "type"}) {
        // A fresh copy for each key, so exactly one field is missing at a time and the failure can
        // be put down to it.
        Json missing = fields;
        missing.erase(key);
        EXPECT_THROW(decodeDocument<FirestoreCommand>(missing, "c1"), DecodeError) << key;
    }
    Json badStatus = fields;
    badStatus["status"] = "done";
    EXPECT_THROW(decodeDocument<FirestoreCommand>(badStatus, "c1"), DecodeError);
    Json textPayload = fields;
    // The text would be a valid payload, but the field has to hold bytes and not a string.
    textPayload["payloadData"] = "{}";
    EXPECT_THROW(decodeDocument<FirestoreCommand>(textPayload, "c1"), DecodeError);
    EXPECT_EQ(enumFromName<CommandType>("cueBack"), CommandType::cueBack);
    // Names are matched with their case, and an unknown one gives an empty result here, not an
    // exception.
    EXPECT_FALSE(enumFromName<CommandStatus>("Pending"));
}

}  // namespace firestore_command_test
}  // namespace velumbra
