#pragma once
// The console views' context over the running application state.

#include "show/console/ui/console_view_context.h"

namespace velumbra {

class AppState;

class AppConsoleViewContext final : public ConsoleViewContext {
    Q_OBJECT

public:
    explicit AppConsoleViewContext(AppState& state, QObject* parent = nullptr);

    VirtualConsoleStore& consoleStore() override;
    VirtualConsoleContext dispatchContext() override;
    // The selection manager's, shared with the shortcuts, the sidebar and the drawers.
    ControlMode controlMode() const override;
    void setControlMode(ControlMode mode) override;
    std::vector<NamedItem> sceneConfigs() const override;
    std::vector<NamedItem> fixtureGroups() const override;
    MIDIManager* midiManager() override;
    MIDIMappingStore* midiMappingStore() override;
    QWidget* makeMidiMappingsView(QWidget* parent) override;
    // An AppStagePreviewView over the state.
    QWidget* makeStagePreviewView(QWidget* parent) override;
    void setStagePreviewCamera(QWidget* view, CameraPreset preset) override;

private:
    AppState& state_;
    ControlMode shownMode_;
};

}  // namespace velumbra
