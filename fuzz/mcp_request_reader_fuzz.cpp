// The bridge's request reader: random bytes arriving in random chunks, with and without a
// secret, then the time running out. Checks that every outcome is one the server may send.
#include "bridge/mcp_request_reader.h"
#include "fuzz_support.h"

#include <set>

using namespace velumbra;

namespace {

// Applies to direct replies and to the one produced by a timeout.
void checkReply(const HTTPResponse& response) {
    static const std::set<int> statuses = {200, 400, 401, 403, 408, 413};
    if (!statuses.count(response.status))
        fuzz::fail("a refusal with an unexpected status", std::to_string(response.status));
    const std::string wire = response.serialized();
    const std::size_t headEnd = wire.find("\r\n\r\n");
    if (headEnd == std::string::npos)
        fuzz::fail("a reply without the blank line", wire);
    // An echoed origin must never add or split header lines.
    const std::string head = wire.substr(0, headEnd);
    // Every line feed must follow a carriage return and every carriage return must precede a line
    // feed. "A: b\r\nC: d" passes, while "A: b\nC: d" fails at the line feed. The closing blank
    // line is already cut off, so the last header ends without a break.
    for (std::size_t i = 0; i < head.size(); ++i) {
        if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r'))
            fuzz::fail("a bare line feed in the reply's head", head);
        if (head[i] == '\r' && (i + 1 >= head.size() || head[i + 1] != '\n'))
            fuzz::fail("a bare carriage return in the reply's head", head);
    }
    if (response.allowOrigin && (response.status == 400 || response.status == 403))
        fuzz::fail("a refused origin was echoed", *response.allowOrigin);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceQtLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    // The lowest bit of the first byte chooses the mode: 1 sets the secret "k", 0 sets none. The
    // chunks start at offset 1.
    const bool withSecret = data[0] & 1;
    MCPRequestReader reader(withSecret ? std::optional<std::string>("k") : std::nullopt);
    std::size_t at = 1;
    std::size_t fed = 0;
    MCPRequestReader::Outcome outcome;
    while (at < size && outcome.kind == MCPRequestReader::Outcome::Kind::needMore) {
        // Each chunk is preceded by its length byte, so the fuzzer picks the segmenting.
        const std::size_t length = std::min<std::size_t>(std::size_t(data[at]) + 1, size - at - 1);
        // A length byte stands for 1 to 256 bytes, cut to what is left. With size 10 and the value
        // 4 at offset 1, length is min(5, 8) = 5 and the next chunk starts at 7. A length byte at
        // the very end gives an empty chunk, and this step alone then ends the loop.
        ++at;
        const std::size_t limit = reader.readLimit();
        // The reader gets no more than it asked for. Bytes above the limit are dropped, as `at`
        // still moves by the full length, while `fed` counts only what was handed over.
        const std::size_t take = std::min(length, limit);
        outcome = reader.feed(fuzz::text(data + at, take));
        fed += take;
        at += length;
    }
    switch (outcome.kind) {
    case MCPRequestReader::Outcome::Kind::reply:
        checkReply(outcome.response);
        break;
    case MCPRequestReader::Outcome::Kind::dispatch: {
        const HTTPRequest& request = outcome.request;
        if (request.method.empty() || request.path.empty() || request.method.find(' ') != std::string::npos)
            fuzz::fail("a dispatched request without a method or path", request.method + " " + request.path);
        // The body can only come from bytes that were fed, so `fed` is its upper bound.
        if (request.body.size() > fed)
            fuzz::fail("a body longer than what was read");
        if (request.method == "OPTIONS")
            fuzz::fail("a preflight reached the routes");
        // Looks only for the presence of a secret header, not its value, and exempts paths
        // containing "health".
        if (withSecret && request.path.find("health") == std::string::npos && !request.headers.count("x-velumbra-secret")
            && !request.headers.count("authorization"))
            fuzz::fail("a request without a secret passed", request.path);
        // A request that declares no length has nothing to compare and passes.
        if (const auto length = request.contentLength(); length && std::int64_t(request.body.size()) < *length)
            fuzz::fail("a request was dispatched before its body was complete");
        // After a dispatch the reader must be finished, and a further byte must yield needMore
        // instead of a second request or a reply.
        if (!reader.isFinished() || reader.feed("x").kind != MCPRequestReader::Outcome::Kind::needMore)
            fuzz::fail("the reader took bytes after its request");
        break;
    }
    case MCPRequestReader::Outcome::Kind::needMore: {
        // Time runs out only for a request still incomplete when the input ends.
        const auto late = reader.timedOut();
        if (late.kind != MCPRequestReader::Outcome::Kind::reply || late.response.status != 408)
            fuzz::fail("an incomplete request did not time out with 408");
        checkReply(late.response);
        break;
    }
    }
    return 0;
}
