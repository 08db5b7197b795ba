/*
 * Works out how stage elements join and turn, and converts them to and from JSON. Connectors are
 * kept in their element's own frame and stage coordinates are computed on request, so moving or
 * turning an element needs no change to them. A change of size does: the caller must then run
 * rescaleConnectors, which derives the positions again from the catalog. Decoding a connector or
 * an element fills a local object and moves it out at the end, so a field that fails leaves the
 * target as it was.
 */
#include "stage/layout/stage_element.h"

#include "platform/date_codec.h"
#include "platform/format.h"
#include "stage/layout/stage_element_catalog.h"

#include <cmath>
#include <numbers>

namespace velumbra {

bool isCompatible(ConnectorType a, ConnectorType b) {
    switch (a) {
    case ConnectorType::trussEnd:
        return b == ConnectorType::trussEnd;
    case ConnectorType::floorEdge:
        return b == ConnectorType::floorEdge;
    case ConnectorType::riserTop:
        return b == ConnectorType::riserBottom;
    case ConnectorType::riserBottom:
        return b == ConnectorType::riserTop;
    }
    // Reached only by a value outside the enumeration, which joins nothing.
    return false;
}

namespace {

float radians(float degrees) {
    return degrees * std::numbers::pi_v<float> / 180.0f;
}

}  // namespace

Simd3 ConnectorPoint::worldPosition(Simd3 elementPosition, float rotationDegrees) const {
    const float theta = radians(rotationDegrees);
    const float c = std::cos(theta);
    const float s = std::sin(theta);
    const Simd3& l = localPosition;
    // Turns the offset about the vertical axis and then adds the element's position; height is
    // unaffected by the turn. At 90 degrees an offset of (1, 0, 0) becomes about (0, 0, 1), so for
    // an element at (2, 0, 3) the connector lies at (2, 0, 4).
    return {elementPosition.x + l.x * c - l.z * s, elementPosition.y + l.y, elementPosition.z + l.x * s + l.z * c};
}

Simd3 ConnectorPoint::worldDirection(float rotationDegrees) const {
    const float theta = radians(rotationDegrees);
    const float c = std::cos(theta);
    const float s = std::sin(theta);
    const Simd3& d = direction;
    // The same turn as for positions but with nothing added, so a unit vector keeps its length up
    // to rounding. At 90 degrees (0, 0, 1) becomes about (-1, 0, 0).
    return {d.x * c - d.z * s, d.y, d.x * s + d.z * c};
}

StageElement::StageElement(std::string id_, StageElementType type_, std::string name_, Simd3 position_,
                           float rotation_, float width_, float height_, float depth_,
                           std::vector<ConnectorPoint> connectors_, std::vector<std::string> mountedFixtureIds_)
    : id(std::move(id_)), type(type_), name(std::move(name_)), position(position_), rotation(rotation_),
      width(width_), height(height_), depth(depth_), connectors(std::move(connectors_)),
      mountedFixtureIds(std::move(mountedFixtureIds_)) {
    // A single reading of the clock serves both dates, so a new element starts with them equal.
    createdAt = updatedAt = ReferenceDate::now();
}

void StageElement::rescaleConnectors() {
    const StageElementTemplate& t = StageElementCatalog::templateFor(type);
    // The factors compare the present size with the template's, whose sizes must not be zero. If
    // the template is 2 wide and the element 3, sx is 1.5 and a template connector at x = 1 goes
    // to 1.5. Starting from the template and not from the current position means that a second
    // call gives 1.5 again.
    const float sx = width / t.defaultWidth;
    const float sy = height / t.defaultHeight;
    const float sz = depth / t.defaultDepth;
    for (auto& connector : connectors) {
        for (const auto& definition : t.connectorDefinitions) {
            if (definition.label != connector.label)
                continue;
            const Simd3& p = definition.localPosition;
            connector.localPosition = {p.x * sx, p.y * sy, p.z * sz};
            break;
        }
    }
    // Moves on every call, even when no connector matched a template label.
    updatedAt = ReferenceDate::now();
}

// The pointer leads into the connectors vector, so adding or removing connectors can invalidate
// it. It is null when no label matches.
const ConnectorPoint* StageElement::connector(std::string_view label) const {
    for (const auto& c : connectors)
        if (c.label == label)
            return &c;
    return nullptr;
}

void to_json(Json& j, const ConnectorRef& ref) {
    j = Json{{"elementId", ref.elementId}, {"connectorLabel", ref.connectorLabel}};
}

void from_json(const Json& j, ConnectorRef& ref) {
    ref.elementId = requireField<std::string>(j, "elementId");
    ref.connectorLabel = requireField<std::string>(j, "connectorLabel");
}

void to_json(Json& j, const ConnectorPoint& c) {
    j = Json::object();
    j["localPosition"] = c.localPosition;
    j["direction"] = c.direction;
    j["label"] = c.label;
    j["type"] = c.type;
    putOptional(j, "connectedTo", c.connectedTo);
}

void from_json(const Json& j, ConnectorPoint& c) {
    ConnectorPoint d;
    d.localPosition = requireField<Simd3>(j, "localPosition");
    d.direction = requireField<Simd3>(j, "direction");
    d.label = requireField<std::string>(j, "label");
    d.type = requireField<ConnectorType>(j, "type");
    d.connectedTo = optionalField<ConnectorRef>(j, "connectedTo");
    c = std::move(d);
}

void to_json(Json& j, const StageElement& e) {
    j = Json::object();
    j["id"] = e.id;
    j["type"] = e.type;
    j["name"] = e.name;
    j["position"] = e.position;
    // Json holds floating-point numbers as doubles, so a plainly assigned 0.1f would be written as
    // 0.10000000149011612; hence the helper for these four fields.
    j["rotation"] = shortestFloatJson(e.rotation, "rotation");
    j["width"] = shortestFloatJson(e.width, "width");
    j["height"] = shortestFloatJson(e.height, "height");
    j["depth"] = shortestFloatJson(e.depth, "depth");
    j["connectors"] = e.connectors;
    j["mountedFixtureIds"] = e.mountedFixtureIds;
    j["createdAt"] = DateCodec::encode(e.createdAt, DateForm::referenceSeconds);
    j["updatedAt"] = DateCodec::encode(e.updatedAt, DateForm::referenceSeconds);
}

void from_json(const Json& j, StageElement& e) {
    if (!j.is_object())
        throw DecodeError("Expected an object for StageElement");
    StageElement d;
    d.id = requireField<std::string>(j, "id");
    d.type = requireField<StageElementType>(j, "type");
    d.name = requireField<std::string>(j, "name");
    d.position = requireField<Simd3>(j, "position");
    d.rotation = requireField<float>(j, "rotation");
    d.width = requireField<float>(j, "width");
    d.height = requireField<float>(j, "height");
    d.depth = requireField<float>(j, "depth");
    d.connectors = fieldOr<std::vector<ConnectorPoint>>(j, "connectors", {});
    d.mountedFixtureIds = fieldOr<std::vector<std::string>>(j, "mountedFixtureIds", {});
    // Elements written before they carried dates read as made now.
    std::optional<double> now;
    // A null date counts as missing.
    auto date = [&](const char* key) {
        auto it = j.find(key);
        if (it != j.end() && !it->is_null())
            return DateCodec::decode(*it, DateForm::referenceSeconds, key);
        // The clock is read at most once, so an element lacking both dates gets the same value
        // twice. Decoding the same undated JSON again later gives other dates, and the two results
        // then compare unequal.
        if (!now)
            now = ReferenceDate::now();
        return *now;
    };
    d.createdAt = date("createdAt");
    d.updatedAt = date("updatedAt");
    e = std::move(d);
}

}  // namespace velumbra
