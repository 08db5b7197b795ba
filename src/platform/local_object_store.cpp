/*
 * Keeps schema-described records in SQLite tables and holds edits in memory until they are saved.
 * An edit is normalized to its schema, placed in a map from entity to identifier to pending
 * change, and announced by a signal. Reads lay that map over the rows in the file, so a caller
 * sees its own unsaved edits while no write transaction stays open. Saving replays the map in one
 * transaction and empties it only after the commit; rolling back just empties it. Tables are
 * created or extended while the store opens, before a caller gets hold of it.
 */
#include "platform/local_object_store.h"

#include "platform/app_paths.h"
#include "platform/log.h"
#include "platform/sqlite.h"

#include <QDir>

#include <algorithm>
#include <cmath>

#include <utility>

namespace velumbra {

namespace {

// The function-local static is built on first use, so logging does not depend on the
// initialization order of other source files.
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
        // Explicit ASCII ranges keep the answer independent of the locale. A double quote cannot
        // pass, so the name can be wrapped in quotes below without escaping.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok)
            throw LocalObjectStoreError("Invalid name in the store schema: " + identifier);
    }
    // The quotes let a name that is also an SQL keyword, such as Order, or one that starts with a
    // digit, serve as an identifier.
    return "\"" + identifier + "\"";
}

// SQLite has no Boolean or date storage class, so Booleans are kept as the integers 0 and 1 and
// time stamps as doubles. Leaving out a default case lets a compiler warn when a new type is not
// handled.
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

// The result goes into the DDL text as it stands, which works because digits, a sign, 0 and 1 need
// no quoting or escaping. A default on a text, blob or timestamp attribute makes opening the store
// throw, since the table definition is built on each opening.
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

// The index counts from 1, as SQLite parameters do, while readValue() takes a column counted from
// 0. The schema's type picks the binding, not the type the QVariant happens to hold.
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
    // Tested before the conversions because SQLite would read a NULL as 0 or as empty, and an
    // absent value could no longer be told from a real one.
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

// The order is that of the schema, and callers rely on it: column i of a SELECT and placeholder i
// of an INSERT both belong to attribute i.
std::string columnList(const StoreEntitySchema& schema) {
    std::string columns;
    for (const auto& attribute : schema.attributes)
        columns += (columns.empty() ? "" : ", ") + quoted(attribute.name);
    return columns;
}

// Replaces every attribute but the identifier of a stored record with the same identifier.
std::string replacingClause(const StoreEntitySchema& schema) {
    // For attributes id, count and body this gives UPDATE SET "count" = excluded."count", "body" =
    // excluded."body", where excluded is the row that failed to insert. An entity with only an
    // identifier has nothing to replace and gets NOTHING.
    std::string updates;
    for (std::size_t i = 1; i < schema.attributes.size(); ++i)
        updates += (i > 1 ? ", " : "") + quoted(schema.attributes[i].name) + " = excluded."
                   + quoted(schema.attributes[i].name);
    return updates.empty() ? "NOTHING" : "UPDATE SET " + updates;
}

}  // namespace

QString LocalObjectStore::defaultFilePath() {
    return QDir(AppPaths::appFolder()).filePath("LocalStore.sqlite");
}

LocalObjectStore::LocalObjectStore(std::unique_ptr<SqliteDatabase> db, std::vector<StoreEntitySchema> entities,
                                   bool inMemory)
    : db_(std::move(db)), entities_(std::move(entities)), inMemory_(inMemory) {}

LocalObjectStore::~LocalObjectStore() = default;

