#include "platform/local_object_store.h"

#include "platform/app_paths.h"
#include "platform/log.h"
#include "platform/sqlite.h"

#include <QDir>

#include <utility>

namespace velumbra {

namespace {

const Logger& localObjectStoreLog() {
    static const Logger log("com.velumbra", "LocalObjectStore");
    return log;
}

// Entity and attribute names come from code, never from outside input; still, only plain
// identifiers may become part of the SQL text.
std::string quoted(const std::string& identifier) {
    if (identifier.empty())
        throw LocalObjectStoreError("Empty name in the store schema");
    for (char c : identifier) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok)
            throw LocalObjectStoreError("Invalid name in the store schema: " + identifier);
    }
    return "\"" + identifier + "\"";
}

std::string sqlType(StoreAttributeType type) {
    switch (type) {
        case StoreAttributeType::text:
            return "TEXT";
        case StoreAttributeType::integer:
        case StoreAttributeType::boolean:
            return "INTEGER";
        case StoreAttributeType::blob:
            return "BLOB";
        case StoreAttributeType::timestamp:
            return "REAL";
    }
    return "BLOB";
}

std::string sqlLiteral(const StoreAttribute& attribute) {
    switch (attribute.type) {
        case StoreAttributeType::integer:
            return std::to_string(attribute.defaultValue.toLongLong());
        case StoreAttributeType::boolean:
            return attribute.defaultValue.toBool() ? "1" : "0";
        default:
            throw LocalObjectStoreError("Only integer and Boolean attributes may declare a default");
    }
}

void bindValue(SqliteStatement& statement, int index, const StoreAttribute& attribute, const QVariant& value) {
    if (!value.isValid() || value.isNull()) {
        statement.bindNull(index);
        return;
    }
    switch (attribute.type) {
        case StoreAttributeType::text:
            statement.bind(index, value.toString());
            break;
        case StoreAttributeType::integer:
            statement.bind(index, static_cast<std::int64_t>(value.toLongLong()));
            break;
        case StoreAttributeType::boolean:
            statement.bind(index, std::int64_t(value.toBool() ? 1 : 0));
            break;
        case StoreAttributeType::blob:
            statement.bindBlob(index, value.toByteArray());
            break;
        case StoreAttributeType::timestamp:
            statement.bind(index, value.toDouble());
            break;
    }
}

QVariant readValue(const SqliteStatement& statement, int column, const StoreAttribute& attribute) {
    if (statement.isNull(column))
        return {};
    switch (attribute.type) {
        case StoreAttributeType::text:
            return statement.qtext(column);
        case StoreAttributeType::integer:
            return QVariant::fromValue<qint64>(statement.int64(column));
        case StoreAttributeType::boolean:
            return statement.int64(column) != 0;
        case StoreAttributeType::blob:
            return statement.blob(column);
        case StoreAttributeType::timestamp:
            return statement.real(column);
    }
    return {};
}

std::string columnList(const StoreEntitySchema& schema) {
    std::string columns;
    for (const auto& attribute : schema.attributes)
        columns += (columns.empty() ? "" : ", ") + quoted(attribute.name);
    return columns;
}

}  // namespace

QString LocalObjectStore::defaultFilePath() {
    return QDir(AppPaths::appFolder()).filePath("LocalStore.sqlite");
}

LocalObjectStore::LocalObjectStore(std::unique_ptr<SqliteDatabase> db, std::vector<StoreEntitySchema> entities,
                                   bool inMemory)
    : db_(std::move(db)), entities_(std::move(entities)), inMemory_(inMemory) {}

LocalObjectStore::~LocalObjectStore() {
    if (inTransaction_) {
        try {
            db_->exec("ROLLBACK");
        } catch (const SqliteError&) {
        }
    }
}

std::unique_ptr<LocalObjectStore> LocalObjectStore::openFile(const QString& path,
                                                             std::vector<StoreEntitySchema> entities) {
    try {
        auto db = std::make_unique<SqliteDatabase>(path);
        db->setBusyTimeout(5000);
        // WAL lets another process read while this one writes.
        db->exec("PRAGMA journal_mode=WAL");
        std::unique_ptr<LocalObjectStore> store(new LocalObjectStore(std::move(db), std::move(entities), false));
        store->createSchema();
        return store;
    } catch (const SqliteError& e) {
        throw LocalObjectStoreError(e.what());
    }
}

