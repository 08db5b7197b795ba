#pragma once
// The 3D view's static records: the stage settings, one descriptor per enabled fixture with
// its place and body, the placed stage elements, and the small record that moves one fixture.
// Built afresh on every set-up change; every build renumbers the caller's slot table, which
// the frame packets that follow name fixtures by. Write-only JSON (keys as the page reads them).

#include "model/fixture_position.h"
#include "model/fixture_profile.h"
#include "model/patched_fixture.h"
#include "model/physical_model.h"
#include "model/stage_configuration.h"
#include "platform/json_coding.h"
#include "stage/layout/stage_element.h"
#include "stage/layout/stage_layout.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace velumbra {

// Fixture id → slot number, owned by each consumer of the records.
using SlotTable = std::map<std::string, std::int64_t>;

struct WebStageConfig {
    double width = 0;
    double depth = 0;
    double gridSize = 0;
    bool showGrid = false;
    std::array<int, 3> bg{};
    std::array<int, 3> floor{};
    double ambientLevel = 0;
    std::int64_t orientationSteps = 0;
    double roomScanOpacity = 0;
    double roomScanRotation = 0;

    WebStageConfig() = default;
    explicit WebStageConfig(const StageConfiguration& config);
};

struct WebEmitter {
    double x = 0, y = 0, z = 0;
    double apertureRadius = 0;
    std::optional<double> beamAngle;
};

struct WebScreenGrid {
    std::int64_t columns = 0;
    std::int64_t rows = 0;
    std::optional<std::string> face;
};

struct WebPhysicalModel {
    BodyShape bodyShape = BodyShape::box;
    double bodyWidth = 0, bodyHeight = 0, bodyDepth = 0;
    std::optional<std::string> bodyPanAxis;
    std::optional<std::string> headTiltAxis;
    std::optional<double> panSpeed;
    std::optional<double> tiltSpeed;
    std::optional<std::vector<WebEmitter>> emitters;
    std::optional<WebScreenGrid> screenGrid;

    WebPhysicalModel() = default;
    explicit WebPhysicalModel(const PhysicalModel& model);
};

struct WebFixtureDescriptor {
    std::string id;
    std::int64_t slot = 0;
    std::string category;
    std::string name;
    double beamAngle = 25.0;
    std::int64_t headCount = 0;
    std::optional<std::string> glbRef;
    std::optional<WebPhysicalModel> physicalModel;
    double x = 0.5, y = 0.5, height = 3.0, rotation = 0, tilt = 0;
    bool isOverhead = true;
    std::optional<std::string> mountedOnElementId;

    // "fixtures/<profile id>.glb" when that model file is among the stage resources; looked
    // up afresh on every call.
    static std::optional<std::string> glbRefFor(const std::string& profileId);
};

struct WebElementDescriptor {
    std::string id;
    StageElementType type = StageElementType::floorSection;
    std::array<double, 3> pos{};
    double rotation = 0;
    std::array<double, 3> size{};

    WebElementDescriptor() = default;
    explicit WebElementDescriptor(const StageElement& element);
    // One per element, in the map's own order.
    static std::vector<WebElementDescriptor> descriptors(
        const std::unordered_map<std::string, StageElement>& elements);
};

struct WebPositionUpdate {
    std::string id;
    double x = 0.5, y = 0.5, rot = 0, tilt = 0, height = 3.0;
    bool isOverhead = true;
    std::optional<std::string> mountedOnElementId;

    // The fixture's place in the layout, or the default place.
    static WebPositionUpdate make(const std::string& fixtureId, const StageLayout& layout);
};

struct WebSceneStatic {
    WebStageConfig stage;
    std::vector<WebFixtureDescriptor> fixtures;
    std::vector<WebElementDescriptor> elements;
    std::string interactionMode;
    bool enableDebugLabels = false;

    static WebSceneStatic build(const StageLayout& layout, const std::vector<PatchedFixtureAttributes>& fixtures,
                                const std::map<std::string, FixtureProfile>& profiles,
                                const std::string& interactionMode, bool enableDebugLabels, SlotTable& slotTable);
};

void to_json(Json& j, const WebStageConfig& value);
void to_json(Json& j, const WebEmitter& value);
void to_json(Json& j, const WebScreenGrid& value);
void to_json(Json& j, const WebPhysicalModel& value);
void to_json(Json& j, const WebFixtureDescriptor& value);
void to_json(Json& j, const WebElementDescriptor& value);
void to_json(Json& j, const WebPositionUpdate& value);
void to_json(Json& j, const WebSceneStatic& value);

// The record's compact JSON text; none when it holds a non-finite number (the sender drops it).
template <typename Record>
std::optional<std::string> encodeWebRecord(const Record& record) {
    try {
        return dumpJson(Json(record));
    } catch (const EncodeError&) {
        return std::nullopt;
    }
}

}  // namespace velumbra
