/*
 * Builds the cloud service settings from a property list, stored settings and environment
 * switches. load() picks one path, has parse() turn the bytes into values, and then applies the
 * endpoints whether or not a file was usable. For an endpoint the later source wins: built-in
 * address, then stored setting, then emulator switch. The process-wide copy sits behind a mutex
 * and is handed out by value, so a reader keeps a consistent snapshot while another thread
 * replaces it.
 */
#include "platform/cloud_configuration.h"

#include "platform/environment.h"
#include "platform/log.h"
#include "platform/user_defaults.h"

#include <QFile>
#include <QHostAddress>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include <mutex>

namespace velumbra {
namespace {

const Logger& cloudConfigurationLog() {
    static const Logger logger("com.velumbra", "CloudConfiguration");
    return logger;
}

// A real file is a few hundred bytes; anything this large is not one.
constexpr qint64 kMaxPlistBytes = 256 * 1024;

// Guards the object inside the function below; a reference obtained from it may be used only while
// this is held.
std::mutex cloudConfigurationMutex;
CloudConfiguration& currentCloudConfiguration() {
    static CloudConfiguration configuration;
    return configuration;
}

// Applied to the path and the project id, which come from outside the program and end up in log
// lines.
QString escapedForLog(const QString& text) {
    return QString::fromStdString(escapeControlCharacters(text.toStdString()));
}

// An http(s) URL with a host and nothing after it but an optional path.
std::optional<QUrl> endpointFrom(const QString& text) {
    // Strict parsing rejects a malformed address that the tolerant default mode would try to
    // repair.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))
        || url.host().isEmpty() || url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty())
        return std::nullopt;
    return url;
}

}  // namespace

// Reads the top-level dictionary as pairs of key and value. A repeated key keeps its last string
// value, and `reason` is written only on failure.
std::optional<CloudConfiguration> CloudConfiguration::parse(const QByteArray& plist, QString* reason) {
    auto fail = [reason](const QString& why) -> std::optional<CloudConfiguration> {
        if (reason)
            *reason = why;
        return std::nullopt;
    };
    if (plist.size() > kMaxPlistBytes)
        return fail(QStringLiteral("larger than a configuration file"));

    QXmlStreamReader xml(plist);
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("plist"))
        return fail(QStringLiteral("no property list"));
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("dict"))
        return fail(QStringLiteral("no dictionary in the property list"));

    CloudConfiguration configuration;
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("key"))
            return fail(QStringLiteral("a value without its key"));
        const QString key = xml.readElementText();
        // An error only leaves the loop, because the check after it reports malformed XML. A last
        // key without a value ends the loop too, and is tolerated when the document is otherwise
        // well formed.
        if (xml.hasError() || !xml.readNextStartElement())
            break;
        if (xml.name() != QLatin1String("string")) {
            // Skips the whole subtree, so an API_KEY inside a nested dictionary is not taken for
            // the top-level one.
            xml.skipCurrentElement();
            continue;
        }
        const QString text = xml.readElementText();
        if (key == QLatin1String("API_KEY"))
            configuration.apiKey = text;
        else if (key == QLatin1String("PROJECT_ID"))
            configuration.projectId = text;
        else if (key == QLatin1String("CLIENT_ID"))
            configuration.clientId = text;
        else if (key == QLatin1String("CLIENT_SECRET"))
            configuration.clientSecret = text;
    }
    // The rest of the document must be well formed too.
    while (!xml.atEnd() && !xml.hasError())
        xml.readNext();
    if (xml.hasError())
        return fail(QStringLiteral("not well-formed XML"));
    if (configuration.apiKey.isEmpty() || configuration.projectId.isEmpty())
        return fail(QStringLiteral("no API_KEY or no PROJECT_ID"));
    return configuration;
}

