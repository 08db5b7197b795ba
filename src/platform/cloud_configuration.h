#pragma once
// Which identity service the program talks to: the service configuration file
// "GoogleService-Info.plist" (API key, project, the desktop OAuth client), read once at launch,
// and the endpoints, which are settings with the service's own defaults. Without a usable file
// the program runs on its embedded default and signs in nobody over the network.
//
// Where the file is looked for: the switch VELUMBRA_CLOUD_CONFIG (a path), else beside
// velumbra.ini in $XDG_CONFIG_HOME/velumbra/. VELUMBRA_AUTH_EMULATOR_HOST ("127.0.0.1:9099")
// sends the identity calls to a local Auth emulator instead.

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace velumbra {

class UserDefaults;

class CloudConfiguration {
public:
    static constexpr const char* kFileName = "GoogleService-Info.plist";
    static constexpr const char* kIdentityToolkitEndpointKey = "cloud.identityToolkitEndpoint";
    static constexpr const char* kSecureTokenEndpointKey = "cloud.secureTokenEndpoint";
    static constexpr const char* kFirestoreEndpointKey = "cloud.firestoreEndpoint";

    // The embedded default: no file, nothing configured.
    CloudConfiguration() = default;

    // The values of a plist, or none when it is no property list with a top-level dictionary
    // holding "API_KEY" and "PROJECT_ID" texts (`reason` then says why).
    static std::optional<CloudConfiguration> parse(const QByteArray& plist, QString* reason = nullptr);

    // Reads the file from its place and the endpoints from `defaults`; a missing, unreadable or
    // malformed file gives the embedded default (a malformed one logged once, here).
    static CloudConfiguration load(const UserDefaults& defaults);

    // The configuration of this process, set once at launch (the embedded default until then).
    static CloudConfiguration current();
    static void setCurrent(const CloudConfiguration& configuration);

    bool isConfigured() const { return !apiKey.isEmpty(); }

    // Base URLs (scheme, host and, for the emulator, its path prefix) of the two REST services.
    QUrl identityToolkitEndpoint() const { return identityToolkit_; }
    QUrl secureTokenEndpoint() const { return secureToken_; }
    // The document service's REST interface.
    QUrl firestoreEndpoint() const { return firestore_; }
    bool usesEmulator() const { return usesEmulator_; }

    // One line for the launch log: project and host, never the key or the client secret.
    QString summary() const;

    QString sourcePath;  // the file the values came from
    QString apiKey;
    QString projectId;
    QString clientId;
    QString clientSecret;

private:
    QUrl identityToolkit_ = QUrl(QStringLiteral("https://identitytoolkit.googleapis.com"));
    QUrl secureToken_ = QUrl(QStringLiteral("https://securetoken.googleapis.com"));
    QUrl firestore_ = QUrl(QStringLiteral("https://firestore.googleapis.com"));
    bool usesEmulator_ = false;

    void applyEndpoints(const UserDefaults& defaults);
};

}  // namespace velumbra
