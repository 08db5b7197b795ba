/*
 * Scripts one side of an HTTP conversation so that a client can be tested without a real service.
 * Tests queue steps first; each complete request that arrives is recorded and takes the step at
 * the front of the queue. Data flows from the server's pending connections through accept, which
 * buffers the bytes of each socket, to takeRequest, which picks the step and acts on it.
 * Everything is driven by Qt signals, so the event loop must run for a request to be seen or
 * answered.
 */
#pragma once
// Tests only: a chat-completions endpoint on 127.0.0.1 (port 0), plain or TLS. It records every
// request as it arrived and answers each with the next scripted step: a reply (after a delay),
// no answer at all, a closed connection, or a body cut short. A request beyond the script gets
// 500. Hand-written reply bodies live in src/assistant/chat/testdata/.

#include "platform/json_coding.h"
#include "platform/testing/http_test_server.h"
#include "test_environment.h"

#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velumbra::testing {

struct FakeChatRequest : RecordedHttpRequest {
    // Parses the body anew on each call.
    Json json() const { return parseJson(body.toStdString()); }
};

// The steps are built by position in braces, so the order of these fields must match the calls
// below.
struct FakeChatStep {
    enum class Kind { answer, hold, close, cut };
    Kind kind = Kind::answer;
    int status = 200;
    QByteArray body;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    // Applied to whichever kind is taken, though only reply() lets a test set it.
    int delayMs = 0;
    qsizetype keepBytes = 0;  // cut: body bytes sent before the connection closes
};

class FakeChatEndpoint {
public:
    // With `tls`, a QSslServer that presents its certificate.
    explicit FakeChatEndpoint(std::optional<QSslConfiguration> tls = std::nullopt) {
        if (tls) {
            auto* ssl = new QSslServer;
            ssl->setSslConfiguration(*tls);
            // Counts connections that fail at the TLS level; these never reach requests_.
            QObject::connect(ssl, &QSslServer::errorOccurred, ssl, [this](QSslSocket*, QAbstractSocket::SocketError) {
                ++tlsFailures_;
            });
            server_.reset(ssl);
        } else {
            server_ = std::make_unique<QTcpServer>();
        }
        // The server is also the receiver, so the connection ends with it. The loop drains the
        // queue, as more than one connection may be waiting.
        QObject::connect(server_.get(), &QTcpServer::pendingConnectionAvailable, server_.get(), [this] {
            while (QTcpSocket* socket = server_->nextPendingConnection())
                accept(socket);
        });
        // Port 0 lets the system choose a free port, which port() and baseURL() then report.
        server_->listen(QHostAddress::LocalHost, 0);
        tls_ = tls.has_value();
    }

    // A reply file of src/assistant/chat/testdata/.
    static QByteArray testdata(const QString& name) {
        // A file that can't be opened gives an empty array, so replyFile would then send an empty
        // body with the given status.
        QFile file(sourceTreePath(QStringLiteral("src/assistant/chat/testdata/") + name));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.readAll();
    }

    quint16 port() const { return server_->serverPort(); }
    QString baseURL() const {
        return QStringLiteral("%1://127.0.0.1:%2").arg(tls_ ? QStringLiteral("https") : QStringLiteral("http")).arg(port());
    }

    // The extra headers go out between the fixed Content-Type and Content-Length lines.
    void reply(int status, QByteArray body, std::vector<std::pair<QByteArray, QByteArray>> headers = {},
               int delayMs = 0) {
        steps_.push_back({FakeChatStep::Kind::answer, status, std::move(body), std::move(headers), delayMs, 0});
    }
    void replyFile(const QString& name, int status = 200) { reply(status, testdata(name)); }
    // Reads the request and never answers (the client's time-out ends it).
    void hold() { steps_.push_back({FakeChatStep::Kind::hold, 0, {}, {}, 0, 0}); }
    // Closes the connection without a reply.
    void close() { steps_.push_back({FakeChatStep::Kind::close, 0, {}, {}, 0, 0}); }
    // Announces the whole body, sends `keepBytes` of it and closes.
    void cut(int status, QByteArray body, qsizetype keepBytes) {
        // With a body of 10 bytes and keepBytes 4, the client reads Content-Length: 10, gets 4
        // bytes and then sees the connection end.
        steps_.push_back({FakeChatStep::Kind::cut, status, std::move(body), {}, 0, keepBytes});
    }

    // Forgets the steps not yet taken.
    void clearScript() { steps_.clear(); }

    // The list grows as requests arrive, so a reference to one element may dangle after the next
    // request; copy what must outlast it.
    const std::vector<FakeChatRequest>& requests() const { return requests_; }
    std::size_t pendingSteps() const { return steps_.size(); }
    int tlsFailures() const { return tlsFailures_; }

private:
    void accept(QTcpSocket* socket) {
        // Shared with the lambda below, so a request split over several reads is collected for as
        // long as the connection lives.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            // One read may complete more than one request; the loop ends when the buffer holds no
            // complete one.
            while (takeRequest(*socket, *buffer)) {
            }
        });
        // Bytes that came in before the connect above have already had their signal. Without this
        // queued one, such a request would wait for more data that may never come.
        if (socket->bytesAvailable() > 0)
            QMetaObject::invokeMethod(socket, "readyRead", Qt::QueuedConnection);
    }

    bool takeRequest(QTcpSocket& socket, QByteArray& buffer) {
        auto taken = takeHttpRequest(buffer);
        if (!taken)
            return false;
        // Recorded before a step is chosen, so requests that are held or closed are counted too.
        requests_.push_back(FakeChatRequest{{std::move(*taken)}});

        FakeChatStep step{FakeChatStep::Kind::answer, 500, "{}", {}, 0, 0};
        if (!steps_.empty()) {
            step = steps_.front();
            steps_.pop_front();
        }
        // A delayed step may run after the client has gone and the socket has been deleted; the
        // guarded pointer is then null. The step is captured by value because its queue entry is
        // already removed.
        QPointer<QTcpSocket> target(&socket);
        auto act = [target, step] {
            if (!target)
                return;
            switch (step.kind) {
            // The socket stays open, so the client has to end the wait.
            case FakeChatStep::Kind::hold: return;
            case FakeChatStep::Kind::close: target->abort(); return;
            case FakeChatStep::Kind::answer:
            case FakeChatStep::Kind::cut: {
                QByteArray out = "HTTP/1.1 " + QByteArray::number(step.status) + " Scripted\r\n";
                out += "Content-Type: application/json\r\n";
                for (const auto& [name, value] : step.headers)
                    out += name + ": " + value + "\r\n";
                // The length is that of the whole body for a cut as well, which is what lets the
                // client notice the missing bytes.
                out += "Content-Length: " + QByteArray::number(step.body.size()) + "\r\nConnection: close\r\n\r\n";
                out += step.kind == FakeChatStep::Kind::cut ? step.body.left(step.keepBytes) : step.body;
                target->write(out);
                target->flush();
                if (step.kind == FakeChatStep::Kind::cut)
                    target->close();
                else
                    target->disconnectFromHost();
                return;
            }
            }
        };
        // The socket is the timer's context, so a socket deleted during the delay cancels the
        // reply.
        if (step.delayMs > 0)
            QTimer::singleShot(step.delayMs, &socket, act);
        else
            act();
        return true;
    }

    std::unique_ptr<QTcpServer> server_;
    bool tls_ = false;
    int tlsFailures_ = 0;
    std::deque<FakeChatStep> steps_;
    std::vector<FakeChatRequest> requests_;
};

}  // namespace velumbra::testing
