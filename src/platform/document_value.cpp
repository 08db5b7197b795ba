/*
 * Builds, checks, orders, stores and measures the JSON values that document fields carry. Time
 * stamps, write markers and bytes in kept text are one-member objects with a reserved key, so the
 * code tests for these forms before it treats an object as a map. `timestampFromValue` is the
 * single reader of the time stamp form, and validation, ordering, path lookup and sizing all rely
 * on its verdict. Validation returns the reason as text and nothing on success, while the typed
 * readers throw `DecodeError`. Most operations recurse over maps and arrays, and none keeps state
 * between calls.
 */
#include "platform/document_value.h"

#include "platform/date_codec.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>

namespace velumbra {
namespace {

constexpr const char* timestampKey = "__timestamp__";
constexpr const char* fieldValueKey = "__fieldValue__";
constexpr double referenceDateOffset = 978307200.0;  // 2001-01-01 in seconds since 1970

// The minimum of four characters keeps the leading and trailing underscores from overlapping:
// "___" is an ordinary name, while "____" is reserved.
bool isReservedName(std::string_view name) {
    return name.size() >= 4 && name.substr(0, 2) == "__" && name.substr(name.size() - 2) == "__";
}

// The size test makes a marker exact: an object with the marker key and a second member is not a
// marker, and `valueError` then refuses it because of its reserved key.
bool isMarker(const Json& value, const char* kind) {
    if (!value.is_object() || value.size() != 1)
        return false;
    auto it = value.find(fieldValueKey);
    return it != value.end() && it->is_string() && it->get_ref<const std::string&>() == kind;
}

// `level` is the depth of `value` among the document's fields (a top-level field is 1); a map
// or array puts its members one level deeper. Checked before descending, so a hostile value
// nested thousands of levels deep costs no more than the limit.
std::optional<std::string> valueError(const Json& value, const std::string& where, bool allowDelete, bool inArray,
                                      std::size_t level) {
    if (value.is_number_float() && !std::isfinite(value.get<double>()))
        return fmt::format("The field \"{}\" holds a number that is not finite.", where);
    // Only a non-empty map or array puts something on the next level, so an empty one may sit at
    // the deepest level. Time stamps and markers are single values here, and their inner objects
    // do not count as levels.
    const bool nests = (value.is_array() || (value.is_object() && !isTimestampValue(value)
                                             && !FieldValue::isServerTimestamp(value)
                                             && !FieldValue::isDeleteField(value)))
                       && !value.empty();
    // With a limit of 20, a number at level 20 passes, but the map {"a": 1} at level 20 is refused
    // because "a" would be at level 21.
    if (nests && level >= kMaxDocumentDepth)
        return fmt::format("The field \"{}\" nests maps or arrays deeper than {} levels.", where, kMaxDocumentDepth);
    if (value.is_array()) {
        // Elements keep the array's own path in messages, since an index is not part of a field
        // path. `inArray` stays true for everything below, so a marker in a map inside an array is
        // refused too.
        for (const auto& element : value)
            if (auto error = valueError(element, where, false, true, level + 1))
                return error;
        return std::nullopt;
    }
    if (!value.is_object())
        return std::nullopt;
    // Must come before the member loop, which would refuse the "__timestamp__" key as reserved. A
    // time stamp outside the accepted range is not recognised here, so it reaches the loop and is
    // refused there.
    if (isTimestampValue(value))
        return std::nullopt;
    if (FieldValue::isServerTimestamp(value) || FieldValue::isDeleteField(value)) {
        if (inArray)
            return fmt::format("The field \"{}\" holds a write marker inside an array.", where);
        if (FieldValue::isDeleteField(value) && !allowDelete)
            return fmt::format("The field \"{}\" holds the deletion marker, which only merged sets and updates take.",
                               where);
        return std::nullopt;
    }
    for (const auto& [key, member] : value.items()) {
        // The top-level call passes an empty `where`, so a first-level name stands alone and
        // deeper ones are joined by dots, as in "profile.name".
        const std::string path = where.empty() ? key : where + "." + key;
        if (key.empty())
            return fmt::format("A field name under \"{}\" is empty.", where);
        if (isReservedName(key))
            return fmt::format("The field name \"{}\" is reserved.", path);
        if (auto error = valueError(member, path, allowDelete && !inArray, inArray, level + 1))
            return error;
    }
    return std::nullopt;
}

}  // namespace

Timestamp Timestamp::now() {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    Timestamp t;
    t.seconds = ns / 1'000'000'000;
    t.nanoseconds = static_cast<std::int32_t>(ns % 1'000'000'000);
    // Division truncates toward zero, so a clock before 1970 gives a negative remainder. One
    // nanosecond before 1970 gives 0 s and -1 ns, which becomes -1 s and 999,999,999 ns, keeping
    // `nanoseconds` within its range.
    if (t.nanoseconds < 0) {
        t.nanoseconds += 1'000'000'000;
        t.seconds -= 1;
    }
    return t;
}

Timestamp Timestamp::fromSecondsSince1970(double seconds) {
    Timestamp t;
    // Rounding down rather than toward zero keeps the fraction non-negative: -1.25 becomes -2 s
    // and 750,000,000 ns.
    const double whole = std::floor(seconds);
    t.seconds = static_cast<std::int64_t>(whole);
    t.nanoseconds = static_cast<std::int32_t>(std::llround((seconds - whole) * 1e9));
    // Rounding can lift the fraction to a full second: 0.9999999999 gives 1,000,000,000 ns, which
    // is carried over as 1 s and 0 ns.
    if (t.nanoseconds >= 1'000'000'000) {
        t.nanoseconds -= 1'000'000'000;
        t.seconds += 1;
    }
    return t;
}

Timestamp Timestamp::fromSecondsSinceReferenceDate(double seconds) {
    return fromSecondsSince1970(seconds + referenceDateOffset);
}

Timestamp Timestamp::fromDateTime(const QDateTime& dateTime) {
    const qint64 ms = dateTime.toMSecsSinceEpoch();
    Timestamp t;
    t.seconds = ms / 1000;
    t.nanoseconds = static_cast<std::int32_t>((ms % 1000) * 1'000'000);
    // The same borrow as in `now`, starting from milliseconds: -1500 ms splits into -1 s and
    // -500,000,000 ns, then becomes -2 s and 500,000,000 ns.
    if (t.nanoseconds < 0) {
        t.nanoseconds += 1'000'000'000;
        t.seconds -= 1;
    }
    return t;
}

double Timestamp::secondsSince1970() const {
    return static_cast<double>(seconds) + static_cast<double>(nanoseconds) / 1e9;
}

double Timestamp::secondsSinceReferenceDate() const {
    // The offset is a whole number of seconds, so it is subtracted in integers. The smaller
    // difference leaves the double more precision for the fraction than subtracting from
    // `secondsSince1970()` would.
    return static_cast<double>(seconds - static_cast<std::int64_t>(referenceDateOffset))
           + static_cast<double>(nanoseconds) / 1e9;
}

QDateTime Timestamp::toDateTime() const {
    // Digits below a millisecond are dropped. As `nanoseconds` is not negative, this moves toward
    // the past on both sides of 1970: -2 s and 500,000,000 ns gives -1500 ms.
    return QDateTime::fromMSecsSinceEpoch(seconds * 1000 + nanoseconds / 1'000'000, Qt::UTC);
}

void to_json(Json& j, const Timestamp& timestamp) {
    j = Json::object();
    j[timestampKey] = {{"seconds", timestamp.seconds}, {"nanoseconds", timestamp.nanoseconds}};
}

// `timestamp` is assigned only after a successful read, so it keeps its earlier value when this
// throws.
void from_json(const Json& j, Timestamp& timestamp) {
    auto value = timestampFromValue(j);
    if (!value) {
        if (j.is_object() && j.size() == 1 && j.contains(timestampKey))
            throw DecodeError("Expected a time stamp between the years 1 and 9999");
        throw DecodeError("Expected a time stamp");
    }
    timestamp = *value;
}

// Each type is tested before its value is read, so a malformed value ends in an empty result
// instead of a JSON type exception, which could not leave a `noexcept` function. Both objects must
// have exactly the expected number of members; an extra one makes the value an ordinary map.
std::optional<Timestamp> timestampFromValue(const Json& value) noexcept {
    if (!value.is_object() || value.size() != 1)
        return std::nullopt;
    auto it = value.find(timestampKey);
    if (it == value.end() || !it->is_object() || it->size() != 2)
        return std::nullopt;
    auto seconds = it->find("seconds");
    auto nanoseconds = it->find("nanoseconds");
    if (seconds == it->end() || nanoseconds == it->end() || !seconds->is_number_integer()
        || !nanoseconds->is_number_integer())
        return std::nullopt;
    // Unsigned readings above the signed range are out of range too; a signed reading of them
    // would wrap.
    const auto inRange = [](const Json& number, std::int64_t low, std::int64_t high) {
        // An unsigned reading needs no test against `low`, because both lower bounds are zero or
        // earlier than 1970.
        if (number.is_number_unsigned())
            return number.get<std::uint64_t>() <= static_cast<std::uint64_t>(high);
        const auto v = number.get<std::int64_t>();
        return v >= low && v <= high;
    };
    if (!inRange(*seconds, DateCodec::kEarliestUnixSeconds, DateCodec::kLatestUnixSeconds)
        || !inRange(*nanoseconds, 0, 999'999'999))
        return std::nullopt;
    Timestamp t;
    t.seconds = seconds->get<std::int64_t>();
    t.nanoseconds = static_cast<std::int32_t>(nanoseconds->get<std::int64_t>());
    return t;
}

bool isTimestampValue(const Json& value) {
    return timestampFromValue(value).has_value();
}

namespace FieldValue {
Json serverTimestamp() {
    return Json{{fieldValueKey, "serverTimestamp"}};
}
Json deleteField() {
    return Json{{fieldValueKey, "delete"}};
}
bool isServerTimestamp(const Json& value) {
    return isMarker(value, "serverTimestamp");
}
bool isDeleteField(const Json& value) {
    return isMarker(value, "delete");
}
}  // namespace FieldValue

Json bytesValue(const QByteArray& bytes) {
    // The bytes are copied into the JSON value, so it does not depend on the array's lifetime.
    return Json::binary(Json::binary_t::container_type(bytes.begin(), bytes.end()));
}

bool isBytesValue(const Json& value) {
    return value.is_binary();
}

QByteArray bytesFromValue(const Json& value) {
    if (!value.is_binary())
        throw DecodeError("Expected bytes");
    const auto& bytes = value.get_binary();
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

namespace {

constexpr const char* keptBytesKey = "__bytes__";

// Rebuilds the value with each binary part replaced by its base64 object, at any depth.
// "__bytes__" is a reserved field name, so fields that passed `documentDataError` cannot hold a
// map that looks like this form.
Json keptForm(const Json& value) {
    if (value.is_binary()) {
        const QByteArray bytes = bytesFromValue(value);
        return Json{{keptBytesKey, bytes.toBase64().toStdString()}};
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (const auto& [key, member] : value.items())
            out[key] = keptForm(member);
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& member : value)
            out.push_back(keptForm(member));
        return out;
    }
    return value;
}

// The inverse of `keptForm`. The test for the bytes form comes before the general object branch,
// which would otherwise return it as a map with a string in it.
Json fromKeptForm(const Json& value) {
    if (value.is_object()) {
        if (value.size() == 1 && value.contains(keptBytesKey) && value[keptBytesKey].is_string())
            return bytesValue(QByteArray::fromBase64(QByteArray::fromStdString(value[keptBytesKey].get<std::string>())));
        Json out = Json::object();
        for (const auto& [key, member] : value.items())
            out[key] = fromKeptForm(member);
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& member : value)
            out.push_back(fromKeptForm(member));
        return out;
    }
    return value;
}

}  // namespace

std::string documentDataText(const Json& fields) { return keptForm(fields).dump(); }

std::optional<Json> documentDataFromText(std::string_view text) {
    // The last argument turns parse exceptions off, so unreadable text gives a discarded value,
    // tested next.
    Json read = Json::parse(text.begin(), text.end(), nullptr, false);
    if (read.is_discarded())
        return std::nullopt;
    return fromKeptForm(read);
}

// The ranks need only their order, and `compareValues` also switches on them, so a change here
// must be made there too. An object whose time stamp is out of range ranks as a map.
int valueTypeOrder(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            return 0;
        case Json::value_t::boolean:
            return 1;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            return 2;
        case Json::value_t::string:
            return 4;
        case Json::value_t::binary:
            return 5;
        case Json::value_t::array:
            return 6;
        case Json::value_t::object:
            return isTimestampValue(value) ? 3 : 7;
    }
    return 7;
}

