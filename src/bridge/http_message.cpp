/*
 * Turns the text of an HTTP request into a record, and a reply record into the bytes to send. The
 * reader checks the head as UTF-8 first, then splits it into lines and copies out what it keeps,
 * so the record does not depend on the caller's buffers. Malformed input gives an empty optional,
 * not an exception. Header names are stored in lower case and must be asked for that way. The body
 * is stored as given, without comparing it to the content length.
 */
#include "bridge/http_message.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <vector>

namespace velumbra {

namespace {

bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // The last byte of the sequence sits at i + extra, which must be below n; a sequence cut
        // off by the end of the text is refused before it is read.
        if (i + extra >= n)
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits. For C3 A9 the lead byte leaves 3, and (3 << 6)
            // | 0x29 gives 0xE9.
            code = (code << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((extra == 1 && code < 0x80) || (extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000)
            || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// Spaces and tabs only: a stray CR or LF inside a line is not white space to trim.
bool isSpace(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

}  // namespace

std::optional<std::int64_t> parseSignedDecimal(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    // A second sign, a space or trailing text fails here, which leaves overflow as the error for
    // from_chars to find.
    for (char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    // Accumulate as unsigned so that the most negative value still fits.
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    constexpr auto maxPositive = std::uint64_t(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude > maxPositive + 1)
            return std::nullopt;
        // For -9223372036854775808 the magnitude is maxPositive + 1, which has no positive
        // std::int64_t to negate, so the minimum is returned directly.
        return magnitude == maxPositive + 1 ? std::numeric_limits<std::int64_t>::min() : -std::int64_t(magnitude);
    }
    if (magnitude > maxPositive)
        return std::nullopt;
    return std::int64_t(magnitude);
}

std::optional<HTTPRequest> HTTPRequest::parse(std::string_view head, std::string_view body) {
    if (!isValidUtf8(head))
        return std::nullopt;
    // These are views into head. At least one line is pushed even when head is empty, so
    // lines.front() below is valid.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = head.find("\r\n", start);
        if (at == std::string_view::npos) {
            lines.push_back(head.substr(start));
            break;
        }
        lines.push_back(head.substr(start, at - start));
        start = at + 2;
    }

    // Request line: at most three pieces split at spaces, runs of spaces counting as one.
    std::string_view requestLine = lines.front();
    std::vector<std::string_view> pieces;
    // Stops after two pieces, so the HTTP version is not looked at: "GET /a HTTP/1.1" gives GET
    // and /a, and the rest is left unread.
    while (pieces.size() < 2) {
        while (!requestLine.empty() && requestLine.front() == ' ')
            requestLine.remove_prefix(1);
        if (requestLine.empty())
            break;
        const std::size_t space = requestLine.find(' ');
        pieces.push_back(requestLine.substr(0, space));
        requestLine = space == std::string_view::npos ? std::string_view() : requestLine.substr(space);
    }
    if (pieces.size() < 2)
        return std::nullopt;

    HTTPRequest request;
    request.method = std::string(pieces[0]);
    request.path = std::string(pieces[1]);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const std::size_t colon = line.find(':');
        // Such lines are skipped and do not fail the request. "Host:" is dropped, while "Host: "
        // with a space passes and is stored with an empty value.
        if (colon == std::string_view::npos || colon == 0 || colon + 1 == line.size())
            continue;
        // trimmed returns a view into the temporary string from asciiLower, which lives only until
        // the end of this statement, so the copy has to be made here.
        const std::string name(trimmed(asciiLower(line.substr(0, colon))));
        request.headers[name] = std::string(trimmed(line.substr(colon + 1)));
    }
    request.body = std::string(body);
    return request;
}

std::optional<std::string> HTTPRequest::header(const std::string& lowerCaseName) const {
    const auto it = headers.find(lowerCaseName);
    if (it == headers.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::int64_t> HTTPRequest::contentLength() const {
    const auto it = headers.find("content-length");
    if (it == headers.end())
        return std::nullopt;
    // A missing header and a malformed value both give none. A minus sign is accepted, so the
    // caller has to check the range.
    return parseSignedDecimal(it->second);
}

std::string_view HTTPResponse::reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Unknown";
    }
}

std::string HTTPResponse::serialized() const {
    return head() + jsonData;
}

std::string HTTPResponse::head() const {
    std::string out = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n", status,
                                  reasonPhrase(status), jsonData.size());
    // Vary goes with the origin header because the reply then depends on who asked, and a cache
    // must not hand it to another origin.
    if (allowOrigin)
        out += fmt::format("Access-Control-Allow-Origin: {}\r\nVary: Origin\r\n", *allowOrigin);
    out += "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
           "Access-Control-Allow-Headers: Content-Type, X-Velumbra-Secret, Authorization\r\n"
           "Connection: close\r\n\r\n";
    return out;
}

}  // namespace velumbra