std::unique_ptr<LocalObjectStore> LocalObjectStore::openFile(const QString& path,
                                                             std::vector<StoreEntitySchema> entities) {
    try {
        auto db = std::make_unique<SqliteDatabase>(path);
        // Set before the statements that follow, since switching the journal mode and creating the
        // schema may both have to wait for a lock held by another connection.
        db->setBusyTimeout(5000);
        // WAL lets another process read while this one writes.
        db->exec("PRAGMA journal_mode=WAL");
        // The constructor is private, so std::make_unique cannot reach it.
        std::unique_ptr<LocalObjectStore> store(new LocalObjectStore(std::move(db), std::move(entities), false));
        store->createSchema();
        return store;
    } catch (const SqliteError& e) {
        // Translated so that openDefault(), which catches only LocalObjectStoreError, also falls
        // back to memory when SQLite itself fails.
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
        // Passes a copy of the entities, because the fallback below still needs them if opening
        // fails.
        return {openFile(defaultFilePath(), entities), std::nullopt};
    } catch (const LocalObjectStoreError& e) {
        localObjectStoreLog().error(QStringLiteral("[LocalObjectStore] Could not open the store, using memory: %1")
                           .arg(QString::fromUtf8(e.what())));
        // A file with another schema version ends here too, and its tables stay as they were. A
        // fault in the schema itself, such as an invalid name, fails again in memory, and that
        // exception reaches the caller.
        return {inMemory(std::move(entities)), QString::fromUtf8(e.what())};
    }
}

namespace {

void addMissingStoreColumns(SqliteDatabase& db, const StoreEntitySchema& entity) {
    // A table made by an earlier build lacks the attributes added since; optional ones (or
    // ones with a default) can be added in place, a required one cannot.
    std::set<std::string> columns;
    // Column 1 of each table_info row is the column's name. For a table just created the set
    // already matches the schema and the loop below adds nothing.
    auto info = db.prepare("PRAGMA table_info(" + quoted(entity.name) + ")");
    while (info.step())
        columns.insert(info.text(1));
    for (const auto& attribute : entity.attributes) {
        if (columns.contains(attribute.name))
            continue;
        if (!attribute.optional && !attribute.defaultValue.isValid())
            throw LocalObjectStoreError("The data store's " + entity.name + " lacks the required attribute " +
                                        attribute.name);
        // The new column lands at the end of the table whatever its place in the schema. That does
        // no harm because the statements here name their columns instead of relying on table
        // order.
        std::string sql = "ALTER TABLE " + quoted(entity.name) + " ADD COLUMN " + quoted(attribute.name) + " " +
                          sqlType(attribute.type);
        // SQLite accepts an added NOT NULL column only with a non-null default, which the existing
        // rows then take. A count attribute with default 1 yields ADD COLUMN "count" INTEGER NOT
        // NULL DEFAULT 1.
        if (attribute.defaultValue.isValid())
            sql += " NOT NULL DEFAULT " + sqlLiteral(attribute);
        db.exec(sql);
    }
}

}  // namespace

void LocalObjectStore::createSchema() {
    try {
        // IMMEDIATE takes the write lock at once. Of two processes opening a new file together,
        // the second waits here and then finds the version and tables already made.
        db_->exec("BEGIN IMMEDIATE");
        db_->exec("CREATE TABLE IF NOT EXISTS \"StoreMetadata\" (\"key\" TEXT PRIMARY KEY NOT NULL, \"value\" TEXT)");
        auto read = db_->prepare("SELECT \"value\" FROM \"StoreMetadata\" WHERE \"key\" = 'schemaVersion'");
        if (read.step()) {
            const auto version = read.text(0);
            // The text must match exactly. The check comes before the entity tables are touched,
            // so a file of another version is refused without changing them.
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
                // The first attribute is the conflict target in write(), which needs a uniqueness
                // constraint. NOT NULL is spelled out because SQLite otherwise allows NULL in a
                // primary key that is not an INTEGER one.
                if (i == 0)
                    sql += " PRIMARY KEY NOT NULL UNIQUE";
                else if (!attribute.optional)
                    sql += " NOT NULL";
                if (attribute.defaultValue.isValid())
                    sql += " DEFAULT " + sqlLiteral(attribute);
            }
            // A required text id, a required integer count with default 1 and an optional blob
            // body give ("id" TEXT PRIMARY KEY NOT NULL UNIQUE, "count" INTEGER NOT NULL DEFAULT
            // 1, "body" BLOB).
            db_->exec(sql + ")");
            addMissingStoreColumns(*db_, entity);
        }
        db_->exec("COMMIT");
    } catch (...) {
        try {
            // ROLLBACK fails as well when BEGIN never succeeded. Its error is swallowed so that
            // the rethrow below reports the original cause.
            db_->exec("ROLLBACK");
        } catch (const SqliteError&) {
        }
        throw;
    }
}

