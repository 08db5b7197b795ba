#pragma once
// The bridge's request and reply records and their wire forms. Plain C++ (no Qt), so the
// reader can be fuzzed on its own.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velumbra {

struct HTTPRequest {
    std::string method;  // exactly as sent
    std::string path;    // the request target as sent, query included
    // Names lower-cased and trimmed, values trimmed; a repeated name keeps the later line.
    std::map<std::string, std::string> headers;
    std::string body;
    bool operator==(const HTTPRequest&) const = default;

    // Parses a complete head (the bytes before the blank line, without it) and the body bytes
    // that came after it. None for invalid UTF-8 or a request line of fewer than two pieces.
    static std::optional<HTTPRequest> parse(std::string_view head, std::string_view body);

    std::optional<std::string> header(const std::string& lowerCaseName) const;
    // "content-length" as a signed 64-bit decimal (one optional sign, digits only).
    std::optional<std::int64_t> contentLength() const;
};

struct HTTPResponse {
    int status = 200;
    std::string jsonData;
    std::optional<std::string> allowOrigin;
    bool operator==(const HTTPResponse&) const = default;

    std::string serialized() const;
    // The status line and headers with the blank line after them: `serialized` without the body.
    std::string head() const;
    static std::string_view reasonPhrase(int status);
};

// Parses a signed 64-bit decimal: one optional leading '+' or '-', then ASCII digits only.
std::optional<std::int64_t> parseSignedDecimal(std::string_view text);

}  // namespace velumbra
