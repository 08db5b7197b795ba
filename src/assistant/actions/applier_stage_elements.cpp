// Building the stage: elements added, removed, changed and fixtures mounted on them, and the
// stage's own settings. Every edit goes to the stored active layout; while the shared default
// layout is active nothing would be kept, so the edit is refused instead.

#include "assistant/actions/applier_work.h"
#include "assistant/tools/scene_editing_functions.h"
#include "platform/format.h"
#include "stage/layout/stage_element_catalog.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace velumbra::applier {

namespace {

// The elements in a fixed order (by id): the layout's map has none of its own, and a look-up
// by a name two elements share must not change its answer between calls.
std::vector<const StageElement*> orderedElements(const StageLayout& layout) {
    // The pointers refer into the layout passed in, so they hold only while that layout lives and
    // its elements are not erased.
    std::vector<const StageElement*> elements;
    for (const auto& [id, element] : layout.stageElements)
        elements.push_back(&element);
    std::sort(elements.begin(), elements.end(), [](const StageElement* a, const StageElement* b) { return a->id < b->id; });
    return elements;
}

// When several elements match the name, the one with the lowest id is returned. The pointer
// belongs to the layout argument, so callers keep their layout in a local variable while they use
// it.
const StageElement* findStageElement(const StageLayout& layout, const std::string& name) {
    for (const StageElement* element : orderedElements(layout))
        if (sameName(element->name, name))
            return element;
    return nullptr;
}

// Lists the names in sorted order, because the map's own order is not fixed. Names shared by
// several elements appear once for each, and an empty stage reads "none".
std::string missingElementText(const StageLayout& layout, const std::string& name) {
    std::vector<std::string> names;
    for (const auto& [id, element] : layout.stageElements)
        names.push_back(element.name);
    std::sort(names.begin(), names.end());
    return "Stage element " + applier::quoted(name) + " not found. Available: " + (names.empty() ? std::string("none") : joined(names));
}

// The summary is built during this call, so call it after the edit has been written or the counts
// will be those from before.
ActionResult stageSucceeded(const ApplierWork& work, std::string description) {
    return ActionResult{true, std::move(description), stageSummary(work), {}, {}, {}};
}

std::string oneDecimal(float value) { return formatFixed(double(value), 1); }

}  // namespace

// Counts from the current app state: without an app both are 0, and without a stored layout the
// element count is 0. One fixture and three elements read "1 fixture, 3 stage elements".
std::string stageSummary(const ApplierWork& work) {
    std::size_t fixtures = 0;
    std::size_t elements = 0;
    if (work.app()) {
        fixtures = work.app()->fixtureProvider().fixtures().size();
        if (const auto layout = work.app()->storedActiveLayout())
            elements = layout->stageElements.size();
    }
    return fmt::format("{} fixture{}, {} stage element{}", fixtures, fixtures == 1 ? "" : "s", elements,
                       elements == 1 ? "" : "s");
}

