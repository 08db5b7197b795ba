/*
 * Checks the bridge's request handling from text to decision without a socket: parsing a head,
 * writing a response, the origin, host, port and secret rules, and the reader that combines them.
 * The reader tests pass strings to feed() as if each were one read, then look at the outcome's
 * kind, status, body and allowed origin. Tables hold most of the rule cases, and the failing entry
 * is printed with the assertion. A reader built without a secret skips authorization, which lets
 * those tests concentrate on framing.
 */
#include "bridge/mcp_request_reader.h"

#include "bridge/mcp_bridge_policy.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {
using namespace std::string_literals;

using Kind = MCPRequestReader::Outcome::Kind;

// Stops at the first reply or dispatch, because a finished reader answers further bytes with
// needMore, which would overwrite the outcome under test.
MCPRequestReader::Outcome feedAll(MCPRequestReader& reader, const std::vector<std::string>& chunks) {
    MCPRequestReader::Outcome last;
    for (const auto& chunk : chunks) {
        last = reader.feed(chunk);
        if (last.kind != Kind::needMore)
            break;
    }
    return last;
}

TEST(HTTPRequestParse, ReadsRequestLineAndHeaders) {
    // The head mixes repeated spaces, padded names and lines that give no header: one without a
    // colon, one without a name and one with nothing after the colon. Three headers remain, with
    // lower-case names, and the later X-Dup replaces the earlier.
    const auto request = HTTPRequest::parse(
        "POST  /dmx/setChannel?x=1  HTTP/1.1\r\nCONTENT-LENGTH:4\r\n Origin : http://127.0.0.1:5173 \r\nno colon\r\n"
        ":novalue\r\nnoname:\r\nX-Dup: a\r\nx-dup: b\r\n\r\n",
        "body");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->path, "/dmx/setChannel?x=1");
    EXPECT_EQ(request->contentLength(), 4);
    EXPECT_EQ(request->header("origin"), "http://127.0.0.1:5173");
    EXPECT_EQ(request->header("x-dup"), "b");
    EXPECT_FALSE(request->header("noname"));
    EXPECT_EQ(request->headers.size(), 3u);
    EXPECT_EQ(request->body, "body");

    // A method alone is no request line, even when padded with spaces. The version may be missing,
    // as the last case shows, but the bytes must be valid UTF-8: C3 needs a continuation byte and
    // 28 is not one.
    EXPECT_FALSE(HTTPRequest::parse("GET", ""));
    EXPECT_FALSE(HTTPRequest::parse("   GET   ", ""));
    EXPECT_FALSE(HTTPRequest::parse("GET /\xC3\x28 HTTP/1.1", ""));  // invalid UTF-8
    EXPECT_TRUE(HTTPRequest::parse("GET /caf\xC3\xA9", ""));
}

TEST(HTTPRequestParse, ContentLengthIsASignedDecimal) {
    // The values on either side of the 64-bit limits matter: one past INT64_MAX must give no
    // length rather than wrap to a negative one. Negative lengths are returned as they are, and
    // the reader treats them as already met.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"12", 12}, {"+12", 12}, {"-3", -3}, {"0", 0}, {"1 2", std::nullopt}, {"0x10", std::nullopt},
        {"", std::nullopt}, {"+", std::nullopt}, {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt}, {"-9223372036854775808", INT64_MIN}};
    for (const auto& [text, expected] : cases) {
        HTTPRequest request;
        // Set directly in the map under the lower-case key, so only the number's parsing is
        // tested, not the head's.
        request.headers["content-length"] = text;
        EXPECT_EQ(request.contentLength(), expected) << text;
    }
}

TEST(HTTPResponseWire, WritesHeaderLinesInOrder) {
    // The whole text is compared, so a changed header order fails too. Content-Length counts the
    // JSON's bytes: 9 for {"error":, 14 for the quoted word and 1 for the closing brace make 24.
    HTTPResponse response{401, R"({"error":"Unauthorized"})", std::string("http://localhost:1420")};
    EXPECT_EQ(response.serialized(),
              "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: 24\r\n"
              "Access-Control-Allow-Origin: http://localhost:1420\r\nVary: Origin\r\n"
              "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
              "Access-Control-Allow-Headers: Content-Type, X-Velumbra-Secret, Authorization\r\n"
              "Connection: close\r\n\r\n{\"error\":\"Unauthorized\"}");
    // 302 stands for a status without a phrase of its own, which gets "Unknown".
    const std::vector<std::pair<int, std::string>> phrases = {
        {200, "OK"}, {400, "Bad Request"}, {403, "Forbidden"}, {404, "Not Found"}, {408, "Request Timeout"},
        {413, "Payload Too Large"}, {500, "Internal Server Error"}, {503, "Service Unavailable"}, {302, "Unknown"}};
    for (const auto& [status, phrase] : phrases)
        EXPECT_EQ(HTTPResponse::reasonPhrase(status), phrase);
}

