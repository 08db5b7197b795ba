#pragma once
// The built-in description of the five element kinds: names, icons, library categories,
// default and allowed dimensions and connector layouts. Built once, then only read.

#include "stage/layout/stage_element.h"

#include <QByteArray>

#include <string>
#include <utility>
#include <vector>

namespace velumbra {

struct StageElementTemplate {
    StageElementType type;
    std::string name;
    std::string icon;      // symbol name
    std::string category;  // "Truss", "Platforms" or "Risers"
    float defaultWidth;
    float defaultHeight;
    float defaultDepth;
    std::vector<ConnectorPoint> connectorDefinitions;  // for the default dimensions
    Simd3 minDimensions;                               // width, height, depth
    Simd3 maxDimensions;
};

struct StageElementCategory {
    std::string name;
    std::vector<StageElementType> types;
};

namespace StageElementCatalog {

// One template per type, in the declaration order of StageElementType.
const std::vector<StageElementTemplate>& templates();
const StageElementTemplate& templateFor(StageElementType type);
// "Truss" (straight, corner, tee), "Platforms" (floor section), "Risers" (riser).
const std::vector<StageElementCategory>& categories();

// A new element of the type's template at `position`: new upper-case UUID, template name,
// size and connectors, rotation 0, both dates now.
StageElement createElement(StageElementType type, Simd3 position);

}  // namespace StageElementCatalog

// The element library's drag payload, {"elementType": "riser"}, offered under the standard
// JSON content type.
struct StageElementDragData {
    StageElementType elementType;

    static constexpr const char* mimeType = "application/json";
    QByteArray encoded() const;
    // Throws DecodeError for anything but an object with a known "elementType".
    static StageElementDragData decode(const QByteArray& data);

    bool operator==(const StageElementDragData&) const = default;
};

void to_json(Json& j, const StageElementDragData& payload);
void from_json(const Json& j, StageElementDragData& payload);

}  // namespace velumbra