// The reference points into entities_, which is filled in the constructor and not changed
// afterwards, so callers may keep it for the store's lifetime. save() keeps such pointers while it
// collects new rows.
const StoreEntitySchema& LocalObjectStore::schema(std::string_view entity) const {
    for (const auto& candidate : entities_)
        if (candidate.name == entity)
            return candidate;
    throw LocalObjectStoreError("Unknown entity: " + std::string(entity));
}

// Gives a pending record the same keys and value types as one read from the file, so callers
// cannot tell them apart. It walks the schema, not the record, so keys the schema does not know
// are dropped.
StoreRecord LocalObjectStore::normalized(const StoreEntitySchema& s, const StoreRecord& record) const {
    StoreRecord out;
    for (const auto& attribute : s.attributes) {
        const QString name = QString::fromStdString(attribute.name);
        QVariant value = record.value(name);
        // SQLite stores a NaN as NULL.
        if (attribute.type == StoreAttributeType::timestamp && value.isValid() && !value.isNull()
            && std::isnan(value.toDouble()))
            value = QVariant();
        if ((!value.isValid() || value.isNull()) && !attribute.optional) {
            if (!attribute.defaultValue.isValid())
                throw LocalObjectStoreError("Missing attribute " + attribute.name + " of " + s.name);
            value = attribute.defaultValue;
        }
        if (!value.isValid() || value.isNull()) {
            // An absent optional attribute still gets its key, with an invalid QVariant, just as
            // readValue() yields for a NULL column.
            out.insert(name, QVariant());
            continue;
        }
        switch (attribute.type) {
            case StoreAttributeType::text:
                out.insert(name, value.toString());
                break;
            case StoreAttributeType::integer:
                out.insert(name, QVariant::fromValue<qint64>(value.toLongLong()));
                break;
            case StoreAttributeType::boolean:
                out.insert(name, value.toBool());
                break;
            case StoreAttributeType::blob:
                out.insert(name, value.toByteArray());
                break;
            case StoreAttributeType::timestamp:
                out.insert(name, value.toDouble());
                break;
        }
    }
    return out;
}

std::vector<StoreRecord> LocalObjectStore::fetchStored(const StoreEntitySchema& s) {
    // With a text identifier the rowid is separate from the key and grows with each new row, so it
    // gives insertion order. An update in place keeps the rowid and thus the position.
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

bool LocalObjectStore::isStored(const StoreEntitySchema& s, const QString& id) {
    auto statement =
        db_->prepare("SELECT 1 FROM " + quoted(s.name) + " WHERE " + quoted(s.attributes.front().name) + " = ?");
    statement.bind(1, id);
    return statement.step();
}

const LocalObjectStore::PendingChanges* LocalObjectStore::pendingChanges(const std::string& entity) const {
    const auto found = pending_.find(entity);
    return found == pending_.end() ? nullptr : &found->second;
}

// Walks the stored rows first: an untouched row is passed on, an updated one is replaced in its
// place, and a removed or reinserted one is skipped. Pending new records follow in the order they
// were made. This must give the order that save() produces.
std::vector<StoreRecord> LocalObjectStore::fetchAll(std::string_view entity) {
    const auto& s = schema(entity);
    std::vector<StoreRecord> records = fetchStored(s);
    const PendingChanges* changes = pendingChanges(s.name);
    if (!changes)
        return records;
    const QString idName = QString::fromStdString(s.attributes.front().name);
    std::vector<StoreRecord> out;
    out.reserve(records.size() + changes->size());
    for (auto& record : records) {
        const auto change = changes->find(record.value(idName).toString());
        if (change == changes->end())
            out.push_back(std::move(record));
        else if (change->second.record && !change->second.appended)
            out.push_back(*change->second.record);
    }
    std::vector<const PendingChange*> appended;
    for (const auto& [id, change] : *changes)
        if (change.record && change.appended)
            appended.push_back(&change);
    // The map is ordered by identifier, so the append numbers are needed to recover the order of
    // insertion.
    std::sort(appended.begin(), appended.end(), [](auto* a, auto* b) { return *a->appended < *b->appended; });
    for (const auto* change : appended)
        out.push_back(*change->record);
    return out;
}

std::optional<StoreRecord> LocalObjectStore::fetch(std::string_view entity, const QString& id) {
    const auto& s = schema(entity);
    if (const PendingChanges* changes = pendingChanges(s.name))
        if (const auto change = changes->find(id); change != changes->end())
            return change->second.record;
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
        // COUNT(*) knows only the file, so with pending changes the merged list is counted. With 3
        // stored rows, one pending removal and one pending new record, the result is 3 - 1 + 1 =
        // 3.
        if (pendingChanges(s.name))
            return static_cast<std::int64_t>(fetchAll(entity).size());
        auto statement = db_->prepare("SELECT COUNT(*) FROM " + quoted(s.name));
        statement.step();
        return statement.int64(0);
    } catch (const SqliteError& e) {
        throw LocalObjectStoreError(e.what());
    }
}

