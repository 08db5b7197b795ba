#pragma once
// The document database: documents of fields in collections, addressed by slash-separated
// paths, with live listeners, simple queries and read-then-update transactions.
//
// API style (shared by every backend, embedded or networked):
// - Every operation may be called from any thread and returns at once.
// - Results arrive through completion callbacks and listeners, always on the main thread
//   (the Qt event loop), always later than the call, never from inside it.
// - A write's completion comes after the listeners of this database have seen the write.
// - Errors are `DocumentDatabaseError` values; nothing throws across this interface.
// - Completions may be empty. Callbacks that arrive after the database is destroyed are
//   dropped.
#include "platform/document_path.h"
#include "platform/document_value.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velumbra {

// Numbered as the cloud service numbers them (permissionDenied is 7).
enum class DocumentDatabaseErrorCode {
    cancelled = 1,
    unknown = 2,
    invalidArgument = 3,
    deadlineExceeded = 4,
    notFound = 5,
    alreadyExists = 6,
    permissionDenied = 7,
    resourceExhausted = 8,
    failedPrecondition = 9,
    aborted = 10,
    outOfRange = 11,
    unimplemented = 12,
    internal = 13,
    unavailable = 14,
    dataLoss = 15,
    unauthenticated = 16,
};

inline constexpr const char* documentDatabaseErrorDomain = "DocumentDatabase";

struct DocumentDatabaseError {
    DocumentDatabaseErrorCode code = DocumentDatabaseErrorCode::unknown;
    std::string message;
    // The database's own errors use `documentDatabaseErrorDomain` and the code's number;
    // a transaction body may fail with an error of its caller's domain (see `custom`).
    std::string domain = documentDatabaseErrorDomain;
    int numericCode = static_cast<int>(DocumentDatabaseErrorCode::unknown);

    static DocumentDatabaseError make(DocumentDatabaseErrorCode code, std::string message);
    static DocumentDatabaseError custom(std::string domain, int numericCode, std::string message);

    bool operator==(const DocumentDatabaseError&) const = default;
};

// The name of a code ("permissionDenied").
std::string documentDatabaseErrorCodeName(DocumentDatabaseErrorCode code);

// A value or an error.
template <typename T>
class DocumentResult {
public:
    DocumentResult(T value) : state_(std::move(value)) {}
    DocumentResult(DocumentDatabaseError error) : state_(std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T& value() const { return std::get<0>(state_); }
    T& value() { return std::get<0>(state_); }
    const DocumentDatabaseError& error() const { return std::get<1>(state_); }

private:
    std::variant<T, DocumentDatabaseError> state_;
};

// Completion of a write: nothing on success.
using WriteCompletion = std::function<void(const std::optional<DocumentDatabaseError>&)>;

struct DocumentSnapshot {
    DocumentPath path;
    bool exists = false;
    Json data = Json::object();  // the fields; empty when the document does not exist

    const std::string& documentId() const { return path.documentId(); }
    // The record of the fields (see decodeDocument); throws DecodeError.
    template <typename T>
    T decode(std::string_view idField = "id") const {
        return decodeDocument<T>(data, documentId(), idField);
    }
    bool operator==(const DocumentSnapshot&) const = default;
};

enum class DocumentChangeKind { added, modified, removed };

struct DocumentChange {
    DocumentChangeKind kind = DocumentChangeKind::added;
    DocumentSnapshot document;  // for removals: the last fields the listener saw
    int oldIndex = -1;          // position in the previous result, -1 for added
    int newIndex = -1;          // position in this result, -1 for removed
};

struct QuerySnapshot {
    std::vector<DocumentSnapshot> documents;  // the whole result, in query order
    // What changed since the previous snapshot of the same listener: removals first (in
    // their old order), then additions and modifications in the new order. The first
    // snapshot lists every document as added.
    std::vector<DocumentChange> changes;
};

enum class QueryOperator { equal, notEqual, lessThan };

struct QueryFilter {
    std::string fieldPath;  // dotted
    QueryOperator op = QueryOperator::equal;
    Json value;
};

// A collection with filters (all must hold), an optional ordering by one field and a limit.
// Without an ordering the result is in document-identifier order. Semantics of the cloud
// service: a filter or ordering on a field leaves out documents that lack the field;
// "!=" matches present values that differ (null included, unless the value is null);
// "<" compares only values of the same kind (numbers with numbers, strings with strings...).
class Query {
public:
    Query() = default;
    explicit Query(CollectionPath collection) : collection_(std::move(collection)) {}

    Query whereField(std::string fieldPath, QueryOperator op, Json value) const;
    Query whereEqualTo(std::string fieldPath, Json value) const;
    Query whereNotEqualTo(std::string fieldPath, Json value) const;
    Query whereLessThan(std::string fieldPath, Json value) const;
    // Documents whose identifier is one of `ids` (1 to 30 identifiers).
    Query whereDocumentIdIn(std::vector<std::string> ids) const;
    Query orderBy(std::string fieldPath, bool descending = false) const;
    Query limit(int count) const;

