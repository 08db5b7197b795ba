#pragma once
// The local object store: the stored models of the show (patched fixtures now; scenes, groups
// and cue lists later) in one SQLite file under the application folder, or in an in-memory
// database of the same schema when the file cannot be opened. One object per process, used on
// the main thread like a context: changes are pending until save(), and fetches see them.
// Entities describe themselves with a schema; the mapping of each model lives with the model.

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>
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

enum class StoreAttributeType { text, integer, boolean, blob };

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
// Text reads back as QString, integers as qint64, Booleans as bool, blobs as QByteArray.
using StoreRecord = QVariantMap;

class LocalObjectStore {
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

    ~LocalObjectStore();
    LocalObjectStore(const LocalObjectStore&) = delete;
    LocalObjectStore& operator=(const LocalObjectStore&) = delete;

    bool isInMemory() const { return inMemory_; }
    const std::vector<StoreEntitySchema>& entities() const { return entities_; }

    // Every record of the entity, in insertion order, including unsaved changes.
    std::vector<StoreRecord> fetchAll(std::string_view entity);
    std::optional<StoreRecord> fetch(std::string_view entity, const QString& id);
    // Inserts the record, or updates the one with the same identifier.
    void upsert(std::string_view entity, const StoreRecord& record);
    // Removes the record with this identifier; false when there was none.
    bool remove(std::string_view entity, const QString& id);

    bool hasChanges() const { return inTransaction_; }
    // Makes the pending changes durable and visible to other processes.
    void save();
    // Drops the pending changes.
    void rollback();

private:
    LocalObjectStore(std::unique_ptr<SqliteDatabase> db, std::vector<StoreEntitySchema> entities, bool inMemory);
    void createSchema();
    const StoreEntitySchema& schema(std::string_view entity) const;
    void beginIfNeeded();

    std::unique_ptr<SqliteDatabase> db_;
    std::vector<StoreEntitySchema> entities_;
    bool inMemory_ = false;
    bool inTransaction_ = false;
};

}  // namespace velumbra