// Expects a normalized record. The first change to an identifier asks the file once whether it is
// stored; later changes build on that answer. A record not in the file gets an append number,
// while one that is stored keeps its place and is updated there.
void LocalObjectStore::put(const StoreEntitySchema& s, StoreRecord record, bool ifAbsent) {
    const QString id = record.value(QString::fromStdString(s.attributes.front().name)).toString();
    auto& changes = pending_[s.name];
    const auto found = changes.find(id);
    if (found == changes.end()) {
        const bool stored = isStored(s, id);
        PendingChange change{std::move(record), std::nullopt, stored, ifAbsent};
        if (!stored)
            change.appended = ++nextAppend_;
        changes.emplace(id, std::move(change));
        return;
    }
    PendingChange& change = found->second;
    if (!change.record)
        change.appended = ++nextAppend_;  // removed, then inserted again: a new row at the end
    change.record = std::move(record);
    // The latest call decides: an upsert after a pending insertIfAbsent clears the flag, so at
    // save it overwrites a row that another process stored meanwhile.
    change.ifAbsent = ifAbsent;
}

void LocalObjectStore::upsert(std::string_view entity, const StoreRecord& record) {
    const auto& s = schema(entity);
    // normalized() runs before put() and throws on a bad record, so a rejected record leaves the
    // pending changes as they were.
    put(s, normalized(s, record), false);
    changed(s);
}

bool LocalObjectStore::insertIfAbsent(std::string_view entity, const StoreRecord& record) {
    const auto& s = schema(entity);
    StoreRecord normal = normalized(s, record);
    const QString id = normal.value(QString::fromStdString(s.attributes.front().name)).toString();
    bool present = false;
    const PendingChanges* changes = pendingChanges(s.name);
    const auto change = changes ? changes->find(id) : PendingChanges::const_iterator();
    // The iterator means something only when the entity has changes, so the order of this test
    // matters. A pending removal counts as not present, even while the row is still in the file.
    if (changes && change != changes->end())
        present = change->second.record.has_value();
    else
        present = isStored(s, id);
    if (present)
        return false;
    put(s, std::move(normal), true);
    changed(s);
    return true;
}

// Call this after pending_ is updated, because directly connected slots run inside the emit and
// may fetch at once.
void LocalObjectStore::changed(const StoreEntitySchema& s) {
    pendingEntities_.insert(s.name);
    emit entityChanged(QString::fromStdString(s.name));
}

bool LocalObjectStore::remove(std::string_view entity, const QString& id) {
    const auto& s = schema(entity);
    const auto changesOf = pending_.find(s.name);
    if (changesOf != pending_.end()) {
        auto& changes = changesOf->second;
        if (const auto found = changes.find(id); found != changes.end()) {
            if (!found->second.record)
                return false;
            // A row in the file needs a tombstone for save() to delete. Clearing the append number
            // turns a row that was removed and reinserted back into a plain removal.
            if (found->second.stored) {
                found->second.record.reset();
                found->second.appended.reset();
                found->second.ifAbsent = false;
            } else {
                changes.erase(found);  // never saved: nothing left to do
                // Dropping the empty map keeps hasChanges() truthful, since it only looks at
                // whether pending_ is empty.
                if (changes.empty())
                    pending_.erase(changesOf);
            }
            changed(s);
            return true;
        }
    }
    if (!isStored(s, id))
        return false;
    pending_[s.name].emplace(id, PendingChange{std::nullopt, std::nullopt, true, false});
    changed(s);
    return true;
}

