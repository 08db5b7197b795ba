// Google sign-in without a browser: a small provider on loopback answers the authorization page
// with a redirect and the token request with tokens; the test's opener follows the authorization
// URL with a real HTTP client, which lands on the coordinator's loopback listener.

#include "cloud/auth/google_sign_in_coordinator.h"

#include "cloud/auth/auth_manager.h"
#include "cloud/auth/testing/rest_auth_test_support.h"
#include "log_capture.h"
#include "platform/auth_client_identity.h"
#include "platform/delayed_task_scheduler.h"
#include "platform/environment.h"
#include "platform/user_defaults.h"
#include "platform/cloud_configuration.h"
#include "platform/keychain.h"
#include "test_environment.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QUuid>

#include <cstdlib>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

// What the provider does with the authorization request.
enum class GoogleProviderAnswer { grant, deny, wrongState, never, refuseToken };

// A minimal HTTP server that takes one request per connection and then closes it. A test sets mode
// beforehand and reads authorization and tokenRequest afterwards to see what the coordinator sent.
class LoopbackGoogleProvider : public QObject {
public:
    LoopbackGoogleProvider() {
        // Port 0 lets the system pick a free one; url() reads it back for the endpoint options.
        server.listen(QHostAddress(QHostAddress::LocalHost), 0);
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting sockets, so the queue is
            // drained.
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                // A request may arrive in several pieces. Each socket gets its own buffer, kept
                // alive by the lambda that holds it.
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
                    if (headerEnd < 0)
                        return;
                    const QByteArray head = buffer->left(headerEnd);
                    qsizetype length = 0;
                    // Splitting at \n leaves the \r on each line, and trimmed() removes it. The
                    // prefix "content-length:" has 15 characters, so "Content-Length: 27\r" gives
                    // 27. A GET without that header keeps length 0.
                    for (const QByteArray& line : head.split('\n'))
                        if (line.toLower().startsWith("content-length:"))
                            length = line.mid(15).trimmed().toLongLong();
                    // The 4 is the blank line's \r\n\r\n. With headerEnd at 100 and a length of
                    // 27, the request is complete at 131 bytes; until then the next readyRead
                    // tries again.
                    if (buffer->size() < headerEnd + 4 + length)
                        return;
                    const QByteArray body = buffer->mid(headerEnd + 4, length);
                    socket->write(answer(head.left(head.indexOf('\r')), body));
                    // Qt sends the bytes already written before it closes the socket, so the
                    // answer is not cut off.
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QUrl url(const QString& path) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path));
    }

    // Sorts by path: /authorize is the browser's page request, and anything else is taken as the
    // token request.
    QByteArray answer(const QByteArray& requestLine, const QByteArray& body) {
        // The second word of the request line, so "GET /authorize?x=1 HTTP/1.1" gives
        // "/authorize?x=1". value() returns an empty array if there is no second word.
        const QUrl target(QString::fromLatin1(requestLine.split(' ').value(1)));
        if (target.path() == QLatin1String("/authorize")) {
            authorization = QUrlQuery(target);
            // A plain page without a redirect: the listener hears nothing, and only the
            // coordinator's time limit can end the run.
            if (mode == GoogleProviderAnswer::never)
                return "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            // The address sits percent-encoded inside the query, with "://" as "%3A%2F%2F", and
            // has to be decoded fully before it can serve as a URL.
            QUrl back(authorization.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
            QUrlQuery q;
            if (mode == GoogleProviderAnswer::deny) {
                q.addQueryItem(QStringLiteral("error"), QStringLiteral("access_denied"));
            } else {
                q.addQueryItem(QStringLiteral("code"), QStringLiteral("the-code-123"));
            }
            // Denials and grants both echo the state they were sent. Only wrongState replaces it,
            // so that redirect differs from a good one in this single value.
            q.addQueryItem(QStringLiteral("state"), mode == GoogleProviderAnswer::wrongState
                                                        ? QStringLiteral("forged")
                                                        : authorization.queryItemValue(QStringLiteral("state")));
            back.setQuery(q);
            return "HTTP/1.1 302 Found\r\nLocation: " + back.toEncoded() +
                   "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        }
        tokenRequest = QUrlQuery(QString::fromUtf8(body));
        if (mode == GoogleProviderAnswer::refuseToken) {
            const QByteArray refusal = R"({"error":"invalid_grant"})";
            return "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: " +
                   QByteArray::number(refusal.size()) + "\r\nConnection: close\r\n\r\n" + refusal;
        }
        // The ID token is pasted into the JSON without escaping, so it must hold no quotes or
        // backslashes. Base64url text with dots meets that.
        const QByteArray json = R"({"access_token":"access-tok-456","id_token":")" + idToken +
                                R"(","refresh_token":"refresh-tok-000","token_type":"Bearer","expires_in":3600})";
        return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
               QByteArray::number(json.size()) + "\r\nConnection: close\r\n\r\n" + json;
    }

    QTcpServer server;
    GoogleProviderAnswer mode = GoogleProviderAnswer::grant;
    QUrlQuery authorization;
    // Empty until a token request arrives, which lets a test prove that the code was never
    // exchanged.
    std::optional<QUrlQuery> tokenRequest;
    QByteArray idToken = "id-tok-789";
};

