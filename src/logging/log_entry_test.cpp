/*
 * Pins the exact text of the entry renderings and the rules for reading a JSON line back. Expected
 * results are mostly literal strings, so a change in member order, spacing, letter case or time
 * format shows up as a failure. Entries come from entryAt() with a fixed identifier, which makes
 * whole lines comparable. Other cases feed in broken lines, daylight-saving times and bytes that
 * are not UTF-8, and check what is refused and what survives.
 */
#include "logging/log_entry.h"

#include "test_environment.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace velumbra {
namespace {

// Given in lower case, while the renderings are expected in upper case, so the conversion is
// tested as well.
const QUuid kId = QUuid::fromString(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));

// Fixes the identifier, level and category; tests that need other values change the members
// afterwards.
LogEntry entryAt(QDateTime timestamp, std::string message, std::optional<LogMetadata> metadata) {
    return LogEntry{kId, std::move(timestamp), LogLevel::error, "DMXEngine", std::move(message), std::move(metadata)};
}

TEST(LogLevelTest, RawValuesAreExact) {
    EXPECT_EQ(decodeValue<LogLevel>(Json("warning")), LogLevel::warning);
    // Decoding is case-sensitive: "Warning" is the display name of a level but no valid raw value.
    for (const char* text : {"Warning", "WARNING", "fatal", ""})
        EXPECT_THROW(decodeValue<LogLevel>(Json(text)), DecodeError) << text;
    EXPECT_EQ(allCases<LogLevel>(),
              (std::vector<LogLevel>{LogLevel::debug, LogLevel::info, LogLevel::warning, LogLevel::error}));
    EXPECT_EQ(displayName(LogLevel::warning), "Warning");
}

TEST(LogEntryTest, JsonLineHasTheFileFormat) {
    // The 640 ms tell cutting from rounding: the expected text ends in :09Z, where rounding would
    // give :10Z.
    const QDateTime at(QDate(2024, 3, 5), QTime(14, 7, 9, 640), QTimeZone::utc());
    LogEntry entry = entryAt(at, "Applying \"lighting\" action", LogMetadata{{"action", "go"}, {"fixtureCount", 3}});
    entry.level = LogLevel::info;
    EXPECT_EQ(entry.jsonLine(),
              R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","timestamp":"2024-03-05T14:07:09Z","level":"info",)"
              R"("category":"DMXEngine","message":"Applying \"lighting\" action",)"
              R"("metadata":{"action":"go","fixtureCount":3}})");

    // An empty map and no metadata must stay distinguishable in the file: the first writes {}, the
    // second leaves the member out.
    entry.metadata = LogMetadata{};
    EXPECT_NE(entry.jsonLine().find(R"("metadata":{})"), std::string::npos);
    entry.metadata.reset();
    EXPECT_EQ(entry.jsonLine().find("metadata"), std::string::npos);

    // JSON has no notation for infinity, so encoding must fail instead of writing something that
    // reads back differently.
    entry.metadata = LogMetadata{{"bad", std::numeric_limits<double>::infinity()}};
    EXPECT_THROW(entry.jsonLine(), EncodeError);
}

TEST(LogEntryTest, DecodesAnyMemberOrderAndRejectsBrokenLines) {
    // Differs from what jsonLine() writes in three ways at once: reversed member order, a null
    // metadata member and a lower-case identifier.
    const auto entry = LogEntry::fromJsonLine(
        R"({"metadata":null,"message":"m","category":"c","level":"warning","timestamp":"2024-03-05T14:07:09Z",)"
        R"("id":"0f8fad5b-d9cb-469f-a165-70867728950e"})");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->id, kId);
    EXPECT_EQ(entry->level, LogLevel::warning);
    EXPECT_EQ(entry->timestamp, QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9), QTimeZone::utc()));
    EXPECT_FALSE(entry->metadata);

    // Valid members except for the missing time stamp. The first four cases build on it with one
    // fault each; the one with list metadata has a proper time, so the list alone must cause the
    // refusal. The other three have a bad identifier, a wrongly cased level and a cut line.
    const std::string good =
        R"("id":"0F8FAD5B-D9CB-469F-A165-70867728950E","level":"info","category":"c","message":"m")";
    for (const std::string& broken : {
             "{" + good + "}",                                                  // no timestamp
             "{" + good + R"(,"timestamp":"2024-03-05T14:07:09.123Z"})",        // fraction
             "{" + good + R"(,"timestamp":"2024-03-05 14:07:09"})",             // other shape
             "{" + good + R"(,"timestamp":"2024-03-05T14:07:09Z","metadata":[1]})",
             std::string(R"({"id":"x","level":"info","category":"c","message":"m","timestamp":"2024-03-05T14:07:09Z"})"),
             std::string(R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","level":"Info","category":"c",)"
                         R"("message":"m","timestamp":"2024-03-05T14:07:09Z"})"),
             std::string("{\"id\":\"0F8FAD5B"),
         })
        EXPECT_FALSE(LogEntry::fromJsonLine(broken)) << broken;
}