// Runs one INSERT with the given ON CONFLICT action. The record needs a usable value for each
// required attribute, which normalized() provides; a missing key would be bound as NULL.
void LocalObjectStore::write(const StoreEntitySchema& s, std::string_view conflictClause, const StoreRecord& record) {
    std::string placeholders;
    for (std::size_t i = 0; i < s.attributes.size(); ++i)
        placeholders += i ? ", ?" : "?";
    std::string sql = "INSERT INTO " + quoted(s.name) + " (" + columnList(s) + ") VALUES (" + placeholders + ")";
    sql += " ON CONFLICT(" + quoted(s.attributes.front().name) + ") DO " + std::string(conflictClause);
    auto statement = db_->prepare(sql);
    for (std::size_t i = 0; i < s.attributes.size(); ++i)
        bindValue(statement, int(i) + 1, s.attributes[i], record.value(QString::fromStdString(s.attributes[i].name)));
    statement.run();
}

void LocalObjectStore::save() {
    if (pending_.empty()) {
        // An insert removed again before saving leaves its entity name behind. Clearing it stops a
        // later rollback() from announcing a change that no longer exists.
        pendingEntities_.clear();
        return;
    }
    struct Append {
        const StoreEntitySchema* schema;
        const PendingChange* change;
    };
    try {
        db_->exec("BEGIN IMMEDIATE");
        std::vector<Append> appended;
        for (const auto& [entity, changes] : pending_) {
            const auto& s = schema(entity);
            const std::string upsertClause = replacingClause(s);
            for (const auto& [id, change] : changes) {
                // A reinserted row must be deleted first. Otherwise the insert would hit the old
                // row, update it in place and keep its old rowid, and the saved order would differ
                // from what fetchAll() showed.
                if (!change.record || (change.appended && change.stored)) {
                    // Removed, or removed and inserted again (which makes it a new row).
                    db_->prepare("DELETE FROM " + quoted(s.name) + " WHERE " + quoted(s.attributes.front().name)
                                 + " = ?")
                        .bind(1, id)
                        .run();
                }
                if (!change.record)
                    continue;
                if (change.appended)
                    appended.push_back({&s, &change});
                else
                    write(s, change.ifAbsent ? "NOTHING" : upsertClause, *change.record);
            }
        }
        // New rows are written after the deletions and updates, in the order of their append
        // numbers, because SQLite hands out rowids in the order of insertion.
        std::sort(appended.begin(), appended.end(),
                  [](const Append& a, const Append& b) { return *a.change->appended < *b.change->appended; });
        for (const Append& a : appended)
            write(*a.schema, a.change->ifAbsent ? "NOTHING" : replacingClause(*a.schema), *a.change->record);
        db_->exec("COMMIT");
    } catch (...) {
        try {
            db_->exec("ROLLBACK");
        } catch (const SqliteError&) {
        }
        throw;
    }
    // Reached only after a successful commit; a failure above leaves both collections intact for
    // another attempt.
    pending_.clear();
    pendingEntities_.clear();
}

void LocalObjectStore::rollback() {
    pending_.clear();
    // The names are moved out before the signals go out, because a slot may edit the store and so
    // change pendingEntities_ during the loop. With pending_ already cleared, slots fetch the
    // saved state.
    const auto dropped = std::exchange(pendingEntities_, {});
    for (const auto& entity : dropped)
        emit entityChanged(QString::fromStdString(entity));
}

bool LocalObjectStore::trySave(std::string_view caller) {
    try {
        save();
        return true;
    } catch (const std::exception& e) {
        // The view need not end in a null character, so its size is passed along. Giving both
        // texts to one arg() call keeps a percent sign in the first from being taken for a
        // placeholder.
        localObjectStoreLog().error(QStringLiteral("[LocalObjectStore] Save failed in %1: %2")
                           .arg(QString::fromUtf8(caller.data(), qsizetype(caller.size())), QString::fromUtf8(e.what())));
        return false;
    }
}

}  // namespace velumbra