TEST(MCPBridgePolicy, Origins) {
    using MCPBridgePolicy::isOriginAllowed;
    for (const char* allowed : {"", "http://127.0.0.1:5173", "https://127.0.0.1", "http://127.0.0.1", "https://localhost:9",
                                "http://localhost:1420", "velumbra-stage://", "velumbra-shell://localhost",
                                "https://shell.localhost"})
        EXPECT_TRUE(isOriginAllowed(std::string(allowed))) << allowed;
    // A request without an Origin header passes, as does one whose value is empty.
    EXPECT_TRUE(isOriginAllowed(std::nullopt));
    // Several of these merely begin like an allowed origin, so a plain prefix match would let them
    // in. The last has a line break after its port: an accepted origin is copied into a response
    // header, where the break would start another header line.
    for (const char* refused : {"null", "http://127.0.0.10", "http://127.0.0.1.evil.com", "http://evil.com",
                                "HTTP://127.0.0.1", "ftp://127.0.0.1", "http://localhost.evil", "http://127.0.0.1:1\nX: y"})
        EXPECT_FALSE(isOriginAllowed(std::string(refused))) << refused;
}

TEST(MCPBridgePolicy, HostNames) {
    using MCPBridgePolicy::isHostAllowed;
    EXPECT_TRUE(isHostAllowed(std::nullopt));
    // Names match in either case, and an IPv6 address needs its brackets, with or without a port.
    for (const char* allowed : {"127.0.0.1", "127.0.0.1:19519", "localhost", "LOCALHOST:80", "[::1]", "[::1]:19519"})
        EXPECT_TRUE(isHostAllowed(std::string(allowed))) << allowed;
    // An empty Host is refused although a missing one passes. A colon must be followed by a
    // numeric port, and nothing else may follow the closing bracket.
    for (const char* refused : {"", "evil.com", "evil.com:19519", "127.0.0.10", "localhost:", "localhost:x",
                                "[::2]", "[::1]x", "127.0.0.1:1:2"})
        EXPECT_FALSE(isHostAllowed(std::string(refused))) << refused;
}

TEST(MCPBridgePolicy, BridgePortTable) {
    using MCPBridgePolicy::parseBridgePort;
    EXPECT_EQ(parseBridgePort(std::nullopt), 19519);
    // Text that is no number, or a number outside 0 to 65535, falls back to 19519. A sign is
    // accepted, so "-0" is a valid 0 while "-5" falls back; a leading space is not.
    const std::vector<std::pair<std::string, int>> cases = {{"19600", 19600}, {"+19600", 19600}, {"70000", 19519},
                                                            {"abc", 19519},   {" 19600", 19519}, {"-5", 19519},
                                                            {"-0", 0},        {"65535", 65535},  {"65536", 19519}};
    for (const auto& [text, port] : cases)
        EXPECT_EQ(parseBridgePort(text), port) << text;
}

TEST(MCPBridgePolicy, SecretCheck) {
    using MCPBridgePolicy::isAuthorized;
    const std::optional<std::string> secret = "s3cret";
    auto request = [](std::string path, std::map<std::string, std::string> headers) {
        HTTPRequest r;
        r.method = "GET";
        r.path = std::move(path);
        r.headers = std::move(headers);
        return r;
    };
    // With no secret configured, requests pass without one.
    EXPECT_TRUE(isAuthorized(request("/state/app", {}), std::nullopt));
    EXPECT_TRUE(isAuthorized(request("/health", {}), secret));
    // The health paths need no secret, and the query is cut off before the path is compared. In
    // "?/health" below, the path before the question mark is empty, so it gets no exemption.
    EXPECT_TRUE(isAuthorized(request("/api/v1/health?x=1", {}), secret));
    EXPECT_FALSE(isAuthorized(request("/state/app", {}), secret));
    EXPECT_FALSE(isAuthorized(request("?/health", {}), secret));
    EXPECT_TRUE(isAuthorized(request("/state/app", {{"x-velumbra-secret", "s3cret"}}), secret));
    EXPECT_TRUE(isAuthorized(request("/state/app", {{"authorization", "Bearer s3cret"}}), secret));
    // The "Bearer " prefix must match in case and must be present.
    EXPECT_FALSE(isAuthorized(request("/state/app", {{"authorization", "bearer s3cret"}}), secret));
    EXPECT_FALSE(isAuthorized(request("/state/app", {{"authorization", "s3cret"}}), secret));
    // Either header is enough: a wrong value in one does not cancel a right one in the other.
    EXPECT_TRUE(isAuthorized(request("/x", {{"x-velumbra-secret", "wrong"}, {"authorization", "Bearer s3cret"}}), secret));
    EXPECT_FALSE(isAuthorized(request("/x", {{"x-velumbra-secret", "s3cre"}}), secret));

    EXPECT_TRUE(MCPBridgePolicy::constantTimeEquals("", ""));
    // The s suffix keeps the NUL, making a string of two characters. A plain literal would end at
    // the NUL and compare equal to "a".
    EXPECT_FALSE(MCPBridgePolicy::constantTimeEquals("a", "a\0"s));
    EXPECT_FALSE(MCPBridgePolicy::constantTimeEquals("abc", "abd"));
}

