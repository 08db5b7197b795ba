// The navigation routes: open and close sidebar sections, open a second-level panel, select
// fixtures. They change the selection manager at once; the main window follows it (and animates).

#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_replies.h"
#include "bridge/mcp_route_table.h"
#include "state/app_state.h"
#include "state/navigation.h"
#include "state/scene_config_sync_service.h"
#include "state/selection_manager.h"

#include <algorithm>

namespace velumbra::MCPBridgeHandlers {

namespace {

using namespace MCPBridgeParams;
using MCPBridgeReplies::okResponse;

// Fixed text: it names "palettes", which is no section, and leaves out two accepted names.
constexpr const char* kInvalidSection =
    "Invalid section. Use: scenes, cues, fixtures, fixtureLibrary, virtualConsole, midi, palettes, timeline";

// A missing sceneId and an id no program carries both give nullopt, so the caller opens the scene
// editor without a program instead of answering with an error. A match returns the id from the
// synced list.
std::optional<std::string> sceneProgramId(const Json& params, AppState& state) {
    const auto wanted = optionalString("sceneId", params);
    if (!wanted)
        return std::nullopt;
    const auto& configs = state.sceneConfigSyncManager().sceneConfigs();
    const auto found = std::find_if(configs.begin(), configs.end(), [&](const SceneConfig& c) { return c.id == *wanted; });
    return found == configs.end() ? std::nullopt : std::optional<std::string>(found->id);
}

}  // namespace

// Shared gate for the routes in this file that change the selection. The change is run by
// changeUnlessHeld; a false result becomes a 409, so a handler that gets past this call knows its
// change was not held back. Calling the selection manager directly would skip that answer.
void navigate(AppState& state, const std::function<void(SelectionManager&)>& change) {
    SelectionManager& selection = state.selectionManager();
    if (!selection.changeUnlessHeld([&] { change(selection); }))
        throw MCPHandlerError("The scene editor has unsaved changes: the operator is asked whether to discard them", 409);
}

// Asks the question without navigating: the callback given to mayCloseSceneEditor is empty, so
// nothing follows when the editor may close. A held editor throws the same 409 as a real
// navigation.
void requireEditorMayClose(AppState& state) {
    navigate(state, [](SelectionManager& selection) { selection.mayCloseSceneEditor([] {}); });
}

// Narrower form of requireEditorMayClose: it asks only when the open second-level panel is a scene
// editor on this very program. With no panel, another kind of panel or an editor on a different
// program it returns at once.
void requireEditorNotHolding(AppState& state, const std::string& sceneId) {
    const auto& level = state.selectionManager().activeLevelTwo();
    // Null both when no panel is open and when the open one is not a scene editor, so the single
    // test below covers both.
    const auto* editor = level ? std::get_if<LevelTwoContent::SceneEditor>(&level->value) : nullptr;
    if (editor && editor->configId == sceneId)
        requireEditorMayClose(state);
}

void registerNavigationHandlers(MCPRouteTable& table) {
    table.registerHandler("POST /nav/toggleSection", MCPRoute::sync([](const Json& params, AppState& state) {
        const auto name = requireString("section", params);
        const auto section = sidebarSectionFromRawValue(name);
        if (!section)
            throw MCPHandlerError(kInvalidSection);
        SelectionManager& selection = state.selectionManager();
        navigate(state, [&](SelectionManager& selection) {
            // The MIDI page is the console section in midi mode.
            if (*section == SidebarSection::virtualConsole)
                selection.toggleControlMode(ControlMode::console);
            else if (*section == SidebarSection::midi)
                selection.toggleControlMode(ControlMode::midi);
            else
                selection.toggleSection(*section);
        });
        // Read after the change, so the reply reports where the toggle ended; activeSection is
        // null when no section is active.
        const auto& active = selection.activeSection();
        return okResponse({{"activeSection", active ? Json(rawValue(*active)) : Json(nullptr)},
                           {"controlMode", rawValue(selection.controlMode())}});
    }));

    table.registerHandler("POST /nav/openLevelTwo", MCPRoute::sync([](const Json& params, AppState& state) {
        const auto content = requireString("content", params);
        // The panel is built in full before navigate runs, so an unknown content type is refused
        // with the selection still untouched.
        LevelTwoContent panel;
        if (content == "sceneEditor")
            panel = LevelTwoContent::sceneEditor(sceneProgramId(params, state));
        else if (content == "fixtureInspector")
            panel = LevelTwoContent::fixtureInspector();
        else if (content == "elementInspector")
            panel = LevelTwoContent::elementInspector();
        else
            throw MCPHandlerError("Invalid content type: " + content);
        // The lambda moves the captured panel out, so it may run only once.
        navigate(state, [&](SelectionManager& selection) { selection.openLevelTwo(std::move(panel)); });
        return okResponse();
    }));

    table.registerHandler("POST /nav/selectFixture", MCPRoute::sync([](const Json& params, AppState& state) {
        const auto id = requireString("fixtureId", params);
        // Without addToSelection the call is not additive.
        const bool additive = optionalBoolean("addToSelection", params).value_or(false);
        navigate(state, [&](SelectionManager& selection) { selection.selectFixture(id, additive); });
        return okResponse();
    }));

    table.registerHandler("POST /nav/selectFixtures", MCPRoute::sync([](const Json& params, AppState& state) {
        auto ids = requireStringArray("fixtureIds", params);
        // The whole list goes over in one change, so the scene editor's hold is checked once and
        // not per fixture.
        navigate(state, [&](SelectionManager& selection) {
            selection.selectFixtures(SelectionManager::IdSet(ids.begin(), ids.end()));
        });
        return okResponse();
    }));
}

}  // namespace velumbra::MCPBridgeHandlers
