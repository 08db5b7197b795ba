/*
 * Carries room scans, projection surfaces and content assignments from model value to flat record
 * to JSON document, and back. Constructors and the "to…" methods handle the first step, to_json
 * and from_json the second. Nested values such as vertices or layers are packed as JSON bytes in
 * one field, so damage there costs only that part, while a bad required field makes from_json
 * throw. Reading a surface or an assignment clears its identifier, so a surface's must be set
 * again before conversion to the model.
 */
#include "cloud/model/projection_records.h"

#include "cloud/model/record_coding.h"
#include "platform/format.h"

namespace velumbra {

using namespace CloudRecord;

namespace {

// Building the JSON value can throw here, and turning it into text can fail inside jsonBytes; both
// end as no value. The record is then still made, and its to_json leaves the field out.
template <typename T>
std::optional<QByteArray> encodeBytes(const T& value) {
    try {
        return jsonBytes(Json(value));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Absent bytes, bytes that do not parse and JSON of the wrong shape all give no value, and callers
// cannot tell which it was. For a list, the text "[1," already fails in parseBytes, while "5"
// parses and fails only in the conversion to T.
template <typename T>
std::optional<T> decodeBytes(const std::optional<QByteArray>& bytes) {
    if (!bytes)
        return std::nullopt;
    auto json = parseBytes(*bytes);
    if (!json)
        return std::nullopt;
    try {
        return json->template get<T>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

// The time stamp comes from the clock at construction, not from the scan. Two records made from
// one scan at different moments can therefore compare unequal, because the comparison covers
// updatedAt.
FirestoreRoomScan::FirestoreRoomScan(const RoomScan& roomScan)
    : id(roomScan.id),
      name(roomScan.name),
      storageURL(roomScan.storageURL),
      storagePath(roomScan.storagePath),
      scanDate(roomScan.scanDate),
      dimensionsData(encodeBytes(roomScan.dimensions)),
      fileSizeBytes(roomScan.fileSizeBytes),
      createdBy(roomScan.createdBy),
      updatedAt(ReferenceDate::now()) {}

RoomScan FirestoreRoomScan::toRoomScan() const {
    RoomScan scan;
    // Without a stored identifier every call makes a new one, so converting the same record twice
    // gives two scans with different identifiers. Convert once and keep the result.
    scan.id = idOrNew(id);
    scan.name = name;
    scan.storageURL = storageURL;
    scan.storagePath = storagePath;
    scan.scanDate = scanDate;
    scan.dimensions = decodeBytes<RoomDimensions>(dimensionsData).value_or(RoomDimensions{});
    scan.fileSizeBytes = fileSizeBytes;
    scan.createdBy = createdBy;
    return scan;
}

void to_json(Json& j, const FirestoreRoomScan& value) {
    j = Json::object();
    // Here the identifier is an ordinary field and is read back by from_json, unlike in the two
    // other records.
    putOptional(j, "id", value.id);
    j["name"] = value.name;
    j["storageURL"] = value.storageURL;
    j["storagePath"] = value.storagePath;
    putDate(j, "scanDate", value.scanDate);
    putOptionalBytes(j, "dimensionsData", value.dimensionsData);
    j["fileSizeBytes"] = value.fileSizeBytes;
    putOptional(j, "createdBy", value.createdBy);
    putDate(j, "updatedAt", value.updatedAt);
}

void from_json(const Json& j, FirestoreRoomScan& value) {
    value.id = optionalField<std::string>(j, "id");
    value.name = requireField<std::string>(j, "name");
    value.storageURL = requireField<std::string>(j, "storageURL");
    value.storagePath = requireField<std::string>(j, "storagePath");
    value.scanDate = requireDate(j, "scanDate");
    value.dimensionsData = optionalBytes(j, "dimensionsData");
    value.fileSizeBytes = requireField<std::int64_t>(j, "fileSizeBytes");
    value.createdBy = optionalField<std::string>(j, "createdBy");
    value.updatedAt = requireDate(j, "updatedAt");
}

// updatedAt stays empty here, so to_json writes no such field unless the caller sets a time first.
FirestoreProjectionSurface::FirestoreProjectionSurface(const ProjectionSurface& surface)
    : id(surface.id),
      name(surface.name),
      verticesData(encodeBytes(surface.vertices)),
      warpData(encodeBytes(surface.warp)),
      resolutionWidth(surface.resolution.width),
      resolutionHeight(surface.resolution.height),
      isEnabled(surface.isEnabled),
      sortOrder(surface.sortOrder) {
    if (surface.classification)
        classification = std::string(enumName(*surface.classification));
}

ProjectionSurface FirestoreProjectionSurface::toProjectionSurface() const {
    ProjectionSurface surface{};
    surface.id = idOrNew(id);
    surface.name = name;
    // The default quad replaces only vertices that are absent or cannot be decoded. A stored empty
    // list decodes normally and stays empty.
    surface.vertices = decodeBytes<std::vector<SurfaceVertex>>(verticesData).value_or(SurfaceVertex::defaultQuad());
    surface.warp = decodeBytes<SurfaceWarp>(warpData).value_or(SurfaceWarp::defaultCornerPin());
    surface.resolution = SurfaceResolution{resolutionWidth, resolutionHeight};
    surface.isEnabled = isEnabled;
    surface.sortOrder = sortOrder;
    if (classification)
        surface.classification = enumFromName<SurfaceClassification>(*classification);
    return surface;
}

// The identifier lives only in the document's name, so "id" is never a field.
void to_json(Json& j, const FirestoreProjectionSurface& value) {
    j = Json::object();
    j["name"] = value.name;
    putOptionalBytes(j, "verticesData", value.verticesData);
    putOptionalBytes(j, "warpData", value.warpData);
    j["resolutionWidth"] = value.resolutionWidth;
    j["resolutionHeight"] = value.resolutionHeight;
    j["isEnabled"] = value.isEnabled;
    j["sortOrder"] = value.sortOrder;
    putOptional(j, "classification", value.classification);
    putOptionalDate(j, "updatedAt", value.updatedAt);
}

void from_json(const Json& j, FirestoreProjectionSurface& value) {
    // Clears what a reused record may still hold, so the identifier of an earlier document cannot
    // stick to this one.
    value.id.reset();
    value.name = requireField<std::string>(j, "name");
    value.verticesData = optionalBytes(j, "verticesData");
    value.warpData = optionalBytes(j, "warpData");
    value.resolutionWidth = requireField<std::int64_t>(j, "resolutionWidth");
    value.resolutionHeight = requireField<std::int64_t>(j, "resolutionHeight");
    value.isEnabled = requireField<bool>(j, "isEnabled");
    value.sortOrder = requireField<std::int64_t>(j, "sortOrder");
    value.classification = optionalField<std::string>(j, "classification");
    value.updatedAt = optionalDate(j, "updatedAt");
}

// Both identifiers get the surface's value, but only surfaceId is written as a field. That is why
// toContentAssignment can rely on surfaceId after a read, when id is empty, and needs no new
// identifier.
FirestoreContentAssignment::FirestoreContentAssignment(const ContentAssignment& assignment)
    : id(assignment.surfaceId),
      surfaceId(assignment.surfaceId),
      layersData(encodeBytes(assignment.layers)),
      masterOpacity(assignment.masterOpacity),
      masterIntensity(assignment.masterIntensity) {}

ContentAssignment FirestoreContentAssignment::toContentAssignment() const {
    ContentAssignment assignment{};
    assignment.surfaceId = surfaceId;
    assignment.layers = decodeBytes<std::vector<ContentLayer>>(layersData).value_or(std::vector<ContentLayer>{});
    assignment.masterOpacity = masterOpacity;
    assignment.masterIntensity = masterIntensity;
    return assignment;
}

void to_json(Json& j, const FirestoreContentAssignment& value) {
    j = Json::object();
    j["surfaceId"] = value.surfaceId;
    putOptionalBytes(j, "layersData", value.layersData);
    j["masterOpacity"] = shortestFloatJson(value.masterOpacity, "masterOpacity");
    j["masterIntensity"] = shortestFloatJson(value.masterIntensity, "masterIntensity");
    putOptionalDate(j, "updatedAt", value.updatedAt);
}

void from_json(const Json& j, FirestoreContentAssignment& value) {
    value.id.reset();
    value.surfaceId = requireField<std::string>(j, "surfaceId");
    value.layersData = optionalBytes(j, "layersData");
    value.masterOpacity = requireField<float>(j, "masterOpacity");
    value.masterIntensity = requireField<float>(j, "masterIntensity");
    value.updatedAt = optionalDate(j, "updatedAt");
}

}  // namespace velumbra
