/*
 * Converts commands and their payload records to and from JSON, leaving out absent optional values
 * on writing and throwing on a missing or unusable field on reading. A payload has its own
 * conversion, run by `make` and `decodePayload`, while the command record carries the result as
 * plain bytes. A command with a bad payload therefore still decodes as a record and fails only
 * when its payload is asked for.
 */
#include "cloud/model/firestore_command.h"

#include "cloud/model/record_coding.h"

namespace velumbra {

using namespace CloudRecord;

namespace {

// Gives a wrong top-level shape a message that names the record: `[]` read as a cue jump yields
// "CueJumpPayload: expected a JSON object".
void requireObject(const Json& j, std::string_view what) {
    if (!j.is_object())
        throw DecodeError(std::string(what) + ": expected a JSON object");
}

}  // namespace

DirectCommandPayload::DirectCommandPayload(LightingActionType action, std::vector<std::string> fixtureIds,
                                           std::optional<RGBColor> color, std::optional<float> intensity,
                                           std::optional<std::int64_t> transitionMs)
    : action(action), fixtureIds(std::move(fixtureIds)), intensity(intensity), transitionMs(transitionMs) {
    // Sets all three components or none, so `color()` returns the colour that was passed in. A
    // partial colour can come only from decoding or from setting the fields directly.
    if (color) {
        colorR = color->r;
        colorG = color->g;
        colorB = color->b;
    }
}

std::optional<RGBColor> DirectCommandPayload::color() const {
    // Tests presence, not value: a component of 0 counts, so 255, 0, 0 is a full colour, while red
    // and green without blue give none.
    if (colorR && colorG && colorB)
        return RGBColor{*colorR, *colorG, *colorB};
    return std::nullopt;
}

void to_json(Json& j, const VoiceCommandPayload& value) {
    j = Json::object();
    j["text"] = value.text;
    // JSON numbers are held as doubles, and 0.1f widened to a double reads 0.10000000149011612,
    // hence the helper in place of a plain assignment.
    if (value.confidence)
        j["confidence"] = shortestFloatJson(*value.confidence, "confidence");
}

void from_json(const Json& j, VoiceCommandPayload& value) {
    requireObject(j, "VoiceCommandPayload");
    value.text = requireField<std::string>(j, "text");
    value.confidence = optionalField<float>(j, "confidence");
}

void to_json(Json& j, const DirectCommandPayload& value) {
    j = Json::object();
    j["action"] = value.action;
    j["fixtureIds"] = value.fixtureIds;
    // Components are written one by one, so a partial colour that was read is written back just as
    // partial.
    putOptional(j, "colorR", value.colorR);
    putOptional(j, "colorG", value.colorG);
    putOptional(j, "colorB", value.colorB);
    if (value.intensity)
        j["intensity"] = shortestFloatJson(*value.intensity, "intensity");
    putOptional(j, "transitionMs", value.transitionMs);
}

void from_json(const Json& j, DirectCommandPayload& value) {
    requireObject(j, "DirectCommandPayload");
    // The action must be one of the known names; "strobe", for example, throws.
    value.action = requireField<LightingActionType>(j, "action");
    value.fixtureIds = requireField<std::vector<std::string>>(j, "fixtureIds");
    // The 8-bit type sets the range of a component: 256, -1 and 1.5 are errors and are not wrapped
    // or rounded. An absent component is no error.
    value.colorR = optionalField<std::uint8_t>(j, "colorR");
    value.colorG = optionalField<std::uint8_t>(j, "colorG");
    value.colorB = optionalField<std::uint8_t>(j, "colorB");
    value.intensity = optionalField<float>(j, "intensity");
    value.transitionMs = optionalField<std::int64_t>(j, "transitionMs");
}

void to_json(Json& j, const SceneRecallPayload& value) {
    j = Json::object();
    j["sceneId"] = value.sceneId;
    putOptional(j, "transitionMs", value.transitionMs);
}

void from_json(const Json& j, SceneRecallPayload& value) {
    requireObject(j, "SceneRecallPayload");
    value.sceneId = requireField<std::string>(j, "sceneId");
    value.transitionMs = optionalField<std::int64_t>(j, "transitionMs");
}

// The double braces matter: a list holding one key and value pair becomes an object, here
// `{"cueIndex":2}` for index 2.
void to_json(Json& j, const CueJumpPayload& value) { j = Json{{"cueIndex", value.cueIndex}}; }

// Only presence and type are checked. Whether the index exists in a cue list is for the function
// that carries out the jump to report.
void from_json(const Json& j, CueJumpPayload& value) {
    requireObject(j, "CueJumpPayload");
    value.cueIndex = requireField<std::int64_t>(j, "cueIndex");
}

// Has no reading counterpart, because the types that send it are dispatched without decoding their
// payload.
void to_json(Json& j, const EmptyCommandPayload&) { j = Json::object(); }

FirestoreCommand::FirestoreCommand(std::optional<std::string> id, CommandType type, CommandStatus status,
                                   double createdAt, std::optional<double> processedAt,
                                   std::optional<double> completedAt, std::string createdBy,
                                   std::string createdByDevice, QByteArray payloadData,
                                   std::optional<std::string> error)
    : id(std::move(id)),
      type(type),
      status(status),
      createdAt(createdAt),
      processedAt(processedAt),
      completedAt(completedAt),
      createdBy(std::move(createdBy)),
      createdByDevice(std::move(createdByDevice)),
      payloadData(std::move(payloadData)),
      error(std::move(error)) {}

// A new command gives six keys: type, status, createdAt, createdBy, createdByDevice and
// payloadData. The other four appear only once they have a value.
void to_json(Json& j, const FirestoreCommand& value) {
    j = Json::object();
    putOptional(j, "id", value.id);
    j["type"] = value.type;
    j["status"] = value.status;
    putDate(j, "createdAt", value.createdAt);
    putOptionalDate(j, "processedAt", value.processedAt);
    putOptionalDate(j, "completedAt", value.completedAt);
    j["createdBy"] = value.createdBy;
    j["createdByDevice"] = value.createdByDevice;
    j["payloadData"] = bytesValue(value.payloadData);
    putOptional(j, "error", value.error);
}

// Fields are filled in turn, so an exception leaves `value` partly overwritten; do not use it
// after a failure.
void from_json(const Json& j, FirestoreCommand& value) {
    value.id = optionalField<std::string>(j, "id");
    value.type = requireField<CommandType>(j, "type");
    value.status = requireField<CommandStatus>(j, "status");
    value.createdAt = requireDate(j, "createdAt");
    value.processedAt = optionalDate(j, "processedAt");
    value.completedAt = optionalDate(j, "completedAt");
    value.createdBy = requireField<std::string>(j, "createdBy");
    value.createdByDevice = requireField<std::string>(j, "createdByDevice");
    // Must be a bytes value; a plain string is refused even if its text is valid JSON.
    value.payloadData = requireBytes(j, "payloadData");
    value.error = optionalField<std::string>(j, "error");
}

}  // namespace velumbra
