#pragma once
// What the state routes and the stage stream read of subsystems that the application state
// does not own yet: the live inputs' status and the screen capture. Each default does what the running application can without that subsystem;
// the subsystem that builds it replaces it in `MCPBridgeServices`.

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velumbra {

class AppState;
class AuthClient;

// The beat sources and MIDI, as far as the connection summary reads them. Default: nothing listens.
class BridgeLiveInputs {
public:
    virtual ~BridgeLiveInputs() = default;
    virtual bool djLinkListening() const { return false; }
    virtual bool microphoneListening() const { return false; }
    virtual bool midiListening() const { return false; }
    virtual std::int64_t midiDeviceCount() const { return 0; }
};

// A PNG of what is on screen, with the captured view's size in device-independent pixels.
struct CapturedImage {
    QByteArray png;
    int width = 0;
    int height = 0;
};

// The screenshot route's capture. The application fills `captureStage`; the default window
// capture takes the focused window, else the first visible top-level window, through the
// window system (no widget code in this layer).
class BridgeScreenCapture {
public:
    enum class WindowFailure { noWindow, allocationFailed, encodingFailed };
    using StageDone = std::function<void(std::optional<CapturedImage>)>;

    virtual ~BridgeScreenCapture() = default;
    // The 3D stage view after its pending screen updates, when it is in a window and has a
    // size; none otherwise. `done` runs once, on the main thread.
    virtual void captureStage(StageDone done) { done(std::nullopt); }
    virtual std::variant<CapturedImage, WindowFailure> captureWindow();
};

}  // namespace velumbra
