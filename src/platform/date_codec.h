#pragma once
// The two forms in which records write a date: ISO 8601 internet date-time text in UTC to the
// second ("2026-03-29T02:30:00Z", no fractions, written and read without any time zone or
// locale of the machine), and a number of seconds since 2001-01-01T00:00:00Z with a fraction.
// Dates are held as seconds since 2001 (double) so both forms keep their bits where they can.
// A third form is the document database's native time stamp (see platform/document_value.h).

#include "platform/json_coding.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velumbra {

enum class DateForm { iso8601, referenceSeconds, documentTimestamp };

namespace DateCodec {

// The dates every form can write, 0001-01-01T00:00:00Z to 9999-12-31T23:59:59Z, in seconds
// since 1970.
inline constexpr std::int64_t kEarliestUnixSeconds = -62'135'596'800;
inline constexpr std::int64_t kLatestUnixSeconds = 253'402'300'799;

// Whole seconds, rounded down ("2001-01-01T00:00:00Z" for 0.9); years outside 1...9999 throw
// EncodeError, as does a non-finite value.
std::string toIso8601(double referenceSeconds);
// Accepts exactly "YYYY-MM-DDTHH:MM:SSZ" or a numeric offset "+HH:MM"/"-HH:MM"; no fractions.
std::optional<double> fromIso8601(std::string_view text);

Json encode(double referenceSeconds, DateForm form);
// Reads `form`; throws DecodeError naming `what` otherwise.
double decode(const Json& value, DateForm form, std::string_view what = "date");
// The cloud readers' rule: ISO text first, then a number. `usedReferenceSeconds` tells the
// caller that the record should be written back in ISO form.
double decodeEither(const Json& value, bool* usedReferenceSeconds = nullptr, std::string_view what = "date");

}  // namespace DateCodec
}  // namespace velumbra
