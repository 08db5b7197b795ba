/*
 * Adapts the application state to the interface that the console view works with. Reads and
 * changes pass straight through to the state and its managers, so apart from the last control mode
 * nothing is cached here. Changes come back as signals: any change of the state becomes
 * contentChanged, while a selection change becomes controlModeChanged only if the mode differs
 * from the remembered one. The state is held by reference and has to outlive this object.
 */
#include "app/app_console_view_context.h"

#include "app/app_stage_preview_view.h"
#include "inputs/ui/midi_mappings_view.h"
#include "show/programs/model/scene_config.h"
#include "show/scenes/fixture_group.h"
#include "state/app_state.h"
#include "state/scene_config_sync_service.h"
#include "state/selection_manager.h"

namespace velumbra {

// controlMode() reads state_, so state_ must be initialized before shownMode_.
AppConsoleViewContext::AppConsoleViewContext(AppState& state, QObject* parent)
    : ConsoleViewContext(parent), state_(state), shownMode_(controlMode()) {
    // The state publishes every change of programs, groups and live values through one signal.
    connect(&state_, &AppState::changed, this, &ConsoleViewContext::contentChanged);
    connect(&state_.selectionManager(), &SelectionManager::changed, this, [this] {
        if (controlMode() == shownMode_)
            return;
        // Updated before the signal, so a slot that causes another selection change is compared
        // with the new mode.
        shownMode_ = controlMode();
        Q_EMIT controlModeChanged();
    });
}

// Translates between two enums of the same name; whatever is not midi counts as console.
ConsoleViewContext::ControlMode AppConsoleViewContext::controlMode() const {
    return state_.selectionManager().controlMode() == velumbra::ControlMode::midi ? ControlMode::midi
                                                                                  : ControlMode::console;
}

// Emits nothing itself: controlModeChanged comes from the selection manager's handler in the
// constructor.
void AppConsoleViewContext::setControlMode(ControlMode mode) {
    state_.selectionManager().setControlMode(mode == ControlMode::midi ? velumbra::ControlMode::midi
                                                                       : velumbra::ControlMode::console);
}

VirtualConsoleStore& AppConsoleViewContext::consoleStore() {
    return state_.virtualConsoleStore();
}

VirtualConsoleContext AppConsoleViewContext::dispatchContext() {
    return state_.virtualConsoleContext();
}

std::vector<ConsoleViewContext::NamedItem> AppConsoleViewContext::sceneConfigs() const {
    std::vector<NamedItem> items;
    for (const SceneConfig& config : state_.sceneConfigSyncManager().sceneConfigs())
        items.push_back({config.id, config.name});
    return items;
}

// Null groups are skipped, so the list can be shorter than the state's.
std::vector<ConsoleViewContext::NamedItem> AppConsoleViewContext::fixtureGroups() const {
    std::vector<NamedItem> items;
    for (const FixtureGroupPtr& group : state_.fixtureGroups())
        if (group)
            items.push_back({group->id(), group->name()});
    return items;
}

MIDIManager* AppConsoleViewContext::midiManager() {
    return &state_.midiManager();
}

MIDIMappingStore* AppConsoleViewContext::midiMappingStore() {
    return &state_.midiMappingStore();
}

QWidget* AppConsoleViewContext::makeMidiMappingsView(QWidget* parent) {
    return new MIDIMappingsView(state_.midiManager(), state_.midiMappingStore(), state_.midiMappingsContext(), {}, parent);
}

QWidget* AppConsoleViewContext::makeStagePreviewView(QWidget* parent) {
    return new AppStagePreviewView(state_, parent);
}

void AppConsoleViewContext::setStagePreviewCamera(QWidget* view, CameraPreset preset) {
    // The cast gives null for a null view or another widget type, and the call then does nothing.
    if (auto* preview = qobject_cast<AppStagePreviewView*>(view))
        preview->setCameraPreset(preset);
}

}  // namespace velumbra