// Creates the element from its catalog template, stores it, then applies the name, rotation and
// sizes to the local copy and stores it again under the same id.
ActionResult addStageElement(ApplierWork& work, const SceneEditAction::AddStageElement& payload) {
    if (auto refusal = showEditRefusal(work))
        return *refusal;
    AssistantAppContext& app = *work.app();
    auto layout = app.storedActiveLayout();
    if (!layout)
        return failed(kNoStoredLayoutText);
    std::optional<StageElementType> type;
    // The type must equal the enum's name exactly, so different capitals are refused as an unknown
    // type.
    for (const auto& entry : StageElementCatalog::templates())
        if (enumName(entry.type) == payload.type)
            type = entry.type;
    if (!type)
        return failed("Unknown element type '" + payload.type +
                      "'. Valid types: floorSection, trussStraight, trussCorner, trussTee, riser");

    const bool truss = *type == StageElementType::trussStraight || *type == StageElementType::trussCorner ||
                       *type == StageElementType::trussTee;
    // Trusses start 3 up by default and the other types at 0. A y that was sent wins even when it
    // is 0, because the default applies only to a missing value.
    const Simd3 position{payload.x.value_or(0.0f), payload.y.value_or(truss ? 3.0f : 0.0f), payload.z.value_or(0.0f)};
    StageElement element = StageElementCatalog::createElement(*type, position);
    // From here on element is a separate copy of what the map holds, so later changes to it count
    // only once it is assigned back.
    layout->stageElements[element.id] = element;
    layout->updatedAt = app.now();
    app.writeActiveLayout(*layout);

    // An empty name is treated like a missing one and gets a numbered name instead.
    if (payload.name && !payload.name->empty()) {
        element.name = *payload.name;
    } else {
        const std::string base = StageElementCatalog::templateFor(*type).name;
        // The layout already holds the new element under the template's name.
        std::set<std::string> names;
        std::size_t count = 0;
        for (const auto& [id, other] : layout->stageElements)
            if (other.type == *type) {
                names.insert(other.name);
                ++count;
            }
        // The count includes the element just added. With three of this type in the layout the
        // search starts at 4, and if the name ending in 4 is taken it goes on to 5. The loop ends
        // because names is finite.
        std::size_t n = count + 1;
        while (names.count(fmt::format("{} {}", base, n)))
            ++n;
        element.name = fmt::format("{} {}", base, n);
    }
    if (payload.rotation)
        element.rotation = *payload.rotation;
    // The connectors are rescaled after each size is set: rescaleConnectors takes no arguments, so
    // it has to find the new size in the element itself.
    if (payload.width) {
        element.width = *payload.width;
        element.rescaleConnectors();
    }
    if (payload.height) {
        element.height = *payload.height;
        element.rescaleConnectors();
    }
    if (payload.depth) {
        element.depth = *payload.depth;
        element.rescaleConnectors();
    }
    // The id is unchanged, so this replaces the entry stored above instead of adding a second
    // element.
    layout->stageElements[element.id] = element;
    layout->updatedAt = app.now();
    app.writeActiveLayout(*layout);
    return stageSucceeded(work, "Added " + applier::quoted(element.name) + " at (" + oneDecimal(position.x) + ", " +
                                    oneDecimal(position.y) + ", " + oneDecimal(position.z) + ")");
}

// Looks the element up by name in the stored layout, then has the app remove it by id, so of
// several elements sharing a name just one goes.
ActionResult removeStageElement(ApplierWork& work, const std::string& elementName) {
    if (auto refusal = showEditRefusal(work))
        return *refusal;
    const auto layout = work.app()->storedActiveLayout();
    if (!layout)
        return failed(kNoStoredLayoutText);
    const StageElement* element = findStageElement(*layout, elementName);
    if (!element)
        return failed(missingElementText(*layout, elementName));
    work.app()->removeStageElement(element->id);
    return stageSucceeded(work, "Removed " + applier::quoted(element->name));
}

// Changes only the fields that were sent; the others keep their stored values. A failed look-up
// returns before anything is written.
ActionResult updateStageElement(ApplierWork& work, const SceneEditAction::UpdateStageElement& payload) {
    if (auto refusal = showEditRefusal(work))
        return *refusal;
    AssistantAppContext& app = *work.app();
    auto layout = app.storedActiveLayout();
    if (!layout)
        return failed(kNoStoredLayoutText);
    const StageElement* found = findStageElement(*layout, payload.elementName);
    if (!found)
        return failed(missingElementText(*layout, payload.elementName));
    // The look-up gives a const pointer into the layout, so the edits are made on a copy that is
    // put back under the same id below.
    StageElement element = *found;
    std::vector<std::string> changes;
    // A label is recorded whenever a value was sent, even if it equals the old one, so the reply
    // lists what was requested and not what differs.
    auto apply = [&](const std::optional<float>& value, float& field, const char* label) {
        if (value) {
            field = *value;
            changes.emplace_back(label);
        }
    };
    apply(payload.x, element.position.x, "x");
    apply(payload.y, element.position.y, "y");
    apply(payload.z, element.position.z, "z");
    apply(payload.rotation, element.rotation, "rotation");
    apply(payload.width, element.width, "width");
    apply(payload.height, element.height, "height");
    apply(payload.depth, element.depth, "depth");
    // Runs once, after all three sizes are in place, and is skipped when only position, rotation
    // or name was sent.
    if (payload.width || payload.height || payload.depth)
        element.rescaleConnectors();
    if (payload.newName) {
        element.name = *payload.newName;
        changes.emplace_back("name");
    }
    element.updatedAt = app.now();
    layout->stageElements[element.id] = element;
    layout->updatedAt = app.now();
    app.writeActiveLayout(*layout);
    return stageSucceeded(work, "Updated " + applier::quoted(element.name) + ": " + joined(changes));
}

