// Process entry: headless service or the main window.

#include "platform/environment.h"
#include "platform/log.h"
#include "platform/unix_signal_watcher.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMainWindow>

#include <memory>

using namespace velumbra;

namespace {

bool hasDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
           || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication::setOrganizationName(QStringLiteral("velumbra"));
    QCoreApplication::setApplicationName(QStringLiteral("velumbra"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELUMBRA_VERSION));

    const Logger log("com.velumbra", "App");
    bool headless = EnvironmentSwitches::value(QStringLiteral("VELUMBRA_HEADLESS")) == QStringLiteral("1");
    if (!headless && !hasDisplay()) {
        // No display to open a window on: serve headless rather than abort.
        headless = true;
    }

    std::unique_ptr<QCoreApplication> app;
    if (headless)
        app = std::make_unique<QCoreApplication>(argc, argv);
    else
        app = std::make_unique<QApplication>(argc, argv);
    EnvironmentSwitches::setArguments(app->arguments());

    UnixSignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &UnixSignalWatcher::terminationRequested, app.get(), [&](int number) {
        log.info(QStringLiteral("[App] Signal %1 received, shutting down").arg(number));
        QCoreApplication::quit();
    });

    std::unique_ptr<QMainWindow> window;
    if (headless) {
        log.info(QStringLiteral("[App] Velumbra %1 started headless").arg(QStringLiteral(VELUMBRA_VERSION)));
    } else {
        window = std::make_unique<QMainWindow>();
        window->setWindowTitle(QStringLiteral("Velumbra"));
        window->resize(900, 700);
        window->show();
        log.info(QStringLiteral("[App] Velumbra %1 started").arg(QStringLiteral(VELUMBRA_VERSION)));
    }

    const int status = app->exec();
    window.reset();
    log.info(QStringLiteral("[App] Velumbra stopped"));
    return status;
}
