// Document writes over REST against a loopback server: the typed values, the encoded path, the
// bearer token, which statuses count as success, and the masked write that keeps a profile's
// other fields.

#include "cloud/auth/firebase_rest_auth.h"

#include "cloud/auth/testing/rest_auth_test_support.h"
#include "platform/clock.h"
#include "platform/cloud_configuration.h"
#include "platform/document_value.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

using testing::awaitAuth;

constexpr double kRestDocumentsNow = 1'900'000'000;

// Each row pairs a plain value with its typed form. The time stamp row has a fraction of
// 900000000, which must be dropped and not rounded up to the next second.
TEST(FirebaseRESTDocuments, TypedValues) {
    struct Case {
        const char* name;
        Json value;
        Json expected;
    };
    const Case cases[] = {
        {"text", "Tour", Json{{"stringValue", "Tour"}}},
        {"integer as text", 42, Json{{"integerValue", "42"}}},
        {"negative integer", -7, Json{{"integerValue", "-7"}}},
        {"double", 0.5, Json{{"doubleValue", 0.5}}},
        {"boolean", true, Json{{"booleanValue", true}}},
        {"time stamp in UTC, whole seconds", Timestamp{1700000000, 900000000},
         Json{{"timestampValue", "2023-11-14T22:13:20Z"}}},
        {"empty list", Json::array(), Json{{"arrayValue", {{"values", Json::array()}}}}},
        {"empty map", Json::object(), Json{{"mapValue", {{"fields", Json::object()}}}}},
        {"nested maps", Json{{"u1", {{"role", "owner"}}}},
         Json{{"mapValue", {{"fields", {{"u1", {{"mapValue", {{"fields", {{"role", {{"stringValue", "owner"}}}}}}}}}}}}}}},
        {"list of mixed values", Json::array({1, "a"}),
         Json{{"arrayValue", {{"values", Json::array({Json{{"integerValue", "1"}}, Json{{"stringValue", "a"}}})}}}}},
        {"anything else as its text", nullptr, Json{{"stringValue", "null"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FirebaseRESTAuth::encodeValue(c.value), c.expected) << c.name;
    EXPECT_EQ(FirebaseRESTAuth::documentId(Json{{"name", "projects/p/databases/(default)/documents/shows/abc123"}}),
              "abc123");
    // A missing name and one that isn't text both give no ID, so neither counts as an error to be
    // thrown.
    EXPECT_EQ(FirebaseRESTAuth::documentId(Json{{"other", 1}}), std::nullopt);
    EXPECT_EQ(FirebaseRESTAuth::documentId(Json{{"name", 5}}), std::nullopt);
}

// Signs in once before each test, because every document write first asks for a valid ID token.
// The scope is declared after the server and stores it is built from.
class FirebaseRESTDocumentsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.listening());
        FirebaseRESTAuth::setEpochClock(clock);
        // A store of its own, used just to load the configuration; the session uses the member
        // named defaults. All three endpoints lead to the loopback server.
        auto settings = UserDefaults::inMemory();
        settings->setValue(QString::fromLatin1(CloudConfiguration::kIdentityToolkitEndpointKey), server.baseUrl());
        settings->setValue(QString::fromLatin1(CloudConfiguration::kSecureTokenEndpointKey), server.baseUrl());
        settings->setValue(QString::fromLatin1(CloudConfiguration::kFirestoreEndpointKey), server.baseUrl());
        CloudConfiguration::setCurrent(CloudConfiguration::load(*settings));
        // An hour left is well beyond the five-minute margin, so no write sets off a renewal that
        // would add a request and shift the indices.
        token = testing::idTokenExpiringAt(kRestDocumentsNow + 3600);
        server.reply(200, QByteArray::fromStdString(
                              Json{{"localId", "user-1"}, {"idToken", token}, {"refreshToken", "refresh-1"}}.dump()));
        ASSERT_TRUE(awaitAuth<User>([](auto done) { FirebaseRESTAuth::signIn("ann@example.test", "pw-123456", done); }).ok());
        // Drops the sign-in from the record, so index 0 is the test's own first request.
        server.clearRequests();
    }

    testing::HttpTestServer server;
    std::shared_ptr<Keychain> keychain = Keychain::inMemory();
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    testing::RESTAuthScope scope{server.baseUrl(), server.baseUrl(), QStringLiteral("test-key"), keychain, defaults.get()};
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(kRestDocumentsNow);
    // Kept for comparison with the bearer header of a write.
    std::string token;
};

