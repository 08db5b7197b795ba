// Process entry: which copy this is, then the application headless or windowed.

#include "app/app_launcher.h"
#include "app/velumbra_app.h"
#include "bridge/mcp_bridge_server.h"
#include "bridge/mcp_stage_stream_server.h"
#include "cloud/auth/provider_sign_in.h"
#include "cloud/shows/show_access_policy.h"
#include "platform/cloud_configuration.h"
#include "platform/environment.h"
#include "platform/log.h"
#include "platform/unix_signal_watcher.h"
#include "platform/user_defaults.h"
#include "stage/visualization/ui/software_webgl.h"
#include "stage/visualization/ui/stage_page_scheme.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>

#include <memory>
#include <utility>

using namespace velumbra;

namespace {

bool hasDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
           || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

QStringList argumentList(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// What a second copy hands to the first: the link it was opened with, else "activate".
QString activationMessage(const QStringList& arguments) {
    for (const QString& argument : arguments.mid(1))
        if (argument.startsWith(QLatin1String("velumbra:")))
            return argument;
    return QStringLiteral("activate");
}

}  // namespace

int main(int argc, char** argv) {
    // A quit asked for while the launch is still making its first objects is acted on once
    // the application can end cleanly.
    UnixSignalWatcher::catchEarly();
    QCoreApplication::setOrganizationName(QStringLiteral("velumbra"));
    QCoreApplication::setApplicationName(QStringLiteral("velumbra"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELUMBRA_VERSION));
    const QStringList arguments = argumentList(argc, argv);
    EnvironmentSwitches::setArguments(arguments);
    const Logger log("com.velumbra", "App");

    // Which copy this is, before any store, window or database exists.
    InstanceRegistry registry;
    const auto other = registry.otherRunningInstance();
    AppLauncher::detectAutoSecondaryInstance(other, AppLauncher::ownBundlePath());
    const bool testInstance = EnvironmentSwitches::isSet(QStringLiteral("VELUMBRA_TEST_INSTANCE"));
    // A copy on its way out takes no message: this launch waits for it to go and starts itself.
    constexpr std::chrono::seconds handOverPatience{30};
    if (!testInstance && other) {
        log.info("Another instance is already running, activating it");
        if (registry.handOver(activationMessage(arguments), handOverPatience))
            return 0;
        log.info("The other copy has ended: starting");
    }

    bool headless = EnvironmentSwitches::value(QStringLiteral("VELUMBRA_HEADLESS")) == QStringLiteral("1");
    if (!headless && !hasDisplay()) {
        // No display to open a window on: serve headless rather than abort.
        EnvironmentSwitches::setOverride(QStringLiteral("VELUMBRA_HEADLESS"), QStringLiteral("1"));
        headless = true;
    }
    // The 3D stage page's URL scheme must be known before the application object exists.
    registerStagePageScheme();
    std::unique_ptr<QCoreApplication> app;
    if (headless)
        app = std::make_unique<QCoreApplication>(argc, argv);
    else
        app = std::make_unique<QApplication>(argc, argv);
    // Without a GPU the 3D stage draws through the software rasteriser rather than not at all.
    if (!headless)
        SoftwareWebGL::allowWhenSoftware();

    std::unique_ptr<VelumbraApp> velumbra;
    // Another copy may hand over while this one is still being built (a nested loop runs during
    // start-up): its messages, an invitation's link among them, wait for the application.
    QStringList earlyActivations;
    if (!testInstance) {
        const auto onMessage = [&velumbra, &earlyActivations](const QString& message) {
            if (velumbra)
                velumbra->handleActivation(message);
            else if (earlyActivations.size() < 16)
                earlyActivations.append(message);
        };
        if (!registry.becomePrimary(onMessage)) {
            // Another copy took the lock meanwhile.
            log.info("Another instance is already running, activating it");
            if (registry.handOver(activationMessage(arguments), handOverPatience) || !registry.becomePrimary(onMessage))
                return 0;
        }
    } else {
        log.info("[AppLauncher] Test instance: the document database keeps its cache in memory");
    }
    // The identity service in use: its configuration file, read once, or the embedded default.
    CloudConfiguration::setCurrent(CloudConfiguration::load(UserDefaults::standard()));
    log.info(QStringLiteral("[AppLauncher] ") + CloudConfiguration::current().summary());
    log.debug("[AppLauncher] Cloud services configured before the application launches");
    ProviderSignInCoordinators::install();

    UnixSignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &UnixSignalWatcher::terminationRequested, app.get(), [&](int number) {
        log.info(QStringLiteral("[App] Signal %1 received, shutting down").arg(number));
        // A signal always ends the launch: from now on a copy launched meanwhile waits for it.
        registry.stopListening();
    });

    // Every store, sync handler and route takes the shared database later: the show access
    // rules wrap it first, so no writer goes around them.
    ShowAccessPolicy::installShared();

    // From the quit on, a copy launched meanwhile waits for this one to end instead of handing
    // its launch to a copy that will not act on it.
    QObject::connect(app.get(), &QCoreApplication::aboutToQuit, app.get(), [&registry] { registry.stopListening(); });
    // The termination save runs on every normal end (quit, SIGTERM and SIGINT), before any
    // other work at quit waits for the cloud: connected before the application makes them.
    QObject::connect(app.get(), &QCoreApplication::aboutToQuit, app.get(), [&velumbra] {
        if (velumbra)
            velumbra->applicationWillTerminate();
    });

    VelumbraApp::Options options;
    options.headless = headless;
    options.services.bridge = std::make_shared<MCPBridgeServer>();
    options.services.stageStream = std::make_shared<MCPStageStreamServer>();
    velumbra = std::make_unique<VelumbraApp>(std::move(options));
    AppDelegate& delegate = velumbra->delegate();
    delegate.applicationWillFinishLaunching();
    velumbra->showWindows();
    for (const QString& message : std::exchange(earlyActivations, {}))
        velumbra->handleActivation(message);
    const QString opened = activationMessage(arguments);
    QTimer::singleShot(0, &delegate, [&delegate, &velumbra, opened] {
        delegate.applicationDidFinishLaunching();
        if (opened != QLatin1String("activate"))
            velumbra->handleOpenURL(QUrl(opened));
    });
    log.info(QStringLiteral("[App] Velumbra %1 started%2")
                 .arg(QStringLiteral(VELUMBRA_VERSION), headless ? QStringLiteral(" headless") : QString()));

    const int status = signalWatcher.runMainLoop(*app);
    velumbra.reset();
    log.info("[App] Velumbra stopped");
    return status;
}
