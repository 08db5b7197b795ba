#pragma once
// The embedded document database: one SQLite file (WAL mode) under the application-support
// folder, shared by every Velumbra process of the user on this machine, or a private
// in-memory SQLite database.
//
// Threads: all SQL and every transaction body run on the database's own SerialQueue, so the
// main thread never waits for the disk or another process's lock. Results go to the main
// thread. A local write reaches the local listeners right after it commits; writes of other
// processes are noticed by a cheap poll (PRAGMA data_version, then the "changes" table) every
// `pollIntervalMs`, driven by a timer on the main thread.
#include "platform/document_database.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velumbra {

struct EmbeddedDocumentDatabaseOptions {
    // The SQLite file; empty for a private in-memory database (no polling).
    QString filePath;
    // The server's clock, which resolves FieldValue::serverTimestamp(); the system clock when empty.
    std::function<Timestamp()> serverClock;
    int pollIntervalMs = 50;
};

class EmbeddedDocumentDatabase : public DocumentDatabase {
public:
    // Opens (creating when needed) the store. Create it on the main thread. Throws
    // std::runtime_error when the file cannot be opened as a document store.
    explicit EmbeddedDocumentDatabase(EmbeddedDocumentDatabaseOptions options);
    ~EmbeddedDocumentDatabase() override;

    // "CloudDocuments.sqlite" in the application's folder.
    static QString defaultFilePath();
    // The store of this process: the file VELUMBRA_DOCUMENTS_FILE names (test instances too),
    // else in memory for a secondary test instance (VELUMBRA_TEST_INSTANCE), else the default
    // file. When the file cannot be opened, an in-memory store whose unavailableReason() names
    // the file and the failure.
    static std::shared_ptr<DocumentDatabase> makeDefault();

    // Why this in-memory store stands in for the file that should have opened (its documents
    // vanish at exit), if it does.
    const std::optional<std::string>& unavailableReason() const { return unavailableReason_; }

    void setData(const DocumentPath& path, Json data, SetOptions options, WriteCompletion completion) override;
    using DocumentDatabase::setData;
    void updateData(const DocumentPath& path, Json fields, WriteCompletion completion = {}) override;
    void deleteDocument(const DocumentPath& path, WriteCompletion completion = {}) override;
    void addDocument(const CollectionPath& collection, Json data,
                     std::function<void(DocumentResult<DocumentPath>)> completion = {}) override;
    void getDocument(const DocumentPath& path,
                     std::function<void(DocumentResult<DocumentSnapshot>)> completion) override;
    void getDocuments(const Query& query, std::function<void(DocumentResult<QuerySnapshot>)> completion) override;
    ListenerRegistration addDocumentListener(const DocumentPath& path, DocumentListener listener) override;
    ListenerRegistration addQueryListener(const Query& query, QueryListener listener) override;
    void runTransaction(TransactionBody body, std::function<void(DocumentResult<Json>)> completion) override;

    // Waits until every operation queued so far has run on the database's thread (its
    // results may still be on their way to the main thread). For tests and benchmarks.
    void waitForPendingWork();
    // Looks for other processes' writes now instead of at the next poll.
    void pollNow();

    // Which operations an injected error hits.
    enum Operations : unsigned { reads = 1, writes = 2, listens = 4, transactions = 8, allOperations = 15 };

protected:
    // Every later call of the given operations fails with `error` (none clears it).
    void setInjectedError(std::optional<DocumentDatabaseError> error, unsigned operations);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
    std::optional<std::string> unavailableReason_;
    std::optional<DocumentDatabaseError> injectedError(unsigned operation) const;
};

}  // namespace velumbra
