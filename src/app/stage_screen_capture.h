#pragma once
// The screenshot route's stage capture: the 3D stage's web view as the window shows it. The web
// page draws through the GPU path, which a widget's own grab does not see, so the picture is
// read back from the window system where the view sits on screen.

#include "bridge/mcp_state_services.h"

#include <QPointer>

namespace velumbra {

class AppState;

class StageScreenCapture final : public BridgeScreenCapture {
public:
    explicit StageScreenCapture(AppState& state);

    void captureStage(StageDone done) override;

private:
    QPointer<AppState> state_;
};

}  // namespace velumbra
