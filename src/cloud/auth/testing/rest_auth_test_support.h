#pragma once
// Tests only: waiting for a REST call's completion, ID tokens with a chosen expiry, and a
// fixture that points the REST client at a loopback server with its own keychain and defaults.

#include "cloud/auth/firebase_rest_auth.h"
#include "cloud/auth/rest_session_listener.h"
#include "platform/cloud_configuration.h"
#include "platform/environment.h"
#include "platform/json_coding.h"
#include "platform/keychain.h"
#include "platform/testing/http_test_server.h"
#include "platform/user_defaults.h"
#include "test_environment.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <type_traits>

namespace velumbra::testing {

// Runs `call` with a completion and waits for it on the event loop.
template <typename T = std::monostate>
AuthResult<T> awaitAuth(const std::type_identity_t<std::function<void(FirebaseRESTAuth::Completion<T>)>>& call,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::optional<AuthResult<T>> result;
    call([&result](AuthResult<T> r) { result = std::move(r); });
    if (!waitUntil([&result] { return result.has_value(); }, timeout))
        return AuthError::unknown(QStringLiteral("no completion within the test's time"));
    return *result;
}

inline std::optional<User> awaitRestore(std::chrono::milliseconds timeout = std::chrono::seconds(40)) {
    std::optional<std::optional<User>> result;
    FirebaseRESTAuth::restoreSession([&result](std::optional<User> user) { result = std::move(user); });
    waitUntil([&result] { return result.has_value(); }, timeout);
    return result ? *result : std::nullopt;
}

// A token of three base64url parts whose payload holds `exp` (seconds since 1970).
inline std::string idTokenExpiringAt(double exp, const std::string& subject = "user-1") {
    auto part = [](const QByteArray& bytes) {
        return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
    };
    const QByteArray payload =
        QByteArrayLiteral("{\"sub\":\"") + QByteArray::fromStdString(subject) + "\",\"exp\":" + QByteArray::number(exp, 'f', 0) + "}";
    return part(R"({"alg":"none","typ":"JWT"})") + "." + part(payload) + ".";
}

// A listener that counts the service's refusals.
class CountingSessionListener final : public RESTSessionListener {
public:
    void sessionRefused() override { ++refusals; }
    int refusals = 0;
};

// Points the REST client at `endpoint` with `apiKey` (none: the embedded default with the
// endpoints alone), a fresh keychain and a fresh store of user defaults; puts all back after.
class RESTAuthScope {
public:
    RESTAuthScope(const QString& identityEndpoint, const QString& secureTokenEndpoint, const QString& apiKey,
                  std::shared_ptr<Keychain> keychain, UserDefaults* defaults)
        : defaults_(defaults) {
        Keychain::setShared(std::move(keychain));
        FirebaseRESTAuth::setUserDefaults(defaults_);
        configure(identityEndpoint, secureTokenEndpoint, apiKey);
    }
    ~RESTAuthScope() {
        FirebaseRESTAuth::clearSession();
        FirebaseRESTAuth::setUserDefaults(nullptr);
        FirebaseRESTAuth::setSessionListener(nullptr);
        FirebaseRESTAuth::setEpochClock(nullptr);
        Keychain::setShared(nullptr);
        CloudConfiguration::setCurrent({});
        EnvironmentSwitches::setOverride(QStringLiteral("VELUMBRA_CLOUD_CONFIG"), std::nullopt);
        EnvironmentSwitches::setOverride(QStringLiteral("VELUMBRA_AUTH_EMULATOR_HOST"), std::nullopt);
    }
    RESTAuthScope(const RESTAuthScope&) = delete;
    RESTAuthScope& operator=(const RESTAuthScope&) = delete;

    void configure(const QString& identityEndpoint, const QString& secureTokenEndpoint, const QString& apiKey) {
        UserDefaults settings(dir_.filePath(QStringLiteral("endpoints.ini")));
        settings.setValue(QString::fromLatin1(CloudConfiguration::kIdentityToolkitEndpointKey), identityEndpoint);
        settings.setValue(QString::fromLatin1(CloudConfiguration::kSecureTokenEndpointKey), secureTokenEndpoint);
        const QString path = dir_.filePath(QStringLiteral("GoogleService-Info.plist"));
        QFile::remove(path);
        if (!apiKey.isEmpty()) {
            QFile file(path);
            if (file.open(QIODevice::WriteOnly))
                file.write("<plist><dict><key>API_KEY</key><string>" + apiKey.toHtmlEscaped().toUtf8()
                           + "</string><key>PROJECT_ID</key><string>demo-velumbra</string></dict></plist>");
        }
        EnvironmentSwitches::setOverride(QStringLiteral("VELUMBRA_CLOUD_CONFIG"), path);
        CloudConfiguration::setCurrent(CloudConfiguration::load(settings));
    }

private:
    QTemporaryDir dir_;
    UserDefaults* defaults_;
};

}  // namespace velumbra::testing
