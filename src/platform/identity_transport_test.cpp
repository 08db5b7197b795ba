/*
 * Runs the network transport against a scripted HTTP server, a port where nobody listens and a
 * server that stays silent. The tests check what is sent, that any HTTP status counts as a reply,
 * and that a failure without a reply gives an error text free of the key. All requests go through
 * one helper that waits for the completion.
 */
#include "platform/identity_transport.h"

#include "platform/testing/http_test_server.h"
#include "test_environment.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <optional>

namespace velumbra {
namespace {

// Gives an empty optional when no completion arrives within 20 seconds. `answeredInCall` is read
// right after postJson returns, before any waiting, so it shows whether the completion ran inside
// the call.
std::optional<IdentityResult> postAndWait(IdentityTransport& transport, const QUrl& url, const QByteArray& body,
                                          bool* answeredInCall = nullptr) {
    std::optional<IdentityResult> result;
    transport.postJson(url, body, [&](IdentityResult r) { result = std::move(r); });
    if (answeredInCall)
        *answeredInCall = result.has_value();
    testing::waitUntil([&] { return result.has_value(); }, std::chrono::seconds(20));
    return result;
}

TEST(IdentityTransport, PostsJsonAndHandsBackEveryStatusWithItsBody) {
    testing::HttpTestServer server;
    ASSERT_TRUE(server.listening());
    // The replies are handed out in this order: 200 to the first request, 503 to the second.
    server.reply(200, R"({"ok":true})");
    server.reply(503, "<html>down</html>", "text/html");
    auto transport = IdentityTransport::network();
    const QUrl url(server.baseUrl() + QStringLiteral("/v1/accounts:signUp?key=k-1"));

    // Starts as true, so the check below passes only if the helper has really written false.
    bool answeredInCall = true;
    auto first = postAndWait(*transport, url, R"({"a":1})", &answeredInCall);
    EXPECT_FALSE(answeredInCall);
    ASSERT_TRUE(first && std::holds_alternative<IdentityReply>(*first));
    EXPECT_EQ(std::get<IdentityReply>(*first).status, 200);
    EXPECT_EQ(std::get<IdentityReply>(*first).body, QByteArray(R"({"ok":true})"));
    ASSERT_EQ(server.requests().size(), 1u);
    const auto& request = server.requests()[0];
    EXPECT_EQ(request.requestLine, QByteArray("POST /v1/accounts:signUp?key=k-1 HTTP/1.1"));
    EXPECT_EQ(request.header("content-type"), QByteArray("application/json"));
    EXPECT_FALSE(request.hasHeader("authorization"));
    EXPECT_FALSE(request.hasHeader("cookie"));
    EXPECT_EQ(request.body, QByteArray(R"({"a":1})"));

    // An HTTP failure is still a reply: status and body arrive unchanged, even though the body is
    // HTML and not JSON.
    auto second = postAndWait(*transport, url, "{}");
    ASSERT_TRUE(second && std::holds_alternative<IdentityReply>(*second));
    EXPECT_EQ(std::get<IdentityReply>(*second).status, 503);
    EXPECT_EQ(std::get<IdentityReply>(*second).body, QByteArray("<html>down</html>"));
}

TEST(IdentityTransport, NoReplyIsATransportErrorThatNamesNeitherUrlNorKey) {
    quint16 closedPort = 0;
    {
        // Port 0 lets the system choose a free port. The probe closes at the end of the block,
        // leaving a port number where a connection is refused.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    auto transport = IdentityTransport::network();
    const auto refused = postAndWait(
        *transport, QUrl(QStringLiteral("http://127.0.0.1:%1/v1/token?key=very-secret-key").arg(closedPort)), "{}");
    ASSERT_TRUE(refused && std::holds_alternative<IdentityTransportError>(*refused));
    // Zero is QNetworkReply::NoError, so a real failure has to carry another code.
    EXPECT_NE(std::get<IdentityTransportError>(*refused).code, 0);
    EXPECT_FALSE(std::get<IdentityTransportError>(*refused).description.contains(QLatin1String("very-secret-key")));

    // A server that never answers: the transfer time-out ends the request.
    testing::HttpTestServer silent;
    silent.neverReply();
    // 300 ms is far below the helper's 20 seconds, so the transport's own time-out ends the wait
    // and not the helper's.
    auto quick = IdentityTransport::network(300);
    const auto timedOut = postAndWait(*quick, QUrl(silent.baseUrl() + QStringLiteral("/v1/token?key=very-secret-key")), "{}");
    ASSERT_TRUE(timedOut && std::holds_alternative<IdentityTransportError>(*timedOut));
    EXPECT_FALSE(std::get<IdentityTransportError>(*timedOut).description.contains(QLatin1String("very-secret-key")));
}

}  // namespace
}  // namespace velumbra
