/*
 * Sends JSON requests through Qt's network classes and turns each outcome into either an HTTP
 * reply or a transport error. A call from any thread is first moved to the main thread, where a
 * manager made on first use sends the request and the reply's `finished` signal runs the
 * completion. The manager is shared by all requests of one transport and kept alive by those still
 * running. One transport serves the whole process; it is created on demand under a mutex and can
 * be replaced.
 */
#include "platform/identity_transport.h"

#include "platform/main_thread.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>

#include <mutex>

namespace velumbra {
namespace {

// Qt's error texts may quote the request's URL, and with it the API key: cut every form of it.
QString identityErrorText(const QNetworkReply& reply, const QUrl& url) {
    QString text = reply.errorString();
    // The whole URL goes before its query: cutting the query first would change the text so that
    // the full URL no longer matched. A URL without a query yields an empty form, which is skipped
    // because replacing an empty string would insert the mark between all characters.
    for (const QString& form : {url.toString(), QString::fromUtf8(url.toEncoded()), url.query(QUrl::FullyDecoded),
                                url.query(QUrl::FullyEncoded)})
        if (!form.isEmpty())
            text.replace(form, QStringLiteral("…"));
    return text;
}

class NetworkIdentityTransport final : public IdentityTransport {
public:
    explicit NetworkIdentityTransport(int timeoutMs) : timeoutMs_(timeoutMs) {}

    // The empty token makes sendJson leave out the Authorization header.
    void postJson(const QUrl& url, const QByteArray& body, IdentityCompletion completion) override {
        sendJson(QByteArrayLiteral("POST"), url, {}, body, std::move(completion));
    }

    // The arguments are copied into the task because it may run after the caller has returned. It
    // holds the manager's holder instead of `this`, so the transport itself may be gone by then.
    void sendJson(const QByteArray& verb, const QUrl& url, const QByteArray& bearerToken, const QByteArray& body,
                  IdentityCompletion completion) override {
        // The manager lives on the main thread and is made there on first use.
        runOnMainThread([timeoutMs = timeoutMs_, keep = manager_, verb, url, bearerToken, body,
                         completion = std::move(completion)]() mutable {
            // Needs no lock, since the manager is created and used on the main thread only.
            if (!keep->manager)
                keep->manager = std::make_unique<QNetworkAccessManager>();
            QNetworkRequest request(url);
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
            if (!bearerToken.isEmpty())
                request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + bearerToken);
            request.setTransferTimeout(timeoutMs);
            QNetworkReply* reply = keep->manager->sendCustomRequest(request, verb, body);
            QObject::connect(reply, &QNetworkReply::finished, reply,
                             [reply, keep, url, completion = std::move(completion)] {
                                 // The reply is emitting the signal right now, so it can't be
                                 // deleted here; it stays readable until control is back in the
                                 // event loop.
                                 reply->deleteLater();
                                 const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                                 // The presence of a status decides, not reply->error(): Qt also
                                 // sets an error for a 503, which still has to reach the caller as
                                 // a reply with its body.
                                 if (status.isValid())
                                     completion(IdentityReply{status.toInt(), reply->readAll()});
                                 else
                                     completion(IdentityTransportError{int(reply->error()), identityErrorText(*reply, url)});
                             });
        });
    }

private:
    // Kept by every request in flight, so the manager outlives its replies; it goes with a
    // later turn of the event loop, never inside a reply's own signal.
    struct Holder {
        std::unique_ptr<QNetworkAccessManager> manager;
        // The last owner may let go on any thread, and deleteLater may be called from any; the
        // manager is null if no request was ever sent.
        ~Holder() {
            if (manager)
                manager.release()->deleteLater();
        }
    };
    int timeoutMs_;
    std::shared_ptr<Holder> manager_ = std::make_shared<Holder>();
};

// Guards the pointer only. shared() hands out a copy, so a transport in use survives its
// replacement.
std::mutex identityTransportMutex;
std::shared_ptr<IdentityTransport> sharedIdentityTransport;

}  // namespace

void IdentityTransport::sendJson(const QByteArray& verb, const QUrl& url, const QByteArray& bearerToken,
                                 const QByteArray& body, IdentityCompletion completion) {
    (void)verb, (void)url, (void)bearerToken, (void)body;
    // Posted rather than called directly, so that this refusal reaches the caller the same way as
    // a real reply.
    runOnMainThread([completion = std::move(completion)] {
        if (completion)
            completion(IdentityTransportError{-1, QStringLiteral("Not available")});
    });
}

std::shared_ptr<IdentityTransport> IdentityTransport::network(int timeoutMs) {
    return std::make_shared<NetworkIdentityTransport>(timeoutMs);
}

std::shared_ptr<IdentityTransport> IdentityTransport::shared() {
    std::lock_guard lock(identityTransportMutex);
    if (!sharedIdentityTransport)
        sharedIdentityTransport = network();
    return sharedIdentityTransport;
}

// Installing null resets the choice: the next shared() call creates a network transport again.
void IdentityTransport::setShared(std::shared_ptr<IdentityTransport> transport) {
    std::lock_guard lock(identityTransportMutex);
    sharedIdentityTransport = std::move(transport);
}

}  // namespace velumbra
