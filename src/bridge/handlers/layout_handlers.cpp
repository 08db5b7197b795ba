// The stage-layout routes: layouts created, deleted and chosen, the stage's size and look,
// fixture positions, stage elements and mounts. Every edit goes to the active stored layout
// through the layout coordinator (saved on this computer after its 0.3 s debounce).

#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_replies.h"
#include "bridge/mcp_route_table.h"
#include "platform/format.h"
#include "stage/layout/layout_coordinator.h"
#include "stage/layout/stage_element_catalog.h"
#include "stage/layout/stage_layout.h"
#include "state/app_state.h"
#include "state/app_state_stage.h"

#include <algorithm>

namespace velumbra::MCPBridgeHandlers {

namespace {

using namespace MCPBridgeParams;
using MCPBridgeReplies::okResponse;

constexpr const char* kNoActiveLayout = "No active stage layout to modify — create one first (POST /layouts/create)";
// Beyond these the 2D stage's grid has more cells than it can draw.
constexpr double kMaxStageSide = 1000.0;
constexpr double kMaxGridSize = 100.0;

// The stored layout whose id is the active one.
StageLayout requireActiveLayout(AppState& state) {
    // The layout is returned by value, so callers edit a copy. Nothing they change is stored until
    // they hand it, or a part of it, back to the stage or the coordinator.
    LayoutCoordinator& layouts = state.stage().layoutCoordinator();
    const auto activeId = layouts.activeLayoutId();
    const auto& stored = layouts.stageLayouts();
    // The test of `activeId` inside the predicate covers the case of no active layout: nothing
    // matches, and the search ends in the same error as an id that is not among the stored
    // layouts.
    const auto found = std::find_if(stored.begin(), stored.end(),
                                    [&](const StageLayout& layout) { return activeId && layout.id == *activeId; });
    if (found == stored.end())
        throw MCPHandlerError(kNoActiveLayout);
    return *found;
}

// Returns a copy, which updateElement edits and then upserts. Other routes drop the result and
// call this only for the error on an unknown id.
StageElement requireElement(const StageLayout& layout, const std::string& id) {
    const auto found = layout.stageElements.find(id);
    if (found == layout.stageElements.end())
        throw MCPHandlerError("Stage element not found: " + id);
    return found->second;
}

// Compares the text with the enumName of each listed type, so the spelling must match exactly. A
// new type has to be added to this list, and to the list of valid names in the error that
// addElement throws, before a client can use it.
std::optional<StageElementType> elementType(const std::string& text) {
    for (const auto type : {StageElementType::floorSection, StageElementType::trussStraight,
                            StageElementType::trussCorner, StageElementType::trussTee, StageElementType::riser})
        if (enumName(type) == text)
            return type;
    return std::nullopt;
}

// Decides the default height in addElement, so a new truss type left out here would start on the
// floor.
bool isTruss(StageElementType type) {
    return type == StageElementType::trussStraight || type == StageElementType::trussCorner
           || type == StageElementType::trussTee;
}

// Element sizes, rotation and name from the body; whether a size changed.
bool applyElementFields(StageElement& element, const Json& params) {
    // Rotation is set outside the size loop and does not count as a resize, so a request with only
    // a rotation leaves the connectors alone.
    if (const auto rotation = optionalFloat("rotation", params))
        element.rotation = *rotation;
    bool resized = false;
    // Each pair ties a request key to the member it sets, so one loop serves all three sizes. A
    // key that is absent leaves its member as it was.
    for (const auto& [key, field] : {std::pair{"width", &StageElement::width}, std::pair{"height", &StageElement::height},
                                     std::pair{"depth", &StageElement::depth}}) {
        if (const auto value = optionalFloat(key, params)) {
            element.*field = *value;
            resized = true;
        }
    }
    // Done once after the loop, so the connectors are rescaled with the final width, height and
    // depth together and not after each one.
    if (resized)
        element.rescaleConnectors();
    return resized;
}

// A fixture is mounted on one element at most: every list but `keep`'s forgets it.
void dropFromOtherElements(StageLayout& layout, const std::string& fixtureId, const std::optional<std::string>& keep) {
    // Erasing an id that a list does not hold changes nothing, and duplicates in one list all go.
    // Without a `keep`, every element is cleaned.
    for (auto& [id, element] : layout.stageElements) {
        if (keep && id == *keep)
            continue;
        std::erase(element.mountedFixtureIds, fixtureId);
    }
}

}  // namespace

void registerLayoutHandlers(MCPRouteTable& table) {
    // Wraps a body that returns plain JSON into a synchronous handler that answers with
    // okResponse, so the bodies report failure by throwing. The body is moved into the handler
    // because it must outlive this function; `table` is held by reference only while the routes
    // are being registered.
    auto route = [&table](std::string_view key, std::function<Json(const Json&, AppState&)> body) {
        table.registerHandler(key, MCPRoute::sync([body = std::move(body)](const Json& params, AppState& state) {
            return okResponse(body(params, state));
        }));
    };
    // Handlers capture this by copy, since they run after this function has returned.
    const Json empty = Json::object();

    route("POST /layouts/updatePosition", [empty](const Json& params, AppState& state) {
        const auto fixtureId = requireString("fixtureId", params);
        LayoutCoordinator& layouts = state.stage().layoutCoordinator();
        // A local copy: the position and the mount lists are both changed in it, and the layout is
        // stored once at the end.
        StageLayout layout = layouts.activeLayout();
        FixturePosition position = layout.position(fixtureId);
        // Each field falls back to its current value, so a request with only x = 2 moves the
        // fixture sideways and keeps its y, rotation, tilt, height and overhead flag.
        position.x = optionalDouble("x", params).value_or(position.x);
        position.y = optionalDouble("y", params).value_or(position.y);
        position.rotation = optionalDouble("rotation", params).value_or(position.rotation);
        position.tilt = optionalDouble("tilt", params).value_or(position.tilt);
        position.height = optionalDouble("height", params).value_or(position.height);
        position.isOverhead = optionalBoolean("isOverhead", params).value_or(position.isOverhead);
        // Placing a fixture through this route ends its mount, even when the request changes only
        // the rotation. Both mount fields are cleared before the placement is resolved, so it is
        // worked out for an unmounted fixture.
        position.mountedOnElementId.reset();
        position.mountOffset.reset();
        // Only x and y are taken from the resolved placement. The rotation, tilt and height stay
        // as merged above.
        const FixturePlacement placed = state.stage().resolveFixturePlacement(fixtureId, position);
        position.x = placed.x;
        position.y = placed.y;
        // Unmounted now, so no element lists it any more (in the same write).
        layout.setPosition(position, fixtureId);
        dropFromOtherElements(layout, fixtureId, std::nullopt);
        layout.updatedAt = ReferenceDate::now();
        // One write carries the new position, the cleaned mount lists and the new timestamp, so
        // the stored layout never has the fixture moved but still listed on an element.
        layouts.setActiveLayout(layout);
        return empty;
    });

    route("POST /layouts/create", [empty](const Json& params, AppState& state) {
        state.stage().layoutCoordinator().createLayout(requireString("name", params));
        return empty;
    });

    route("POST /layouts/delete", [empty](const Json& params, AppState& state) {
        state.stage().layoutCoordinator().deleteLayout(requireString("id", params));
        return empty;
    });

    route("POST /layouts/setActive", [empty](const Json& params, AppState& state) {
        state.stage().layoutCoordinator().selectLayout(requireString("id", params));
        return empty;
    });

    route("POST /layouts/setStageConfig", [](const Json& params, AppState& state) {
        // Starts from the stored settings, so a field missing from the request keeps its value.
        StageConfiguration config = requireActiveLayout(state).stageConfig;
        // Values out of range are pulled to the nearest limit and not refused: a width of 5000
        // becomes 1000, and a width of 0 becomes 0.5.
        if (const auto width = optionalDouble("width", params))
            config.width = std::clamp(*width, 0.5, kMaxStageSide);
        if (const auto depth = optionalDouble("depth", params))
            config.depth = std::clamp(*depth, 0.5, kMaxStageSide);
        // The lower limit keeps the cell size above zero: 0 becomes 0.1.
        if (const auto grid = optionalDouble("gridSize", params))
            config.gridSize = std::clamp(*grid, 0.1, kMaxGridSize);
        if (const auto ambient = optionalDouble("ambientLevel", params))
            config.ambientLevel = std::clamp(*ambient, 0.0, 1.0);
        if (const auto showGrid = optionalBoolean("showGrid", params))
            config.showGrid = *showGrid;
        state.stage().setStageConfiguration(config);
        // Answers with the values after clamping, so a client that sent an ambientLevel of 1.7
        // sees that 1.0 was used.
        return Json{{"width", config.width},
                    {"depth", config.depth},
                    {"gridSize", config.gridSize},
                    {"ambientLevel", config.ambientLevel},
                    {"showGrid", config.showGrid}};
    });

    route("POST /layouts/addElement", [](const Json& params, AppState& state) {
        // Called only for its error when there is no active layout. It comes first, so that case
        // is reported before any fault in the request.
        requireActiveLayout(state);
        const auto typeText = requireString("type", params);
        const auto type = elementType(typeText);
        if (!type)
            throw MCPHandlerError("Unknown element type '" + typeText
                                  + "'. Valid: floorSection, trussStraight, trussCorner, trussTee, riser");
        // A truss starts at a height of 3, anything else at 0. A y in the request wins over both.
        const Simd3 position{optionalFloat("x", params).value_or(0.0f),
                             optionalFloat("y", params).value_or(isTruss(*type) ? 3.0f : 0.0f),
                             optionalFloat("z", params).value_or(0.0f)};
        StageElement element = StageElementCatalog::createElement(*type, position);
        state.stage().upsertStageElement(element);
        // `element` is still the local copy here. The name and sizes are set on it after the first
        // upsert and reach the stage with the second one below. An empty name is ignored, which
        // leaves the one from the catalog.
        if (const auto name = optionalString("name", params); name && !name->empty())
            element.name = *name;
        applyElementFields(element, params);
        element.updatedAt = ReferenceDate::now();
        state.stage().upsertStageElement(element);
        return Json{{"id", element.id}, {"name", element.name}, {"type", typeText}};
    });

    route("POST /layouts/removeElement", [empty](const Json& params, AppState& state) {
        const auto id = requireString("id", params);
        // The result is dropped: this is the check that the element exists, made before the
        // removal so that an unknown id is answered with an error.
        requireElement(state.stage().layoutCoordinator().activeLayout(), id);
        state.stage().removeStageElement(id);
        return empty;
    });

    route("POST /layouts/updateElement", [](const Json& params, AppState& state) {
        const StageLayout layout = requireActiveLayout(state);
        const auto id = requireString("id", params);
        StageElement element = requireElement(layout, id);
        // Absent coordinates keep the element where it is. Unlike in addElement, there are no
        // defaults by type here.
        element.position.x = optionalFloat("x", params).value_or(element.position.x);
        element.position.y = optionalFloat("y", params).value_or(element.position.y);
        element.position.z = optionalFloat("z", params).value_or(element.position.z);
        applyElementFields(element, params);
        // An empty name counts as no name, so this route cannot blank one.
        if (const auto name = optionalString("name", params); name && !name->empty())
            element.name = *name;
        element.updatedAt = ReferenceDate::now();
        state.stage().upsertStageElement(element);
        return Json{{"id", id}};
    });

    route("POST /layouts/mountFixture", [empty](const Json& params, AppState& state) {
        const auto fixtureId = requireString("fixtureId", params);
        const auto elementId = requireString("elementId", params);
        const auto& fixtures = state.fixtures();
        // The fixture is looked up in the patch and the element in the active layout, both before
        // the mount, so a wrong id on either side changes nothing.
        if (std::none_of(fixtures.begin(), fixtures.end(), [&](const PatchedFixturePtr& f) { return f->id() == fixtureId; }))
            throw MCPHandlerError("Fixture not found: " + fixtureId);
        requireElement(state.stage().layoutCoordinator().activeLayout(), elementId);
        // Offsets left out are zero, not the offsets of an earlier mount, so mounting again
        // without them resets the offset.
        const Simd3 offset{optionalFloat("offsetX", params).value_or(0.0f), optionalFloat("offsetY", params).value_or(0.0f),
                           optionalFloat("offsetZ", params).value_or(0.0f)};
        state.stage().mountFixture(fixtureId, elementId, offset);
        return empty;
    });
}

}  // namespace velumbra::MCPBridgeHandlers