// The layout is read here just to find the element; the mounting itself is left to the app, which
// gets both ids and the offset. Offsets that were not sent count as 0.
ActionResult mountFixtureOnElement(ApplierWork& work, const SceneEditAction::MountFixtureOnElement& payload) {
    if (auto refusal = showEditRefusal(work))
        return *refusal;
    const auto layout = work.app()->storedActiveLayout();
    if (!layout)
        return failed(kNoStoredLayoutText);
    const auto fixture = findFixture(work, payload.fixtureName);
    if (!fixture)
        return failed("Fixture " + applier::quoted(payload.fixtureName) + " not found in the show");
    const StageElement* element = findStageElement(*layout, payload.elementName);
    if (!element)
        return failed(missingElementText(*layout, payload.elementName));
    // The element's name is copied before the mount, so the reply does not rely on the element
    // pointer afterwards.
    const std::string elementName = element->name;
    work.app()->mountFixture(fixture->id(), element->id,
                             Simd3{payload.offsetX.value_or(0.0f), payload.offsetY.value_or(0.0f), payload.offsetZ.value_or(0.0f)});
    return stageSucceeded(work, "Mounted " + applier::quoted(fixture->name()) + " on " + applier::quoted(elementName));
}

ActionResult configureStage(ApplierWork& work, const SceneEditAction::ConfigureStage& payload) {
    if (auto refusal = showEditRefusal(work))
        return *refusal;
    auto layout = work.app()->storedActiveLayout();
    if (!layout)
        return failed(kNoStoredLayoutText);
    // A reference into the local layout, so the assignments below are part of what
    // writeActiveLayout stores at the end.
    StageConfiguration& stage = layout->stageConfig;
    std::vector<std::string> changes;
    // Sizes are stored as sent: the model is told the stage in metres and may ask for any.
    if (payload.width) {
        stage.width = *payload.width;
        changes.push_back("width: " + formatFixed(*payload.width, 1) + "m");
    }
    if (payload.depth) {
        stage.depth = *payload.depth;
        changes.push_back("depth: " + formatFixed(*payload.depth, 1) + "m");
    }
    if (payload.showGrid) {
        stage.showGrid = *payload.showGrid;
        changes.push_back(std::string("grid: ") + (*payload.showGrid ? "on" : "off"));
    }
    if (payload.gridSize) {
        stage.gridSize = *payload.gridSize;
        changes.push_back("grid size: " + formatFixed(*payload.gridSize, 1) + "m");
    }
    // Text that does not parse as a colour leaves the background as it was and adds nothing to
    // changes, so the reply does not claim it. The floor colour works the same way.
    if (payload.backgroundColorHex)
        if (const auto color = SceneEditingFunctions::parseHexColor(*payload.backgroundColorHex)) {
            stage.backgroundR = color->r;
            stage.backgroundG = color->g;
            stage.backgroundB = color->b;
            changes.push_back("background: " + *payload.backgroundColorHex);
        }
    if (payload.floorColorHex)
        if (const auto color = SceneEditingFunctions::parseHexColor(*payload.floorColorHex)) {
            stage.floorR = color->r;
            stage.floorG = color->g;
            stage.floorB = color->b;
            changes.push_back("floor: " + *payload.floorColorHex);
        }
    work.app()->writeActiveLayout(*layout);
    return stageSucceeded(work, "Stage updated: " + joined(changes));
}

}  // namespace velumbra::applier
