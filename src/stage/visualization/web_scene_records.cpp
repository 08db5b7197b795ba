/*
 * Builds the static description of the stage for the 3D page and converts it to JSON.
 * WebSceneStatic::build walks the patched fixtures once, numbering the enabled ones, merging
 * profile data with each fixture's place, and filling the caller's slot table along the way. Stage
 * settings and elements are copied independently of the fixtures. Places come from
 * WebPositionUpdate::make, which also serves single moves, so both records share the same
 * defaults. The converters check numbers for finiteness, and a failure in a nested record ends the
 * conversion of the whole scene.
 */
#include "stage/visualization/web_scene_records.h"

#include "stage/visualization/stage_page_files.h"

#include "platform/safe_file_name.h"

#include <QFile>

namespace velumbra {

WebStageConfig::WebStageConfig(const StageConfiguration& c)
    : width(c.width),
      depth(c.depth),
      gridSize(c.gridSize),
      showGrid(c.showGrid),
      bg{c.backgroundR, c.backgroundG, c.backgroundB},
      floor{c.floorR, c.floorG, c.floorB},
      ambientLevel(c.ambientLevel),
      orientationSteps(c.stageOrientationSteps),
      roomScanOpacity(c.roomScanOpacity),
      roomScanRotation(c.roomScanRotation) {}

// Flattens the nested body into plain fields and keeps optional values optional, so that a value
// the profile leaves unset can stay out of the JSON.
WebPhysicalModel::WebPhysicalModel(const PhysicalModel& model)
    : bodyShape(model.body.shape),
      bodyWidth(model.body.width),
      bodyHeight(model.body.height),
      bodyDepth(model.body.depth),
      bodyPanAxis(model.bodyPanAxis),
      headTiltAxis(model.headTiltAxis),
      panSpeed(model.panSpeed),
      tiltSpeed(model.tiltSpeed) {
    if (model.emitters) {
        // Creates the list before the loop, so an empty source list stays present and empty
        // instead of turning into an unset one.
        emitters.emplace();
        for (const auto& e : *model.emitters)
            emitters->push_back({e.position.x, e.position.y, e.position.z, e.apertureRadius, e.beamAngle});
    }
    if (model.screenGrid)
        screenGrid = WebScreenGrid{model.screenGrid->columns, model.screenGrid->rows, model.screenGrid->face};
}

// Returns the same reference whichever folder holds the file, so the page never learns which one
// matched. The id is compared with its cleaned form: if cleaning would change it, the answer is
// none and the disk is not touched. Otherwise a call costs up to two existence checks, and the
// scene build makes one call per enabled fixture.
std::optional<std::string> WebFixtureDescriptor::glbRefFor(const std::string& profileId) {
    const QString id = QString::fromStdString(profileId);
    // Only an id that is a plain file name can name a model file; nothing else is probed.
    if (id.isEmpty() || safeFileName(id) != id)
        return std::nullopt;
    for (const char* folder : {StagePageFiles::kFixturesFolder, StagePageFiles::kTopLevelFolder}) {
        if (QFile::exists(QString::fromLatin1(folder) + "/" + id + ".glb"))
            return "fixtures/" + profileId + ".glb";
    }
    return std::nullopt;
}

WebElementDescriptor::WebElementDescriptor(const StageElement& e)
    : id(e.id),
      type(e.type),
      pos{double(e.position.x), double(e.position.y), double(e.position.z)},
      rotation(double(e.rotation)),
      size{double(e.width), double(e.height), double(e.depth)} {}

// The map is unordered, so the order of the result is unspecified and may differ between builds.
// The exported id is the element's own id, not the map key.
std::vector<WebElementDescriptor> WebElementDescriptor::descriptors(
    const std::unordered_map<std::string, StageElement>& elements) {
    std::vector<WebElementDescriptor> result;
    result.reserve(elements.size());
    for (const auto& [id, element] : elements)
        result.emplace_back(element);
    return result;
}

// An id without an entry in the layout is not an error: the update keeps its field defaults, the
// middle of the 0.5, 0.5 range at height 3 and overhead.
WebPositionUpdate WebPositionUpdate::make(const std::string& fixtureId, const StageLayout& layout) {
    WebPositionUpdate update;
    update.id = fixtureId;
    if (auto it = layout.fixturePositions.find(fixtureId); it != layout.fixturePositions.end()) {
        const FixturePosition& p = it->second;
        update.x = p.x;
        update.y = p.y;
        update.rot = p.rotation;
        update.tilt = p.tilt;
        update.height = p.height;
        update.isOverhead = p.isOverhead;
        update.mountedOnElementId = p.mountedOnElementId;
    }
    return update;
}

// Slots are dense and follow the input order: enabled, disabled, enabled gives 0, none, 1. A
// fixture's slot can therefore change when an earlier one is enabled or disabled, and frame
// packets must use the refilled table. If an id occurs twice, both descriptors are exported, but
// the table keeps only the later slot.
WebSceneStatic WebSceneStatic::build(const StageLayout& layout, const std::vector<PatchedFixtureAttributes>& fixtures,
                                     const std::map<std::string, FixtureProfile>& profiles,
                                     const std::string& interactionMode, bool enableDebugLabels,
                                     SlotTable& slotTable) {
    WebSceneStatic scene;
    slotTable.clear();
    std::int64_t slot = 0;
    for (const auto& fixture : fixtures) {
        if (!fixture.isEnabled)
            continue;
        slotTable[fixture.id] = slot;
        WebFixtureDescriptor d;
        d.id = fixture.id;
        d.slot = slot;
        d.name = fixture.name;
        // These values stand when the profile id is not found, so such a fixture still appears in
        // the scene.
        d.category = "other";
        d.beamAngle = 25.0;
        d.headCount = 0;
        if (auto it = profiles.find(fixture.profileId); it != profiles.end()) {
            // The mode is applied first, so the category, beam angle, heads and body below are
            // those of the selected mode, not of the bare profile.
            const FixtureProfile profile = it->second.applyingMode(fixture.selectedModeId);
            d.category = std::string(enumName(profile.category));
            d.beamAngle = profile.beamAngle.value_or(25.0);
            // Three cases differ here: a list gives its size, even 0; a profile without a list
            // counts as one head; a missing profile keeps the 0 set above.
            d.headCount = profile.heads ? static_cast<std::int64_t>(profile.heads->size()) : 1;
            if (profile.physicalModel)
                d.physicalModel = WebPhysicalModel(*profile.physicalModel);
        }
        // Depends on the profile id alone, so a model file can be found even when the profile
        // itself is missing.
        d.glbRef = WebFixtureDescriptor::glbRefFor(fixture.profileId);
        const auto place = WebPositionUpdate::make(fixture.id, layout);
        d.x = place.x;
        d.y = place.y;
        d.height = place.height;
        d.rotation = place.rot;
        d.tilt = place.tilt;
        d.isOverhead = place.isOverhead;
        d.mountedOnElementId = place.mountedOnElementId;
        scene.fixtures.push_back(std::move(d));
        // Advances only after an export; the skip for disabled fixtures comes earlier and so
        // leaves no gap in the numbers.
        ++slot;
    }
    scene.stage = WebStageConfig(layout.stageConfig);
    scene.elements = WebElementDescriptor::descriptors(layout.stageElements);
    scene.interactionMode = interactionMode;
    scene.enableDebugLabels = enableDebugLabels;
    return scene;
}

// ---------------------------------------------------------------------------------------
// JSON

namespace {
// Passes finite values through and otherwise ends the encoding with an error; the second argument
// names the field.
double sceneNum(double value, const char* what) { return finiteForJson(value, what); }
}  // namespace

void to_json(Json& j, const WebStageConfig& v) {
    j = Json::object();
    j["width"] = sceneNum(v.width, "width");
    j["depth"] = sceneNum(v.depth, "depth");
    j["gridSize"] = sceneNum(v.gridSize, "gridSize");
    j["showGrid"] = v.showGrid;
    j["bg"] = v.bg;
    j["floor"] = v.floor;
    j["ambientLevel"] = sceneNum(v.ambientLevel, "ambientLevel");
    j["orientationSteps"] = v.orientationSteps;
    j["roomScanOpacity"] = sceneNum(v.roomScanOpacity, "roomScanOpacity");
    j["roomScanRotation"] = sceneNum(v.roomScanRotation, "roomScanRotation");
}

void to_json(Json& j, const WebEmitter& v) {
    j = Json::object();
    j["x"] = sceneNum(v.x, "x");
    j["y"] = sceneNum(v.y, "y");
    j["z"] = sceneNum(v.z, "z");
    j["apertureRadius"] = sceneNum(v.apertureRadius, "apertureRadius");
    // An unset optional leaves its key out entirely, so the reader must test for the key and not
    // for null.
    putOptional(j, "beamAngle", v.beamAngle);
}

void to_json(Json& j, const WebScreenGrid& v) {
    j = Json::object();
    j["columns"] = v.columns;
    j["rows"] = v.rows;
    putOptional(j, "face", v.face);
}

void to_json(Json& j, const WebPhysicalModel& v) {
    j = Json::object();
    j["bodyShape"] = std::string(enumName(v.bodyShape));
    j["bodyWidth"] = sceneNum(v.bodyWidth, "bodyWidth");
    j["bodyHeight"] = sceneNum(v.bodyHeight, "bodyHeight");
    j["bodyDepth"] = sceneNum(v.bodyDepth, "bodyDepth");
    putOptional(j, "bodyPanAxis", v.bodyPanAxis);
    putOptional(j, "headTiltAxis", v.headTiltAxis);
    putOptional(j, "panSpeed", v.panSpeed);
    putOptional(j, "tiltSpeed", v.tiltSpeed);
    // Tests presence, not size: an empty list is written as [], while an unset one has no key.
    if (v.emitters)
        j["emitters"] = *v.emitters;
    if (v.screenGrid)
        j["screenGrid"] = *v.screenGrid;
}

void to_json(Json& j, const WebFixtureDescriptor& v) {
    j = Json::object();
    j["id"] = v.id;
    j["slot"] = v.slot;
    j["category"] = v.category;
    j["name"] = v.name;
    j["beamAngle"] = sceneNum(v.beamAngle, "beamAngle");
    j["headCount"] = v.headCount;
    putOptional(j, "glbRef", v.glbRef);
    if (v.physicalModel)
        j["physicalModel"] = *v.physicalModel;
    j["x"] = sceneNum(v.x, "x");
    j["y"] = sceneNum(v.y, "y");
    j["height"] = sceneNum(v.height, "height");
    // The key is rotation here, but rot in the position update, although both carry the same
    // layout value.
    j["rotation"] = sceneNum(v.rotation, "rotation");
    j["tilt"] = sceneNum(v.tilt, "tilt");
    j["isOverhead"] = v.isOverhead;
    putOptional(j, "mountedOnElementId", v.mountedOnElementId);
}

void to_json(Json& j, const WebElementDescriptor& v) {
    j = Json::object();
    j["id"] = v.id;
    // Enums travel by name, such as trussStraight, so renaming an enum's text changes what the
    // page receives.
    j["type"] = std::string(enumName(v.type));
    j["pos"] = {sceneNum(v.pos[0], "pos"), sceneNum(v.pos[1], "pos"), sceneNum(v.pos[2], "pos")};
    j["rotation"] = sceneNum(v.rotation, "rotation");
    j["size"] = {sceneNum(v.size[0], "size"), sceneNum(v.size[1], "size"), sceneNum(v.size[2], "size")};
}

// Carries the full place and not just the changed fields. There is no slot in it: the fixture is
// named by its id, unlike in the frame packets.
void to_json(Json& j, const WebPositionUpdate& v) {
    j = Json::object();
    j["id"] = v.id;
    j["x"] = sceneNum(v.x, "x");
    j["y"] = sceneNum(v.y, "y");
    j["rot"] = sceneNum(v.rot, "rot");
    j["tilt"] = sceneNum(v.tilt, "tilt");
    j["height"] = sceneNum(v.height, "height");
    j["isOverhead"] = v.isOverhead;
    putOptional(j, "mountedOnElementId", v.mountedOnElementId);
}

// Each assignment calls the converter of the nested type, down to single emitters. An empty
// fixture or element list is still written, as [].
void to_json(Json& j, const WebSceneStatic& v) {
    j = Json::object();
    j["stage"] = v.stage;
    j["fixtures"] = v.fixtures;
    j["elements"] = v.elements;
    j["interactionMode"] = v.interactionMode;
    j["enableDebugLabels"] = v.enableDebugLabels;
}

}  // namespace velumbra