// Values of different rank are ordered by rank alone; only equal ranks compare contents. Arrays
// and maps recurse, so nested values follow the same order.
std::strong_ordering compareValues(const Json& a, const Json& b) {
    const int ta = valueTypeOrder(a);
    const int tb = valueTypeOrder(b);
    if (ta != tb)
        return ta <=> tb;
    switch (ta) {
        case 0:
            return std::strong_ordering::equal;
        case 1:
            return a.get<bool>() <=> b.get<bool>();
        case 2: {
            // One double is enough to compare both as doubles, so 2 and 2.0 are equal and 2 comes
            // before 2.5.
            if (a.is_number_float() || b.is_number_float()) {
                const double x = a.get<double>();
                const double y = b.get<double>();
                return x < y ? std::strong_ordering::less
                             : (y < x ? std::strong_ordering::greater : std::strong_ordering::equal);
            }
            if (a.is_number_unsigned() && b.is_number_unsigned())
                return a.get<std::uint64_t>() <=> b.get<std::uint64_t>();
            // One side may be signed and the other unsigned. An unsigned value above the signed
            // maximum exceeds every signed one and is settled here, as reading it as signed would
            // wrap. After both tests the two values fit the signed type.
            if (a.is_number_unsigned() && a.get<std::uint64_t>() > std::uint64_t(INT64_MAX))
                return std::strong_ordering::greater;
            if (b.is_number_unsigned() && b.get<std::uint64_t>() > std::uint64_t(INT64_MAX))
                return std::strong_ordering::less;
            return a.get<std::int64_t>() <=> b.get<std::int64_t>();
        }
        case 3:
            // Both are time stamps by their type order, so both read.
            return timestampFromValue(a).value_or(Timestamp{}) <=> timestampFromValue(b).value_or(Timestamp{});
        case 4:
            return a.get_ref<const std::string&>().compare(b.get_ref<const std::string&>()) <=> 0;
        case 5:
            // The casts select the comparison of the plain byte vectors: the first differing byte
            // decides, then the length.
            return static_cast<const std::vector<std::uint8_t>&>(a.get_binary())
                   <=> static_cast<const std::vector<std::uint8_t>&>(b.get_binary());
        // The first differing element decides, and a prefix comes first: [1, 9] < [2], and [1] <
        // [1, 0].
        case 6: {
            const size_t n = std::min(a.size(), b.size());
            for (size_t i = 0; i < n; ++i)
                if (auto c = compareValues(a[i], b[i]); c != 0)
                    return c;
            return a.size() <=> b.size();
        }
        default: {
            // Maps: by sorted keys, then values.
            auto ia = a.begin();
            auto ib = b.begin();
            for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
                // Each key is compared before its value, so {"a": 9} comes before {"b": 1}. When
                // one map runs out with all pairs equal, the smaller map comes first.
                if (auto c = ia.key().compare(ib.key()) <=> 0; c != 0)
                    return c;
                if (auto c = compareValues(ia.value(), ib.value()); c != 0)
                    return c;
            }
            return a.size() <=> b.size();
        }
    }
}

