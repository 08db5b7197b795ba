#pragma once
// The room around the stage as cloud documents: room scans ("roomScans") and the projection
// surfaces and their content ("projectionSurfaces", "projectionContent"). Nested model values
// travel as JSON in the "…Data" fields; conversions never fail and fall back to defaults.

#include "platform/json_coding.h"
#include "stage/visualization/projection_content.h"
#include "stage/visualization/projection_surface.h"
#include "stage/visualization/room_scan.h"

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <string>

namespace velumbra {

struct FirestoreRoomScan {
    std::optional<std::string> id;
    std::string name;
    std::string storageURL;
    std::string storagePath;
    double scanDate = 0;
    std::optional<QByteArray> dimensionsData;
    std::int64_t fileSizeBytes = 0;
    std::optional<std::string> createdBy;
    double updatedAt = 0;

    FirestoreRoomScan() = default;
    // Updated now.
    explicit FirestoreRoomScan(const RoomScan& roomScan);
    RoomScan toRoomScan() const;

    bool operator==(const FirestoreRoomScan&) const = default;
};

// `id` (the surface's) is neither written nor read: the reader sets it from the document.
struct FirestoreProjectionSurface {
    std::optional<std::string> id;
    std::string name;
    std::optional<QByteArray> verticesData;
    std::optional<QByteArray> warpData;
    std::int64_t resolutionWidth = 0;
    std::int64_t resolutionHeight = 0;
    bool isEnabled = true;
    std::int64_t sortOrder = 0;
    std::optional<std::string> classification;
    std::optional<double> updatedAt;

    FirestoreProjectionSurface() = default;
    explicit FirestoreProjectionSurface(const ProjectionSurface& surface);
    ProjectionSurface toProjectionSurface() const;

    bool operator==(const FirestoreProjectionSurface&) const = default;
};

// Identified by its surface; `id` is neither written nor read.
struct FirestoreContentAssignment {
    std::optional<std::string> id;
    std::string surfaceId;
    std::optional<QByteArray> layersData;
    float masterOpacity = 1;
    float masterIntensity = 1;
    std::optional<double> updatedAt;

    FirestoreContentAssignment() = default;
    explicit FirestoreContentAssignment(const ContentAssignment& assignment);
    ContentAssignment toContentAssignment() const;

    bool operator==(const FirestoreContentAssignment&) const = default;
};

void to_json(Json& j, const FirestoreRoomScan& value);
void from_json(const Json& j, FirestoreRoomScan& value);
void to_json(Json& j, const FirestoreProjectionSurface& value);
void from_json(const Json& j, FirestoreProjectionSurface& value);
void to_json(Json& j, const FirestoreContentAssignment& value);
void from_json(const Json& j, FirestoreContentAssignment& value);

}  // namespace velumbra
