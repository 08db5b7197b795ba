/*
 * Turns the database's callback interface into plain blocking calls for tests. Each helper starts
 * one operation, lets waitUntil run until the callback has filled a local variable or ten seconds
 * pass, and returns what arrived. A timeout is recorded as a non-fatal test failure, so the helper
 * still returns a value.
 */
#pragma once
// Test helpers over a real SQLite document file: open connections to it and wait for single
// reads and writes.

#include "platform/document_database_embedded.h"
#include "test_environment.h"

#include <QUuid>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace velumbra::testing {

// A new, empty document file in the test's private home.
inline QString newDocumentFile() {
    // Only the path is built here; the random UUID keeps files from separate calls apart.
    return testHome() + "/documents-" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".sqlite";
}

// Each call builds its own database object, so calling twice with one path gives a test two
// connections to the same file.
inline std::shared_ptr<EmbeddedDocumentDatabase> openDocumentFile(const QString& file, int pollIntervalMs = 50) {
    EmbeddedDocumentDatabaseOptions options;
    options.filePath = file;
    options.pollIntervalMs = pollIntervalMs;
    return std::make_shared<EmbeddedDocumentDatabase>(options);
}

inline std::optional<DocumentDatabaseError> setAndWait(DocumentDatabase& db, const DocumentPath& path, Json data) {
    // A separate flag is needed because a successful write leaves `error` empty, which looks the
    // same as no answer yet.
    bool done = false;
    std::optional<DocumentDatabaseError> error;
    db.setData(path, std::move(data), [&](const std::optional<DocumentDatabaseError>& e) {
        error = e;
        done = true;
    });
    EXPECT_TRUE(waitUntil([&] { return done; }, std::chrono::seconds(10)));
    return error;
}

inline std::optional<DocumentDatabaseError> deleteAndWait(DocumentDatabase& db, const DocumentPath& path) {
    bool done = false;
    std::optional<DocumentDatabaseError> error;
    db.deleteDocument(path, [&](const std::optional<DocumentDatabaseError>& e) {
        error = e;
        done = true;
    });
    EXPECT_TRUE(waitUntil([&] { return done; }, std::chrono::seconds(10)));
    return error;
}

inline DocumentSnapshot getAndWait(DocumentDatabase& db, const DocumentPath& path) {
    std::optional<DocumentResult<DocumentSnapshot>> result;
    db.getDocument(path, [&](DocumentResult<DocumentSnapshot> r) { result.emplace(std::move(r)); });
    EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, std::chrono::seconds(10)));
    // A timeout and a reported read error both end here; the test is marked failed and carries on
    // with an empty snapshot.
    if (!result || !result->ok()) {
        ADD_FAILURE() << "read of " << path.toString() << " failed";
        return {};
    }
    return result->value();
}

inline std::vector<DocumentSnapshot> queryAndWait(DocumentDatabase& db, const Query& query) {
    std::optional<DocumentResult<QuerySnapshot>> result;
    db.getDocuments(query, [&](DocumentResult<QuerySnapshot> r) { result.emplace(std::move(r)); });
    EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, std::chrono::seconds(10)));
    // A query that reports an error gives an empty list, just like one that matches nothing; only
    // the timeout above records a failure.
    if (!result || !result->ok())
        return {};
    return result->value().documents;
}

}  // namespace velumbra::testing
