// One chat-completions request with its retries: the body, the attempts (the first on the
// client's manager, each retry on a fresh one), the time-outs and back-off waits on the
// scheduler, and the reading of the reply by its status.

#include "assistant/chat/scene_chat_client_private.h"
#include "platform/log.h"

#include <QHostAddress>
#include <QNetworkRequest>

#include <fmt/format.h>

#include <cmath>
#include <random>

namespace velumbra {

namespace {

QString chatDecimal2(double value) { return QString::fromStdString(fmt::format("{:.2f}", value)); }

bool chatHostIsLoopback(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

// Of these codes, attemptFinished retries just kNetworkConnectionLost and kTimedOut. An error that
// falls to another code, such as a refused connection, ends the request at once, so adding a
// mapping here can also change what is retried.
int chatTransportCode(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::RemoteHostClosedError: return SceneChatTransportError::kNetworkConnectionLost;
    case QNetworkReply::TimeoutError: return SceneChatTransportError::kTimedOut;
    case QNetworkReply::SslHandshakeFailedError: return SceneChatTransportError::kSecureConnectionFailed;
    case QNetworkReply::ConnectionRefusedError: return -1004;
    case QNetworkReply::HostNotFoundError: return -1003;
    default: return -1;
    }
}

}  // namespace

double sceneChatJitter() {
    static std::mt19937_64 engine{std::random_device{}()};
    // The distribution excludes its upper bound, so the bound is the next double above 1.25, which
    // lets 1.25 itself be drawn.
    return std::uniform_real_distribution<double>(0.75, std::nextafter(1.25, 2.0))(engine);
}

// The wait doubles with the zero-based attempt number: 0.75 to 1.25 s for attempt 0, 3 to 5 s for
// attempt 2. The clamp holds that range whatever the environment's jitter function returns.
double SceneChatClient::backoffDelay(int attempt) const {
    return std::pow(2.0, attempt) * std::clamp(environment_.jitter(), 0.75, 1.25);
}

// Checks the configuration first and the key second; either failure calls done before this
// function returns, with no attempt stored in send. Otherwise the URL, key and body are fixed here
// once, and retries reuse them unchanged.
void SceneChatClient::sendRequest(const std::shared_ptr<Send>& send, int maxTokens, RequestDone done) {
    auto attempt = std::make_shared<Attempt>();
    attempt->done = std::move(done);

    const QUrl base(environment_.baseURL, QUrl::StrictMode);
    const QString scheme = base.scheme().toLower();
    // The key goes only over HTTPS; plain HTTP stays on this machine.
    if (!base.isValid() || base.host().isEmpty()
        || !(scheme == QLatin1String("https") || (scheme == QLatin1String("http") && chatHostIsLoopback(base.host())))) {
        logError(QStringLiteral("[SceneChat] Invalid API configuration"));
        attempt->done(SceneChatError{SceneChatError::Case::invalidConfiguration, {}, 0});
        return;
    }
    QUrl url = base;
    QString path = base.path();
    // Trailing slashes are dropped so that a base path of "/v1" and one of "/v1/" give the same
    // endpoint.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QString::fromLatin1(kCompletionsPath));
    attempt->url = url;

    const auto key = environment_.apiKey ? environment_.apiKey() : std::nullopt;
    if (!key || key->empty()) {
        attempt->done(SceneChatError{SceneChatError::Case::noAPIKey, {}, 0});
        return;
    }
    lastKey_ = *key;
    attempt->key = QByteArray::fromStdString(*key);

    attempt->body = SceneChatWire::requestBody(model_, messages_, requestTools(), maxTokens);
    // The timers and signal handlers hold weak pointers, so this reference is what keeps the
    // attempt alive after the function returns.
    send->attempt = attempt;
    startAttempt(send, attempt);
}

// Runs for the first try and again for each retry on the same Attempt object. The previous reply,
// timers and manager must already have been released by abandonAttempt, because their fields are
// overwritten here.
void SceneChatClient::startAttempt(const std::shared_ptr<Send>& send, const std::shared_ptr<Attempt>& attempt) {
    QNetworkAccessManager* manager = network_;
    if (attempt->n > 0) {
        // A new manager has its own connection pool, so the retry cannot pick up a kept-alive
        // connection from the try that failed. The client is its parent, and abandonAttempt
        // deletes it sooner.
        attempt->ownManager = new QNetworkAccessManager(this);
        manager = attempt->ownManager;
    }
    // The flags must be cleared because the object is reused: a leftover timedOut would make a
    // good reply to the retry count as a time-out.
    attempt->timedOut = false;
    attempt->tooLarge = false;

    QNetworkRequest request(attempt->url);
    request.setRawHeader("Authorization", "Bearer " + attempt->key);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setSslConfiguration(environment_.tls ? *environment_.tls : QSslConfiguration::defaultConfiguration());
    QNetworkReply* reply = manager->post(request, attempt->body);
    attempt->reply = reply;

    std::weak_ptr<Send> weakSend = send;
    std::weak_ptr<Attempt> weakAttempt = attempt;
    auto timeOut = [weakAttempt] {
        if (auto a = weakAttempt.lock(); a && a->reply) {
            // The flag is set before abort(), since abort() emits finished at once and
            // attemptFinished reads the flag during that call.
            a->timedOut = true;
            a->reply->abort();
        }
    };
    // Measures silence, not total time: upload or download progress replaces the pending timer
    // with a full new one.
    auto restartTransferTimer = [this, weakAttempt, timeOut] {
        auto a = weakAttempt.lock();
        if (!a)
            return;
        scheduler().cancel(a->transferTimer);
        a->transferTimer = scheduler().schedule(kTransferTimeoutSeconds, this, timeOut);
    };
    // Progress does not extend this timer, so a reply that trickles in steadily still ends. It
    // covers one attempt; back-off waits between attempts are not counted.
    attempt->overallTimer = scheduler().schedule(kOverallTimeoutSeconds, this, timeOut);
    restartTransferTimer();

    connect(reply, &QNetworkReply::uploadProgress, this, [restartTransferTimer](qint64, qint64) { restartTransferTimer(); });
    connect(reply, &QNetworkReply::downloadProgress, this, [weakAttempt, restartTransferTimer](qint64 received, qint64 total) {
        auto a = weakAttempt.lock();
        if (!a || !a->reply)
            return;
        // The announced total stops an oversized reply early; when the length is unknown Qt
        // reports -1, and the received count catches it instead. After abort() the reply has
        // already been handled, so returning avoids arming a timer for it.
        if (received > SceneChatWire::kMaxReplyBytes || total > SceneChatWire::kMaxReplyBytes) {
            a->tooLarge = true;
            a->reply->abort();
            return;
        }
        restartTransferTimer();
    });
    connect(reply, &QNetworkReply::finished, this, [this, weakSend, weakAttempt] {
        auto s = weakSend.lock();
        auto a = weakAttempt.lock();
        if (s && a)
            attemptFinished(s, a);
    });
}

// Releases what one try used but keeps the Attempt for a retry. Calling it twice is harmless, as
// the fields are zeroed or nulled.
void SceneChatClient::abandonAttempt(const std::shared_ptr<Attempt>& attempt) {
    scheduler().cancel(attempt->transferTimer);
    scheduler().cancel(attempt->overallTimer);
    attempt->transferTimer = attempt->overallTimer = 0;
    if (QNetworkReply* reply = attempt->reply) {
        attempt->reply = nullptr;
        // Disconnecting before abort() keeps the finished signal from re-entering attemptFinished.
        // Deletion is deferred because this can run inside a signal of the same reply.
        reply->disconnect(this);
        if (reply->isRunning())
            reply->abort();
        reply->deleteLater();
    }
    if (QNetworkAccessManager* manager = attempt->ownManager) {
        attempt->ownManager = nullptr;
        manager->deleteLater();
    }
}

// Ends in exactly one of two ways once past the guard: done is called with a result, or retryAfter
// schedules another try.
void SceneChatClient::attemptFinished(const std::shared_ptr<Send>& send, const std::shared_ptr<Attempt>& attempt) {
    QNetworkReply* reply = attempt->reply;
    if (send->finished || !reply)
        return;
    const auto error = reply->error();
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The one byte beyond the limit tells a reply of exactly the allowed size, which is accepted,
    // from a larger one.
    const QByteArray body = attempt->tooLarge ? QByteArray() : reply->read(SceneChatWire::kMaxReplyBytes + 1);
    const QString errorText = reply->errorString();
    const std::optional<std::string> retryAfterHeader =
        reply->hasRawHeader("Retry-After") ? std::optional(reply->rawHeader("Retry-After").toStdString()) : std::nullopt;
    const bool timedOut = attempt->timedOut;
    const bool tooLarge = attempt->tooLarge || body.size() > SceneChatWire::kMaxReplyBytes;
    // Everything needed from the reply and the flags has been copied by now, since this call drops
    // the reply. Doing it before done or retryAfter means neither meets a live timer or reply.
    abandonAttempt(attempt);
    const int n = attempt->n;
    // Copied rather than moved, because a retry needs the callback still in the Attempt.
    auto done = attempt->done;

    // Tested before the transport errors, because the abort for size leaves a cancelled error that
    // would otherwise be reported as a connection failure.
    if (tooLarge) {
        logError(QStringLiteral("[SceneChat] Reply larger than 8 MiB — not read"));
        done(SceneChatError{SceneChatError::Case::invalidResponse, {}, 0});
        return;
    }
    // No HTTP reply: the connection failed, was cut or timed out.
    if (timedOut || (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)) {
        // The range tested covers connection and proxy errors. Qt's errors for HTTP statuses such
        // as 404 start at ContentAccessDenied, so those replies go on to the status checks below.
        SceneChatTransportError failure{timedOut ? SceneChatTransportError::kTimedOut : chatTransportCode(error),
                                        redact(timedOut ? QStringLiteral("The request timed out.") : errorText).toStdString()};
        const bool transient = failure.code == SceneChatTransportError::kNetworkConnectionLost
                               || failure.code == SceneChatTransportError::kTimedOut;
        // n counts from zero, so a limit of 3 would allow tries n = 0 to 3, four in all, logged as
        // 1/4 to 4/4.
        if (transient && n < kMaxTransientRetries) {
            const double delay = backoffDelay(n);
            logError(QStringLiteral("[SceneChat] Connection error (attempt %1/%2): %3. Backing off %4s")
                         .arg(n + 1)
                         .arg(kMaxTransientRetries + 1)
                         .arg(QString::fromStdString(failure.description), chatDecimal2(delay)));
            retryAfter(send, attempt, delay);
            return;
        }
        if (transient)
            logError(QStringLiteral("[SceneChat] Connection failed after %1 attempts").arg(kMaxTransientRetries + 1));
        done(failure);
        return;
    }
    if (!statusAttribute.isValid()) {
        done(SceneChatError{SceneChatError::Case::invalidResponse, {}, 0});
        return;
    }
    const int status = statusAttribute.toInt();
    const std::string_view bodyText(body.constData(), std::size_t(body.size()));
    // Success means exactly 200; another 2xx status falls through to the error returns at the end.
    if (status == 200) {
        auto parsed = SceneChatWire::parseResponse(bodyText);
        if (!parsed) {
            done(SceneChatError{SceneChatError::Case::invalidResponse, {}, 0});
            return;
        }
        done(std::move(*parsed));
        return;
    }
    const auto bodyMessage = SceneChatWire::apiErrorMessage(bodyText);
    if (status == 429) {
        if (n < kMaxTransientRetries) {
            const auto fromHeader = SceneChatWire::retryAfterDelay(retryAfterHeader, environment_.wallClock());
            // A delay obtained from the header is used as it is, without jitter; back-off applies
            // when there is none.
            const double delay = fromHeader ? *fromHeader : backoffDelay(n);
            logError(QStringLiteral("[SceneChat] Rate-limited (429) attempt %1/%2 — backing off %3s")
                         .arg(n + 1)
                         .arg(kMaxTransientRetries + 1)
                         .arg(chatDecimal2(delay)));
            retryAfter(send, attempt, delay);
            return;
        }
        const std::string message = redact(bodyMessage.value_or("Rate limit exceeded (429)"));
        logError(QStringLiteral("[SceneChat] Rate-limited after %1 attempts: %2")
                     .arg(kMaxTransientRetries + 1)
                     .arg(QString::fromStdString(message)));
        done(SceneChatError{SceneChatError::Case::rateLimited, message, 429});
        return;
    }
    // Retried like 429, but Retry-After is not consulted: a 503 on the second try (n = 1) waits
    // 1.5 to 2.5 s.
    if (status >= 500 && status <= 599) {
        if (n < kMaxTransientRetries) {
            const double delay = backoffDelay(n);
            logError(QStringLiteral("[SceneChat] Server error %1 attempt %2/%3 — backing off %4s")
                         .arg(status)
                         .arg(n + 1)
                         .arg(kMaxTransientRetries + 1)
                         .arg(chatDecimal2(delay)));
            retryAfter(send, attempt, delay);
            return;
        }
        const std::string message = redact(bodyMessage.value_or("Server error " + std::to_string(status)));
        logError(QStringLiteral("[SceneChat] Server error after %1 attempts: %2")
                     .arg(kMaxTransientRetries + 1)
                     .arg(QString::fromStdString(message)));
        done(SceneChatError{SceneChatError::Case::serverError, message, status});
        return;
    }
    // The remaining statuses, such as 400 or 401, are not retried, and the server's own message is
    // preferred to the bare status.
    if (bodyMessage) {
        const std::string message = redact(*bodyMessage);
        logError(QStringLiteral("[SceneChat] API error: %1").arg(QString::fromStdString(message)));
        done(SceneChatError{SceneChatError::Case::apiError, message, status});
        return;
    }
    logError(QStringLiteral("[SceneChat] HTTP error: %1").arg(status));
    done(SceneChatError{SceneChatError::Case::httpError, {}, status});
}

void SceneChatClient::retryAfter(const std::shared_ptr<Send>& send, const std::shared_ptr<Attempt>& attempt,
                                 double delay) {
    std::weak_ptr<Send> weakSend = send;
    // The task id is stored in send so that the wait can be cancelled, and the weak pointer lets a
    // dropped or finished send end here without another try.
    send->waitTask = scheduler().schedule(delay, this, [this, weakSend, attempt] {
        auto s = weakSend.lock();
        if (!s || s->finished)
            return;
        s->waitTask = 0;
        // Must precede startAttempt, which chooses a fresh manager by n > 0; the later back-off
        // and retry limit also depend on it.
        ++attempt->n;
        startAttempt(s, attempt);
    });
}

}  // namespace velumbra