    const CollectionPath& collection() const { return collection_; }
    const std::vector<QueryFilter>& filters() const { return filters_; }
    const std::optional<std::vector<std::string>>& documentIds() const { return documentIds_; }
    const std::optional<std::string>& orderField() const { return orderField_; }
    bool descending() const { return descending_; }
    const std::optional<int>& limitCount() const { return limit_; }

    // Why the query cannot run (bad path, field path, identifier list or limit), if so.
    std::optional<std::string> error() const;
    // Whether a document of the collection belongs to the result (filters only).
    bool matches(const std::string& documentId, const Json& data) const;
    // Puts matching documents in result order and applies the limit.
    std::vector<DocumentSnapshot> apply(std::vector<DocumentSnapshot> candidates) const;

private:
    CollectionPath collection_;
    std::vector<QueryFilter> filters_;
    std::optional<std::vector<std::string>> documentIds_;
    std::optional<std::string> orderField_;
    bool descending_ = false;
    std::optional<int> limit_;
};

// The handle of a live listener. Copies share the registration. `remove()` stops it: no
// callback runs after `remove()` returns on the main thread. Dropping the handle does not
// stop the listener (owners remove what they start).
class ListenerRegistration {
public:
    struct Token {
        std::atomic<bool> active{true};
        std::function<void()> onRemove;  // tells the backend; run once
    };

    ListenerRegistration() = default;
    explicit ListenerRegistration(std::shared_ptr<Token> token) : token_(std::move(token)) {}

    void remove();
    bool isActive() const { return token_ && token_->active.load(); }
    const std::shared_ptr<Token>& token() const { return token_; }

private:
    std::shared_ptr<Token> token_;
};

// Callbacks of listeners: exactly one of snapshot and error is set. After an error the
// listener delivers nothing more, except after `unavailable` from the cloud database: the
// service cannot be reached for now, the listener stays, and its next snapshot (sent once the
// service is back, even when nothing changed) says it is live again.
using DocumentListener = std::function<void(const DocumentSnapshot*, const DocumentDatabaseError*)>;
using QueryListener = std::function<void(const QuerySnapshot*, const DocumentDatabaseError*)>;

struct SetOptions {
    // Merge the given fields into the document (maps merged deeply) instead of replacing it.
    bool merge = false;
};

// The reads and writes of one transaction. All reads come before all writes; the writes are
// committed together, and only if no document read has changed meanwhile.
class Transaction {
public:
    virtual ~Transaction() = default;
    virtual DocumentResult<DocumentSnapshot> getDocument(const DocumentPath& path) = 0;
    virtual void setData(const DocumentPath& path, Json data, SetOptions options = {}) = 0;
    // `fields` maps dotted field paths to values; the document must exist.
    virtual void updateData(const DocumentPath& path, Json fields) = 0;
    virtual void deleteDocument(const DocumentPath& path) = 0;
};

// Runs on a thread of the database's choosing, possibly several times (when a document it
// read changed before the commit); it must use nothing but its arguments and the
// transaction. Returning an error ends the transaction with that error and writes nothing.
using TransactionBody = std::function<DocumentResult<Json>(Transaction&)>;

class DocumentDatabase {
public:
    virtual ~DocumentDatabase() = default;

    // Whole-document set, or merge with `options.merge`.
    virtual void setData(const DocumentPath& path, Json data, SetOptions options, WriteCompletion completion) = 0;
    void setData(const DocumentPath& path, Json data, WriteCompletion completion = {}) {
        setData(path, std::move(data), SetOptions{}, std::move(completion));
    }
    // Sets the named fields (dotted paths) of an existing document; notFound when missing.
    virtual void updateData(const DocumentPath& path, Json fields, WriteCompletion completion = {}) = 0;
    // Deleting a missing document succeeds.
    virtual void deleteDocument(const DocumentPath& path, WriteCompletion completion = {}) = 0;
    // Writes a new document under a generated 20-character identifier and hands back its path.
    virtual void addDocument(const CollectionPath& collection, Json data,
                             std::function<void(DocumentResult<DocumentPath>)> completion = {}) = 0;

    virtual void getDocument(const DocumentPath& path,
                             std::function<void(DocumentResult<DocumentSnapshot>)> completion) = 0;
    // One-time read of a query (a whole collection with `Query(collection)`); `changes` lists
    // every document as added.
    virtual void getDocuments(const Query& query, std::function<void(DocumentResult<QuerySnapshot>)> completion) = 0;

    // The first snapshot tells the current state (also of a missing document); later ones
    // come when the document's fields or existence change.
    virtual ListenerRegistration addDocumentListener(const DocumentPath& path, DocumentListener listener) = 0;
    // The first snapshot lists the whole result as added; later ones come when it changes.
    virtual ListenerRegistration addQueryListener(const Query& query, QueryListener listener) = 0;

    // Gives up with `aborted` after five attempts that each met a conflicting write.
    virtual void runTransaction(TransactionBody body, std::function<void(DocumentResult<Json>)> completion) = 0;

    // The process-wide database. The first call (on the main thread) opens the embedded
    // store, or its in-memory form for a secondary test instance, unless one was installed.
    static std::shared_ptr<DocumentDatabase> shared();
    static void setShared(std::shared_ptr<DocumentDatabase> database);
};

}  // namespace velumbra