TEST_F(FirebaseRESTDocumentsTest, CreateSendsTypedFieldsToAnEncodedPathAndTakesOnly200) {
    server.reply(200, R"({"name":"projects/demo-velumbra/databases/(default)/documents/shows/new1","fields":{}})");
    // A 201 would normally mean success, yet creation takes 200 alone, so this reply must come
    // back as an error with its status and text.
    server.reply(201, "created?");
    const Json fields{{"name", "Tour"}, {"nameIsAuto", true}, {"createdAt", Timestamp{1700000000, 0}}};
    auto created = awaitAuth<Json>([&](auto done) {
        FirebaseRESTAuth::createDocument(CollectionPath::fromString("shows"), fields, done);
    });
    ASSERT_TRUE(created.ok()) << created.error().description().toStdString();
    EXPECT_EQ(FirebaseRESTAuth::documentId(created.value()), "new1");
    auto refused = awaitAuth<Json>([&](auto done) {
        // The space and the question mark are there to test the encoding: raw, the "?" would end
        // the path and start a query.
        FirebaseRESTAuth::createDocument(CollectionPath::fromString("shows").document("a b?").collection("fixtures"),
                                         Json{{"n", 1}}, done);
    });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), AuthError::signInFailed(QStringLiteral("Firestore error (201): created?")));

    ASSERT_EQ(server.requests().size(), 2u);
    const auto& first = server.requests()[0];
    EXPECT_EQ(first.requestLine, "POST /v1/projects/demo-velumbra/databases/(default)/documents/shows HTTP/1.1");
    EXPECT_EQ(first.header("authorization"), QByteArray::fromStdString("Bearer " + token));
    // Compared as parsed JSON, so neither key order nor the spacing of the expected text matters.
    EXPECT_EQ(Json::parse(first.body.toStdString()),
              Json::parse(R"({"fields":{"name":{"stringValue":"Tour"},"nameIsAuto":{"booleanValue":true},
                                        "createdAt":{"timestampValue":"2023-11-14T22:13:20Z"}}})"));
    // Each segment is percent-encoded: no identifier can add a segment or a query.
    EXPECT_EQ(server.requests()[1].requestLine,
              "POST /v1/projects/demo-velumbra/databases/(default)/documents/shows/a%20b%3F/fixtures HTTP/1.1");
}

TEST_F(FirebaseRESTDocumentsTest, TheMaskedWriteKeepsTheProfilesOtherFields) {
    // "createdAt" is the field to be written once; the other two may change with later writes.
    const Json profile{{"email", "ann@example.test"}, {"lastLoginAt", Timestamp{1700000000, 0}},
                       {"createdAt", Timestamp{1700000000, 0}}};
    // A new document: one request, all fields, required missing.
    server.reply(200, "{}");
    ASSERT_TRUE(awaitAuth([&](auto done) {
                    FirebaseRESTAuth::setDocument(DocumentPath::fromString("users/user-1"), profile, {"createdAt"}, done);
                }).ok());
    // An existing one: refused, then written without "createdAt"; 204 counts as success.
    server.reply(409, R"({"error":{"status":"ALREADY_EXISTS"}})");
    // Used by the second step: the 409 sends the write round again without "createdAt", and the
    // 204 with its empty body then settles it.
    server.reply(204, "");
    ASSERT_TRUE(awaitAuth([&](auto done) {
                    FirebaseRESTAuth::setDocument(DocumentPath::fromString("users/user-1"), profile, {"createdAt"}, done);
                }).ok());
    server.reply(403, "no");
    auto refused = awaitAuth([&](auto done) {
        // No creation-only names, so this is one request without the existence condition, and its
        // refusal goes straight to the caller.
        FirebaseRESTAuth::setDocument(DocumentPath::fromString("users/user-1"), Json{{"email", "x"}}, {}, done);
    });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), AuthError::signInFailed(QStringLiteral("Firestore set error: no")));

    // One request for the new document, two for the existing one and one for the refused write.
    ASSERT_EQ(server.requests().size(), 4u);
    const QByteArray base = "PATCH /v1/projects/demo-velumbra/databases/(default)/documents/users/user-1?";
    // The mask lists names in alphabetical order, not in the order the profile was written, and
    // the backticks arrive as %60.
    EXPECT_EQ(server.requests()[0].requestLine,
              base + "updateMask.fieldPaths=%60createdAt%60&updateMask.fieldPaths=%60email%60"
                     "&updateMask.fieldPaths=%60lastLoginAt%60&currentDocument.exists=false HTTP/1.1");
    // Index 2 is the second step for the existing document. Its mask lacks "createdAt" and the
    // condition is gone, since the document is known to exist.
    EXPECT_EQ(server.requests()[2].requestLine,
              base + "updateMask.fieldPaths=%60email%60&updateMask.fieldPaths=%60lastLoginAt%60 HTTP/1.1");
    const Json second = Json::parse(server.requests()[2].body.toStdString());
    // Mask and body must agree: a field named in the mask but missing from the body would be
    // deleted by the service.
    EXPECT_FALSE(second["fields"].contains("createdAt"));
    EXPECT_TRUE(second["fields"].contains("email"));
    EXPECT_EQ(server.requests()[3].requestLine, base + "updateMask.fieldPaths=%60email%60 HTTP/1.1");
}

}  // namespace
}  // namespace velumbra
