#pragma once
// Reads one bridge request from the bytes of one connection and decides, in order, what the
// server does with it: refuse it (with the reply to send), wait for more bytes, or hand it to
// the routes. No I/O and no clock: the server feeds it what it reads and tells it when the
// request's time is up.

#include "bridge/http_message.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velumbra {

class MCPRequestReader {
public:
    static constexpr std::size_t kMaxHeadBytes = 65536;
    static constexpr std::size_t kReadChunkBytes = 65536;
    static constexpr std::int64_t kMaxBodyBytes = 1048576;

    struct Outcome {
        enum class Kind { needMore, reply, dispatch };
        Kind kind = Kind::needMore;
        HTTPResponse response;                 // reply: what to send, allowOrigin already set
        HTTPRequest request;                   // dispatch: the whole request
        std::optional<std::string> origin;     // dispatch: the origin its reply carries
    };

    explicit MCPRequestReader(std::optional<std::string> secret = std::nullopt) : secret_(std::move(secret)) {}

    // Takes the bytes of one read (at most readLimit() of them are used). After a reply or a
    // dispatch the reader is finished and takes nothing more.
    Outcome feed(std::string_view bytes);
    // The request was not complete in time: the 408 reply for the phase it was in.
    Outcome timedOut();
    // The most bytes the next read should take.
    std::size_t readLimit() const;
    bool isFinished() const { return phase_ == Phase::finished; }
    bool isReadingBody() const { return phase_ == Phase::body; }

private:
    enum class Phase { head, body, finished };
    Outcome headComplete(std::string_view head, std::string_view body);
    Outcome reply(int status, std::string_view json, std::optional<std::string> origin);
    Outcome dispatch();

    std::optional<std::string> secret_;
    Phase phase_ = Phase::head;
    std::string buffer_;
    HTTPRequest request_;
    std::optional<std::string> origin_;
    std::int64_t expected_ = 0;
};

}  // namespace velumbra
