// Both typed listeners on the embedded document store (in-memory SQLite).
#include "platform/document_database_embedded.h"
#include "platform/firestore_collection_listener.h"
#include "platform/firestore_document_listener.h"
#include "log_capture.h"
#include "test_environment.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace typed_listeners_test {

using testing::waitUntil;

// The tests store only `bpm`, yet decoding also requires `id`, so a Track decodes only because the
// listener supplies the identifier: the document test expects "current" for state/current.
struct Track {
    std::string id;
    int bpm = 0;
};
// Strict decoding is what makes a test document bad: requireField throws DecodeError when `bpm`
// holds "fast", false or "x", because an int field takes numbers only.
void from_json(const Json& j, Track& track) {
    track.id = requireField<std::string>(j, "id");
    track.bpm = requireField<int>(j, "bpm");
}

using Kind = FirestoreChangeEvent<Track>::Kind;

class TypedListenersTest : public ::testing::Test {
protected:
    // Returns once the store has confirmed the write, so consecutive calls reach it in the order
    // written in the test.
    void put(const std::string& path, Json data) {
        bool done = false;
        db->setData(DocumentPath::fromString(path), std::move(data), [&](const auto&) { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }
    void remove(const std::string& path) {
        bool done = false;
        db->deleteDocument(DocumentPath::fromString(path), [&](const auto&) { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }
    // Lets every pending delivery arrive.
    void settle() {
        // The read of an unrelated document serves as a marker. A test that expects nothing to
        // happen has no condition to wait for, so it waits for this answer and then checks that
        // its counts are unchanged.
        bool done = false;
        db->getDocument(DocumentPath::fromString("zz/settle"), [&](const auto&) { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }

    // GoogleTest builds a new fixture for each test, so documents from one test are not seen by
    // another.
    std::shared_ptr<EmbeddedDocumentDatabase> db =
        std::make_shared<EmbeddedDocumentDatabase>(EmbeddedDocumentDatabaseOptions{});
    // One entry per onChanges call: the outer size counts deliveries, the inner size counts the
    // changes within one delivery.
    std::vector<std::vector<FirestoreChangeEvent<Track>>> batches;
    std::vector<DocumentDatabaseError> errors;

    // Call this before start(), so that the first delivery already finds its callbacks. They point
    // into the fixture, which outlives a listener declared in the test body.
    void attach(FirestoreCollectionListener<Track>& listener) {
        listener.onChanges = [this](auto events) { batches.push_back(std::move(events)); };
        listener.onError = [this](const DocumentDatabaseError& e) { errors.push_back(e); };
    }
};

TEST_F(TypedListenersTest, CollectionDeliveriesSkipUndecodableDocumentsButNotRemovals) {
    testing::LogCapture log;
    put("tracks/a", {{"bpm", 120}});
    // Already undecodable when listening starts, so the first delivery has to drop b and still
    // report a.
    put("tracks/b", {{"bpm", "fast"}});
    FirestoreCollectionListener<Track> listener;
    attach(listener);
    listener.start(*db, Query(CollectionPath::fromString("tracks")));
    ASSERT_TRUE(waitUntil([&] { return batches.size() == 1; }));
    ASSERT_EQ(batches[0].size(), 1u) << "the first delivery lists the good document once";
    EXPECT_EQ(batches[0][0].kind, Kind::added);
    EXPECT_EQ(batches[0][0].record->bpm, 120);
    EXPECT_EQ(log.count("com.velumbra.FirestoreCollectionListener", "Failed to decode added document b: "), 1);

    put("tracks/c", {{"bpm", false}});  // only change fails: no call
    // b changes from one bad value to another, which must log a "modified" failure and, like the
    // write to c, cause no onChanges call, not even one with an empty list.
    put("tracks/b", {{"bpm", "faster"}});
    settle();
    EXPECT_EQ(batches.size(), 1u);
    EXPECT_EQ(log.count("com.velumbra.FirestoreCollectionListener", "Failed to decode modified document b: "), 1);

    remove("tracks/b");  // removed: reported by identifier, never decoded
    // This is the first the receiver hears of b, as its addition was only logged. Code behind
    // onChanges must therefore accept a removal for an identifier it never saw.
    ASSERT_TRUE(waitUntil([&] { return batches.size() == 2; }));
    EXPECT_EQ(batches[1][0].kind, Kind::removed);
    EXPECT_EQ(batches[1][0].documentId(), "b");
    EXPECT_TRUE(errors.empty());
}

TEST_F(TypedListenersTest, CollectionRestartKeepsOneSubscriptionAndErrorsGoToOnError) {
    put("old/a", {{"bpm", 1}});
    put("new/a", {{"bpm", 2}});
    FirestoreCollectionListener<Track> listener;
    attach(listener);
    listener.start(*db, Query(CollectionPath::fromString("old")));
    // Started again without waiting in between: the only batch must come from "new" (bpm 2), not
    // from "old" (bpm 1).
    listener.start(*db, Query(CollectionPath::fromString("new")));
    ASSERT_TRUE(waitUntil([&] { return !batches.empty(); }));
    // Would produce a second batch if the first subscription were still alive.
    put("old/b", {{"bpm", 3}});
    settle();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0][0].record->bpm, 2);

    // The refused path is reported through onError, and no batch accompanies it.
    listener.start(*db, Query(CollectionPath::fromString("bad/")));
    ASSERT_TRUE(waitUntil([&] { return !errors.empty(); }));
    EXPECT_EQ(errors[0].code, DocumentDatabaseErrorCode::invalidArgument);
    EXPECT_EQ(batches.size(), 1u);
}

TEST_F(TypedListenersTest, DocumentListenerReportsRecordAbsenceAndErrors) {
    testing::LogCapture log;
    std::vector<Track> documents;
    int deletions = 0;
    std::vector<DocumentDatabaseError> documentErrors;
    // Held by pointer so that the test can destroy the listener while its document is still being
    // watched.
    auto listener = std::make_unique<FirestoreDocumentListener<Track>>();
    listener->onDocument = [&](Track t) { documents.push_back(t); };
    listener->onDeleted = [&] { ++deletions; };
    listener->onError = [&](const DocumentDatabaseError& e) { documentErrors.push_back(e); };

    listener->start(*db, DocumentPath::fromString("state/current"));
    ASSERT_TRUE(waitUntil([&] { return deletions == 1; })) << "a missing document counts as deleted";

    put("state/current", {{"bpm", 128}});
    ASSERT_TRUE(waitUntil([&] { return documents.size() == 1; }));
    EXPECT_EQ(documents[0].id, "current");
    EXPECT_EQ(documents[0].bpm, 128);

    // A document that exists but cannot be decoded is neither a record, a deletion nor an error
    // for the callbacks; the log line is its only trace.
    put("state/current", {{"bpm", "x"}});
    settle();
    EXPECT_EQ(documents.size(), 1u);
    EXPECT_EQ(deletions, 1);
    EXPECT_TRUE(documentErrors.empty());
    EXPECT_EQ(log.count("com.velumbra.FirestoreDocumentListener", "Failed to decode document: "), 1);

    remove("state/current");
    ASSERT_TRUE(waitUntil([&] { return deletions == 2; }));

    // The identifier contains a slash, which the listener answers with one onError call.
    listener->start(*db, CollectionPath::fromString("state").document("a/b"));
    ASSERT_TRUE(waitUntil([&] { return documentErrors.size() == 1; }));

    // The same listener works again after an error. The document was removed above, so the restart
    // reports its absence as the third deletion.
    listener->start(*db, DocumentPath::fromString("state/current"));
    ASSERT_TRUE(waitUntil([&] { return deletions == 3; }));
    listener.reset();  // stops its registration
    // This record is valid and would become a second entry in `documents` if the registration had
    // survived the listener.
    put("state/current", {{"bpm", 90}});
    settle();
    EXPECT_EQ(documents.size(), 1u);
}

}  // namespace typed_listeners_test
}  // namespace velumbra
