/*
 * Translates calibration commands and results to and from JSON, and turns a command type into a
 * short label. Encoding finds the case name from the variant's index, while decoding goes from the
 * name back to the alternative. Timestamps pass through DateCodec in the reference-seconds form in
 * both directions, so the two sides have to change together.
 */
#include "stage/visualization/calibration.h"

#include "platform/date_codec.h"

#include <fmt/format.h>

namespace velumbra {

namespace {

using namespace CalibrationPattern;

// Looked up with the variant's index(), so the order must match the alternatives of
// CalibrationCommandType: index 3 is ShowVerticalStripes. A new alternative needs an entry at the
// same position here, and its name in the decoder's list and branches.
constexpr const char* kCaseNames[] = {"showCornerMarkers",     "showFullWhite",         "showFullBlack",
                                      "showVerticalStripes",   "showHorizontalStripes", "clearPattern"};

// Yields a bit for the two stripe cases and nothing for the rest, so label and the encoder need no
// branch per case.
std::optional<std::int64_t> stripeBit(const CalibrationCommandType& type) {
    if (const auto* v = std::get_if<ShowVerticalStripes>(&type))
        return v->bit;
    if (const auto* h = std::get_if<ShowHorizontalStripes>(&type))
        return h->bit;
    return std::nullopt;
}

double requireDate(const Json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end())
        throw DecodeError("Missing field \"" + std::string(key) + "\"");
    return DateCodec::decode(*it, DateForm::referenceSeconds, key);
}

}  // namespace

std::string label(const CalibrationCommandType& type) {
    const char* name = kCaseNames[type.index()];
    // The test is on presence, not on the number, so bit 0 still prints as
    // "showVerticalStripes(0)".
    if (auto bit = stripeBit(type))
        return fmt::format("{}({})", name, *bit);
    return name;
}

Json encodeCalibrationCommandType(const CalibrationCommandType& type) {
    Json fields = Json::object();
    if (auto bit = stripeBit(type))
        fields["bit"] = *bit;
    return encodeCaseFields(kCaseNames[type.index()], std::move(fields));
}

CalibrationCommandType decodeCalibrationCommandType(const Json& j) {
    const DecodedCase decoded = decodeCaseAmong(
        j, "CalibrationCommandType",
        {"showCornerMarkers", "showFullWhite", "showFullBlack", "showVerticalStripes", "showHorizontalStripes",
         "clearPattern"});
    const std::string& name = decoded.name;
    if (name == "showCornerMarkers")
        return ShowCornerMarkers{};
    if (name == "showFullWhite")
        return ShowFullWhite{};
    if (name == "showFullBlack")
        return ShowFullBlack{};
    if (name == "showVerticalStripes")
        return ShowVerticalStripes{requireField<std::int64_t>(*decoded.body, "bit")};
    if (name == "showHorizontalStripes")
        return ShowHorizontalStripes{requireField<std::int64_t>(*decoded.body, "bit")};
    // The other five names have returned by now, which leaves "clearPattern". A name added to the
    // list above without a branch of its own would end up here too.
    return ClearPattern{};
}

void to_json(Json& j, const CalibrationCommand& c) {
    j = Json::object();
    j["id"] = c.id;
    putOptional(j, "surfaceId", c.surfaceId);
    j["type"] = encodeCalibrationCommandType(c.type);
    j["timestamp"] = DateCodec::encode(c.timestamp, DateForm::referenceSeconds);
}

void from_json(const Json& j, CalibrationCommand& c) {
    // Looked up ahead of the other fields, so a command lacking both type and id is reported for
    // its type.
    auto type = j.find("type");
    if (!j.is_object() || type == j.end())
        throw DecodeError("Missing field \"type\"");
    // The values are positional and follow the struct's declaration order. The assignment happens
    // after all of them have decoded, so a throw leaves c as it was.
    c = {requireField<std::string>(j, "id"), optionalField<std::string>(j, "surfaceId"),
         decodeCalibrationCommandType(*type), requireDate(j, "timestamp")};
}

void to_json(Json& j, const MeshWarpResult& m) {
    j = Json{{"gridColumns", m.gridColumns}, {"gridRows", m.gridRows}, {"meshPoints", m.meshPoints}};
}

void from_json(const Json& j, MeshWarpResult& m) {
    m = {requireField<std::int64_t>(j, "gridColumns"), requireField<std::int64_t>(j, "gridRows"),
         requireField<std::vector<WarpPoint>>(j, "meshPoints")};
}

void to_json(Json& j, const CalibrationResult& r) {
    j = Json::object();
    j["id"] = r.id;
    putOptional(j, "surfaceId", r.surfaceId);
    j["calibrationType"] = r.calibrationType;
    // The three optional parts are written by presence alone; calibrationType does not decide
    // which of them appear.
    putOptional(j, "cornerPinPoints", r.cornerPinPoints);
    putOptional(j, "meshWarp", r.meshWarp);
    putOptional(j, "worldVertices", r.worldVertices);
    j["timestamp"] = DateCodec::encode(r.timestamp, DateForm::referenceSeconds);
}

void from_json(const Json& j, CalibrationResult& r) {
    r = {requireField<std::string>(j, "id"),
         optionalField<std::string>(j, "surfaceId"),
         requireField<CalibrationType>(j, "calibrationType"),
         optionalField<std::vector<WarpPoint>>(j, "cornerPinPoints"),
         optionalField<MeshWarpResult>(j, "meshWarp"),
         optionalField<std::vector<SurfaceVertex>>(j, "worldVertices"),
         requireDate(j, "timestamp")};
}

}  // namespace velumbra
