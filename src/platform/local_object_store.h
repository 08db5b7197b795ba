#pragma once
// The local object store: the stored models of the show (patched fixtures now; scenes, groups
// and cue lists later) in one SQLite file under the application folder, or in an in-memory
// database of the same schema when the file cannot be opened. One object per process, used on
// the main thread like a context: changes are pending in memory until save(), and fetches see
// them.
// Entities describe themselves with a schema; the mapping of each model lives with the model.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velumbra {

class SqliteDatabase;

class LocalObjectStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// `timestamp` is a date to the sub-second: seconds since 2001-01-01T00:00:00Z as a double.
enum class StoreAttributeType { text, integer, boolean, blob, timestamp };

struct StoreAttribute {
    std::string name;
    StoreAttributeType type = StoreAttributeType::text;
    bool optional = false;
    QVariant defaultValue;  // used when a record leaves a non-optional attribute out
};

// One stored model. Its first attribute is the identifier, declared unique.
struct StoreEntitySchema {
    std::string name;
    std::vector<StoreAttribute> attributes;
};

// Attribute name to value; a missing or null value is an absent optional attribute.
// Text reads back as QString, integers as qint64, Booleans as bool, blobs as QByteArray,
// time stamps as double.
using StoreRecord = QVariantMap;

class LocalObjectStore : public QObject {
    Q_OBJECT

public:
    static constexpr std::string_view schemaVersion = "1.0.0";

    // "<application folder>/LocalStore.sqlite".
    static QString defaultFilePath();

    // Opens (or creates) the store file and its tables. Throws LocalObjectStoreError.
    static std::unique_ptr<LocalObjectStore> openFile(const QString& path, std::vector<StoreEntitySchema> entities);
    // A private in-memory store with the same schema.
    static std::unique_ptr<LocalObjectStore> inMemory(std::vector<StoreEntitySchema> entities);

    struct OpenResult {
        std::unique_ptr<LocalObjectStore> store;
        // Why the file could not be opened; the store is then in memory.
        std::optional<QString> error;
    };
    // The store at the default path, or the in-memory fallback with the reason.
    static OpenResult openDefault(std::vector<StoreEntitySchema> entities);

    ~LocalObjectStore() override;
    LocalObjectStore(const LocalObjectStore&) = delete;
    LocalObjectStore& operator=(const LocalObjectStore&) = delete;

    bool isInMemory() const { return inMemory_; }
    const std::vector<StoreEntitySchema>& entities() const { return entities_; }

    // Every record of the entity, in insertion order, including unsaved changes.
    std::vector<StoreRecord> fetchAll(std::string_view entity);
    std::optional<StoreRecord> fetch(std::string_view entity, const QString& id);
    // The number of records of the entity, pending changes included. Throws LocalObjectStoreError.
    std::int64_t count(std::string_view entity);
    // Inserts the record, or updates the one with the same identifier.
    void upsert(std::string_view entity, const StoreRecord& record);
    // Inserts the record unless one with its identifier is stored; false when one was.
    bool insertIfAbsent(std::string_view entity, const StoreRecord& record);
    // Removes the record with this identifier; false when there was none.
    bool remove(std::string_view entity, const QString& id);

    bool hasChanges() const { return !pending_.empty(); }
    // Makes the pending changes durable and visible to other processes, in one short
    // transaction. On failure the changes stay pending.
    void save();
    // Drops the pending changes.
    void rollback();
    // save() for callers that only log a failure: on error logs one line naming `caller` and
    // returns false; never throws.
    bool trySave(std::string_view caller);

signals:
    // The records of `entity` as this store sees them changed: an insert, update or removal,
    // or a rollback that dropped such a change. Saving changes nothing that fetches see.
    void entityChanged(const QString& entity);

private:
    // A record changed since the last save. Pending changes live here, not in an open SQLite
    // transaction: a write transaction held until save() would lock every other connection to
    // the file out of writing ("database is locked" after the busy timeout).
    struct PendingChange {
        std::optional<StoreRecord> record;  // none: removed
        // Inserted anew: listed after the stored records, in this order, and written as a new row.
        std::optional<std::uint64_t> appended;
        bool stored = false;    // the file held the identifier when the change began
        bool ifAbsent = false;  // an insertIfAbsent: at save a record stored meanwhile wins
    };
    using PendingChanges = std::map<QString, PendingChange>;

    LocalObjectStore(std::unique_ptr<SqliteDatabase> db, std::vector<StoreEntitySchema> entities, bool inMemory);
    void createSchema();
    const StoreEntitySchema& schema(std::string_view entity) const;
    // The record as it reads back: the schema's attributes only, values of the attribute's type,
    // defaults filled in. Throws LocalObjectStoreError when a required attribute is missing.
    StoreRecord normalized(const StoreEntitySchema& schema, const StoreRecord& record) const;
    std::vector<StoreRecord> fetchStored(const StoreEntitySchema& schema);
    bool isStored(const StoreEntitySchema& schema, const QString& id);
    const PendingChanges* pendingChanges(const std::string& entity) const;
    void put(const StoreEntitySchema& schema, StoreRecord record, bool ifAbsent);
    void write(const StoreEntitySchema& schema, std::string_view conflictClause, const StoreRecord& record);
    void changed(const StoreEntitySchema& schema);

    std::unique_ptr<SqliteDatabase> db_;
    std::vector<StoreEntitySchema> entities_;
    bool inMemory_ = false;
    // Entity name to its changes since the last save; an entity without changes has no entry.
    std::map<std::string, PendingChanges> pending_;
    std::uint64_t nextAppend_ = 0;
    // Entities changed since the last save, told again when the changes are rolled back.
    std::set<std::string> pendingEntities_;
};

}  // namespace velumbra