void CloudConfiguration::applyEndpoints(const UserDefaults& defaults) {
    // Each setting stands alone: a refused one is logged by its key, without its value, and leaves
    // that endpoint at its default.
    for (auto [key, endpoint] : {std::pair{kIdentityToolkitEndpointKey, &identityToolkit_},
                                 std::pair{kSecureTokenEndpointKey, &secureToken_},
                                 std::pair{kFirestoreEndpointKey, &firestore_}}) {
        const auto text = defaults.string(QString::fromLatin1(key));
        if (!text)
            continue;
        if (const auto url = endpointFrom(*text))
            *endpoint = *url;
        else
            cloudConfigurationLog().error(QStringLiteral("Setting %1 is no http(s) address; using the service's own")
                                              .arg(QString::fromLatin1(key)));
    }
    // The document service's REST calls go where the documents are: the Firestore emulator when
    // one is named.
    if (const auto documents = EnvironmentSwitches::value(QStringLiteral("FIRESTORE_EMULATOR_HOST"))) {
        // QHostAddress parses literal addresses only, so the name localhost needs its own
        // comparison.
        const auto url = endpointFrom(QStringLiteral("http://") + *documents);
        // Plain http carries the bearer token: to this machine only.
        const bool loopback = url && (QHostAddress(url->host()).isLoopback() || url->host() == QLatin1String("localhost"));
        if (url && loopback && url->port() > 0 && url->path().isEmpty())
            firestore_ = *url;
        else
            cloudConfigurationLog().error(QStringLiteral("FIRESTORE_EMULATOR_HOST is not a loopback host:port; ignored"));
    }
    const auto emulator = EnvironmentSwitches::value(QStringLiteral("VELUMBRA_AUTH_EMULATOR_HOST"));
    if (!emulator)
        return;
    // The emulator serves both services on one port, each under its host name as a path.
    const auto base = endpointFrom(QStringLiteral("http://") + *emulator);
    if (!base || base->port() <= 0 || !base->path().isEmpty()) {
        cloudConfigurationLog().error(QStringLiteral("VELUMBRA_AUTH_EMULATOR_HOST is not host:port; ignored"));
        return;
    }
    identityToolkit_ = *base;
    identityToolkit_.setPath(QStringLiteral("/identitytoolkit.googleapis.com"));
    secureToken_ = *base;
    secureToken_.setPath(QStringLiteral("/securetoken.googleapis.com"));
    // Set for the Auth emulator alone; a Firestore emulator by itself leaves this false.
    usesEmulator_ = true;
}

// The path switch wins over the config folder, and there is no falling back from one to the other:
// a switched path that does not exist ends in the embedded default.
CloudConfiguration CloudConfiguration::load(const UserDefaults& defaults) {
    CloudConfiguration configuration;
    QString path;
    if (const auto switched = EnvironmentSwitches::value(QStringLiteral("VELUMBRA_CLOUD_CONFIG")))
        path = *switched;
    else
        path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/velumbra/")
               + QString::fromLatin1(kFileName);

    QFile file(path);
    if (file.exists()) {
        QString reason;
        std::optional<CloudConfiguration> read;
        // Reading at most one byte past the limit, 262145 in all, lets parse() recognise an
        // oversized file without the whole of it being loaded.
        if (!file.open(QIODevice::ReadOnly))
            reason = QStringLiteral("cannot be read");
        else
            read = parse(file.read(kMaxPlistBytes + 1), &reason);
        if (read) {
            // Assigned only after a complete parse, so a rejected file leaves no partial values
            // behind.
            configuration = *read;
            configuration.sourcePath = path;
        } else {
            cloudConfigurationLog().error(QStringLiteral("Cloud configuration %1 is unusable (%2); using the embedded default")
                                              .arg(escapedForLog(path), reason));
        }
    } else if (EnvironmentSwitches::isSet(QStringLiteral("VELUMBRA_CLOUD_CONFIG"))) {
        cloudConfigurationLog().error(QStringLiteral("Cloud configuration %1 does not exist; using the embedded default")
                                          .arg(escapedForLog(path)));
    }
    // Runs for the embedded default too, so endpoint settings and emulator switches apply without
    // a file.
    configuration.applyEndpoints(defaults);
    return configuration;
}

CloudConfiguration CloudConfiguration::current() {
    std::lock_guard lock(cloudConfigurationMutex);
    return currentCloudConfiguration();
}

void CloudConfiguration::setCurrent(const CloudConfiguration& configuration) {
    std::lock_guard lock(cloudConfigurationMutex);
    currentCloudConfiguration() = configuration;
}

QString CloudConfiguration::summary() const {
    if (!isConfigured())
        return QStringLiteral("Cloud services: embedded default (no configuration file)");
    QString host = identityToolkit_.host();
    if (identityToolkit_.port() > 0)
        host += QStringLiteral(":%1").arg(identityToolkit_.port());
    return QStringLiteral("Identity service: project %1 at %2%3")
        .arg(escapedForLog(projectId), host, usesEmulator_ ? QStringLiteral(" (Auth emulator)") : QString());
}

}  // namespace velumbra
