/*
 * Keeps one row per document in the local object store under the id show/collection/document, with
 * the changed fields and the base stored as CBOR blobs. put gives each row a rising sequence
 * number, rows decodes the records and sorts them by it, and remove compares it, so a row replaced
 * while its upload ran goes on waiting. The records themselves are the state; apart from the
 * store, the class remembers just the next sequence number.
 */
#include "cloud/sync/sync_outbox.h"

#include <algorithm>

namespace velumbra {

namespace {

std::string syncOutboxKey(const std::string& showId, const std::string& collection, const std::string& documentId) {
    return showId + "/" + collection + "/" + documentId;
}

// A missing or null blob reads as none, which for the fields means a delete and for the base means
// there is no earlier copy. A parse error goes up to the caller, which treats the two blobs
// differently.
std::optional<Json> syncOutboxCbor(const QVariant& value) {
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    const QByteArray bytes = value.toByteArray();
    return parseCbor(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

QByteArray syncOutboxCborBytes(const Json& value) {
    // CBOR keeps the documents' byte fields as bytes (JSON text would not).
    const std::vector<std::uint8_t> cbor = Json::to_cbor(value);
    return QByteArray(reinterpret_cast<const char*>(cbor.data()), static_cast<qsizetype>(cbor.size()));
}

std::optional<SyncOutboxRow> syncOutboxRowFromRecord(const StoreRecord& record) {
    SyncOutboxRow row;
    row.showId = record.value("showId").toString().toStdString();
    row.collection = record.value("collection").toString().toStdString();
    row.documentId = record.value("documentId").toString().toStdString();
    row.sequence = record.value("sequence").toLongLong();
    // A damaged fields blob rejects the whole row. Read as none it would mean a delete, and a
    // broken record would then remove the document from the cloud.
    try {
        row.fields = syncOutboxCbor(record.value("fieldsData"));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    try {
        row.base = syncOutboxCbor(record.value("baseData"));
    } catch (const std::exception&) {
        row.base.reset();  // without a base the upload keeps this machine's own positions
    }
    // The three parts make up the key; with one of them empty the row names no document to write
    // to.
    if (row.showId.empty() || row.collection.empty() || row.documentId.empty())
        return std::nullopt;
    return row;
}

}  // namespace

StoreEntitySchema syncOutboxEntitySchema() {
    using T = StoreAttributeType;
    return {std::string(syncOutboxEntityName),
            {
                {"id", T::text, false, {}},
                {"showId", T::text, false, {}},
                {"collection", T::text, false, {}},
                {"documentId", T::text, false, {}},
                {"fieldsData", T::blob, true, {}},
                {"sequence", T::integer, false, {}},
                {"baseData", T::blob, true, {}},
            }};
}

std::string SyncOutboxRow::key() const { return syncOutboxKey(showId, collection, documentId); }

std::int64_t SyncOutbox::nextSequence() {
    // The first call scans the stored rows, so the numbering goes on after a restart; later calls
    // count in memory. With 4 and 9 stored, the first call returns 10 and the next 11. An empty
    // outbox starts at 1.
    if (!nextSequence_) {
        std::int64_t last = 0;
        for (const auto& record : store_.fetchAll(syncOutboxEntityName))
            last = std::max<std::int64_t>(last, record.value("sequence").toLongLong());
        nextSequence_ = last + 1;
    }
    return (*nextSequence_)++;
}

void SyncOutbox::put(const std::string& showId, const std::string& collection, const std::string& documentId,
                     std::optional<Json> fields, std::optional<Json> base) {
    // Read before the upsert below, which writes under the same id. The earlier row's base wins
    // over the one passed in; the caller's counts when no row waits or the waiting one has no
    // base.
    if (const auto earlier = waitingRow(showId, collection, documentId); earlier && earlier->base)
        base = earlier->base;
    SyncOutboxRow row{showId, collection, documentId, std::move(fields), nextSequence(), std::move(base)};
    StoreRecord record;
    record["id"] = QString::fromStdString(row.key());
    record["showId"] = QString::fromStdString(row.showId);
    record["collection"] = QString::fromStdString(row.collection);
    record["documentId"] = QString::fromStdString(row.documentId);
    // A delete puts no fieldsData into the record, and syncOutboxCbor turns the missing value back
    // into none.
    if (row.fields)
        record["fieldsData"] = syncOutboxCborBytes(*row.fields);
    if (row.base)
        record["baseData"] = syncOutboxCborBytes(*row.base);
    record["sequence"] = static_cast<qint64>(row.sequence);
    store_.upsert(syncOutboxEntityName, record);
}

std::optional<SyncOutboxRow> SyncOutbox::waitingRow(const std::string& showId, const std::string& collection,
                                             const std::string& documentId) {
    const auto stored = store_.fetch(syncOutboxEntityName, QString::fromStdString(syncOutboxKey(showId, collection, documentId)));
    // An unreadable row counts as not waiting here and stays in the store; rows is what removes
    // it.
    return stored ? syncOutboxRowFromRecord(*stored) : std::nullopt;
}

void SyncOutbox::setBase(const std::string& showId, const std::string& collection, const std::string& documentId,
                         const Json& base, const std::optional<Json>& fields) {
    auto stored = store_.fetch(syncOutboxEntityName, QString::fromStdString(syncOutboxKey(showId, collection, documentId)));
    // When the row is gone there is nothing left to rebase. Otherwise its sequence stays as it is,
    // so the row keeps its place in the order and a remove with a row read earlier still matches.
    if (!stored)
        return;
    (*stored)["baseData"] = syncOutboxCborBytes(base);
    if (fields)
        (*stored)["fieldsData"] = syncOutboxCborBytes(*fields);
    store_.upsert(syncOutboxEntityName, *stored);
}

std::vector<SyncOutboxRow> SyncOutbox::rowsOf(const std::string& showId, const std::string& collection) {
    std::vector<SyncOutboxRow> out;
    // Filtering what rows returns keeps its order, and also its removal of unreadable rows, those
    // of other shows included.
    for (auto& row : rows())
        if (row.showId == showId && row.collection == collection)
            out.push_back(std::move(row));
    return out;
}

std::vector<SyncOutboxRow> SyncOutbox::rows() {
    std::vector<SyncOutboxRow> out;
    for (const auto& record : store_.fetchAll(syncOutboxEntityName)) {
        if (auto row = syncOutboxRowFromRecord(record))
            out.push_back(std::move(*row));
        else  // a row that does not read back can never be written; it must not block the rest
            store_.remove(syncOutboxEntityName, record.value("id").toString());
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.sequence < b.sequence; });
    return out;
}

bool SyncOutbox::remove(const SyncOutboxRow& row) {
    const auto stored = store_.fetch(syncOutboxEntityName, QString::fromStdString(row.key()));
    // The sequence tells whether this is still the row the caller read. If it was read with 5 and
    // a put has since stored 8 under the same key, the numbers differ and the newer change stays.
    if (!stored || stored->value("sequence").toLongLong() != row.sequence)
        return false;
    return store_.remove(syncOutboxEntityName, QString::fromStdString(row.key()));
}

std::set<std::string> SyncOutbox::documentIds(const std::string& showId, const std::string& collection) {
    std::set<std::string> ids;
    // Takes the ids straight from the records without decoding the blobs, so a row with damaged
    // fields is listed until rows drops it.
    for (const auto& record : store_.fetchAll(syncOutboxEntityName))
        if (record.value("showId").toString().toStdString() == showId &&
            record.value("collection").toString().toStdString() == collection)
            ids.insert(record.value("documentId").toString().toStdString());
    return ids;
}

std::size_t SyncOutbox::count() { return static_cast<std::size_t>(store_.count(syncOutboxEntityName)); }

}  // namespace velumbra
