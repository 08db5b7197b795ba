/*
 * Provides the default window capture behind the screenshot route: it chooses a window, grabs its
 * pixels through its screen and encodes them as PNG in memory. The result is either the picture or
 * the step that failed, so a caller can explain which it was.
 */
#include "bridge/mcp_state_services.h"

#include "platform/auth_client.h"
#include "platform/log.h"
#include "state/app_state.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

namespace velumbra {

namespace {
const Logger& mcpStateServicesLog() {
    static const Logger logger("com.velumbra", "MCPBridge");
    return logger;
}
}  // namespace

// ---------------------------------------------------------------------------------------
// Screen capture

std::variant<CapturedImage, BridgeScreenCapture::WindowFailure> BridgeScreenCapture::captureWindow() {
    // The cast gives null without an application or with a console-only one; the window calls
    // below need a QGuiApplication.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return WindowFailure::noWindow;
    QWindow* window = QGuiApplication::focusWindow();
    if (!window || !window->isVisible()) {
        window = nullptr;
        for (QWindow* candidate : QGuiApplication::topLevelWindows()) {
            if (candidate->isVisible() && (candidate->type() == Qt::Window || candidate->type() == Qt::Dialog)) {
                window = candidate;
                break;
            }
        }
    }
    // A window without area or screen counts as no window, which also keeps the `screen()` call
    // below from dereferencing null.
    if (!window || window->width() <= 0 || window->height() <= 0 || !window->screen())
        return WindowFailure::noWindow;
    const QPixmap pixmap = window->screen()->grabWindow(window->winId());
    if (pixmap.isNull())
        return WindowFailure::allocationFailed;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!pixmap.toImage().save(&buffer, "PNG") || png.isEmpty())
        return WindowFailure::encodingFailed;
    return CapturedImage{png, window->width(), window->height()};
}

}  // namespace velumbra
