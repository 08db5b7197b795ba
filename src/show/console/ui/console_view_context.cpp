/*
 * Holds the base class's control mode, its empty defaults for hosted views, and the process-wide
 * function that finds the context of an application state.
 */
#include "show/console/ui/console_view_context.h"

namespace velumbra {

namespace {
ConsoleViewContext::Provider& provider() {
    static ConsoleViewContext::Provider instance;
    return instance;
}
}  // namespace

ConsoleViewContext::~ConsoleViewContext() = default;

void ConsoleViewContext::setControlMode(ControlMode mode) {
    // Setting the same mode again emits nothing, so listeners refresh only on a real change.
    if (controlMode_ == mode)
        return;
    controlMode_ = mode;
    emit controlModeChanged();
}

QWidget* ConsoleViewContext::makeMidiMappingsView(QWidget*) {
    return nullptr;
}

QWidget* ConsoleViewContext::makeStagePreviewView(QWidget*) {
    return nullptr;
}

void ConsoleViewContext::setStagePreviewCamera(QWidget*, CameraPreset) {}

void ConsoleViewContext::setProvider(Provider value) {
    provider() = std::move(value);
}

// Null until a provider is set, so callers have to check.
ConsoleViewContext* ConsoleViewContext::forState(AppState& state) {
    return provider() ? provider()(state) : nullptr;
}

}  // namespace velumbra