// The local addresses the kernel lists as listening on `port` (hex, as in /proc/net/tcp*).
QStringList listeningAddressesOfGooglePort(quint16 port) {
    QStringList found;
    // IPv4 and IPv6 sockets are listed in separate tables. A table that cannot be opened is
    // skipped, so without either one the result is an empty list.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            // Field 3 is the socket state, and 0A is the kernel's code for LISTEN. The heading
            // line drops out here too, since its fourth word is not 0A.
            if (fields.size() < 4 || fields[3] != "0A")
                continue;
            // Address and port are both hex: "0100007F:1F90" splits into the address 0100007F and
            // port 8080.
            const QList<QByteArray> local = fields[1].split(':');
            if (local.size() == 2 && local[1].toUInt(nullptr, 16) == port)
                found << QString::fromLatin1(local[0]);
        }
    }
    return found;
}

// GoogleTest builds a new fixture for each test, so provider, keychain and recorded URLs start
// afresh every time. The options point back into the fixture, so a coordinator made from them must
// not outlive it.
class GoogleSignIn : public ::testing::Test {
protected:
    GoogleSignInCoordinator::Options options(bool withClient = true) {
        GoogleSignInCoordinator::Options o;
        // Stands in for the browser. The request is only started here and true is returned at
        // once; the redirect is followed later, from the event loop.
        o.openBrowser = [this](const QUrl& url) {
            opened.push_back(url);
            browser.get(QNetworkRequest(url));  // follows the redirect to the loopback listener
            return true;
        };
        // Reads the member at each call, so a test can change hasWindow even after the options are
        // built.
        o.hasWindow = [this] { return hasWindow; };
        o.configuration = [withClient] {
            CloudConfiguration c;
            c.apiKey = QStringLiteral("key");
            // Without a client id, requestTokens() stops at its first check with notConfigured.
            if (withClient) {
                c.clientId = QStringLiteral("client-id.apps");
                c.clientSecret = QStringLiteral("client-secret-xyz");
            }
            return c;
        };
        o.authorizationEndpoint = provider.url(QStringLiteral("/authorize"));
        o.tokenEndpoint = provider.url(QStringLiteral("/token"));
        o.keychain = keychain;
        return o;
    }
    // Drives only the token part and returns the unmapped result. An empty optional means that no
    // answer came within ten seconds, which callers must check first.
    std::optional<AuthResult<GoogleSignInCoordinator::Tokens>> run(GoogleSignInCoordinator& coordinator) {
        std::optional<AuthResult<GoogleSignInCoordinator::Tokens>> result;
        coordinator.requestTokens([&](auto r) { result = std::move(r); });
        testing::waitUntil([&] { return result.has_value(); }, std::chrono::seconds(10));
        return result;
    }

    LoopbackGoogleProvider provider;
    QNetworkAccessManager browser;
    std::vector<QUrl> opened;
    bool hasWindow = true;
    std::shared_ptr<Keychain> keychain = Keychain::inMemory();
};

