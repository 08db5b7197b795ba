/*
 * Implements the parts of the document database that do not depend on a backend: error values,
 * queries over documents in memory, listener handles and the process-wide instance. A query is
 * built by chained calls that each return a changed copy, checked with error(), and then run by
 * apply(), which filters through matches(), sorts, and cuts to the limit in that order. apply()
 * relies on error() having returned nothing. The shared instance is created on first use behind a
 * mutex, and a listener handle uses an atomic flag so that its backend is told of the removal
 * once.
 */
#include "platform/document_database.h"

#include "platform/document_database_embedded.h"
#include "platform/document_database_firestore.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <unordered_set>

namespace velumbra {

// The numeric code follows the enumerator, so permissionDenied gives 7, and the domain keeps its
// default.
DocumentDatabaseError DocumentDatabaseError::make(DocumentDatabaseErrorCode code, std::string message) {
    DocumentDatabaseError error;
    error.code = code;
    error.message = std::move(message);
    error.numericCode = static_cast<int>(code);
    return error;
}

// The code stays unknown because the number belongs to the caller's domain. Callers tell such
// errors apart by domain and numericCode.
DocumentDatabaseError DocumentDatabaseError::custom(std::string domain, int numericCode, std::string message) {
    DocumentDatabaseError error;
    error.code = DocumentDatabaseErrorCode::unknown;
    error.message = std::move(message);
    error.domain = std::move(domain);
    error.numericCode = numericCode;
    return error;
}

std::string documentDatabaseErrorCodeName(DocumentDatabaseErrorCode code) {
    switch (code) {
        case DocumentDatabaseErrorCode::cancelled:
            return "cancelled";
        case DocumentDatabaseErrorCode::unknown:
            return "unknown";
        case DocumentDatabaseErrorCode::invalidArgument:
            return "invalidArgument";
        case DocumentDatabaseErrorCode::deadlineExceeded:
            return "deadlineExceeded";
        case DocumentDatabaseErrorCode::notFound:
            return "notFound";
        case DocumentDatabaseErrorCode::alreadyExists:
            return "alreadyExists";
        case DocumentDatabaseErrorCode::permissionDenied:
            return "permissionDenied";
        case DocumentDatabaseErrorCode::resourceExhausted:
            return "resourceExhausted";
        case DocumentDatabaseErrorCode::failedPrecondition:
            return "failedPrecondition";
        case DocumentDatabaseErrorCode::aborted:
            return "aborted";
        case DocumentDatabaseErrorCode::outOfRange:
            return "outOfRange";
        case DocumentDatabaseErrorCode::unimplemented:
            return "unimplemented";
        case DocumentDatabaseErrorCode::internal:
            return "internal";
        case DocumentDatabaseErrorCode::unavailable:
            return "unavailable";
        case DocumentDatabaseErrorCode::dataLoss:
            return "dataLoss";
        case DocumentDatabaseErrorCode::unauthenticated:
            return "unauthenticated";
    }
    // Reached by a value outside the enumeration, such as one cast from an integer.
    return "unknown";
}

// ---------------------------------------------------------------------------------------
// Query

Query Query::whereField(std::string fieldPath, QueryOperator op, Json value) const {
    // Working on a copy leaves the original query unchanged, so one base query can serve many
    // variants. Filters add up across calls.
    Query q = *this;
    q.filters_.push_back(QueryFilter{std::move(fieldPath), op, std::move(value)});
    return q;
}

Query Query::whereEqualTo(std::string fieldPath, Json value) const {
    return whereField(std::move(fieldPath), QueryOperator::equal, std::move(value));
}

Query Query::whereNotEqualTo(std::string fieldPath, Json value) const {
    return whereField(std::move(fieldPath), QueryOperator::notEqual, std::move(value));
}

Query Query::whereLessThan(std::string fieldPath, Json value) const {
    return whereField(std::move(fieldPath), QueryOperator::lessThan, std::move(value));
}

Query Query::whereDocumentIdIn(std::vector<std::string> ids) const {
    Query q = *this;
    // Unlike filters, a second identifier list replaces the first, and so do a second ordering and
    // a second limit.
    q.documentIds_ = std::move(ids);
    return q;
}

Query Query::orderBy(std::string fieldPath, bool descending) const {
    Query q = *this;
    q.orderField_ = std::move(fieldPath);
    q.descending_ = descending;
    return q;
}

Query Query::limit(int count) const {
    Query q = *this;
    q.limit_ = count;
    return q;
}

// Reports the first problem found, in the order collection, filters, identifiers, ordering, limit.
std::optional<std::string> Query::error() const {
    if (!collection_.isValid())
        return collection_.error();
    for (const auto& filter : filters_) {
        if (!splitFieldPath(filter.fieldPath))
            return fmt::format("Invalid field path \"{}\" in a query filter.", filter.fieldPath);
        // The check takes document data, so the bare filter value is wrapped in an object with one
        // field.
        if (auto error = documentDataError(Json{{"value", filter.value}}, false))
            return fmt::format("Invalid value in the query filter on \"{}\".", filter.fieldPath);
        if (FieldValue::isServerTimestamp(filter.value))
            return fmt::format("The query filter on \"{}\" compares with a write marker.", filter.fieldPath);
    }
    if (documentIds_) {
        // An empty list is refused as well as one of 31, while a query without a list skips this
        // block.
        if (documentIds_->empty() || documentIds_->size() > 30)
            return fmt::format("A document identifier list needs 1 to 30 identifiers, not {}.", documentIds_->size());
        for (const auto& id : *documentIds_)
            if (auto error = pathSegmentError(id))
                return fmt::format("Invalid document identifier in a query: {}", *error);
    }
    if (orderField_ && !splitFieldPath(*orderField_))
        return fmt::format("Invalid field path \"{}\" in a query ordering.", *orderField_);
    if (limit_ && *limit_ <= 0)
        return fmt::format("A query limit must be positive, not {}.", *limit_);
    return std::nullopt;
}

bool Query::matches(const std::string& documentId, const Json& data) const {
    if (documentIds_ && std::find(documentIds_->begin(), documentIds_->end(), documentId) == documentIds_->end())
        return false;
    for (const auto& filter : filters_) {
        const auto path = splitFieldPath(filter.fieldPath);
        if (!path)
            return false;
        const Json* value = valueAtFieldPath(data, *path);
        // A missing field excludes the document even for notEqual, so "differs from x" does not
        // select documents that lack the field.
        if (!value)
            return false;
        switch (filter.op) {
            case QueryOperator::equal:
                if (compareValues(*value, filter.value) != 0)
                    return false;
                break;
            case QueryOperator::notEqual:
                if (compareValues(*value, filter.value) == 0)
                    return false;
                break;
            case QueryOperator::lessThan:
                // The kinds are compared first. Against 100, the number 50 passes, while the text
                // "old" is left out whatever its place in the value order.
                if (valueTypeOrder(*value) != valueTypeOrder(filter.value) || compareValues(*value, filter.value) >= 0)
                    return false;
                break;
        }
    }
    // An ordering also selects: documents without the field are dropped here, which lets apply()
    // dereference the field of each document it sorts.
    if (orderField_) {
        const auto path = splitFieldPath(*orderField_);
        if (!path || !valueAtFieldPath(data, *path))
            return false;
    }
    return true;
}

// Takes the candidates by value so that matches can be moved out instead of copied. Needs a query
// for which error() is empty, since the ordering path is taken as valid.
std::vector<DocumentSnapshot> Query::apply(std::vector<DocumentSnapshot> candidates) const {
    std::vector<DocumentSnapshot> result;
    result.reserve(candidates.size());
    for (auto& candidate : candidates)
        if (candidate.exists && matches(candidate.documentId(), candidate.data))
            result.push_back(std::move(candidate));
    if (orderField_) {
        const auto path = *splitFieldPath(*orderField_);
        std::stable_sort(result.begin(), result.end(), [&](const DocumentSnapshot& a, const DocumentSnapshot& b) {
            const auto order = compareValues(*valueAtFieldPath(a.data, path), *valueAtFieldPath(b.data, path));
            // Equal values fall back to the identifier, in the same direction: for a tie between
            // "a" and "b", descending order puts "b" first.
            if (order != 0)
                return descending_ ? order > 0 : order < 0;
            return descending_ ? a.documentId() > b.documentId() : a.documentId() < b.documentId();
        });
    } else {
        std::sort(result.begin(), result.end(),
                  [](const DocumentSnapshot& a, const DocumentSnapshot& b) { return a.documentId() < b.documentId(); });
    }
    // The cut must follow the sort, or the limit would keep the first candidates instead of the
    // first results. error() rules out limits below 1, so the cast keeps the value.
    if (limit_ && result.size() > static_cast<size_t>(*limit_))
        result.resize(static_cast<size_t>(*limit_));
    return result;
}

// ---------------------------------------------------------------------------------------
// Listener handles

void ListenerRegistration::remove() {
    if (!token_)
        return;
    // The exchange lets one caller through, even when copies of the handle are removed from
    // several threads. Later calls do nothing.
    if (token_->active.exchange(false) && token_->onRemove) {
        // Moved to a local first, so the callable outlives whatever the backend does with the
        // token during the call.
        auto onRemove = std::move(token_->onRemove);
        token_->onRemove = nullptr;
        onRemove();
    }
}

// ---------------------------------------------------------------------------------------
// The process-wide instance

namespace {
// Guards the pointer below, for creation as well as replacement.
std::mutex sharedDatabaseMutex;
std::shared_ptr<DocumentDatabase> sharedDatabase;
}  // namespace

std::shared_ptr<DocumentDatabase> DocumentDatabase::shared() {
    // Held while the database is made, so two first callers cannot open two. The factories must
    // not call shared() or setShared(), since the mutex is not recursive.
    std::lock_guard lock(sharedDatabaseMutex);
    // An installed database wins, then a configured Firestore client, and the embedded store
    // serves when that factory returns null.
    if (!sharedDatabase)
        sharedDatabase = FirestoreDocumentDatabase::makeConfigured();
    if (!sharedDatabase)
        sharedDatabase = EmbeddedDocumentDatabase::makeDefault();
    return sharedDatabase;
}

void DocumentDatabase::setShared(std::shared_ptr<DocumentDatabase> database) {
    std::lock_guard lock(sharedDatabaseMutex);
    // A null pointer makes the next shared() call choose again. Holders of the old database keep
    // it alive through their own pointers.
    sharedDatabase = std::move(database);
}

}  // namespace velumbra
