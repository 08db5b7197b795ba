/*
 * Converts dates between seconds counted from the start of 2001 and three JSON forms: ISO 8601
 * text, a plain number and a document time stamp. encode() and decode() branch on the form; text
 * goes through toIso8601() and fromIso8601(), which use day arithmetic and need no time zone data
 * or locale. The text form holds whole seconds, so writing it drops a fraction that the number
 * form keeps. Failures throw, except that fromIso8601() returns nothing and leaves the error to
 * decode().
 */
#include "platform/date_codec.h"

#include "platform/document_value.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>

namespace velumbra::DateCodec {

namespace {

constexpr std::int64_t kUnixOffsetSeconds = 978307200;  // 1970 → 2001

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count towards the previous year, which puts the leap day last. For
    // 2001-01-01 the year becomes 2000, era 5, and day of year 306, so the result is 5 * 146097 +
    // 306 - 719468 = 11323 days, or 978307200 seconds.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month, day;
};
// The inverse of daysFromCivil(). 11323 + 719468 = 730791 gives era 5 and day 306, hence mp 10,
// which is 1 January, and the final step raises year 2000 to 2001.
constexpr Civil civilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2), m, d};
}

// The first second of year 1 and the last of year 9999. The assertion stops the build if the
// separately declared limits differ.
constexpr std::int64_t kMinUnix = daysFromCivil(1, 1, 1) * 86400;
constexpr std::int64_t kMaxUnix = daysFromCivil(10000, 1, 1) * 86400 - 1;
static_assert(kMinUnix == kEarliestUnixSeconds && kMaxUnix == kLatestUnixSeconds);

// Takes exactly `count` digits, with no sign or space, and writes `out` only on success.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
    if (at + count > text.size())
        return false;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    out = value;
    return true;
}

// Needs a month from 1 to 12, as it indexes the table; fromIso8601() tests the month before
// calling.
unsigned daysInMonth(std::int64_t year, unsigned month) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

std::string toIso8601(double referenceSeconds) {
    if (!std::isfinite(referenceSeconds))
        throw EncodeError("Date is not finite");
    // Rounds down rather than towards zero, so -0.5 becomes 2000-12-31T23:59:59Z.
    const double unix = std::floor(referenceSeconds) + double(kUnixOffsetSeconds);
    // Compared while still a double, because converting a value outside the integer's range is
    // undefined.
    if (unix < double(kMinUnix) || unix > double(kMaxUnix))
        throw EncodeError("Date is outside the years 1 to 9999");
    const auto seconds = static_cast<std::int64_t>(unix);
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    // Integer division truncates towards zero, so times before 1970 borrow a day: -1 gives day 0
    // and rest -1, corrected to day -1 and 86399, which is 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    const Civil civil = civilFromDays(days);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", civil.year, civil.month, civil.day, rest / 3600,
                       rest / 60 % 60, rest % 60);
}

std::optional<double> fromIso8601(std::string_view text) {
    int year, month, day, hour, minute, second;
    // The length test comes first so that the direct indexing below stays in bounds. The zone must
    // start at position 19, so fractions of a second are refused.
    if (text.size() < 20 || !digits(text, 0, 4, year) || text[4] != '-' || !digits(text, 5, 2, month) ||
        text[7] != '-' || !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') ||
        !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
        !digits(text, 17, 2, second))
        return std::nullopt;
    std::int64_t offset = 0;
    const std::string_view zone = text.substr(19);
    if (zone == "Z" || zone == "z") {
        offset = 0;
    } else {
        int zh, zm;
        if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !digits(zone, 1, 2, zh) || zone[3] != ':' ||
            !digits(zone, 4, 2, zm) || zh > 23 || zm > 59)
            return std::nullopt;
        // Subtracted further down, since it says how far local time is ahead of UTC: "+02:00"
        // gives 7200, and 12:00 becomes 10:00 UTC.
        offset = (zh * 3600 + zm * 60) * (zone[0] == '-' ? -1 : 1);
    }
    if (year < 1 || month < 1 || month > 12 || day < 1 || unsigned(day) > daysInMonth(year, unsigned(month)) ||
        hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const std::int64_t unix =
        daysFromCivil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600 + minute * 60 + second - offset;
    return double(unix - kUnixOffsetSeconds);
}

Json encode(double referenceSeconds, DateForm form) {
    if (form == DateForm::iso8601)
        return toIso8601(referenceSeconds);
    if (!std::isfinite(referenceSeconds))
        throw EncodeError("Date is not finite");
    if (form == DateForm::documentTimestamp)
        return Json(Timestamp::fromSecondsSinceReferenceDate(referenceSeconds));
    return referenceSeconds;
}

// `what` opens each error message, so a failure names the value concerned.
double decode(const Json& value, DateForm form, std::string_view what) {
    if (form == DateForm::iso8601) {
        if (!value.is_string())
            throw DecodeError(std::string(what) + ": expected an ISO 8601 date string");
        if (auto seconds = fromIso8601(value.get_ref<const std::string&>()))
            return *seconds;
        throw DecodeError(std::string(what) + ": expected date string to be ISO8601-formatted.");
    }
    if (form == DateForm::documentTimestamp) {
        if (!isTimestampValue(value))
            throw DecodeError(std::string(what) + ": expected a time stamp");
        return value.get<Timestamp>().secondsSinceReferenceDate();
    }
    if (!value.is_number())
        throw DecodeError(std::string(what) + ": expected a number of seconds");
    const double seconds = value.get<double>();
    if (!std::isfinite(seconds))
        throw DecodeError(std::string(what) + ": number is not finite");
    // Kept to dates the ISO form can write, so every decoded date can be written back.
    const double unix = std::floor(seconds) + double(kUnixOffsetSeconds);
    if (unix < double(kMinUnix) || unix > double(kMaxUnix))
        throw DecodeError(std::string(what) + ": date is outside the years 1 to 9999");
    return seconds;
}

// The JSON type picks the form: text is read as ISO 8601, and anything else must be a number. The
// flag is set only after the number has decoded, so it stays false when decode() throws.
double decodeEither(const Json& value, bool* usedReferenceSeconds, std::string_view what) {
    if (usedReferenceSeconds)
        *usedReferenceSeconds = false;
    if (value.is_string())
        return decode(value, DateForm::iso8601, what);
    const double seconds = decode(value, DateForm::referenceSeconds, what);
    if (usedReferenceSeconds)
        *usedReferenceSeconds = true;
    return seconds;
}

}  // namespace velumbra::DateCodec
