/*
 * Everything runs on the Qt event loop: bytes from a socket gather in that connection's buffer,
 * are cut into whole requests, recorded, and paired with the script in order of arrival. Queue a
 * reply before its request arrives. A silent entry parks the socket so that a later call can
 * answer it. The script and the recorded requests are shared by all connections without a lock, so
 * use the server from the thread that runs its events.
 */
#pragma once
// Tests only: an HTTP/1.1 server on 127.0.0.1 that keeps every request as it arrived and
// answers each with the next scripted reply (a request beyond the script gets 500).

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velumbra::testing {

struct RecordedHttpRequest {
    QByteArray requestLine;                     // "POST /v1/accounts:signUp?key=k HTTP/1.1"
    std::map<std::string, QByteArray> headers;  // names in lower case
    QByteArray body;

    bool hasHeader(const std::string& lowerName) const { return headers.count(lowerName) > 0; }
    // An absent header and one with an empty value both give an empty array; hasHeader() tells
    // them apart.
    QByteArray header(const std::string& lowerName) const {
        const auto it = headers.find(lowerName);
        return it == headers.end() ? QByteArray() : it->second;
    }
};

// One whole request off the front of `buffer`; none while it is incomplete.
inline std::optional<RecordedHttpRequest> takeHttpRequest(QByteArray& buffer) {
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return std::nullopt;
    RecordedHttpRequest request;
    // Splitting at the line feed leaves a carriage return on the lines, which trimmed() removes.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    request.requestLine = lines.value(0).trimmed();
    qsizetype length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        // A repeated header keeps its last value.
        request.headers[name.toStdString()] = line.mid(colon + 1).trimmed();
        if (name == "content-length")
            length = line.mid(colon + 1).trimmed().toLongLong();
    }
    // The 4 is the blank line's "\r\n\r\n". With headerEnd 50 and length 10, the request is whole
    // at 64 bytes. Until then the buffer stays untouched, and the headers are parsed afresh when
    // more bytes come.
    if (buffer.size() < headerEnd + 4 + length)
        return std::nullopt;
    request.body = buffer.mid(headerEnd + 4, length);
    // Bytes after this request stay for the next call.
    buffer.remove(0, headerEnd + 4 + length);
    return request;
}

struct ScriptedHttpReply {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    bool silent = false;  // read the request, never answer
};

class HttpTestServer {
public:
    HttpTestServer() {
        // Port 0 lets the system pick a free port, so tests running side by side do not collide;
        // port() tells which one.
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                // The read handler shares ownership of the buffer, so a partial request survives
                // from one readyRead to the next.
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    // One read may bring several requests, and no further signal would come for
                    // those already buffered.
                    while (takeRequest(*socket, *buffer)) {
                    }
                });
            }
        });
    }

    bool listening() const { return server_.isListening(); }
    quint16 port() const { return server_.serverPort(); }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }
    QString hostAndPort() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }

    void reply(int status, QByteArray body, QByteArray contentType = "application/json") {
        script_.push_back({status, std::move(body), std::move(contentType), false});
    }
    // The next request gets no answer until `answerHeld`.
    void neverReply() { script_.push_back({0, {}, {}, true}); }
    // Answers the oldest request held by `neverReply`; false when none is open.
    bool answerHeld(int status, const QByteArray& body) {
        // Sockets that were deleted or disconnected while held are dropped, and the next oldest is
        // tried.
        while (!held_.empty()) {
            QPointer<QTcpSocket> socket = held_.front();
            held_.pop_front();
            if (socket && socket->state() == QAbstractSocket::ConnectedState) {
                send(*socket, {status, body, "application/json", false});
                return true;
            }
        }
        return false;
    }

    // This is the live list: another request may move its elements, so copy one to keep it while
    // events run.
    const std::vector<RecordedHttpRequest>& requests() const { return requests_; }
    void clearRequests() { requests_.clear(); }
    // Forgets the requests and the replies not yet given.
    void reset() {
        // Held sockets are kept, so answerHeld() still works after a reset.
        requests_.clear();
        script_.clear();
    }

private:
    // One whole request off the front of `buffer`, answered; false while it is incomplete.
    bool takeRequest(QTcpSocket& socket, QByteArray& buffer) {
        auto taken = takeHttpRequest(buffer);
        if (!taken)
            return false;
        // Recorded before a reply is chosen, so requests held without an answer are listed too.
        requests_.push_back(*taken);

        ScriptedHttpReply reply{500, "{}", "application/json", false};
        if (!script_.empty()) {
            reply = script_.front();
            script_.pop_front();
        }
        if (reply.silent) {
            // True means the request was consumed, not that it was answered.
            held_.push_back(QPointer<QTcpSocket>(&socket));
            return true;
        }
        send(socket, reply);
        return true;
    }

    static void send(QTcpSocket& socket, const ScriptedHttpReply& reply) {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\n";
        if (!reply.contentType.isEmpty())
            out += "Content-Type: " + reply.contentType + "\r\n";
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
        out += reply.body;
        socket.write(out);
        // Qt sends the pending bytes before it closes, so the reply is not cut short.
        socket.disconnectFromHost();
    }

    QTcpServer server_;
    std::deque<ScriptedHttpReply> script_;
    std::vector<RecordedHttpRequest> requests_;
    std::deque<QPointer<QTcpSocket>> held_;
};

}  // namespace velumbra::testing
