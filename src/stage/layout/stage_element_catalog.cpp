/*
 * Holds the five element templates and the library's category list as fixed tables, and turns them
 * into new elements and drag payloads. Both tables are built on first use and shared by reference
 * afterwards, so a lookup costs a short scan and no copying. createElement goes through
 * templateFor and copies the template's size and connectors into an element that can then be
 * changed freely. A drag carries just the element type as JSON text, written by to_json through
 * encoded and read back by decode through from_json.
 */
#include "stage/layout/stage_element_catalog.h"

#include "model/stage_configuration.h"
#include "platform/format.h"

#include <QByteArray>

namespace velumbra {

namespace StageElementCatalog {

namespace {

// Leaves the connection empty, so elements copied from a template start with no connector joined
// to another.
ConnectorPoint connector(Simd3 position, Simd3 direction, const char* label, ConnectorType type) {
    return ConnectorPoint{position, direction, label, type, std::nullopt};
}

// Connector positions are relative to the element's centre and sit at half the default dimension:
// a floor 2.4 wide has its side edges at x -1.2 and 1.2, and a riser 0.6 high has its top at y
// 0.3. Changing a default dimension means changing the connectors with it.
std::vector<StageElementTemplate> buildTemplates() {
    using CT = ConnectorType;
    return {
        {StageElementType::floorSection,
         "Floor Section",
         "square.fill",
         "Platforms",
         2.4f,
         0.2f,
         1.2f,
         {connector({0, 0, -0.6f}, {0, 0, -1}, "front", CT::floorEdge),
          connector({0, 0, 0.6f}, {0, 0, 1}, "back", CT::floorEdge),
          connector({-1.2f, 0, 0}, {-1, 0, 0}, "left", CT::floorEdge),
          connector({1.2f, 0, 0}, {1, 0, 0}, "right", CT::floorEdge)},
         {0.6f, 0.1f, 0.6f},
         {4.0f, 0.5f, 4.0f}},
        {StageElementType::trussStraight,
         "Straight Truss",
         "rectangle.fill",
         "Truss",
         2.0f,
         0.3f,
         0.3f,
         {connector({-1.0f, 0, 0}, {-1, 0, 0}, "left", CT::trussEnd),
          connector({1.0f, 0, 0}, {1, 0, 0}, "right", CT::trussEnd)},
         {0.5f, 0.2f, 0.2f},
         {6.0f, 0.5f, 0.5f}},
        {StageElementType::trussCorner,
         "Corner Piece",
         "arrow.turn.down.right",
         "Truss",
         0.3f,
         0.3f,
         0.3f,
         {connector({-0.15f, 0, 0}, {-1, 0, 0}, "input", CT::trussEnd),
          connector({0, 0, 0.15f}, {0, 0, 1}, "output", CT::trussEnd)},
         {0.2f, 0.2f, 0.2f},
         {0.5f, 0.5f, 0.5f}},
        {StageElementType::trussTee,
         "T-Piece",
         "arrow.triangle.branch",
         "Truss",
         0.3f,
         0.3f,
         0.3f,
         {connector({-0.15f, 0, 0}, {-1, 0, 0}, "left", CT::trussEnd),
          connector({0.15f, 0, 0}, {1, 0, 0}, "right", CT::trussEnd),
          connector({0, 0, 0.15f}, {0, 0, 1}, "branch", CT::trussEnd)},
         {0.2f, 0.2f, 0.2f},
         {0.5f, 0.5f, 0.5f}},
        {StageElementType::riser,
         "Riser",
         "cube.fill",
         "Risers",
         1.2f,
         0.6f,
         1.2f,
         {connector({0, 0.3f, 0}, {0, 1, 0}, "top", CT::riserTop),
          connector({0, -0.3f, 0}, {0, -1, 0}, "bottom", CT::riserBottom)},
         {0.6f, 0.2f, 0.6f},
         {3.0f, 2.0f, 3.0f}},
    };
}

}  // namespace

const std::vector<StageElementTemplate>& templates() {
    // A local static is initialised once even when several threads arrive together, and the
    // reference stays valid until static destruction at exit.
    static const std::vector<StageElementTemplate> table = buildTemplates();
    return table;
}

const StageElementTemplate& templateFor(StageElementType type) {
    for (const auto& t : templates())
        if (t.type == type)
            return t;
    // Reached when an enumerator has no entry in buildTemplates, so a new type needs its template
    // added there.
    throw std::logic_error("every element type has a template");
}

const std::vector<StageElementCategory>& categories() {
    // These names repeat the category strings in the templates and must match them.
    static const std::vector<StageElementCategory> list = {
        {"Truss", {StageElementType::trussStraight, StageElementType::trussCorner, StageElementType::trussTee}},
        {"Platforms", {StageElementType::floorSection}},
        {"Risers", {StageElementType::riser}},
    };
    return list;
}

StageElement createElement(StageElementType type, Simd3 position) {
    const StageElementTemplate& t = templateFor(type);
    return StageElement(newUUIDString(), type, t.name, position, 0, t.defaultWidth, t.defaultHeight, t.defaultDepth,
                        t.connectorDefinitions, {});
}

}  // namespace StageElementCatalog

QByteArray StageElementDragData::encoded() const {
    return QByteArray::fromStdString(dumpJson(Json(*this)));
}

StageElementDragData StageElementDragData::decode(const QByteArray& data) {
    // The false argument turns off parse exceptions; bad text gives a discarded value, which is
    // then reported as a DecodeError.
    const Json j = Json::parse(data.constBegin(), data.constEnd(), nullptr, false);
    if (j.is_discarded())
        throw DecodeError("The drag payload is not JSON");
    return decodeValue<StageElementDragData>(j, "StageElementDragData");
}

void to_json(Json& j, const StageElementDragData& payload) {
    j = Json{{"elementType", payload.elementType}};
}

void from_json(const Json& j, StageElementDragData& payload) {
    payload.elementType = requireField<StageElementType>(j, "elementType");
}

}  // namespace velumbra