TEST(MCPRequestReader, HeadSplitAcrossReadsIncludingTheBlankLine) {
    MCPRequestReader reader;
    // The blank line is spread over three chunks, "\r", "\n\r" and "\n", so its start lies three
    // bytes before the last read. That is the furthest back the reader has to search.
    const auto outcome = feedAll(reader, {"GET /hea", "lth HTTP/1.1\r\nHost: localhost\r", "\n\r", "\nextra"});
    ASSERT_EQ(outcome.kind, Kind::dispatch);
    EXPECT_EQ(outcome.request.path, "/health");
    EXPECT_EQ(outcome.request.body, "extra");  // no declared length: what came with the head
    EXPECT_TRUE(reader.isFinished());
    // A finished reader ignores the bytes and returns the default outcome, so needMore here does
    // not mean it is waiting.
    EXPECT_EQ(reader.feed("more").kind, Kind::needMore);
}

TEST(MCPRequestReader, RefusesInOrder) {
    struct Case {
        std::string head;
        std::optional<std::string> secret;
        int status;
        std::string body;
        std::optional<std::string> allowOrigin;
    };
    const std::string evil = "Origin: http://evil.com\r\n";
    // Cases with two reasons to answer show which check comes first: a foreign origin beats the
    // preflight, the preflight beats both secret and length, and a missing secret beats an
    // oversized body. The origin is returned only once origin and host have passed. "Origin: "
    // with a space gives an empty origin, not an absent one, so its 401 carries an empty string.
    const std::vector<Case> cases = {
        {"GET\r\n\r\n", std::nullopt, 400, R"({"error":"Bad request"})", std::nullopt},
        {"GET / HTTP/1.1\r\n" + evil + "\r\n", std::nullopt, 403, R"({"error":"Origin not allowed"})", std::nullopt},
        {"OPTIONS / HTTP/1.1\r\n" + evil + "\r\n", std::nullopt, 403, R"({"error":"Origin not allowed"})", std::nullopt},
        {"GET / HTTP/1.1\r\nHost: rebound.example:19519\r\n\r\n", std::nullopt, 403, R"({"error":"Host not allowed"})",
         std::nullopt},
        {"OPTIONS /x HTTP/1.1\r\nOrigin: https://127.0.0.1\r\nContent-Length: 99999999\r\n\r\n", "k", 200, "{}",
         "https://127.0.0.1"},
        {"GET /x HTTP/1.1\r\nOrigin: \r\n\r\n", "k", 401, R"({"error":"Unauthorized"})", ""},
        {"POST /x HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n", std::nullopt, 413, R"({"error":"Request body too large"})",
         std::nullopt},
        // The secret comes before the body: no stranger gets to wait for one.
        {"POST /x HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n", "k", 401, R"({"error":"Unauthorized"})", std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case needs its own reader, since a reply finishes it.
        MCPRequestReader reader(c.secret);
        const auto outcome = reader.feed(c.head);
        ASSERT_EQ(outcome.kind, Kind::reply) << c.head;
        EXPECT_EQ(outcome.response.status, c.status) << c.head;
        EXPECT_EQ(outcome.response.jsonData, c.body) << c.head;
        EXPECT_EQ(outcome.response.allowOrigin, c.allowOrigin) << c.head;
    }
}

TEST(MCPRequestReader, BodyUpToTheDeclaredLength) {
    MCPRequestReader reader;
    // The declared length is exactly the limit, which is still accepted. Two bytes came with the
    // head, leaving 1048574 to read.
    EXPECT_EQ(reader.feed("POST /x HTTP/1.1\r\nContent-Length: 1048576\r\n\r\nab").kind, Kind::needMore);
    EXPECT_TRUE(reader.isReadingBody());
    EXPECT_EQ(reader.readLimit(), 1048574u);
    // One byte short of the rest, so the next chunk's "y" completes the body and what follows it
    // is dropped.
    EXPECT_EQ(reader.feed(std::string(1048573, 'x')).kind, Kind::needMore);
    // A pipelined request behind the body is not read.
    const auto outcome = reader.feed("yGET /health HTTP/1.1\r\n\r\n");
    ASSERT_EQ(outcome.kind, Kind::dispatch);
    EXPECT_EQ(outcome.request.body.size(), 1048576u);
    EXPECT_EQ(outcome.request.body.back(), 'y');

    MCPRequestReader shortLength;
    // The two declared bytes came with the head, so the body phase, which would cut at the length,
    // is never entered.
    const auto pipelined = shortLength.feed("POST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}GET /b HTTP/1.1\r\n\r\n");
    ASSERT_EQ(pipelined.kind, Kind::dispatch);
    EXPECT_EQ(pipelined.request.body, "{}GET /b HTTP/1.1\r\n\r\n");  // extra bytes stay in the body
}

TEST(MCPRequestReader, HeadLimit) {
    const std::string line = "GET / HTTP/1.1\r\nX: ";
    MCPRequestReader atLimit;
    // Fills the head to exactly 65536 bytes without its blank line. The reader must go on waiting,
    // and the blank line then begins at the limit, not past it.
    EXPECT_EQ(atLimit.feed(line + std::string(65536 - line.size(), 'a')).kind, Kind::needMore);
    EXPECT_EQ(atLimit.feed("\r\n\r\n").kind, Kind::dispatch);

    MCPRequestReader over;
    EXPECT_EQ(over.feed(line + std::string(65536 - line.size(), 'a')).kind, Kind::needMore);
    // One more byte puts the blank line at 65537, so the head is refused although it is complete.
    const auto refused = over.feed("a\r\n\r\n");
    ASSERT_EQ(refused.kind, Kind::reply);
    EXPECT_EQ(refused.response.status, 400);

    MCPRequestReader endless;
    MCPRequestReader::Outcome outcome;
    // The first 40000 bytes fit; the second read makes 80000, with no part of a blank line at the
    // end, and is refused. The bound of three ends the loop even if no refusal comes.
    for (int i = 0; i < 3 && outcome.kind == Kind::needMore; ++i)
        outcome = endless.feed(std::string(40000, 'a'));
    ASSERT_EQ(outcome.kind, Kind::reply);
    EXPECT_EQ(outcome.response.jsonData, R"({"error":"Bad request"})");
}

// From the fuzzer's corpus: a head of invalid UTF-8 with a NUL, arriving in two reads.
TEST(MCPRequestReader, InvalidUtf8HeadInPieces) {
    MCPRequestReader reader;
    // The s suffix keeps the embedded NUL, which would otherwise cut the text short. The first
    // piece has no blank line and only waits; the 400 comes when the joined head is parsed.
    const auto outcome = feedAll(reader, {"OPTI1271\0=OPTI127."s + std::string(44, '\xDA'),
                                          std::string(147, '\xDA') + "0.0.1:5173 HTTP/1.1\r\nOr://127.0.0.1:5173\r\n\r\n"});
    ASSERT_EQ(outcome.kind, Kind::reply);
    EXPECT_EQ(outcome.response.status, 400);
    EXPECT_FALSE(outcome.response.allowOrigin);
}

TEST(MCPRequestReader, TimeOutByPhase) {
    MCPRequestReader head;
    // No blank line yet, so the reader is still in the head phase and has no parsed origin to
    // return.
    head.feed("GET / HTTP/1.1\r\n");
    auto outcome = head.timedOut();
    EXPECT_EQ(outcome.response.status, 408);
    EXPECT_EQ(outcome.response.jsonData, R"({"error":"Request header read timed out"})");
    EXPECT_FALSE(outcome.response.allowOrigin);

    MCPRequestReader body;
    // Two of five body bytes have arrived, so the head has passed its checks and the reply can
    // carry the origin.
    body.feed("POST / HTTP/1.1\r\nOrigin: http://localhost:3000\r\nContent-Length: 5\r\n\r\nab");
    outcome = body.timedOut();
    EXPECT_EQ(outcome.response.jsonData, R"({"error":"Request body read timed out"})");
    EXPECT_EQ(outcome.response.allowOrigin, "http://localhost:3000");
    EXPECT_EQ(body.timedOut().kind, Kind::needMore);  // finished: nothing more to say
}

}  // namespace
}  // namespace velumbra
