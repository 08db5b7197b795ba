#include "bridge/mcp_state_services.h"

#include "platform/auth_client.h"
#include "platform/keychain.h"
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
// API keys

bool BridgeApiKeys::openAIKeyFromEnvironment() { return !qEnvironmentVariableIsEmpty("OPENAI_API_KEY"); }

std::shared_ptr<Keychain> BridgeApiKeys::keychain() const { return keychain_ ? keychain_ : Keychain::shared(); }

std::optional<std::string> BridgeApiKeys::openAIKey() {
    if (openAIKeyFromEnvironment())
        return qEnvironmentVariable("OPENAI_API_KEY").toStdString();
    if (auto stored = keychain()->read(kService, kOpenAIAccount); stored && !stored->empty())
        return stored;
    if (managedKey)
        return managedKey();
    return std::nullopt;
}

void BridgeApiKeys::saveKeychainKey(const std::string& key, const std::string& account) {
    if (!keychain()->write(kService, account, key))
        mcpStateServicesLog().error(QStringLiteral("Failed to store the API key for %1").arg(QString::fromStdString(account)));
}

void BridgeApiKeys::deleteKeychainKey(const std::string& account) {
    if (!keychain()->remove(kService, account))
        mcpStateServicesLog().error(QStringLiteral("Failed to delete the API key for %1").arg(QString::fromStdString(account)));
}

// ---------------------------------------------------------------------------------------
// Screen capture

std::variant<CapturedImage, BridgeScreenCapture::WindowFailure> BridgeScreenCapture::captureWindow() {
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
