#pragma once
// Who may talk to the bridge: the origin and Host policies and the shared-secret check. Pure
// functions, shared by the HTTP server and the stage stream.

#include "bridge/http_message.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace velumbra::MCPBridgePolicy {

// The loopback host name used in origins and in the listening log line.
inline constexpr std::string_view kLoopbackHostName = "localhost";

// The exact origins allowed besides the loopback forms: the development server, the companion
// desktop shell's two page origins (its custom scheme on the loopback name, and https on a
// subdomain of it), and the application's own stage page.
inline constexpr std::array<std::string_view, 4> kAllowedOrigins = {
    "http://localhost:1420",
    "velumbra-shell://localhost",
    "https://shell.localhost",
    "velumbra-stage://",
};

// Absent or empty passes; otherwise one of the fixed origins or an http(s) origin on
// 127.0.0.1 or localhost. Origins holding control characters are refused: they are echoed
// into a reply header.
bool isOriginAllowed(const std::optional<std::string>& origin);

// Absent passes; otherwise 127.0.0.1, localhost or [::1], each with an optional ":port".
// Refusing other names keeps a page whose domain was rebound to 127.0.0.1 out.
bool isHostAllowed(const std::optional<std::string>& host);

// Time depends only on the longer length, never on where the texts differ.
bool constantTimeEquals(std::string_view a, std::string_view b);

// "/health" and "/api/v1/health" are open; otherwise "X-Velumbra-Secret" or
// "Authorization: Bearer <secret>" must carry the secret. No secret: everything passes.
bool isAuthorized(const HTTPRequest& request, const std::optional<std::string>& secret);

// A decimal port up to 65535 (one optional sign; "-" only for 0); anything else gives 19519.
inline constexpr std::uint16_t kDefaultBridgePort = 19519;
// The same rule without a default: none when absent or unparsable.
std::optional<std::uint16_t> parsePort(const std::optional<std::string>& value);
std::uint16_t parseBridgePort(const std::optional<std::string>& value);

}  // namespace velumbra::MCPBridgePolicy
