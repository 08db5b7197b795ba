#pragma once
// A remote command: a request another device of the show writes into the show's "commands"
// collection for the application that has the show open. The sender adds it "pending"; the
// command manager moves it to "processing" and then "completed" or "failed". Keys, raw values
// and encodings are a wire format shared with the other devices.

#include "dmx/engine/lighting_action.h"
#include "model/colors.h"
#include "platform/json_coding.h"

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

enum class CommandType { voiceCommand, directCommand, sceneRecall, sceneStop, blackout, cueGo, cueBack, cueJump };
VELUMBRA_JSON_ENUM(CommandType, {{CommandType::voiceCommand, "voiceCommand"},
                                 {CommandType::directCommand, "directCommand"},
                                 {CommandType::sceneRecall, "sceneRecall"},
                                 {CommandType::sceneStop, "sceneStop"},
                                 {CommandType::blackout, "blackout"},
                                 {CommandType::cueGo, "cueGo"},
                                 {CommandType::cueBack, "cueBack"},
                                 {CommandType::cueJump, "cueJump"}})

enum class CommandStatus { pending, processing, completed, failed };
VELUMBRA_JSON_ENUM(CommandStatus, {{CommandStatus::pending, "pending"},
                                   {CommandStatus::processing, "processing"},
                                   {CommandStatus::completed, "completed"},
                                   {CommandStatus::failed, "failed"}})

struct VoiceCommandPayload {
    std::string text;
    std::optional<float> confidence;
    bool operator==(const VoiceCommandPayload&) const = default;
};

struct DirectCommandPayload {
    LightingActionType action = LightingActionType::setColor;
    std::vector<std::string> fixtureIds;
    std::optional<std::uint8_t> colorR;
    std::optional<std::uint8_t> colorG;
    std::optional<std::uint8_t> colorB;
    std::optional<float> intensity;  // 0...1
    std::optional<std::int64_t> transitionMs;

    DirectCommandPayload() = default;
    DirectCommandPayload(LightingActionType action, std::vector<std::string> fixtureIds, std::optional<RGBColor> color,
                         std::optional<float> intensity, std::optional<std::int64_t> transitionMs);
    // Only when all three components are present.
    std::optional<RGBColor> color() const;
    bool operator==(const DirectCommandPayload&) const = default;
};

struct SceneRecallPayload {
    std::string sceneId;
    std::optional<std::int64_t> transitionMs;
    bool operator==(const SceneRecallPayload&) const = default;
};

struct CueJumpPayload {
    std::int64_t cueIndex = 0;
    bool operator==(const CueJumpPayload&) const = default;
};

// The four types that carry no payload record send this (an empty JSON object).
struct EmptyCommandPayload {
    bool operator==(const EmptyCommandPayload&) const = default;
};

void to_json(Json& j, const VoiceCommandPayload& value);
void from_json(const Json& j, VoiceCommandPayload& value);
void to_json(Json& j, const DirectCommandPayload& value);
void from_json(const Json& j, DirectCommandPayload& value);
void to_json(Json& j, const SceneRecallPayload& value);
void from_json(const Json& j, SceneRecallPayload& value);
void to_json(Json& j, const CueJumpPayload& value);
void from_json(const Json& j, CueJumpPayload& value);
void to_json(Json& j, const EmptyCommandPayload& value);

struct FirestoreCommand {
    std::optional<std::string> id;  // the document identifier
    CommandType type = CommandType::blackout;
    CommandStatus status = CommandStatus::pending;
    double createdAt = 0;  // seconds since 2001, the sender's clock
    std::optional<double> processedAt;
    std::optional<double> completedAt;
    std::string createdBy;
    std::string createdByDevice;
    QByteArray payloadData;
    std::optional<std::string> error;

    FirestoreCommand() = default;
    FirestoreCommand(std::optional<std::string> id, CommandType type, CommandStatus status, double createdAt,
                     std::optional<double> processedAt, std::optional<double> completedAt, std::string createdBy,
                     std::string createdByDevice, QByteArray payloadData, std::optional<std::string> error);

    // A new pending command created at `createdAt`. Throws EncodeError when the payload cannot
    // be written as JSON.
    template <typename Payload>
    static FirestoreCommand make(CommandType type, const Payload& payload, std::string createdBy,
                                 std::string createdByDevice, double createdAt) {
        Json json = payload;
        return FirestoreCommand(std::nullopt, type, CommandStatus::pending, createdAt, std::nullopt, std::nullopt,
                                std::move(createdBy), std::move(createdByDevice),
                                QByteArray::fromStdString(dumpJson(json)), std::nullopt);
    }

    // The payload record; throws DecodeError with the decoder's description.
    template <typename Payload>
    Payload decodePayload() const {
        const Json json = parseJson(std::string_view(payloadData.constData(), std::size_t(payloadData.size())));
        try {
            return json.get<Payload>();
        } catch (const DecodeError&) {
            throw;
        } catch (const std::exception& e) {
            throw DecodeError(e.what());
        }
    }

    bool operator==(const FirestoreCommand&) const = default;
};

void to_json(Json& j, const FirestoreCommand& value);
void from_json(const Json& j, FirestoreCommand& value);

}  // namespace velumbra
