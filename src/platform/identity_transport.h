#pragma once
// The one HTTP client of the identity service's REST calls (sign-in, token refresh, account
// changes): a JSON POST and its reply. Same API style as the cloud layer: callable from any
// thread, the completion arrives on the main thread, always later than the call. Nothing here
// logs a URL, a body or a reply.

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <variant>

namespace velumbra {

// An HTTP reply of any status, with its whole body.
struct IdentityReply {
    int status = 0;
    QByteArray body;
};

// No HTTP reply at all: no connection, a time-out, a cancelled request. `code` is the
// QNetworkReply::NetworkError; the description names neither the URL nor the key.
struct IdentityTransportError {
    int code = 0;
    QString description;
};

using IdentityResult = std::variant<IdentityReply, IdentityTransportError>;
using IdentityCompletion = std::function<void(IdentityResult)>;

class IdentityTransport {
public:
    virtual ~IdentityTransport() = default;

    // POSTs `body` with "Content-Type: application/json" and no other header of ours.
    virtual void postJson(const QUrl& url, const QByteArray& body, IdentityCompletion completion) = 0;
    // Sends `body` with the method `verb` ("POST", "PATCH"), "Content-Type: application/json" and,
    // when `bearerToken` is not empty, "Authorization: Bearer" and the token. A transport
    // without it answers with an error (code -1, "Not available").
    virtual void sendJson(const QByteArray& verb, const QUrl& url, const QByteArray& bearerToken, const QByteArray& body,
                          IdentityCompletion completion);

    // The process's transport: `network()` unless another was installed.
    static std::shared_ptr<IdentityTransport> shared();
    static void setShared(std::shared_ptr<IdentityTransport> transport);

    // QNetworkAccessManager on the main thread; each request gives up after `timeoutMs`.
    static std::shared_ptr<IdentityTransport> network(int timeoutMs = 60000);
};

}  // namespace velumbra