TEST_F(GoogleSignIn, BrowserRoundTripOnLoopbackGivesTheTokensWithPkceAndLeaksNoSecret) {
    // Created before the coordinator, so the messages of the whole run are captured for the check
    // at the end.
    testing::LogCapture log;
    // A leftover from an earlier sign-in. The run removes it at the start and later stores the new
    // refresh token under the same service and account.
    keychain->write(GoogleSignInCoordinator::kKeychainService, GoogleSignInCoordinator::kKeychainAccount, "old");
    keychain->write("auth", "OAuth", "someone else's");
    GoogleSignInCoordinator coordinator(options());
    std::optional<std::pair<QString, quint16>> listener;
    std::optional<AuthResult<GoogleSignInCoordinator::Tokens>> result;
    // Called directly instead of through run(), because the listener exists only while the flow is
    // open and has to be looked at before waiting for the result.
    coordinator.requestTokens([&](auto r) { result = std::move(r); });
    listener = coordinator.listenerAddress();
    ASSERT_TRUE(listener);
    EXPECT_EQ(listener->first, QStringLiteral("127.0.0.1"));
    // The kernel prints the four address bytes in reverse on little-endian machines, so 0100007F
    // is 127.0.0.1. Comparing the whole list also rules out a second listener on that port; one
    // open to all interfaces would show 00000000.
    EXPECT_EQ(listeningAddressesOfGooglePort(listener->second), QStringList{QStringLiteral("0100007F")});
    EXPECT_TRUE(coordinator.isSigningIn());
    // The saved authorization was cleared before the run; another program's item stays.
    EXPECT_EQ(keychain->read("auth", "OAuth"), std::optional<std::string>("someone else's"));
    ASSERT_TRUE(testing::waitUntil([&] { return result.has_value(); }, std::chrono::seconds(10)));
    ASSERT_TRUE(result->ok()) << result->error().description().toStdString();
    EXPECT_EQ(result->value().idToken, "id-tok-789");
    EXPECT_EQ(result->value().accessToken, "access-tok-456");

    const QUrlQuery& a = provider.authorization;
    EXPECT_EQ(a.queryItemValue("scope", QUrl::FullyDecoded), QStringLiteral("openid email profile"));
    EXPECT_EQ(a.queryItemValue("code_challenge_method"), QStringLiteral("S256"));
    EXPECT_EQ(a.queryItemValue("client_id"), QStringLiteral("client-id.apps"));
    ASSERT_TRUE(provider.tokenRequest);
    const QByteArray verifier = provider.tokenRequest->queryItemValue("code_verifier").toLatin1();
    ASSERT_GE(verifier.size(), 43);
    // Recomputes the challenge from the verifier in the token request. A match shows that both
    // requests of the run used the same pair.
    EXPECT_EQ(a.queryItemValue("code_challenge").toLatin1(),
              QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                  .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    EXPECT_EQ(provider.tokenRequest->queryItemValue("code"), QStringLiteral("the-code-123"));
    EXPECT_EQ(keychain->read(GoogleSignInCoordinator::kKeychainService, GoogleSignInCoordinator::kKeychainAccount),
              std::optional<std::string>("refresh-tok-000"));
    // finishFlow() clears the handler before it calls back, so the listener is already gone when
    // the result is seen.
    EXPECT_FALSE(coordinator.listenerAddress());

    // The token names are shortened to prefixes, so a partly logged token such as "access-tok" is
    // caught as well.
    for (const auto& entry : log.entries())
        for (const char* secret : {"client-secret-xyz", "the-code-123", "access-tok", "id-tok", "refresh-tok"})
            EXPECT_FALSE(entry.message.contains(QLatin1String(secret))) << entry.message.toStdString();
}

// The three runs reach the same error by different ways: the denial comes back as access_denied,
// while the forged state and the missing redirect are ended by the timer.
TEST_F(GoogleSignIn, DeniedForgedAndUnansweredRunsEndCancelled) {
    for (const auto mode : {GoogleProviderAnswer::deny, GoogleProviderAnswer::wrongState, GoogleProviderAnswer::never}) {
        provider.mode = mode;
        // The provider is shared by the three passes, so a request recorded in one must not count
        // in the next.
        provider.tokenRequest.reset();
        auto o = options();
        // Two of the passes wait for this limit in full, so it is far below the five-minute
        // default.
        o.redirectTimeoutMs = 400;
        GoogleSignInCoordinator coordinator(o);
        const auto result = run(coordinator);
        ASSERT_TRUE(result) << int(mode);
        // requestTokens() reports the raw client code -5, and only mapFailure() turns it into
        // cancelled.
        EXPECT_EQ(GoogleSignInCoordinator::mapFailure(result->failure()), AuthError(AuthError::Code::cancelled))
            << int(mode);
        // A redirect with a foreign state never reaches the token endpoint.
        EXPECT_FALSE(provider.tokenRequest) << int(mode);
        EXPECT_FALSE(coordinator.listenerAddress());
    }
}

TEST_F(GoogleSignIn, SignInFailuresPublishTheMappedErrorAndEndTheRun) {
    {
        provider.mode = GoogleProviderAnswer::refuseToken;
        auto o = options();
        // Longer than the ten-second wait below, so a result in time can only come from the
        // refused token request and not from the time limit.
        o.redirectTimeoutMs = 60000;
        GoogleSignInCoordinator coordinator(o);
        std::optional<AuthResult<>> result;
        coordinator.signIn([&](AuthResult<> r) { result = std::move(r); });
        ASSERT_TRUE(testing::waitUntil([&] { return result.has_value(); }, std::chrono::seconds(10)));
        // The refusal carries code -1, which has no case of its own in mapFailure() and so becomes
        // unknown with the text kept. That text holds the provider's status, 400.
        EXPECT_EQ(result->error().code(), AuthError::Code::unknown);
        EXPECT_TRUE(result->error().message().contains(QLatin1String("HTTP 400")));
        EXPECT_FALSE(coordinator.isSigningIn());
        EXPECT_EQ(coordinator.errorMessage(), result->error().description());
    }
    {
        GoogleSignInCoordinator coordinator(options(false));
        std::optional<AuthResult<>> result;
        coordinator.signIn([&](AuthResult<> r) { result = std::move(r); });
        // Checked before waiting: the failure is already queued, but the flag was never raised for
        // an unconfigured client.
        EXPECT_FALSE(coordinator.isSigningIn());
        ASSERT_TRUE(testing::waitUntil([&] { return result.has_value(); }));
        EXPECT_EQ(result->error(), AuthError(AuthError::Code::notConfigured));
        EXPECT_EQ(coordinator.errorMessage(), AuthError(AuthError::Code::notConfigured).description());
    }
    hasWindow = false;
    // The refused run above did open the page. Clearing the list makes the last check speak for
    // the run without a window alone.
    opened.clear();
    GoogleSignInCoordinator coordinator(options());
    std::optional<AuthResult<>> result;
    coordinator.signIn([&](AuthResult<> r) { result = std::move(r); });
    ASSERT_TRUE(testing::waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->error(), AuthError::signInFailed("No window available for sign-in"));
    EXPECT_FALSE(coordinator.isSigningIn());
    EXPECT_TRUE(opened.empty());
}

// The whole sign-in on the Auth emulator, which takes the provider's ID token without checking
// its signature: the test's provider hands out an unsigned one.
class AuthEmulatorGoogleSignIn : public GoogleSignIn {};

TEST_F(AuthEmulatorGoogleSignIn, SignsInWithTheProviderTokens) {
    const char* host = std::getenv("VELUMBRA_TEST_AUTH_EMULATOR");
    // An unset and an empty variable both skip the test, before any global override is made.
    if (!host || !*host)
        GTEST_SKIP() << "needs the Auth emulator: ctest runs these as identity_emulator";
    QTemporaryDir folder;
    // Two settings files, so the REST scope and the auth client do not share stored values. The
    // folder is declared first and is therefore removed last.
    auto restDefaults = std::make_unique<UserDefaults>(folder.filePath(QStringLiteral("rest.ini")));
    auto clientDefaults = std::make_unique<UserDefaults>(folder.filePath(QStringLiteral("client.ini")));
    testing::RESTAuthScope scope(QStringLiteral("http://127.0.0.1:1"), QStringLiteral("http://127.0.0.1:1"), QString(),
                                 keychain, restDefaults.get());
    EnvironmentSwitches::setOverride(QStringLiteral("VELUMBRA_CLOUD_CONFIG"),
                                     testing::sourceTreePath(QStringLiteral("tests/support/GoogleService-Info.plist")));
    EnvironmentSwitches::setOverride(QStringLiteral("VELUMBRA_AUTH_EMULATOR_HOST"), QString::fromLatin1(host));
    CloudConfiguration::setCurrent(CloudConfiguration::load(*UserDefaults::inMemory()));
    // A failed ASSERT returns from the test at once, so the global overrides are undone in a
    // destructor and not at the end of the body. The manager and coordinator are declared later
    // and are destroyed before it runs.
    struct Restore {
        ~Restore() {
            EnvironmentSwitches::setOverride(QStringLiteral("VELUMBRA_CLOUD_CONFIG"), std::nullopt);
            EnvironmentSwitches::setOverride(QStringLiteral("VELUMBRA_AUTH_EMULATOR_HOST"), std::nullopt);
            CloudConfiguration::setCurrent(CloudConfiguration());
        }
    } restore;

    AuthManager::Options managerOptions;
    managerOptions.client = std::make_shared<IdentityAuthClient>(*clientDefaults);
    managerOptions.scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    managerOptions.console = [](const QString&) {};
    managerOptions.report = [](const AuthError&, const char*, std::source_location) {};
    auto manager = std::make_shared<AuthManager>(std::move(managerOptions));
    manager->configure();
    // Sign-in starts only after the manager has left its unknown state, so the signedIn state
    // checked below is not mixed up with the start-up.
    ASSERT_TRUE(testing::waitUntil([&] { return manager->authState().kind() != AuthState::Case::unknown; },
                                   std::chrono::seconds(20)));

    // Twelve hex digits of a new UUID make the address differ on each run, so accounts left in a
    // running emulator do not collide.
    const QString email = QStringLiteral("g-%1@example.test").arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
    // Encodes one JWT segment: compact JSON in base64url without padding.
    const auto part = [](const QJsonObject& o) {
        return QJsonDocument(o).toJson(QJsonDocument::Compact).toBase64(QByteArray::Base64UrlEncoding |
                                                                        QByteArray::OmitTrailingEquals);
    };
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Header, payload and an empty signature, which is why the text ends with a dot. The audience
    // equals the client id from options(), the token expires after 3600 seconds, and the subject
    // is the first 14 characters of the address: "g-" and the twelve digits.
    provider.idToken = part({{"alg", "none"}, {"typ", "JWT"}}) + "." +
                       part({{"iss", "https://accounts.google.com"}, {"aud", "client-id.apps"},
                             {"sub", email.left(14)}, {"email", email}, {"email_verified", true},
                             {"iat", now}, {"exp", now + 3600}}) +
                       ".";
    auto o = options();
    // Without this the coordinator would fall back to AuthManager::shared(), and the state checks
    // below would look at a different manager.
    o.manager = manager;
    GoogleSignInCoordinator coordinator(o);
    std::optional<AuthResult<>> result;
    coordinator.signIn([&](AuthResult<> r) { result = std::move(r); });
    ASSERT_TRUE(testing::waitUntil([&] { return result.has_value(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(result->ok()) << result->error().description().toStdString();
    EXPECT_EQ(manager->authState().kind(), AuthState::Case::signedIn);
    EXPECT_EQ(manager->providerDisplayName(), QStringLiteral("Google"));
    EXPECT_FALSE(manager->isEmailPasswordUser());
    EXPECT_FALSE(coordinator.isSigningIn());
    EXPECT_FALSE(coordinator.errorMessage());
    manager.reset();
}

TEST(GoogleSignInErrors, ClientCodesMapAsTheUserSeesThem) {
    using C = GoogleSignInCoordinator;
    // One row for each branch of mapFailure(): the four named codes, the default case and an
    // AuthError passed through. The description "x" shows up only in the default row, since the
    // named codes replace it or drop it.
    const std::vector<std::pair<AuthFailure, AuthError>> cases = {
        {ForeignError{-8, "x"}, AuthError::signInFailed("Scopes already granted")},
        {ForeignError{-6, "x"}, AuthError::signInFailed("Enterprise mobility management error")},
        {ForeignError{-5, "x"}, AuthError::Code::cancelled},
        {ForeignError{-4, "x"}, AuthError::signInFailed("No saved credentials")},
        {ForeignError{-1, "x"}, AuthError::unknown("x")},
        {AuthError::Code::invalidCredential, AuthError::Code::invalidCredential},
    };
    for (const auto& [failure, expected] : cases)
        EXPECT_EQ(C::mapFailure(failure), expected);
}

}  // namespace
}  // namespace velumbra