std::optional<std::string> documentDataError(const Json& data, bool allowDelete) {
    if (!data.is_object())
        return std::string("Document data must be an object of fields.");
    // `valueError` accepts these forms as complete values, so without this test a lone time stamp
    // or marker would pass as a whole document.
    if (isTimestampValue(data) || FieldValue::isServerTimestamp(data) || FieldValue::isDeleteField(data))
        return std::string("Document data must be an object of fields, not a single value.");
    // The document is level 0: its fields are level 1.
    return valueError(data, std::string(), allowDelete, false, 0);
}

std::optional<std::string> fieldValueError(const Json& value, std::string_view fieldPath, std::size_t level,
                                           bool allowDelete) {
    // Covers the path itself, while `valueError` covers what the value nests below it: a plain
    // value at level 20 passes, a non-empty map there does not.
    if (level > kMaxDocumentDepth)
        return fmt::format("The field \"{}\" lies deeper than {} levels.", fieldPath, kMaxDocumentDepth);
    return valueError(value, std::string(fieldPath), allowDelete, false, level);
}

// "a.b" gives two segments. An empty path, "a..b" and "a." each contain an empty segment and give
// nothing, as does a reserved segment, so a successful result has at least one part.
std::optional<std::vector<std::string>> splitFieldPath(std::string_view fieldPath) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t dot = fieldPath.find('.', start);
        auto part = fieldPath.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty() || isReservedName(part))
            return std::nullopt;
        parts.emplace_back(part);
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return parts;
}