std::unique_ptr<LocalObjectStore> LocalObjectStore::inMemory(std::vector<StoreEntitySchema> entities) {
    std::unique_ptr<LocalObjectStore> store(
        new LocalObjectStore(std::make_unique<SqliteDatabase>(QStringLiteral(":memory:")), std::move(entities), true));
    store->createSchema();
    return store;
}

LocalObjectStore::OpenResult LocalObjectStore::openDefault(std::vector<StoreEntitySchema> entities) {
    try {
        return {openFile(defaultFilePath(), entities), std::nullopt};
    } catch (const LocalObjectStoreError& e) {
        localObjectStoreLog().error(QStringLiteral("[LocalObjectStore] Could not open the store, using memory: %1")
                           .arg(QString::fromUtf8(e.what())));
        return {inMemory(std::move(entities)), QString::fromUtf8(e.what())};
    }
}

void LocalObjectStore::createSchema() {
    try {
        db_->exec("BEGIN IMMEDIATE");
        db_->exec("CREATE TABLE IF NOT EXISTS \"StoreMetadata\" (\"key\" TEXT PRIMARY KEY NOT NULL, \"value\" TEXT)");
        auto read = db_->prepare("SELECT \"value\" FROM \"StoreMetadata\" WHERE \"key\" = 'schemaVersion'");
        if (read.step()) {
            const auto version = read.text(0);
            if (version != schemaVersion)
                throw LocalObjectStoreError("The data store has schema version " + version + "; this build reads "
                                            + std::string(schemaVersion));
        } else {
            db_->prepare("INSERT INTO \"StoreMetadata\" (\"key\", \"value\") VALUES ('schemaVersion', ?)")
                .bind(1, schemaVersion)
                .run();
        }
        for (const auto& entity : entities_) {
            if (entity.attributes.empty())
                throw LocalObjectStoreError("Entity without attributes: " + entity.name);
            std::string sql = "CREATE TABLE IF NOT EXISTS " + quoted(entity.name) + " (";
            for (std::size_t i = 0; i < entity.attributes.size(); ++i) {
                const auto& attribute = entity.attributes[i];
                sql += (i ? ", " : "") + quoted(attribute.name) + " " + sqlType(attribute.type);
                if (i == 0)
                    sql += " PRIMARY KEY NOT NULL UNIQUE";
                else if (!attribute.optional)
                    sql += " NOT NULL";
                if (attribute.defaultValue.isValid())
                    sql += " DEFAULT " + sqlLiteral(attribute);
            }
            db_->exec(sql + ")");
        }
        db_->exec("COMMIT");
    } catch (...) {
        try {
            db_->exec("ROLLBACK");
        } catch (const SqliteError&) {
        }
        throw;
    }
}

const StoreEntitySchema& LocalObjectStore::schema(std::string_view entity) const {
    for (const auto& candidate : entities_)
        if (candidate.name == entity)
            return candidate;
    throw LocalObjectStoreError("Unknown entity: " + std::string(entity));
}

void LocalObjectStore::beginIfNeeded() {
    if (!inTransaction_) {
        db_->exec("BEGIN IMMEDIATE");
        inTransaction_ = true;
    }
}

std::vector<StoreRecord> LocalObjectStore::fetchAll(std::string_view entity) {
    const auto& s = schema(entity);
    auto statement = db_->prepare("SELECT " + columnList(s) + " FROM " + quoted(s.name) + " ORDER BY rowid");
    std::vector<StoreRecord> records;
    while (statement.step()) {
        StoreRecord record;
        for (std::size_t i = 0; i < s.attributes.size(); ++i)
            record.insert(QString::fromStdString(s.attributes[i].name), readValue(statement, int(i), s.attributes[i]));
        records.push_back(std::move(record));
    }
    return records;
}

