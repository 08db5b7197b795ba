// The request on the wire: its body and headers, the retries by status and transport failure,
// reply decoding, the endpoint's configuration, TLS, and the key kept out of every text.

#include "assistant/chat/prompt_template.h"
#include "assistant/chat/testing/scene_chat_test_kit.h"
#include "assistant/tools/scene_editing_functions.h"

#include <QSslCertificate>
#include <QSslKey>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace velumbra {
namespace {

using testing::FakeChatEndpoint;
using testing::kChatTestKey;
using testing::textReply;
using testing::toolCallReply;

class SceneChatRequestTest : public testing::SceneChatClientFixture {};

TEST_F(SceneChatRequestTest, FirstSendPostsTheConversationWithTheCatalogueAndTheBearerKey) {
    endpoint.replyFile(QStringLiteral("reply_text.json"));
    const auto response = respond("Make it blue");

    ASSERT_EQ(endpoint.requests().size(), 1u);
    const auto& request = endpoint.requests().front();
    EXPECT_EQ(request.requestLine, "POST /v1/chat/completions HTTP/1.1");
    EXPECT_EQ(request.header("authorization"), QByteArray("Bearer ") + kChatTestKey);
    EXPECT_EQ(request.header("content-type"), "application/json");
    const Json body = request.json();
    EXPECT_EQ(body["model"], "gpt-4.1");
    EXPECT_EQ(body["temperature"], 0.1);
    EXPECT_EQ(body["tool_choice"], "auto");
    EXPECT_EQ(body["max_tokens"], 4096);
    EXPECT_FALSE(body.contains("stream"));
    ASSERT_EQ(body["tools"].size(), SceneEditingFunctions::allTools().size());
    for (std::size_t k = 0; k < body["tools"].size(); ++k)
        EXPECT_EQ(body["tools"][k], (Json{{"type", "function"}, {"function", SceneEditingFunctions::allTools()[k]}}));
    ASSERT_EQ(body["messages"].size(), 3u);
    // The expected system messages come from the prompt builder itself, called with empty inputs,
    // so new wording in the template does not break this test. It holds as long as the fixture
    // starts with equally empty inputs.
    const auto prompt = SceneChatPrompt::buildSplitPrompt({}, {}, {}, {}, {}, {}, {}, {}, std::nullopt, false, {}, {});
    EXPECT_EQ(body["messages"][0], (Json{{"role", "system"}, {"content", prompt.staticInstructions}}));
    EXPECT_EQ(body["messages"][1], (Json{{"role", "system"}, {"content", prompt.dynamicState}}));
    EXPECT_EQ(body["messages"][2], (Json{{"role", "user"}, {"content", "Make it blue"}}));

    EXPECT_EQ(response.text, "The stage is ready.");
    EXPECT_EQ(response.exitReason, "text");
    EXPECT_EQ(response.iterationCount, 1);
    EXPECT_EQ(response.promptTokens, 1200);
    EXPECT_EQ(response.completionTokens, 30);
    EXPECT_EQ(response.totalTokens, 1230);
    // Two system messages, the user's line and the reply make four. The next send adds one user
    // line, which is why its body carries five.
    ASSERT_EQ(client->messages().size(), 4u);
    EXPECT_EQ(client->messages()[3], (Json{{"role", "assistant"}, {"content", "The stage is ready."}}));

    // An empty tool list is sent as such, still with "auto".
    client->setTools(std::vector<Json>{});
    endpoint.reply(200, textReply("ok"));
    respond("again");
    const Json second = endpoint.requests().back().json();
    EXPECT_EQ(second["tools"], Json::array());
    EXPECT_EQ(second["tool_choice"], "auto");
    EXPECT_EQ(second["messages"].size(), 5u);
}

// The current time is passed in, so a date header gives a fixed delay. A readable value is clamped
// to between 1 and 30 seconds; an unreadable one gives no delay at all, which leaves the caller to
// use its own back-off.
TEST(SceneChatRetryAfter, ReadsSecondsOrAnHttpDateWithinOneToThirtySeconds) {
    const QDateTime now(QDate(2026, 3, 1), QTime(12, 0, 0), Qt::UTC);
    struct Case {
        std::optional<std::string> header;
        std::optional<double> delay;
    };
    // At noon, 12:00:10 is 10 seconds ahead and stays 10, while 11:00:00 is 3600 seconds past and
    // is raised to 1. "nan" needs care: common number parsers accept it, and a NaN compares false
    // with both bounds, so a plain clamp could let it through.
    const Case cases[] = {
        {"120", 30.0},
        {"0.2", 1.0},
        {" 7 ", 7.0},
        {"Sun, 01 Mar 2026 12:00:10 GMT", 10.0},
        {"Sun, 01 Mar 2026 11:00:00 GMT", 1.0},
        {"soon-ish", std::nullopt},
        {"nan", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SceneChatWire::retryAfterDelay(c.header, now), c.delay) << c.header.value_or("<none>");
}

// Each wait is chosen anew: 120 is capped at 30, the date lies 10 seconds after the fixture's wall
// time, and the unreadable header falls back to the doubling series. That series goes by attempt
// number, so the third attempt waits 4 seconds although the first two waits came from headers.
TEST_F(SceneChatRequestTest, RateLimitWaitsHonourRetryAfterThenBackOff) {
    endpoint.reply(429, "{}", {{"Retry-After", "120"}});
    endpoint.reply(429, "{}", {{"Retry-After", "Sun, 01 Mar 2026 12:00:10 GMT"}});
    endpoint.reply(429, "{}", {{"Retry-After", "whenever"}});
    endpoint.reply(200, textReply("finally"));
    testing::LogCapture logs;
    start("hi");
    EXPECT_EQ(finish(), (std::vector<double>{30.0, 10.0, 4.0}));
    ASSERT_TRUE(outcome && std::holds_alternative<SceneChatResponse>(*outcome));
    EXPECT_EQ(std::get<SceneChatResponse>(*outcome).text, "finally");
    ASSERT_EQ(endpoint.requests().size(), 4u);
    for (const auto& request : endpoint.requests())
        EXPECT_EQ(request.body, endpoint.requests().front().body);
    EXPECT_EQ(logs.count(QStringLiteral("[SceneChat] Rate-limited (429) attempt 1/4 — backing off 30.00s")), 1);
    EXPECT_EQ(logs.count(QStringLiteral("[SceneChat] Rate-limited (429) attempt 3/4 — backing off 4.00s")), 1);

    // Four in a row end as rate-limited with the body's message.
    for (int k = 0; k < 4; ++k)
        endpoint.replyFile(QStringLiteral("error_overloaded.json"), 429);
    const auto result = send("again");
    ASSERT_TRUE(std::holds_alternative<SceneChatError>(result));
    EXPECT_EQ(std::get<SceneChatError>(result).kind, SceneChatError::Case::rateLimited);
    EXPECT_EQ(std::get<SceneChatError>(result).message, "The server is overloaded. Please retry.");
}

// Four attempts have three gaps, and the wait doubles from one to the next: 1, 2, 4. No wait
// follows the last attempt, which turns into the error.
TEST_F(SceneChatRequestTest, FourServerErrorsWaitOneTwoFourSecondsThenFail) {
    struct Case {
        QByteArray body;
        std::string message;
    };
    // The first body has a message to pass on; the empty one makes the client build its own from
    // the status. The error description checked below is the same for both because it depends on
    // the code, not on the message.
    const Case cases[] = {{FakeChatEndpoint::testdata(QStringLiteral("error_overloaded.json")),
                           "The server is overloaded. Please retry."},
                          {QByteArray(), "Server error 503"}};
    for (const auto& c : cases) {
        for (int k = 0; k < 4; ++k)
            endpoint.reply(503, c.body);
        const auto requestsBefore = endpoint.requests().size();
        testing::LogCapture logs;
        start("hi");
        EXPECT_EQ(finish(), (std::vector<double>{1.0, 2.0, 4.0}));
        EXPECT_EQ(endpoint.requests().size() - requestsBefore, 4u);
        ASSERT_TRUE(outcome && std::holds_alternative<SceneChatError>(*outcome));
        const auto& error = std::get<SceneChatError>(*outcome);
        EXPECT_EQ(error.kind, SceneChatError::Case::serverError);
        EXPECT_EQ(error.code, 503);
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(error.errorDescription(), "OpenAI returned a server error (503). Try again in a moment.");
        EXPECT_EQ(logs.count(QStringLiteral("[SceneChat] Server error 503 attempt 2/4 — backing off 2.00s")), 1);
        EXPECT_EQ(logs.count(QString::fromStdString("[SceneChat] Server error after 4 attempts: " + c.message)), 1);
    }
}

TEST_F(SceneChatRequestTest, FailuresThatAreNotRetriedEndAtTheFirstAttempt) {
    // Well-formed JSON with an otherwise usable reply: the closing brackets match, so the nesting
    // is the one thing that can get it refused.
    std::string deep = R"({"choices":[{"message":{"content":"x","extra":)" + std::string(200, '[');
    deep += std::string(200, ']') + "}}]}";
    QByteArray huge = "{\"choices\":[{\"message\":{\"content\":\"";
    huge += QByteArray(SceneChatWire::kMaxReplyBytes, 'a');
    huge += "\"}}]}";
    struct Case {
        const char* what;
        int status;
        QByteArray body;
        SceneChatError expected;
    };
    // A 4xx with a readable message is an apiError carrying that message and the status; one
    // without is an httpError with an empty message; a 200 whose body can't be used is an
    // invalidResponse with code 0, as the status itself was fine.
    const Case cases[] = {
        {"400 with a message", 400, FakeChatEndpoint::testdata(QStringLiteral("error_bad_request.json")),
         {SceneChatError::Case::apiError, "Invalid value for 'max_tokens': too large.", 400}},
        {"empty 404", 404, QByteArray(), {SceneChatError::Case::httpError, "", 404}},
        {"200 not JSON", 200, FakeChatEndpoint::testdata(QStringLiteral("reply_not_json.txt")),
         {SceneChatError::Case::invalidResponse, "", 0}},
        {"200 without choices", 200, FakeChatEndpoint::testdata(QStringLiteral("reply_no_choices.json")),
         {SceneChatError::Case::invalidResponse, "", 0}},
        {"200 nested too deep", 200, QByteArray::fromStdString(deep), {SceneChatError::Case::invalidResponse, "", 0}},
        {"200 over 8 MiB", 200, huge, {SceneChatError::Case::invalidResponse, "", 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        endpoint.reply(c.status, c.body);
        const auto before = endpoint.requests().size();
        const auto result = send("hi");
        EXPECT_EQ(endpoint.requests().size() - before, 1u);
        ASSERT_TRUE(std::holds_alternative<SceneChatError>(result));
        const auto& error = std::get<SceneChatError>(result);
        EXPECT_EQ(error.kind, c.expected.kind);
        EXPECT_EQ(error.message, c.expected.message);
        EXPECT_EQ(error.code, c.expected.code);
    }
    EXPECT_EQ((SceneChatError{SceneChatError::Case::httpError, "", 404}).errorDescription(), "HTTP error 404");
}

TEST_F(SceneChatRequestTest, TimeOutOnEveryAttemptThrowsTheTimeOutAfterThreeWaits) {
    for (int k = 0; k < 4; ++k)
        endpoint.hold();
    testing::LogCapture logs;
    start("hi");
    std::vector<double> waits;
    for (std::size_t k = 1; k <= 4; ++k) {
        // The k-th request must have reached the endpoint before time moves, or the advance would
        // be spent while no transfer was running to time out.
        ASSERT_TRUE(testing::waitUntil([&] { return endpoint.requests().size() == k; }));
        scheduler->advance(SceneChatClient::kTransferTimeoutSeconds);
        // After the fourth time-out there is no back-off left to run, so the last pass must not
        // ask for one.
        if (k < 4)
            waits.push_back(*runBackoff());
    }
    ASSERT_TRUE(testing::waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(waits, (std::vector<double>{1.0, 2.0, 4.0}));
    ASSERT_TRUE(std::holds_alternative<SceneChatTransportError>(*outcome));
    EXPECT_EQ(std::get<SceneChatTransportError>(*outcome).code, SceneChatTransportError::kTimedOut);
    EXPECT_EQ(logs.count(QStringLiteral("[SceneChat] Connection failed after 4 attempts")), 1);
    EXPECT_EQ(logs.count("com.velumbra.SceneChat", "Connection error (attempt 3/4)"), 1);
}

TEST_F(SceneChatRequestTest, CutBodiesAndClosedConnectionsAreRetriedThenAnswered) {
    const QByteArray body = textReply("made it");
    // A connection closed before any reply byte is sent again by the network layer itself
    // (once); a second close in a row and a cut body reach the client's retries.
    endpoint.cut(200, body, 12);
    for (int k = 0; k < 4; ++k)
        endpoint.close();
    endpoint.reply(200, body);
    testing::LogCapture logs;
    start("hi");
    const auto waits = finish();
    ASSERT_TRUE(outcome && std::holds_alternative<SceneChatResponse>(*outcome));
    EXPECT_EQ(std::get<SceneChatResponse>(*outcome).text, "made it");
    // Four attempts make six requests: the cut body is one, each pair of closes is two requests
    // within one attempt, and the answer is one, so 1 + 2 + 2 + 1.
    EXPECT_EQ(endpoint.requests().size(), 6u);
    EXPECT_EQ(waits, (std::vector<double>{1.0, 2.0, 4.0}));  // the cut, then two pairs of closes
    EXPECT_EQ(logs.count("com.velumbra.SceneChat", "Connection error (attempt 3/4)"), 1);
}

// A dropped call gets no record, no entry in the stored assistant message and no answer. The three
// have to agree, because the chat API rejects a history whose calls and answers do not pair up.
TEST_F(SceneChatRequestTest, ToolCallsWithArgumentsThatAreNotAnObjectAreDropped) {
    endpoint.replyFile(QStringLiteral("reply_null_content_two_calls.json"));
    endpoint.reply(200, textReply("done"));
    const auto response = respond("hi");
    ASSERT_EQ(response.toolCallRecords.size(), 1u);
    EXPECT_EQ(response.toolCallRecords[0].id, "call_good");
    const Json& assistant = client->messages()[3];
    EXPECT_FALSE(assistant.contains("content"));
    ASSERT_EQ(assistant["tool_calls"].size(), 1u);
    // The arguments stay the string the model sent, space included; parsing and writing them again
    // could alter it.
    EXPECT_EQ(assistant["tool_calls"][0]["function"]["arguments"], "{\"category\": \"par\"}");
    EXPECT_EQ(client->messages()[4]["tool_call_id"], "call_good");
}

// Finish reason "length" doubles the limit from 4096 to 8192 for one request. The second reply is
// not truncated, so the third request is back at 4096. A truncated text reply still ends the send,
// since no tool call asks for another round.
TEST_F(SceneChatRequestTest, TruncatedReplyRaisesMaxTokensForTheNextRequestOnly) {
    endpoint.reply(200, toolCallReply({{"set_scene_metadata", R"({"name":"A"})"}}, std::nullopt, "length"));
    endpoint.reply(200, toolCallReply({{"set_scene_metadata", R"({"name":"B"})"}}));
    endpoint.reply(200, textReply("cut short", "length"));
    const auto response = respond("hi");
    ASSERT_EQ(endpoint.requests().size(), 3u);
    EXPECT_EQ(endpoint.requests()[0].json()["max_tokens"], 4096);
    EXPECT_EQ(endpoint.requests()[1].json()["max_tokens"], 8192);
    EXPECT_EQ(endpoint.requests()[2].json()["max_tokens"], 4096);
    EXPECT_EQ(response.exitReason, "text");
    EXPECT_EQ(response.text, "cut short");
}

TEST_F(SceneChatRequestTest, KeyEchoedByTheEndpointIsRedactedInErrorsAndLogs) {
    QByteArray echo = FakeChatEndpoint::testdata(QStringLiteral("error_key_echo.json"));
    echo.replace("{{KEY}}", kChatTestKey);
    endpoint.reply(401, echo);
    testing::LogCapture logs;
    // The key is in the user's own message as well as in the endpoint's error, so the log check
    // covers both ways it could get there.
    const auto result = send(std::string("my key is ") + kChatTestKey);
    ASSERT_TRUE(std::holds_alternative<SceneChatError>(result));
    const auto& error = std::get<SceneChatError>(result);
    EXPECT_EQ(error.kind, SceneChatError::Case::apiError);
    EXPECT_EQ(error.message,
              "Incorrect API key provided: [redacted]. You can find your API key in your account settings.");
    // With no entries the loop below would pass without having checked anything.
    ASSERT_FALSE(logs.entries().empty());
    for (const auto& entry : logs.entries())
        EXPECT_FALSE(entry.message.contains(QString::fromLatin1(kChatTestKey))) << entry.message.toStdString();
}

// Plain http is refused for a public name and also for a private network address, and a loopback
// address does not help a scheme that is neither http nor https. Plain http to the fixture's own
// endpoint is accepted, as the other tests rely on it.
TEST_F(SceneChatRequestTest, KeyIsSentOnlyOverHttpsOrToThisMachine) {
    const QString refused[] = {QStringLiteral("http://example.com"), QStringLiteral("http://10.0.0.5:8080"),
                               QStringLiteral("ftp://127.0.0.1"), QStringLiteral("not a url")};
    for (const auto& base : refused) {
        makeClient(base);
        const auto result = send("hi");
        ASSERT_TRUE(std::holds_alternative<SceneChatError>(result)) << base.toStdString();
        EXPECT_EQ(std::get<SceneChatError>(result).kind, SceneChatError::Case::invalidConfiguration);
    }
    EXPECT_TRUE(endpoint.requests().empty());

    // No key: nothing is sent either.
    makeClient(endpoint.baseURL());
    // The key is removed after the client was made, so this also shows that the client looks it up
    // at the time of the send.
    key.clear();
    const auto result = send("hi");
    ASSERT_TRUE(std::holds_alternative<SceneChatError>(result));
    EXPECT_EQ(std::get<SceneChatError>(result).kind, SceneChatError::Case::noAPIKey);
    EXPECT_TRUE(endpoint.requests().empty());
}

// A self-signed certificate for 127.0.0.1, made here.
std::pair<QSslCertificate, QSslKey> chatRequestSelfSigned() {
    // The key and certificate belong to this function until it frees them. The returned Qt objects
    // are parsed from PEM text and do not depend on them.
    EVP_PKEY* pkey = EVP_RSA_gen(2048);
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24);
    X509_set_pubkey(cert, pkey);
    // This is the certificate's own name object, not a copy: the entry added next changes the
    // certificate directly, and the pointer must not be freed. X509_set_issuer_name copies it, so
    // the entry has to be in place first. Equal subject and issuer make the certificate
    // self-issued.
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    // A server addressed by IP is matched against an IP entry in the alternative names.
    // X509_add_ext stores a copy, so this one is freed here.
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, "IP:127.0.0.1");
    X509_add_ext(cert, san, -1);
    X509_EXTENSION_free(san);
    // Signing comes last because the signature covers the fields set above.
    X509_sign(cert, pkey, EVP_sha256());
    // Runs a PEM writer against a memory BIO. BIO_get_mem_data gives a pointer into the BIO's own
    // buffer, so the bytes are copied into the QByteArray before the BIO is freed.
    auto pem = [](auto write) {
        BIO* bio = BIO_new(BIO_s_mem());
        write(bio);
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio, &data);
        QByteArray out(data, length);
        BIO_free(bio);
        return out;
    };
    const QByteArray certPem = pem([&](BIO* bio) { PEM_write_bio_X509(bio, cert); });
    const QByteArray keyPem = pem([&](BIO* bio) { PEM_write_bio_PrivateKey(bio, pkey, nullptr, nullptr, 0, nullptr, nullptr); });
    X509_free(cert);
    EVP_PKEY_free(pkey);
    return {QSslCertificate(certPem, QSsl::Pem), QSslKey(keyPem, QSsl::Rsa, QSsl::Pem)};
}

TEST_F(SceneChatRequestTest, TlsRoundTripWithATrustedCertificateAndRefusalOfAnUntrustedOne) {
    if (!QSslSocket::supportsSsl())
        GTEST_SKIP() << "no TLS backend";
    const auto [certificate, privateKey] = chatRequestSelfSigned();
    ASSERT_FALSE(certificate.isNull());
    QSslConfiguration serverTls = QSslConfiguration::defaultConfiguration();
    serverTls.setLocalCertificate(certificate);
    serverTls.setPrivateKey(privateKey);
    serverTls.setPeerVerifyMode(QSslSocket::VerifyNone);
    FakeChatEndpoint secure(serverTls);

    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    // This replaces the default list, so the one certificate is all the client trusts, and it acts
    // as its own root.
    trusting.setCaCertificates({certificate});
    makeClient(secure.baseURL(), trusting);
    secure.reply(200, textReply("over TLS"));
    const auto response = respond("hi");
    EXPECT_EQ(response.text, "over TLS");
    ASSERT_EQ(secure.requests().size(), 1u);
    EXPECT_EQ(secure.requests()[0].header("authorization"), QByteArray("Bearer ") + kChatTestKey);

    // The system's trust store does not know the certificate: the handshake fails first.
    makeClient(secure.baseURL());
    // The reply is scripted so that a client which accepted the certificate would get an answer
    // and fail the checks below. The handshake comes before any HTTP, so the request with the key
    // is not sent and the count stays at the 1 from the first half.
    secure.reply(200, textReply("never"));
    const auto refused = send("hi");
    ASSERT_TRUE(std::holds_alternative<SceneChatTransportError>(refused));
    EXPECT_EQ(std::get<SceneChatTransportError>(refused).code, SceneChatTransportError::kSecureConnectionFailed);
    EXPECT_EQ(secure.requests().size(), 1u);
}

TEST_F(SceneChatRequestTest, CancelDuringABackOffOrARequestEndsTheSendAsCancelled) {
    endpoint.reply(503, QByteArray());
    endpoint.reply(200, textReply("too late"));
    start("hi");
    ASSERT_TRUE(testing::waitUntil([&] { return scheduler->pendingCount() == 1; }));
    task->cancel();
    EXPECT_TRUE(task->isFinished());
    ASSERT_TRUE(testing::waitUntil([&] { return outcome.has_value(); }));
    EXPECT_TRUE(std::holds_alternative<SceneChatCancelled>(*outcome));
    EXPECT_EQ(scheduler->pendingCount(), 0u);
    // Ten seconds is well over the first back-off of 1 second, so a timer that survived the cancel
    // would fire here and fetch the scripted 200. Processing events gives such a request the
    // chance to show up in the count.
    scheduler->advance(10);
    QCoreApplication::processEvents();
    EXPECT_EQ(endpoint.requests().size(), 1u);

    // The reply the cancelled retry never fetched must not answer the next send.
    endpoint.clearScript();
    endpoint.hold();
    start("again");
    // The count is 2 because the first send's request is still in the list. Reaching it means this
    // cancel hits a transfer in progress, and the pending count of 0 at the end shows that its
    // time-out was withdrawn too.
    ASSERT_TRUE(testing::waitUntil([&] { return endpoint.requests().size() == 2; }));
    task->cancel();
    ASSERT_TRUE(testing::waitUntil([&] { return outcome.has_value(); }));
    EXPECT_TRUE(std::holds_alternative<SceneChatCancelled>(*outcome));
    EXPECT_EQ(scheduler->pendingCount(), 0u);
}

TEST_F(SceneChatRequestTest, FallbackTemplateRefusesBeforeAnythingIsSent) {
    PromptTemplateLoader::setCurrentForTesting(PromptTemplateLoader::fallback());
    testing::LogCapture logs;
    const auto result = send("hi");
    // The loader's current template is global state, so it is put back before the first assertion:
    // a failed ASSERT returns from the test and would leave the fallback active for later ones.
    PromptTemplateLoader::resetForTesting();
    ASSERT_TRUE(std::holds_alternative<SceneChatError>(result));
    EXPECT_EQ(std::get<SceneChatError>(result).kind, SceneChatError::Case::promptTemplateMissing);
    EXPECT_TRUE(client->messages().empty());
    EXPECT_TRUE(endpoint.requests().empty());
    EXPECT_EQ(logs.count(QStringLiteral(
                  "[SceneChat] Refusing to send — prompt template fallback active (0.0.0-fallback)")),
              1);
}

}  // namespace
}  // namespace velumbra