// The pointer refers into `data` and is valid only while that value lives unchanged. An empty
// `path` gives `data` itself. Time stamps are not entered, so their seconds cannot be addressed as
// fields.
const Json* valueAtFieldPath(const Json& data, const std::vector<std::string>& path) {
    const Json* current = &data;
    for (const auto& part : path) {
        if (!current->is_object() || isTimestampValue(*current))
            return nullptr;
        auto it = current->find(part);
        if (it == current->end())
            return nullptr;
        current = &*it;
    }
    return current;
}

namespace {

std::size_t storedValueSize(const Json& value) {
    if (value.is_string())
        return value.get_ref<const std::string&>().size() + 1;
    if (value.is_binary())
        return value.get_binary().size();
    // Must precede the object branch, which would count a time stamp's inner names and numbers
    // instead of a flat 8.
    if (value.is_number() || isTimestampValue(value))
        return 8;
    if (value.is_array()) {
        std::size_t size = 0;
        for (const auto& item : value)
            size += storedValueSize(item);
        return size;
    }
    if (value.is_object()) {
        std::size_t size = 0;
        for (const auto& [key, item] : value.items())
            size += key.size() + 1 + storedValueSize(item);
        return size;
    }
    return 1;
}

}  // namespace

// For the path {"users", "u1"} and the fields {"name": "Ann"}, the fixed part is 48, the segments
// add 6 + 3, and the field adds 5 for its name and 4 for its value: 66 bytes. Fields that are not
// an object count as empty.
std::size_t documentStorageSize(const std::vector<std::string>& pathSegments, const Json& fields) {
    std::size_t size = 16 + 32;
    for (const auto& segment : pathSegments)
        size += segment.size() + 1;
    return size + storedValueSize(fields.is_object() ? fields : Json::object());
}

std::optional<std::string> documentSizeError(const std::vector<std::string>& pathSegments, const Json& fields) {
    const std::size_t size = documentStorageSize(pathSegments, fields);
    if (size <= kMaxDocumentBytes)
        return std::nullopt;
    return fmt::format("The document would take {} bytes; at most {} are allowed.", size, kMaxDocumentBytes);
}

}  // namespace velumbra