std::optional<StoreRecord> LocalObjectStore::fetch(std::string_view entity, const QString& id) {
    const auto& s = schema(entity);
    auto statement = db_->prepare("SELECT " + columnList(s) + " FROM " + quoted(s.name) + " WHERE "
                                  + quoted(s.attributes.front().name) + " = ?");
    statement.bind(1, id);
    if (!statement.step())
        return std::nullopt;
    StoreRecord record;
    for (std::size_t i = 0; i < s.attributes.size(); ++i)
        record.insert(QString::fromStdString(s.attributes[i].name), readValue(statement, int(i), s.attributes[i]));
    return record;
}

std::int64_t LocalObjectStore::count(std::string_view entity) {
    const auto& s = schema(entity);
    try {
        auto statement = db_->prepare("SELECT COUNT(*) FROM " + quoted(s.name));
        statement.step();
        return statement.int64(0);
    } catch (const SqliteError& e) {
        throw LocalObjectStoreError(e.what());
    }
}

void LocalObjectStore::write(const StoreEntitySchema& s, std::string_view conflictClause, const StoreRecord& record) {
    std::string placeholders;
    for (std::size_t i = 0; i < s.attributes.size(); ++i)
        placeholders += i ? ", ?" : "?";
    std::string sql = "INSERT INTO " + quoted(s.name) + " (" + columnList(s) + ") VALUES (" + placeholders + ")";
    sql += " ON CONFLICT(" + quoted(s.attributes.front().name) + ") DO " + std::string(conflictClause);

    auto statement = db_->prepare(sql);
    for (std::size_t i = 0; i < s.attributes.size(); ++i) {
        const auto& attribute = s.attributes[i];
        auto value = record.value(QString::fromStdString(attribute.name));
        if ((!value.isValid() || value.isNull()) && !attribute.optional) {
            if (!attribute.defaultValue.isValid())
                throw LocalObjectStoreError("Missing attribute " + attribute.name + " of " + s.name);
            value = attribute.defaultValue;
        }
        bindValue(statement, int(i) + 1, attribute, value);
    }
    beginIfNeeded();
    statement.run();
}

void LocalObjectStore::upsert(std::string_view entity, const StoreRecord& record) {
    const auto& s = schema(entity);
    std::string updates;
    for (std::size_t i = 1; i < s.attributes.size(); ++i)
        updates += (i > 1 ? ", " : "") + quoted(s.attributes[i].name) + " = excluded." + quoted(s.attributes[i].name);
    write(s, updates.empty() ? "NOTHING" : "UPDATE SET " + updates, record);
    changed(s);
}

bool LocalObjectStore::insertIfAbsent(std::string_view entity, const StoreRecord& record) {
    const auto& s = schema(entity);
    write(s, "NOTHING", record);
    const bool inserted = db_->changes() > 0;
    if (inserted)
        changed(s);
    return inserted;
}

void LocalObjectStore::changed(const StoreEntitySchema& s) {
    pendingEntities_.insert(s.name);
    emit entityChanged(QString::fromStdString(s.name));
}

bool LocalObjectStore::remove(std::string_view entity, const QString& id) {
    const auto& s = schema(entity);
    auto statement =
        db_->prepare("DELETE FROM " + quoted(s.name) + " WHERE " + quoted(s.attributes.front().name) + " = ?");
    statement.bind(1, id);
    beginIfNeeded();
    statement.run();
    const bool removed = db_->changes() > 0;
    if (removed)
        changed(s);
    return removed;
}

void LocalObjectStore::save() {
    if (!inTransaction_)
        return;
    db_->exec("COMMIT");
    inTransaction_ = false;
    pendingEntities_.clear();
}

void LocalObjectStore::rollback() {
    if (!inTransaction_)
        return;
    db_->exec("ROLLBACK");
    inTransaction_ = false;
    const auto dropped = std::exchange(pendingEntities_, {});
    for (const auto& entity : dropped)
        emit entityChanged(QString::fromStdString(entity));
}

bool LocalObjectStore::trySave(std::string_view caller) {
    try {
        save();
        return true;
    } catch (const std::exception& e) {
        localObjectStoreLog().error(QStringLiteral("[LocalObjectStore] Save failed in %1: %2")
                           .arg(QString::fromUtf8(caller.data(), qsizetype(caller.size())), QString::fromUtf8(e.what())));
        return false;
    }
}

}  // namespace velumbra
