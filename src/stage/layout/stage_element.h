#pragma once
// Stage furniture (trusses, floor sections, risers) with the connectors through which pieces
// join. Metres about the stage centre: x to stage right, y up, z downstage (towards the
// audience); rotations are degrees about the vertical axis.

#include "model/simd3.h"
#include "platform/json_coding.h"

#include <optional>
#include <string>
#include <vector>

namespace velumbra {

enum class StageElementType { floorSection, trussStraight, trussCorner, trussTee, riser };
VELUMBRA_JSON_ENUM(StageElementType, {{StageElementType::floorSection, "floorSection"},
                                      {StageElementType::trussStraight, "trussStraight"},
                                      {StageElementType::trussCorner, "trussCorner"},
                                      {StageElementType::trussTee, "trussTee"},
                                      {StageElementType::riser, "riser"}})

enum class ConnectorType { trussEnd, floorEdge, riserTop, riserBottom };
VELUMBRA_JSON_ENUM(ConnectorType, {{ConnectorType::trussEnd, "trussEnd"},
                                   {ConnectorType::floorEdge, "floorEdge"},
                                   {ConnectorType::riserTop, "riserTop"},
                                   {ConnectorType::riserBottom, "riserBottom"}})

// Whether two connector kinds can be joined (symmetric; a riser's top joins a bottom).
bool isCompatible(ConnectorType a, ConnectorType b);

struct ConnectorRef {
    std::string elementId;
    std::string connectorLabel;

    bool operator==(const ConnectorRef&) const = default;
};

struct ConnectorPoint {
    Simd3 localPosition;  // offset from the element's position, before rotation
    Simd3 direction;      // outward unit vector in the element's frame
    std::string label;
    ConnectorType type = ConnectorType::trussEnd;
    std::optional<ConnectorRef> connectedTo;

    // Stage coordinates of the connector for an element at `elementPosition` turned by
    // `rotationDegrees`; single precision.
    Simd3 worldPosition(Simd3 elementPosition, float rotationDegrees) const;
    Simd3 worldDirection(float rotationDegrees) const;

    bool operator==(const ConnectorPoint&) const = default;
};

struct StageElement {
    std::string id;  // upper-case UUID; the key of the element in its layout
    StageElementType type = StageElementType::floorSection;
    std::string name;
    Simd3 position;
    float rotation = 0;
    float width = 0;
    float height = 0;
    float depth = 0;
    std::vector<ConnectorPoint> connectors;
    std::vector<std::string> mountedFixtureIds;
    double createdAt = 0;  // seconds since 2001
    double updatedAt = 0;

    StageElement() = default;
    // Every field but the dates, which become now.
    StageElement(std::string id, StageElementType type, std::string name, Simd3 position, float rotation,
                 float width, float height, float depth, std::vector<ConnectorPoint> connectors,
                 std::vector<std::string> mountedFixtureIds);

    // Re-derives the connectors' positions from the catalog template after a change of
    // width, height or depth; connectors whose label the template lacks keep theirs.
    void rescaleConnectors();
    // The first connector with this exact label.
    const ConnectorPoint* connector(std::string_view label) const;

    bool operator==(const StageElement&) const = default;
};

void to_json(Json& j, const ConnectorRef& ref);
void from_json(const Json& j, ConnectorRef& ref);
void to_json(Json& j, const ConnectorPoint& connector);
void from_json(const Json& j, ConnectorPoint& connector);
// "connectors" and "mountedFixtureIds" may be missing (empty); missing dates read as now.
void to_json(Json& j, const StageElement& element);
void from_json(const Json& j, StageElement& element);

}  // namespace velumbra
