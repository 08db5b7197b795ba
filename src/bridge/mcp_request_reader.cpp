/*
 * Incoming bytes collect in buffer_ until the blank line ends the head; headComplete() then parses
 * it and checks origin, host and secret before any body is awaited. A body still short of its
 * declared length grows in request_.body until expected_ is reached. reply() and dispatch() both
 * finish the reader, so one reader gives one decision, and later calls to feed() or timedOut()
 * yield an empty needMore outcome.
 */
#include "bridge/mcp_request_reader.h"

#include "bridge/mcp_bridge_policy.h"

#include <algorithm>

namespace velumbra {

namespace {
constexpr std::string_view kHeadEnd = "\r\n\r\n";
}

MCPRequestReader::Outcome MCPRequestReader::reply(int status, std::string_view json,
                                                  std::optional<std::string> origin) {
    phase_ = Phase::finished;
    buffer_.clear();
    Outcome outcome;
    outcome.kind = Outcome::Kind::reply;
    outcome.response.status = status;
    outcome.response.jsonData = std::string(json);
    outcome.response.allowOrigin = std::move(origin);
    return outcome;
}

// Moves request_ and origin_ out, so the finished phase must be set to keep later calls off them.
MCPRequestReader::Outcome MCPRequestReader::dispatch() {
    phase_ = Phase::finished;
    buffer_.clear();
    Outcome outcome;
    outcome.kind = Outcome::Kind::dispatch;
    outcome.request = std::move(request_);
    outcome.origin = std::move(origin_);
    return outcome;
}

std::size_t MCPRequestReader::readLimit() const {
    switch (phase_) {
    case Phase::head:
        return kReadChunkBytes;
    case Phase::body:
        // Positive throughout this phase: it is entered only with the body short of expected_ and
        // left once that is reached. With 1048576 declared and 2 bytes held, this gives 1048574.
        return std::size_t(expected_ - std::int64_t(request_.body.size()));
    case Phase::finished:
        return 0;
    }
    return 0;
}

MCPRequestReader::Outcome MCPRequestReader::feed(std::string_view bytes) {
    if (phase_ == Phase::finished || bytes.empty())
        return {};
    if (phase_ == Phase::body) {
        request_.body.append(bytes.substr(0, readLimit()));
        if (std::int64_t(request_.body.size()) < expected_)
            return {};
        return dispatch();
    }

    // The blank line may straddle two reads: search again from just before the new bytes.
    const std::size_t searchFrom = buffer_.size() >= 3 ? buffer_.size() - 3 : 0;
    buffer_.append(bytes.substr(0, kReadChunkBytes));
    const std::size_t end = buffer_.find(kHeadEnd, searchFrom);
    if (end == std::string::npos) {
        // Wait only while the blank line could still end the head within the limit: the bytes
        // past the limit must be the start of that blank line.
        bool canEnd = buffer_.size() <= kMaxHeadBytes;
        // With 65538 bytes held, the last three must be "\r\n\r" or the last two "\r\n". The
        // buffer thus never waits with more than three bytes past the limit.
        for (std::size_t at = buffer_.size() > 3 ? buffer_.size() - 3 : 0; !canEnd && at <= kMaxHeadBytes; ++at)
            canEnd = kHeadEnd.substr(0, buffer_.size() - at) == std::string_view(buffer_).substr(at);
        if (!canEnd)
            return reply(400, R"({"error":"Bad request"})", std::nullopt);
        return {};
    }
    // A blank line found in the same read does not excuse a long head; one of exactly 65536 bytes
    // passes.
    if (end > kMaxHeadBytes)
        return reply(400, R"({"error":"Bad request"})", std::nullopt);
    // The head and body views point into this local string, since reply() and dispatch() clear
    // buffer_ while headComplete() is running.
    const std::string all = std::move(buffer_);
    buffer_.clear();
    return headComplete(std::string_view(all).substr(0, end), std::string_view(all).substr(end + kHeadEnd.size()));
}

MCPRequestReader::Outcome MCPRequestReader::headComplete(std::string_view head, std::string_view body) {
    auto parsed = HTTPRequest::parse(head, body);
    if (!parsed)
        return reply(400, R"({"error":"Bad request"})", std::nullopt);
    request_ = std::move(*parsed);
    origin_ = request_.header("origin");
    if (!MCPBridgePolicy::isOriginAllowed(origin_))
        return reply(403, R"({"error":"Origin not allowed"})", std::nullopt);
    if (!MCPBridgePolicy::isHostAllowed(request_.header("host")))
        return reply(403, R"({"error":"Host not allowed"})", std::nullopt);
    // A browser's preflight cannot carry the secret header, so it is answered before the secret
    // check, and its declared length is ignored.
    if (request_.method == "OPTIONS")
        return reply(200, "{}", origin_);
    // The secret is checked before any body is waited for, so a stranger cannot hold a
    // connection open with a declared body.
    if (!MCPBridgePolicy::isAuthorized(request_, secret_))
        return reply(401, R"({"error":"Unauthorized"})", origin_);
    const auto length = request_.contentLength();
    // A missing, negative or already met length dispatches at once, with surplus bytes left in the
    // body.
    if (length && std::int64_t(request_.body.size()) < *length) {
        if (*length > kMaxBodyBytes)
            return reply(413, R"({"error":"Request body too large"})", origin_);
        expected_ = *length;
        phase_ = Phase::body;
        return {};
    }
    return dispatch();
}

// Only the body phase returns the origin: by then it has been parsed and accepted.
MCPRequestReader::Outcome MCPRequestReader::timedOut() {
    switch (phase_) {
    case Phase::head:
        return reply(408, R"({"error":"Request header read timed out"})", std::nullopt);
    case Phase::body:
        return reply(408, R"({"error":"Request body read timed out"})", origin_);
    case Phase::finished:
        break;
    }
    return {};
}

}  // namespace velumbra
