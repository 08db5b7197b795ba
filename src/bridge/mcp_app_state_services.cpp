/*
 * Connects the bridge's service interfaces to the live application state. Small adapters forward
 * each call to the coordinator or manager that the state holds, looking it up at the time of the
 * call and keeping no copy of its data. One function installs the adapters in a services record,
 * and the other puts the default services back. Most adapters keep a plain reference to the state,
 * so it has to outlive every use of them.
 */
#include "bridge/mcp_app_state_services.h"

#include "bridge/mcp_bridge_handlers.h"
#include "inputs/microphone_bpm_engine.h"
#include "inputs/midi_manager.h"
#include "inputs/pro_dj_link_engine.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "show/scenes/cue_list_coordinator.h"
#include "show/scenes/lighting_coordinator.h"
#include "stage/layout/layout_coordinator.h"
#include "state/app_state.h"
#include "state/app_state_stage.h"
#include "state/fixture_clipboard_manager.h"
#include "state/scene_config_sync_service.h"

namespace velumbra::MCPBridgeHandlers {
namespace {

class StatePlayback final : public BridgeScenePlayback {
public:
    explicit StatePlayback(AppState& state) : state_(state) {}
    void goNext() override { state_.sceneConfigPlayback().goNext(); }
    void goBack() override { state_.sceneConfigPlayback().goBack(); }
    // Pause and resume go through the state's own switch, while the two steps above go straight to
    // the playback coordinator.
    void pause() override { state_.setProgramPaused(true); }
    void resume() override { state_.setProgramPaused(false); }
    void pushPlaybackStateToCloud() override { state_.pushLiveStateToCloud(); }

private:
    AppState& state_;
};

class StateCueLists final : public BridgeCueLists {
public:
    explicit StateCueLists(AppState& state) : state_(state) {}
    std::optional<std::string> activeCueListId() const override {
        return state_.cueListCoordinator().activeCueListId();
    }
    void go() override { state_.cueListCoordinator().go(); }
    void back() override { state_.cueListCoordinator().back(); }
    void deactivate() override { state_.cueListCoordinator().deactivate(); }
    void reset() override { state_.cueListCoordinator().reset(); }

private:
    AppState& state_;
};

class StateUndo final : public BridgeLightingUndo {
public:
    explicit StateUndo(AppState& state) : state_(state) {}
    // Constant, because this adapter has a lighting coordinator to call whenever it is installed.
    // Whether there is a step to take back is a separate question, answered by canUndo.
    bool available() const override { return true; }
    void saveUndoState() override { state_.lightingCoordinator().saveUndoState(); }
    void undo() override { state_.lightingCoordinator().undo(); }
    bool canUndo() const override { return state_.lightingCoordinator().canUndo(); }

private:
    AppState& state_;
};

class StateLayouts final : public BridgeLayouts {
public:
    explicit StateLayouts(AppState& state) : state_(state) {}
    void autoArrangeFixtures() override { state_.stage().layoutCoordinator().autoArrangeFixtures(); }
    void loadLayouts() override { state_.stage().layoutCoordinator().loadLayouts(); }

private:
    AppState& state_;
};

class StateSemanticTest final : public BridgeSemanticTest {
public:
    explicit StateSemanticTest(AppState& state) : state_(state) {}
    void deactivate() override { state_.stage().semanticTestState().deactivate(); }

private:
    AppState& state_;
};

class StateClipboard final : public BridgeFixtureClipboard {
public:
    // Works on the state passed with the call and holds none itself, which is why useAppState
    // builds this adapter without an argument.
    void copySelected(AppState& state) override { state.fixtureClipboard().copy(state); }
    // The interface returns nothing, so the result of the paste is dropped on purpose and the
    // caller is not told of it.
    void paste(AppState& state) override { (void)state.fixtureClipboard().paste(state); }
};

class StateInputs final : public BridgeLiveInputs {
public:
    explicit StateInputs(AppState& state) : state_(state) {}
    bool djLinkListening() const override { return state_.proDJLinkEngine().isListening(); }
    bool microphoneListening() const override { return state_.microphoneBPMEngine().isListening(); }
    bool midiListening() const override { return state_.midiManager().isListening(); }
    // The container's unsigned size is cast to the signed 64-bit type that the interface promises.
    std::int64_t midiDeviceCount() const override {
        return std::int64_t(state_.midiManager().connectedDevices().size());
    }

private:
    AppState& state_;
};

// The route's quick start is the show list's "Get Started" on the current show.
class StateQuickStart final : public BridgeQuickStart {
public:
    void quickStart(AppState& state) override { state.quickStart(); }
};

}  // namespace

// Replaces the services one by one and leaves capture as it was.
void useAppState(MCPBridgeServices& services, AppState& state) {
    services.scenePlayback = std::make_shared<StatePlayback>(state);
    services.cueLists = std::make_shared<StateCueLists>(state);
    services.undo = std::make_shared<StateUndo>(state);
    services.clipboard = std::make_shared<StateClipboard>();
    services.layouts = std::make_shared<StateLayouts>(state);
    services.semanticTest = std::make_shared<StateSemanticTest>(state);
    services.inputs = std::make_shared<StateInputs>(state);
    services.quickStart = std::make_shared<StateQuickStart>();
    // Not owned: the state keeps its catalogue for its whole life.
    services.scenePrograms =
        std::shared_ptr<SceneProgramCatalog>(std::shared_ptr<void>(), &state.sceneConfigSyncManager());
    // The same non-owning form as for the programs: a shared_ptr built on an empty owner points at
    // the coordinator but counts no references and deletes nothing. Copies of it do not keep the
    // coordinator alive either, so none may be used after the state is gone.
    services.layoutSource = std::shared_ptr<LayoutProvider>(std::shared_ptr<void>(), &state.stage().layoutCoordinator());
}

void useDefaultServices(MCPBridgeServices& services) {
    // A freshly built record supplies the defaults. The shared pointers are copied out of it, so
    // the services stay alive when this local is destroyed.
    const MCPBridgeServices defaults;
    services.scenePlayback = defaults.scenePlayback;
    services.cueLists = defaults.cueLists;
    services.undo = defaults.undo;
    services.clipboard = defaults.clipboard;
    services.layouts = defaults.layouts;
    services.semanticTest = defaults.semanticTest;
    services.inputs = defaults.inputs;
    services.quickStart = defaults.quickStart;
    services.scenePrograms = defaults.scenePrograms;
    services.layoutSource = defaults.layoutSource;
    // Put back here too, although useAppState does not set it, so a capture service installed
    // elsewhere is also replaced.
    services.capture = defaults.capture;
}

}  // namespace velumbra::MCPBridgeHandlers