TEST(LogEntryTest, TimeStampsReadAsUtcInAZoneWithDaylightSaving) {
    testing::ScopedTimeZone zone("Europe/Berlin");
    // Read as local time, the first case would name an hour that does not exist in Berlin and the
    // third an hour that occurs twice. The second lies one second before the spring change, which
    // happens at 01:00 UTC. In the last, Berlin's calendar already shows 2 July.
    const struct {
        const char* text;
        QDateTime utc;
    } cases[] = {
        {"2026-03-29T02:30:00Z", QDateTime(QDate(2026, 3, 29), QTime(2, 30), QTimeZone::utc())},  // hour Berlin skips
        {"2026-03-29T00:59:59Z", QDateTime(QDate(2026, 3, 29), QTime(0, 59, 59), QTimeZone::utc())},
        {"2026-10-25T02:30:00Z", QDateTime(QDate(2026, 10, 25), QTime(2, 30), QTimeZone::utc())},  // hour it repeats
        {"2024-07-01T23:00:00Z", QDateTime(QDate(2024, 7, 1), QTime(23, 0), QTimeZone::utc())},
    };
    for (const auto& c : cases) {
        const std::string line = std::string(R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","timestamp":")") + c.text
                                 + R"(","level":"info","category":"c","message":"m"})";
        const auto entry = LogEntry::fromJsonLine(line);
        ASSERT_TRUE(entry) << c.text;
        // Compares instants, so the result does not depend on the zone a QDateTime carries.
        EXPECT_EQ(entry->timestamp.toMSecsSinceEpoch(), c.utc.toMSecsSinceEpoch()) << c.text;
        // Whole seconds, an upper-case identifier and no metadata let the line come back byte for
        // byte.
        EXPECT_EQ(entry->jsonLine(), line) << c.text;
    }
}

TEST(LogEntryTest, TextThatIsNotUtf8IsKeptWithReplacementCharacters) {
    const QDateTime at(QDate(2024, 3, 5), QTime(14, 7, 9), QTimeZone::utc());
    // 0xE2 0x82 is the start of a three-byte sequence and becomes a single U+FFFD, as does the
    // lone 0xFF. The metadata key is damaged too, so it is looked up below under its replaced
    // name.
    LogEntry entry = entryAt(at, "cut \xE2\x82 and \xFF", LogMetadata{{"path\xC3", "v\x80"}});
    entry.category = "Cat\xFE";
    const auto back = LogEntry::fromJsonLine(entry.jsonLine());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->message, "cut \uFFFD and \uFFFD");
    EXPECT_EQ(back->category, "Cat\uFFFD");
    ASSERT_TRUE(back->metadata);
    EXPECT_EQ(metadataValueText(back->metadata->at("path\uFFFD")), "v\uFFFD");
}

TEST(LogEntryTest, PlainTextLineAndCsvRow) {
    // Plain text shows local time, CSV shows UTC.
    const QDateTime local(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::LocalTime);
    // Built from a local time, so the expected plain text holds in whatever zone the test runs.
    const LogEntry entry = entryAt(local, "Say \"hi\", then go", LogMetadata{{"n", 3}, {"note", "a \"b\""}});
    EXPECT_EQ(entry.plainTextLine(), "[2024-03-05 14:07:09.000] [ERROR] [DMXEngine] Say \"hi\", then go | n=3, note=a \"b\"");

    const QDateTime utc(QDate(2024, 3, 5), QTime(14, 7, 9, 5), QTimeZone::utc());
    // The metadata value a "b" ends in three quotes: two for its own doubled quote and one that
    // closes the field. The 5 ms are padded to .005.
    EXPECT_EQ(entryAt(utc, "Say \"hi\", then go", LogMetadata{{"n", 3}, {"note", "a \"b\""}}).csvRow(),
              "0F8FAD5B-D9CB-469F-A165-70867728950E,2024-03-05T14:07:09.005Z,error,DMXEngine,"
              "\"Say \"\"hi\"\", then go\",\"n:3; note:a \"\"b\"\"\"");

    // No metadata and an empty map both render as none.
    for (const auto& metadata : {std::optional<LogMetadata>{}, std::optional<LogMetadata>{LogMetadata{}}}) {
        const LogEntry bare = entryAt(utc, "m", metadata);
        EXPECT_EQ(bare.csvRow(), "0F8FAD5B-D9CB-469F-A165-70867728950E,2024-03-05T14:07:09.005Z,error,DMXEngine,\"m\",\"\"");
        // Skips the bracketed time, 25 characters long, because its text depends on the local
        // zone. The rest shows that no " | " follows the message.
        EXPECT_EQ(bare.plainTextLine().substr(25), " [ERROR] [DMXEngine] m");
    }
    EXPECT_EQ(LogEntry::csvHeader, "id,timestamp,level,category,message,metadata");
}

TEST(LogEntryTest, MetadataValueTexts) {
    // "x y" stands alone and stays bare, while texts inside lists and maps are quoted and escaped.
    // Empty lists and empty maps have different texts.
    const struct {
        AnyCodable value;
        std::string text;
    } cases[] = {
        {3, "3"},
        {-12, "-12"},
        {3.5, "3.5"},
        {0.1, "0.1"},
        {true, "true"},
        {"x y", "x y"},
        {nullptr, "<null>"},
        {std::vector<AnyCodable>{1, "x"}, "[1, \"x\"]"},
        {std::vector<AnyCodable>{}, "[]"},
        {std::vector<AnyCodable>{nullptr, false, "a\"b\\"}, "[<null>, false, \"a\\\"b\\\\\"]"},
        {std::map<std::string, AnyCodable>{{"k", "v"}, {"n", std::vector<AnyCodable>{2}}}, "[\"k\": \"v\", \"n\": [2]]"},
        {std::map<std::string, AnyCodable>{}, "[:]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(metadataValueText(c.value), c.text) << c.text;
}

}  // namespace
}  // namespace velumbra
