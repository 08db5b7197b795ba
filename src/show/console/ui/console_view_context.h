#pragma once
// What the console views read and drive of the running application: the console store, the
// dispatcher's context, the control mode, the scene programs and fixture groups offered in the
// inspector, the MIDI manager and mapping store for learn, and the views of other subsystems
// that the section hosts (MIDI mappings, the stage preview's 3D view). The application state
// implements it; the defaults give empty lists and no hosted views. Main thread only.

#include "show/console/virtual_console_context.h"
#include "stage/visualization/camera_preset.h"

#include <QObject>

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace velumbra {

class AppState;
class MIDIManager;
class MIDIMappingStore;
class VirtualConsoleStore;

class ConsoleViewContext : public QObject {
    Q_OBJECT

public:
    enum class ControlMode { console, midi };

    struct NamedItem {
        std::string id;
        std::string name;
        bool operator==(const NamedItem&) const = default;
    };

    using QObject::QObject;
    ~ConsoleViewContext() override;

    virtual VirtualConsoleStore& consoleStore() = 0;
    // The dispatcher's and resolver's view of the show at this moment.
    virtual VirtualConsoleContext dispatchContext() = 0;

    // Kept by the application (the selection manager), so it outlives the section.
    virtual ControlMode controlMode() const { return controlMode_; }
    virtual void setControlMode(ControlMode mode);

    virtual std::vector<NamedItem> sceneConfigs() const { return {}; }
    virtual std::vector<NamedItem> fixtureGroups() const { return {}; }

    // Null when the application has none; the MIDI row then offers nothing to learn.
    virtual MIDIManager* midiManager() { return nullptr; }
    virtual MIDIMappingStore* midiMappingStore() { return nullptr; }

    // The MIDI mapping view shown in MIDI mode; null leaves the area empty.
    virtual QWidget* makeMidiMappingsView(QWidget* parent);
    // A camera-only 3D stage view (no selection, editing or drops) for the floating preview;
    // null leaves the preview's frame empty.
    virtual QWidget* makeStagePreviewView(QWidget* parent);
    // Points the preview's camera at a preset.
    virtual void setStagePreviewCamera(QWidget* view, CameraPreset preset);

    // How the view factories reach the application's context: set once by the application.
    using Provider = std::function<ConsoleViewContext*(AppState&)>;
    static void setProvider(Provider provider);
    static ConsoleViewContext* forState(AppState& state);

Q_SIGNALS:
    void controlModeChanged();
    // Scene programs, fixture groups or live values changed: labels and pickers redraw.
    void contentChanged();

private:
    ControlMode controlMode_ = ControlMode::console;
};

}  // namespace velumbra
