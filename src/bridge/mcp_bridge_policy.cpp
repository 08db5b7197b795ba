/*
 * Decides from a request's headers and path whether its sender may be served. Origin, Host and
 * secret are judged by separate functions that keep no state and do not call one another, so a
 * caller has to combine them. Characters are compared by ASCII ranges, which keeps the results
 * independent of the locale. The port settings are parsed here too.
 */
#include "bridge/mcp_bridge_policy.h"

#include <algorithm>

namespace velumbra::MCPBridgePolicy {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

bool hasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and wrongly count as
        // below 0x20.
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// Tests the shape, one to five digits, so "localhost:" with nothing after the colon is refused.
bool isPortText(std::string_view text) {
    return !text.empty() && text.size() <= 5
           && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool isOriginAllowed(const std::optional<std::string>& origin) {
    if (!origin || origin->empty())
        return true;
    const std::string_view o = *origin;
    // Comes before the matches below, since the loopback one looks only at the start of the text.
    if (hasControlCharacter(o))
        return false;
    if (std::find(kAllowedOrigins.begin(), kAllowedOrigins.end(), o) != kAllowedOrigins.end())
        return true;
    for (std::string_view host : {std::string_view("127.0.0.1"), kLoopbackHostName}) {
        for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
            const std::string base = std::string(scheme) + std::string(host);
            // The colon belongs to the prefix, so a longer host name that merely begins with
            // localhost does not match.
            if (o == base || startsWith(o, base + ":"))
                return true;
        }
    }
    return false;
}

bool isHostAllowed(const std::optional<std::string>& host) {
    if (!host)
        return true;
    std::string_view h = *host;
    std::string_view name = h;
    std::string_view port;
    // Handled first because an IPv6 address contains colons itself: "[::1]:8080" must split into
    // "[::1]" and "8080", not at its first colon.
    if (startsWith(h, "[")) {
        const std::size_t close = h.find(']');
        if (close == std::string_view::npos)
            return false;
        name = h.substr(0, close + 1);
        const std::string_view rest = h.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return false;
            port = rest.substr(1);
            if (!isPortText(port))
                return false;
        }
        return name == "[::1]";
    }
    // An unbracketed "::1" splits into an empty name and the port text ":1", which is refused.
    const std::size_t colon = h.find(':');
    if (colon != std::string_view::npos) {
        name = h.substr(0, colon);
        port = h.substr(colon + 1);
        if (!isPortText(port))
            return false;
    }
    // Host names ignore case, so "LOCALHOST" passes.
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return lower == "127.0.0.1" || lower == kLoopbackHostName;
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
    const std::size_t count = std::max(a.size(), b.size());
    // Unequal lengths count as a difference from the start; otherwise the zero padding below would
    // make a text equal to itself plus a NUL byte.
    unsigned difference = a.size() == b.size() ? 0u : 1u;
    for (std::size_t i = 0; i < count; ++i) {
        const auto x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0u;
        const auto y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0u;
        // Gathered without an early exit, which would reveal through timing how much of the text
        // matched.
        difference |= x ^ y;
    }
    return difference == 0;
}

bool isAuthorized(const HTTPRequest& request, const std::optional<std::string>& secret) {
    if (!secret)
        return true;
    const std::string_view path = request.path;
    // Cutting off the query keeps "/health?x=1" open, while "/health/" still needs the secret.
    const std::size_t query = path.find('?');
    // An empty piece before the "?" falls back to the whole path.
    const std::string_view bare = query == std::string_view::npos || query == 0 ? path : path.substr(0, query);
    if (bare == "/health" || bare == "/api/v1/health")
        return true;
    // A wrong value here is not final, as the Authorization header is still tried.
    if (const auto given = request.header("x-velumbra-secret"); given && constantTimeEquals(*given, *secret))
        return true;
    if (const auto authorization = request.header("authorization"))
        return constantTimeEquals(*authorization, "Bearer " + *secret);
    return false;
}

std::optional<std::uint16_t> parsePort(const std::optional<std::string>& value) {
    if (!value || value->empty())
        return std::nullopt;
    const auto parsed = parseSignedDecimal(*value);
    // Checked before narrowing, because 65536 cast to 16 bits would become 0.
    if (!parsed || *parsed < 0 || *parsed > 65535)
        return std::nullopt;
    // "-" only succeeds for zero, which parseSignedDecimal gives as 0 too.
    return static_cast<std::uint16_t>(*parsed);
}

// An out-of-range value such as 70000 is replaced by the default, not clamped to 65535.
std::uint16_t parseBridgePort(const std::optional<std::string>& value) {
    return parsePort(value).value_or(kDefaultBridgePort);
}

}  // namespace velumbra::MCPBridgePolicy
