/*
 * Keeps documents as CBOR blobs in a SQLite file, or in memory when no path is given, and tells
 * listeners when what they watch changes. Public calls check their arguments on the caller's
 * thread, then hand the work to one serial queue, which alone touches the connection, the cached
 * statements and the listeners. A commit writes each changed document with a row in the changes
 * table, whose number becomes the document's version; transactions use it to detect conflicts, and
 * other processes find the rows by polling. Changed names gather until a flush refreshes the
 * affected listeners and then releases the waiting completions, so on the main thread listeners
 * are served first.
 */
#include "platform/document_database_embedded.h"
#include "platform/document_write.h"
#include "platform/query_changes.h"

#include "platform/app_paths.h"
#include "platform/environment.h"
#include "platform/log.h"
#include "platform/main_thread.h"
#include "platform/serial_queue.h"
#include "platform/sqlite.h"

#include <QCoreApplication>
#include <QFile>
#include <QObject>
#include <QRandomGenerator>
#include <QTimer>

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <unordered_map>

namespace velumbra {
namespace {

using Error = DocumentDatabaseError;
using Code = DocumentDatabaseErrorCode;

const Logger& documentDatabaseEmbeddedLog() {
    static const Logger instance("com.velumbra", "DocumentDatabase");
    return instance;
}

// Collections whose documents carry their own expiry time in a time-stamp field (the cloud's
// time-to-live settings): a file store deletes those past it each time it opens.
struct ExpiringCollection {
    // Matched against the stored collection column as a whole, so an entry covers the top-level
    // collection of that name and not a nested one whose path merely ends in it.
    std::string collection;
    std::string field;
};
const ExpiringCollection kExpiringCollections[] = {{"chatLogs", "ttlAt"}};

// Creates the file owner-only when missing and tightens it and its companions when present.
// An existing file is never opened here: closing any descriptor of it drops every POSIX lock
// this process holds on it, SQLite's shared lock included, and a process closing its
// connection would then take itself for the last one and delete the write-ahead log under
// the writers still using it.
void makeOwnerOnly(const QString& filePath) {
    const QByteArray path = QFile::encodeName(filePath);
    // O_EXCL makes this call fail when the file is already there, which is the ordinary case and
    // needs no handling. A failure for another reason, such as a missing folder, is left for
    // SQLite to meet when it opens the path.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0)
        ::close(fd);
    // The empty suffix stands for the database itself, the others for the files SQLite keeps
    // beside it. Missing ones fail lstat and are skipped, a symbolic link is not a regular file
    // and is left alone, and a mode of 0644 becomes 0600. A failed chmod is logged and does not
    // stop the store from opening.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        const QByteArray file = path + suffix;
        struct stat info {};
        if (::lstat(file.constData(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0777) != 0600
            && ::chmod(file.constData(), 0600) != 0)
            documentDatabaseEmbeddedLog().error(
                fmt::format("Could not make {} readable by its owner only", file.toStdString()));
    }
}

Error invalidArgument(std::string message) {
    return Error::make(Code::invalidArgument, std::move(message));
}

// Splits failures in two for callers: a lock that outlasted the busy timeout becomes unavailable,
// so trying again may help, and everything else, a damaged document included, becomes internal.
Error storageError(const SqliteError& e) {
    if (e.isBusy())
        return Error::make(Code::unavailable, fmt::format("The document store is busy: {}", e.what()));
    return Error::make(Code::internal, fmt::format("The document store failed: {}", e.what()));
}

// The QByteArray makes its own copy of the bytes, so the vector may go out of scope on return.
QByteArray encodeFields(const Json& data) {
    const std::vector<std::uint8_t> bytes = Json::to_cbor(data);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

Json decodeFields(const QByteArray& bytes) {
    try {
        return parseCbor(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    } catch (const DecodeError& e) {
        // A damaged blob is reported as SQLite's own corruption error, so the handlers that catch
        // SqliteError around reads deal with it too and storageError turns it into an internal
        // error.
        constexpr int sqliteCorrupt = 11;
        throw SqliteError(fmt::format("A stored document is damaged: {}", e.what()), sqliteCorrupt);
    }
}

// Returns a message for the caller, or nothing when no objection was found. Keys are dotted paths:
// {"profile.name": "x"} addresses one nested field, where the same thing written as a nested
// object would address the whole of profile. Direct updates and updates inside a transaction both
// pass through here.
std::optional<std::string> updateFieldsError(const Json& fields) {
    if (!fields.is_object())
        return std::string("Update fields must be an object of field paths.");
    std::vector<std::string> paths;
    for (const auto& [fieldPath, value] : fields.items()) {
        const auto segments = splitFieldPath(fieldPath);
        if (!segments)
            return fmt::format("Invalid field path \"{}\": empty or reserved segment.", fieldPath);
        if (auto error = fieldValueError(value, fieldPath, segments->size(), true))
            return fmt::format("Invalid value for \"{}\": {}", fieldPath, *error);
        paths.push_back(fieldPath);
    }
    std::sort(paths.begin(), paths.end());
    for (size_t i = 0; i + 1 < paths.size(); ++i)
        if (paths[i + 1].size() > paths[i].size() && paths[i + 1].compare(0, paths[i].size(), paths[i]) == 0
            && paths[i + 1][paths[i].size()] == '.')
            return fmt::format("The field paths \"{}\" and \"{}\" overlap.", paths[i], paths[i + 1]);
    return std::nullopt;
}


// One write waiting for commit(). What data holds depends on kind: the whole document for set, the
// fields to lay over the stored ones for merge, values keyed by field path for update, and nothing
// of use for remove.
struct WriteOp {
    enum class Kind { set, merge, update, remove };
    Kind kind = Kind::set;
    DocumentPath path;
    Json data;
};

struct StoredDocument {
    bool exists = false;
    Json data = Json::object();
    // Number of the change row that last wrote the document, and 0 when there is no document. As
    // those numbers are not reused, a document deleted and created again comes back with a
    // different version.
    std::int64_t version = 0;
};

// Resets a cached statement when leaving scope, so no read stays open.
struct StatementUse {
    SqliteStatement& statement;
    explicit StatementUse(SqliteStatement& s) : statement(s) { statement.reset(); }
    ~StatementUse() { statement.reset(); }
};

}  // namespace

// ---------------------------------------------------------------------------------------

struct EmbeddedDocumentDatabase::Impl {
    // A listener together with the last result it was sent, which refresh() compares with the
    // present one. Once registered it belongs to the queue's thread; the callbacks are copied out
    // of it for the main thread, so it can be erased while a delivery is still on its way.
    struct ListenerState {
        std::shared_ptr<ListenerRegistration::Token> token;
        bool isQuery = false;
        DocumentPath documentPath;
        Query query;
        DocumentListener documentCallback;
        QueryListener queryCallback;
        // The next two serve document listeners, and documents serves query listeners.
        bool exists = false;
        Json data;
        std::vector<DocumentSnapshot> documents;
    };

    EmbeddedDocumentDatabaseOptions options;
    std::unique_ptr<QObject> context = std::make_unique<QObject>();  // main-thread deliveries die with it
    // True while a poll waits in the queue, so timer ticks do not pile up behind a long task.
    // Atomic because the timer sets it on another thread than the one where poll() clears it.
    std::atomic<bool> pollQueued{false};
    std::atomic<std::uint64_t> nextListenerId{1};
    // Guards the injected error and its mask, which are read from callers' threads and, for reads
    // inside a transaction, from the queue's thread.
    mutable std::mutex injectMutex;
    std::optional<Error> injected;
    // Bit mask of the kinds of operation the injected error applies to.
    unsigned injectedOperations = 0;

    // Touched on the queue's thread only.
    std::unique_ptr<SqliteDatabase> db;
    // Prepared once in open() and reused. They are declared after db so that they are destroyed
    // before the connection they belong to.
    std::optional<SqliteStatement> selectDocument, upsertDocument, deleteDocumentRow, insertChange, selectCollection;
    // Highest change row whose effects the listeners have been told of, or are about to be. Rows
    // above it are what poll() looks at.
    std::int64_t lastSeenSeq = 0;
    std::int64_t dataVersion = -1;
    int writesSincePrune = 0;
    std::map<std::uint64_t, ListenerState> listeners;
    // These two are filled together, from our own commits and from other processes' change rows,
    // and emptied by flush(). Document listeners are matched by path, query listeners by
    // collection.
    std::set<std::string> changedPaths;
    std::set<std::string> changedCollections;
    bool refreshAll = false;
    bool flushQueued = false;
    std::vector<std::function<void()>> pendingCompletions;
    struct QueuedWrite {
        WriteOp op;
        std::function<void(const std::optional<Error>&)> done;  // runs on the queue's thread
    };
    // Guards the two members below it. Unlike the rest of the queue's state, they are also touched
    // by the threads that call enqueueWrite().
    std::mutex writesMutex;
    std::vector<QueuedWrite> queuedWrites;
    bool writesDrainQueued = false;

    SerialQueue queue{"com.velumbra.document-database"};  // declared last: stops first

    // A completion still queued for the main thread when the application object goes away is
    // destroyed while Qt holds its posted-event lock; if it held the last reference to this
    // database, deleting the context would take that lock again and hang the exit. The process
    // is ending: leave the context to it.
    ~Impl() {
        if (QCoreApplication::closingDown())
            (void)context.release();
    }

    // -- main-thread delivery ------------------------------------------------------------

    void post(std::function<void()> work) { runOnMainThread(context.get(), std::move(work)); }

    // Queues a result; results go out after the listeners have seen the writes before them.
    void complete(std::function<void()> work) {
        // The list has no lock, so this must run on the queue's thread. A commit made earlier in
        // the same task has already asked for a flush, and this result joins that one.
        pendingCompletions.push_back(std::move(work));
        scheduleFlush();
    }

    // At most one flush waits to run from here, so a batch of 500 writes leads to one look at the
    // listeners and not 500. Queue's thread only, as flushQueued is a plain bool.
    void scheduleFlush() {
        if (flushQueued)
            return;
        flushQueued = true;
        queue.async([this] { flush(); });
    }

    // -- storage ---------------------------------------------------------------------------

    void open() {
        // An empty path means a private in-memory store, for which file modes, write-ahead
        // logging, expiry and polling are left out.
        const bool inMemory = options.filePath.isEmpty();
        if (!inMemory)
            makeOwnerOnly(options.filePath);
        db = std::make_unique<SqliteDatabase>(inMemory ? QStringLiteral(":memory:") : options.filePath);
        // Set before the first statement runs, because another process may hold the lock even
        // while the journal mode and the tables are being set up. Waits up to five seconds before
        // an operation fails as busy.
        db->setBusyTimeout(5000);
        if (!inMemory) {
            db->exec("PRAGMA journal_mode=WAL");
            db->exec("PRAGMA synchronous=NORMAL");
            makeOwnerOnly(options.filePath);  // the companions SQLite has just created
        }
        // Without a rowid, the table leaves SQLite's last insert rowid alone, so that value keeps
        // referring to the changes table.
        db->exec(
            "CREATE TABLE IF NOT EXISTS documents (path TEXT PRIMARY KEY, collection TEXT NOT NULL, "
            "id TEXT NOT NULL, fields BLOB NOT NULL, version INTEGER NOT NULL) WITHOUT ROWID");
        db->exec("CREATE INDEX IF NOT EXISTS documents_by_collection ON documents (collection, id)");
        // AUTOINCREMENT keeps seq from reusing numbers after rows are deleted. Document versions
        // and each process's lastSeenSeq both depend on it growing without repeats.
        db->exec(
            "CREATE TABLE IF NOT EXISTS changes (seq INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL, "
            "collection TEXT NOT NULL)");
        // The statements can be prepared only now, since SQLite checks that the tables exist.
        selectDocument.emplace(db->prepare("SELECT fields, version FROM documents WHERE path = ?1"));
        // On a conflict only the fields and version are replaced: the path already determines the
        // collection and the id.
        upsertDocument.emplace(
            db->prepare("INSERT INTO documents (path, collection, id, fields, version) VALUES (?1, ?2, ?3, ?4, ?5) "
                        "ON CONFLICT(path) DO UPDATE SET fields = excluded.fields, version = excluded.version"));
        deleteDocumentRow.emplace(db->prepare("DELETE FROM documents WHERE path = ?1"));
        insertChange.emplace(db->prepare("INSERT INTO changes (path, collection) VALUES (?1, ?2)"));
        // The order by id gives collection reads a stable sequence before the query is applied.
        selectCollection.emplace(db->prepare("SELECT id, fields FROM documents WHERE collection = ?1 ORDER BY id"));
        if (!inMemory)
            deleteExpired();
        // Listeners start from the present state, so rows already in the log, those
        // deleteExpired() has just added among them, count as seen. An empty log gives 0.
        auto maxSeq = db->prepare("SELECT COALESCE(MAX(seq), 0) FROM changes");
        maxSeq.step();
        lastSeenSeq = maxSeq.int64(0);
        dataVersion = readDataVersion();
    }

    // Documents past their expiry go, each with a change row so other processes notice.
    void deleteExpired() {
        const Timestamp now = options.serverClock ? options.serverClock() : Timestamp::now();
        for (const auto& expiring : kExpiringCollections) {
            // The expired paths are collected first and deleted afterwards, so the table is not
            // changed while the select is still stepping through it. The inner scope ends that
            // read before the write transaction begins.
            std::vector<std::string> expired;
            {
                StatementUse use(*selectCollection);
                selectCollection->bind(1, expiring.collection);
                while (selectCollection->step()) {
                    const Json fields = decodeFields(selectCollection->blob(1));
                    const auto it = fields.find(expiring.field);
                    if (it == fields.end())
                        continue;
                    // A document whose time is exactly now goes as well. One without the field, or
                    // with a value that is not a time, is kept.
                    if (const auto at = timestampFromValue(*it); at && *at <= now)
                        expired.push_back(expiring.collection + "/" + selectCollection->text(0));
                }
            }
            if (expired.empty())
                continue;
            // Deletions and change rows of one collection commit together, so another process
            // cannot see a document vanish without a row that says so. On failure the error
            // travels on and the store does not open.
            db->exec("BEGIN IMMEDIATE");
            try {
                for (const std::string& path : expired) {
                    {
                        StatementUse use(*deleteDocumentRow);
                        deleteDocumentRow->bind(1, path).run();
                    }
                    StatementUse use(*insertChange);
                    insertChange->bind(1, path).bind(2, expiring.collection).run();
                }
                db->exec("COMMIT");
            } catch (const SqliteError&) {
                db->exec("ROLLBACK");
                throw;
            }
            documentDatabaseEmbeddedLog().info(
                fmt::format("Deleted {} expired documents of {}", expired.size(), expiring.collection));
        }
    }

    std::int64_t readDataVersion() {
        // SQLite changes this number when a different connection commits to the file and not for
        // our own commits, so comparing two readings is a cheap test for foreign writes.
        auto statement = db->prepare("PRAGMA data_version");
        statement.step();
        return statement.int64(0);
    }

    StoredDocument readDocument(const std::string& key) {
        // A missing document is not an error: the result keeps exists false, an empty object and
        // version 0, which is the version a transaction then expects to find at commit. Inside
        // commit() this reads the state left by the earlier writes of the same transaction.
        StatementUse use(*selectDocument);
        selectDocument->bind(1, key);
        StoredDocument result;
        if (selectDocument->step()) {
            result.exists = true;
            result.data = decodeFields(selectDocument->blob(0));
            result.version = selectDocument->int64(1);
        }
        return result;
    }

    std::vector<DocumentSnapshot> readCollection(const CollectionPath& collection) {
        StatementUse use(*selectCollection);
        selectCollection->bind(1, collection.toString());
        std::vector<DocumentSnapshot> result;
        while (selectCollection->step()) {
            DocumentSnapshot snapshot;
            snapshot.path = collection.document(selectCollection->text(0));
            snapshot.exists = true;
            snapshot.data = decodeFields(selectCollection->blob(1));
            result.push_back(std::move(snapshot));
        }
        return result;
    }

    std::vector<DocumentSnapshot> runQuery(const Query& query) {
        std::vector<DocumentSnapshot> candidates;
        // A query that names ids looks those up by primary key and skips missing ones, where other
        // queries load the whole collection. The candidates are not yet filtered, so both ways
        // have to end in query.apply().
        if (query.documentIds()) {
            for (const auto& id : *query.documentIds()) {
                const DocumentPath path = query.collection().document(id);
                StoredDocument stored = readDocument(path.toString());
                if (stored.exists)
                    candidates.push_back(DocumentSnapshot{path, true, std::move(stored.data)});
            }
        } else {
            candidates = readCollection(query.collection());
        }
        return query.apply(std::move(candidates));
    }

    // Applies `ops` in one SQLite transaction. With `expected`, first checks that every
    // document read by a transaction still has the version it had; `conflict` tells when not.
    // With `perOp`, a write that cannot apply (an update of a missing document) gets its error
    // there and the others still commit; without, any failure rolls back everything.
    std::optional<Error> commit(const std::vector<WriteOp>& ops,
                                const std::map<std::string, std::int64_t>* expected = nullptr, bool* conflict = nullptr,
                                std::vector<std::optional<Error>>* perOp = nullptr) {
        try {
            // Takes the write lock at the start, so no other process can write between the version
            // checks or reads below and the COMMIT. It has a handler of its own because there is
            // nothing to roll back when it fails.
            db->exec("BEGIN IMMEDIATE");
        } catch (const SqliteError& e) {
            return storageError(e);
        }
        std::int64_t firstSeq = 0;
        std::int64_t lastSeq = 0;
        try {
            if (expected) {
                // For example, a document read at version 7 and since rewritten as 9 is a
                // conflict, and so is one that was missing (0) and now exists as 57. The caller
                // sees no error in that case and must look at conflict, which has to be given
                // whenever expected is.
                for (const auto& [key, version] : *expected) {
                    if (readDocument(key).version != version) {
                        db->exec("ROLLBACK");
                        *conflict = true;
                        return std::nullopt;
                    }
                }
            }
            // Taken once, so the writes of one commit share the same server time.
            const Json now = (options.serverClock ? options.serverClock() : Timestamp::now());
            for (size_t index = 0; index < ops.size(); ++index) {
                const WriteOp& op = ops[index];
                const std::string key = op.path.toString();
                const std::string collection = op.path.parent().toString();
                // Read again for each write, so a second write to the same path in this batch
                // builds on the first: a set followed by an update of the same new document
                // succeeds.
                const StoredDocument current = readDocument(key);
                Json next;
                bool exists = true;
                switch (op.kind) {
                    case WriteOp::Kind::set:
                        next = resolveFieldMarkers(op.data, now);
                        break;
                    case WriteOp::Kind::merge:
                        // Merging into a missing document starts from an empty object and so
                        // creates it, unlike an update, which needs an existing one.
                        next = current.exists ? current.data : Json::object();
                        mergeDocumentFields(next, op.data, now);
                        break;
                    case WriteOp::Kind::update:
                        if (!current.exists) {
                            auto error = Error::make(Code::notFound, fmt::format("No document to update: {}", key));
                            // With per-write results, the continue moves on to the next write of
                            // the loop. Nothing has been stored for this one yet, so its
                            // neighbours can still commit.
                            if (perOp) {
                                (*perOp)[index] = std::move(error);
                                continue;
                            }
                            db->exec("ROLLBACK");
                            return error;
                        }
                        next = current.data;
                        applyFieldUpdates(next, op.data, now);
                        break;
                    case WriteOp::Kind::remove:
                        exists = false;
                        break;
                }
                // Removing a document that is not there succeeds without a change row, so no
                // listener or other process is bothered.
                if (!exists && !current.exists)
                    continue;
                {
                    StatementUse use(*insertChange);
                    insertChange->bind(1, key).bind(2, collection).run();
                }
                // Read right after the change row is inserted, because the number is also stored
                // as the document's version below.
                const std::int64_t seq = db->lastInsertRowId();
                if (firstSeq == 0)
                    firstSeq = seq;
                lastSeq = seq;
                if (exists) {
                    StatementUse use(*upsertDocument);
                    upsertDocument->bind(1, key)
                        .bind(2, collection)
                        .bind(3, op.path.documentId())
                        .bindBlob(4, encodeFields(next))
                        .bind(5, seq)
                        .run();
                } else {
                    StatementUse use(*deleteDocumentRow);
                    deleteDocumentRow->bind(1, key).run();
                }
                // Noted before the COMMIT. If that fails, the names left behind cost one
                // comparison at the next flush, since refresh() sends nothing when the result is
                // the same.
                changedPaths.insert(key);
                changedCollections.insert(collection);
            }
            db->exec("COMMIT");
        } catch (const SqliteError& e) {
            // After some failures, such as a full disk, SQLite has already rolled back by itself
            // and this ROLLBACK throws. That second error is dropped so that the first one reaches
            // the caller.
            try {
                db->exec("ROLLBACK");
            } catch (const SqliteError&) {
            }
            return storageError(e);
        }
        // With lastSeenSeq at 10, own rows 11 to 13 move it to 13. If another process took 11 and
        // ours are 12 to 14, it stays at 10 and the next poll reads 11 to 14; our own paths are
        // then compared again without a second snapshot. The rows of one commit are consecutive
        // because the write lock is held throughout.
        if (firstSeq != 0) {
            // Our own rows need no second look unless another process wrote in between.
            if (firstSeq == lastSeenSeq + 1)
                lastSeenSeq = lastSeq;
            writesSincePrune += int(lastSeq - firstSeq + 1);
            if (writesSincePrune >= 4096)
                pruneChanges(lastSeq);
            scheduleFlush();
        }
        return std::nullopt;
    }

    // Keeps the change log short; a process that fell further behind refreshes every listener.
    void pruneChanges(std::int64_t newestSeq) {
        // Reset before the attempt, so after a failure the next try comes another 4096 rows later
        // and not with the very next commit.
        writesSincePrune = 0;
        try {
            // Keeps the newest 20000 numbers: with newestSeq at 25000, rows up to 5000 go. While
            // the log is shorter than that the bound is zero or less and nothing matches. It runs
            // after the COMMIT, so a failure here does not touch the writes themselves.
            db->prepare("DELETE FROM changes WHERE seq <= ?1").bind(1, newestSeq - 20000).run();
        } catch (const SqliteError& e) {
            documentDatabaseEmbeddedLog().warning(fmt::format("Pruning the change log failed: {}", e.what()));
        }
    }

    // Plain writes queued together commit in one SQLite transaction, which is what makes a
    // burst of small writes cheap; each keeps its own result.
    void enqueueWrite(WriteOp op, std::function<void(const std::optional<Error>&)> done) {
        // May be called from any thread. The first write of a burst queues the drain and later
        // ones join it, so a read queued after a write finds that write already carried out.
        std::lock_guard lock(writesMutex);
        queuedWrites.push_back(QueuedWrite{std::move(op), std::move(done)});
        if (!writesDrainQueued) {
            writesDrainQueued = true;
            queue.async([this] { drainWrites(); });
        }
    }

    void drainWrites() {
        std::vector<QueuedWrite> batch;
        {
            // The list is taken and the flag cleared under one lock: a write arriving just
            // afterwards sees the flag down and queues a new drain, so it cannot be left behind.
            std::lock_guard lock(writesMutex);
            batch.swap(queuedWrites);
            writesDrainQueued = false;
        }
        // Limits how long the write lock is held at a time. A burst of 1200 writes commits as 500,
        // 500 and 200, and if the second commit fails, the other two stand.
        constexpr size_t chunkSize = 500;
        for (size_t start = 0; start < batch.size(); start += chunkSize) {
            const size_t end = std::min(batch.size(), start + chunkSize);
            std::vector<WriteOp> ops;
            for (size_t i = start; i < end; ++i)
                ops.push_back(std::move(batch[i].op));
            std::vector<std::optional<Error>> results(ops.size());
            // A returned error means the whole chunk was rolled back, so it overrides the results
            // of the single writes. Otherwise each write gets its own entry, which is empty on
            // success.
            const auto failure = commit(ops, nullptr, nullptr, &results);
            for (size_t i = start; i < end; ++i)
                if (batch[i].done)
                    batch[i].done(failure ? failure : results[i - start]);
        }
    }

    // -- other processes ---------------------------------------------------------------------

    void poll() {
        // Cleared before looking, so a tick that comes during this poll can queue another one.
        pollQueued = false;
        try {
            const std::int64_t version = readDataVersion();
            if (version == dataVersion)
                return;
            // The version is read before the rows. A commit that lands in between changes the
            // version once more, so the next poll looks again.
            dataVersion = version;
            auto bounds = db->prepare("SELECT COALESCE(MIN(seq), 0), COALESCE(MAX(seq), 0) FROM changes");
            bounds.step();
            const std::int64_t minSeq = bounds.int64(0);
            const std::int64_t maxSeq = bounds.int64(1);
            bounds.reset();
            // Also covers an emptied log, where both bounds are 0.
            if (maxSeq <= lastSeenSeq)
                return;
            // With lastSeenSeq at 100, a lowest row of 150 means that 101 to 149 may have been
            // pruned unseen, so it is no longer known which documents changed. A backlog of more
            // than 2000 rows is not read through either; refreshing every listener replaces it.
            if (minSeq > lastSeenSeq + 1 || maxSeq - lastSeenSeq > 2000) {
                refreshAll = true;
            } else {
                auto rows = db->prepare("SELECT path, collection FROM changes WHERE seq > ?1 ORDER BY seq");
                rows.bind(1, lastSeenSeq);
                while (rows.step()) {
                    changedPaths.insert(rows.text(0));
                    changedCollections.insert(rows.text(1));
                }
            }
            lastSeenSeq = maxSeq;
            // Called directly because this is already the queue's thread. A flush still waiting in
            // the queue then finds little or nothing left to do.
            flush();
        } catch (const SqliteError& e) {
            documentDatabaseEmbeddedLog().warning(fmt::format("Looking for changes of other processes failed: {}", e.what()));
        }
    }

    // -- listeners -----------------------------------------------------------------------------

    void deliverError(ListenerState& state, const Error& error) {
        // The token and callback are copied, as the state is erased soon after this call. Whether
        // the listener is still active is checked at delivery on the main thread, so one removed
        // in the meantime stays silent.
        auto token = state.token;
        if (state.isQuery) {
            post([token, callback = state.queryCallback, error] {
                if (token->active)
                    callback(nullptr, &error);
            });
        } else {
            post([token, callback = state.documentCallback, error] {
                if (token->active)
                    callback(nullptr, &error);
            });
        }
    }

    // Compares the listener's last result with the current one; sends a snapshot when they differ.
    // Returns false when the listener failed and must go.
    bool refresh(ListenerState& state, bool initial) {
        try {
            if (!state.isQuery) {
                StoredDocument stored = readDocument(state.documentPath.toString());
                // Contents are compared, not versions: rewriting a document with identical fields
                // raises its version but sends nothing. The first call skips the test, so a new
                // listener hears of a missing document too.
                if (!initial && stored.exists == state.exists && (!stored.exists || stored.data == state.data))
                    return true;
                state.exists = stored.exists;
                state.data = stored.data;
                auto snapshot = std::make_shared<DocumentSnapshot>(
                    DocumentSnapshot{state.documentPath, stored.exists, std::move(stored.data)});
                post([token = state.token, callback = state.documentCallback, snapshot] {
                    if (token->active)
                        callback(snapshot.get(), nullptr);
                });
                return true;
            }
            std::vector<DocumentSnapshot> next = runQuery(state.query);
            auto snapshot = std::make_shared<QuerySnapshot>();
            // On the first call the old list is empty. That first snapshot is sent even when the
            // query finds nothing, so the listener learns that its result is empty.
            snapshot->changes = queryChanges(state.documents, next);
            if (!initial && snapshot->changes.empty())
                return true;
            // Copied here before the next line moves the list into the snapshot; the copy is what
            // the following refresh compares with.
            state.documents = next;
            snapshot->documents = std::move(next);
            post([token = state.token, callback = state.queryCallback, snapshot] {
                if (token->active)
                    callback(snapshot.get(), nullptr);
            });
            return true;
        } catch (const SqliteError& e) {
            // A failed read ends the listener. It gets this error, and on false the caller erases
            // it or does not register it at all.
            deliverError(state, storageError(e));
            return false;
        }
    }

    void flush() {
        // Lowered first, so work that arrives later can ask for a new flush.
        flushQueued = false;
        // Looking at the paths is enough, since a collection is recorded together with the path
        // that changed in it.
        if (refreshAll || !changedPaths.empty()) {
            for (auto it = listeners.begin(); it != listeners.end();) {
                ListenerState& state = it->second;
                const bool affected =
                    refreshAll
                    || (state.isQuery ? changedCollections.count(state.query.collection().toString()) > 0
                                      : changedPaths.count(state.documentPath.toString()) > 0);
                if (affected && !refresh(state, false))
                    it = listeners.erase(it);
                else
                    ++it;
            }
        }
        refreshAll = false;
        changedPaths.clear();
        changedCollections.clear();
        // Posted after the snapshots above, which is what lets a caller's completion find its own
        // listeners up to date.
        for (auto& work : pendingCompletions)
            post(std::move(work));
        pendingCompletions.clear();
    }

    void addListener(std::uint64_t id, ListenerState state) {
        // The registration can be removed before this task has run. Without the check, the
        // listener would still be read for and stored until its queued erase came along.
        if (!state.token->active)
            return;
        if (refresh(state, true))
            listeners.emplace(id, std::move(state));
    }
};

// ---------------------------------------------------------------------------------------
// Transactions

namespace {

// What a transaction body works with. Reads go to the store at once and note the version seen;
// writes are checked and collected, and reach SQLite when runTransaction() passes both lists to
// commit(). No SQLite transaction is open while the body runs, so the versions are what protects
// its reads.
class QueueTransaction final : public Transaction {
public:
    using ReadDocument = std::function<StoredDocument(const std::string&)>;
    using Refusal = std::function<std::optional<Error>()>;
    // `refusal`: the error a read gets now, if any (an injected refusal of reads).
    explicit QueueTransaction(ReadDocument read, Refusal refusal = {})
        : read_(std::move(read)), refusal_(std::move(refusal)) {}

    DocumentResult<DocumentSnapshot> getDocument(const DocumentPath& path) override {
        if (refusal_)
            if (auto refused = refusal_())
                return fail(*refused);
        // The collected writes are not in the store yet, so a read after them would return the
        // state from before.
        if (!writes.empty())
            return fail(invalidArgument("A transaction must do all its reads before its writes."));
        if (!path.isValid())
            return fail(invalidArgument(path.error()));
        try {
            StoredDocument stored = read_(path.toString());
            // emplace keeps the first version when a document is read twice. If another process
            // changed it between the two reads, the commit then finds a mismatch and the body runs
            // again.
            reads.emplace(path.toString(), stored.version);
            return DocumentSnapshot{path, stored.exists, std::move(stored.data)};
        } catch (const SqliteError& e) {
            return fail(storageError(e));
        }
    }

    // This and the two methods below return nothing, so a refused write is recorded in error.
    // runTransaction() checks that after the body, and nothing is committed then, even if the body
    // took no notice.
    void setData(const DocumentPath& path, Json data, SetOptions options) override {
        if (!path.isValid())
            return record(invalidArgument(path.error()));
        if (auto e = documentDataError(data, options.merge))
            return record(invalidArgument(*e));
        writes.push_back(WriteOp{options.merge ? WriteOp::Kind::merge : WriteOp::Kind::set, path, std::move(data)});
    }

    void updateData(const DocumentPath& path, Json fields) override {
        if (!path.isValid())
            return record(invalidArgument(path.error()));
        if (auto e = updateFieldsError(fields))
            return record(invalidArgument(*e));
        writes.push_back(WriteOp{WriteOp::Kind::update, path, std::move(fields)});
    }

    void deleteDocument(const DocumentPath& path) override {
        if (!path.isValid())
            return record(invalidArgument(path.error()));
        writes.push_back(WriteOp{WriteOp::Kind::remove, path, Json()});
    }

    // Public for runTransaction(), which hands reads and writes to commit() and looks at error
    // before that.
    std::map<std::string, std::int64_t> reads;
    std::vector<WriteOp> writes;
    std::optional<Error> error;

private:
    DocumentResult<DocumentSnapshot> fail(Error e) {
        // A failed read is recorded as well as returned, so a body that ignores it cannot go on to
        // commit.
        record(e);
        return e;
    }
    void record(Error e) {
        // The first error is kept, as later ones may only follow from it.
        if (!error)
            error = std::move(e);
    }
    ReadDocument read_;
    Refusal refusal_;
};

constexpr int maxTransactionAttempts = 5;

}  // namespace

// ---------------------------------------------------------------------------------------

EmbeddedDocumentDatabase::EmbeddedDocumentDatabase(EmbeddedDocumentDatabaseOptions options)
    : impl_(std::make_shared<Impl>()) {
    impl_->options = std::move(options);
    std::optional<std::string> failure;
    // Opens the connection on the queue, like its later uses, and waits for it. The failure is
    // carried out as text, so the exception is thrown on the constructing thread and not inside
    // the queue.
    impl_->queue.sync([&] {
        try {
            impl_->open();
        } catch (const SqliteError& e) {
            failure = e.what();
        }
    });
    if (failure)
        throw std::runtime_error(fmt::format("The document store at \"{}\" cannot be opened: {}",
                                             impl_->options.filePath.toStdString(), *failure));
    // An interval of zero or less turns the timer off, and other processes' writes are then
    // noticed through pollNow() alone.
    if (!impl_->options.filePath.isEmpty() && impl_->options.pollIntervalMs > 0) {
        auto* timer = new QTimer(impl_->context.get());
        timer->setInterval(impl_->options.pollIntervalMs);
        // A plain pointer, because a shared one held by the timer would keep the store alive
        // through its own member. The timer belongs to context and ends with it.
        Impl* impl = impl_.get();
        QObject::connect(timer, &QTimer::timeout, impl->context.get(), [impl] {
            if (!impl->pollQueued.exchange(true))
                impl->queue.async([impl] { impl->poll(); });
        });
        timer->start();
    }
}

EmbeddedDocumentDatabase::~EmbeddedDocumentDatabase() = default;

QString EmbeddedDocumentDatabase::defaultFilePath() {
    return AppPaths::appFolder() + QStringLiteral("/CloudDocuments.sqlite");
}

std::shared_ptr<DocumentDatabase> EmbeddedDocumentDatabase::makeDefault() {
    const auto named = EnvironmentSwitches::value(QStringLiteral("VELUMBRA_DOCUMENTS_FILE"));
    // A file named in the environment wins, even for a test instance. A test instance without one
    // gets a store in memory and leaves the user's file alone.
    if (!named && EnvironmentSwitches::isSet(QStringLiteral("VELUMBRA_TEST_INSTANCE")))
        return std::make_shared<EmbeddedDocumentDatabase>(EmbeddedDocumentDatabaseOptions{});
    EmbeddedDocumentDatabaseOptions options;
    options.filePath = named ? *named : defaultFilePath();
    try {
        return std::make_shared<EmbeddedDocumentDatabase>(options);
    } catch (const std::exception& e) {
        // A file that cannot be opened does not stop the application: it goes on with an empty
        // store in memory, and unavailableReason_ keeps the path and the cause.
        documentDatabaseEmbeddedLog().error(fmt::format("{}; cloud documents are kept in memory for this session.", e.what()));
        auto fallback = std::make_shared<EmbeddedDocumentDatabase>(EmbeddedDocumentDatabaseOptions{});
        fallback->unavailableReason_ = fmt::format("{}: {}", options.filePath.toStdString(), e.what());
        return fallback;
    }
}

std::optional<DocumentDatabaseError> EmbeddedDocumentDatabase::injectedError(unsigned operation) const {
    std::lock_guard lock(impl_->injectMutex);
    // Applies when one of the bits in operation is also in the mask set by setInjectedError(). The
    // error stays in place until it is replaced or cleared.
    if (impl_->injected && (impl_->injectedOperations & operation))
        return impl_->injected;
    return std::nullopt;
}

// Passing no error clears the injection and its mask. With the listens bit set, running listeners
// get the error and are dropped, and clearing it later does not bring them back; they have to be
// added again.
void EmbeddedDocumentDatabase::setInjectedError(std::optional<DocumentDatabaseError> error, unsigned operations) {
    {
        std::lock_guard lock(impl_->injectMutex);
        impl_->injected = error;
        impl_->injectedOperations = error ? operations : 0;
    }
    if (error && (operations & listens)) {
        Impl* impl = impl_.get();
        impl->queue.async([impl, error = *error] {
            for (auto& [id, state] : impl->listeners)
                impl->deliverError(state, error);
            impl->listeners.clear();
        });
    }
}

void EmbeddedDocumentDatabase::waitForPendingWork() {
    // The first pass carries out what is queued, which may itself queue a flush. The callbacks
    // that flush hands to the main thread are not waited for here.
    impl_->queue.drain();
    impl_->queue.drain();  // the flush queued by the work above
}

void EmbeddedDocumentDatabase::pollNow() {
    Impl* impl = impl_.get();
    // Raised without looking at the old value: this poll is queued in any case, and timer ticks
    // that come before it runs add no further one.
    impl->pollQueued = true;
    impl->queue.async([impl] { impl->poll(); });
}

namespace {

template <typename Impl, typename Op>
void enqueueWith(Impl* impl, Op op, WriteCompletion completion) {
    // The result goes through complete() and not straight to the main thread, so listeners are
    // told of the write before its caller is.
    impl->enqueueWrite(std::move(op), [impl, completion = std::move(completion)](const std::optional<Error>& error) {
        if (completion)
            impl->complete([completion, error] { completion(error); });
    });
}

// For requests refused before they reach the queue. The answer still arrives through the main
// thread, but it does not wait for earlier work and can overtake the results of writes made before
// it.
template <typename Completion, typename Value>
void deliverLater(QObject* context, Completion completion, Value value) {
    if (!completion)
        return;
    runOnMainThread(context, [completion = std::move(completion), value = std::move(value)] { completion(value); });
}

}  // namespace

void EmbeddedDocumentDatabase::setData(const DocumentPath& path, Json data, SetOptions options,
                                       WriteCompletion completion) {
    // Checks run from the injected error to the path, the contents and the size, and the first
    // objection is the one reported. The size check comes last because it needs the segments of a
    // valid path. A refused write stores nothing.
    std::optional<Error> refusal = injectedError(writes);
    if (!refusal && !path.isValid())
        refusal = invalidArgument(path.error());
    if (!refusal)
        if (auto e = documentDataError(data, options.merge))
            refusal = invalidArgument(*e);
    if (!refusal)
        if (auto e = documentSizeError(path.segments(), data))
            refusal = invalidArgument(*e);
    if (refusal)
        return deliverLater(impl_->context.get(), std::move(completion), refusal);
    enqueueWith(impl_.get(), WriteOp{options.merge ? WriteOp::Kind::merge : WriteOp::Kind::set, path, std::move(data)},
                std::move(completion));
}

void EmbeddedDocumentDatabase::updateData(const DocumentPath& path, Json fields, WriteCompletion completion) {
    std::optional<Error> refusal = injectedError(writes);
    if (!refusal && !path.isValid())
        refusal = invalidArgument(path.error());
    if (!refusal)
        if (auto e = updateFieldsError(fields))
            refusal = invalidArgument(*e);
    if (!refusal)
        if (auto e = documentSizeError(path.segments(), fields))
            refusal = invalidArgument(*e);
    if (refusal)
        return deliverLater(impl_->context.get(), std::move(completion), refusal);
    enqueueWith(impl_.get(), WriteOp{WriteOp::Kind::update, path, std::move(fields)}, std::move(completion));
}

void EmbeddedDocumentDatabase::deleteDocument(const DocumentPath& path, WriteCompletion completion) {
    std::optional<Error> refusal = injectedError(writes);
    if (!refusal && !path.isValid())
        refusal = invalidArgument(path.error());
    if (refusal)
        return deliverLater(impl_->context.get(), std::move(completion), refusal);
    enqueueWith(impl_.get(), WriteOp{WriteOp::Kind::remove, path, Json()}, std::move(completion));
}

void EmbeddedDocumentDatabase::addDocument(const CollectionPath& collection, Json data,
                                           std::function<void(DocumentResult<DocumentPath>)> completion) {
    std::optional<Error> refusal = injectedError(writes);
    if (!refusal && !collection.isValid())
        refusal = invalidArgument(collection.error());
    if (!refusal)
        if (auto e = documentDataError(data, false))
            refusal = invalidArgument(*e);
    // The path counts in the size check, so a placeholder id of 20 characters stands in for the
    // real one, which is drawn once nothing has been refused.
    if (!refusal)
        if (auto e = documentSizeError(collection.document("AAAAAAAAAAAAAAAAAAAA").segments(), data))
            refusal = invalidArgument(*e);
    if (refusal)
        return deliverLater(impl_->context.get(), std::move(completion), DocumentResult<DocumentPath>(*refusal));
    const DocumentPath path = collection.document(newDocumentId());
    Impl* impl = impl_.get();
    impl->enqueueWrite(
        WriteOp{WriteOp::Kind::set, path, std::move(data)},
        [impl, path, completion = std::move(completion)](const std::optional<Error>& error) {
            if (completion)
                impl->complete([completion, error, path] {
                    // The new path is handed over only when the commit succeeded, so a caller that
                    // receives it knows the document was stored.
                    completion(error ? DocumentResult<DocumentPath>(*error) : DocumentResult<DocumentPath>(path));
                });
        });
}

void EmbeddedDocumentDatabase::getDocument(const DocumentPath& path,
                                           std::function<void(DocumentResult<DocumentSnapshot>)> completion) {
    std::optional<Error> refusal = injectedError(reads);
    if (!refusal && !path.isValid())
        refusal = invalidArgument(path.error());
    if (refusal)
        return deliverLater(impl_->context.get(), std::move(completion), DocumentResult<DocumentSnapshot>(*refusal));
    Impl* impl = impl_.get();
    impl->queue.async([impl, path, completion = std::move(completion)] {
        try {
            // A missing document is a successful result whose snapshot has exists false. Only an
            // SQLite failure, a damaged blob included, gives an error.
            StoredDocument stored = impl->readDocument(path.toString());
            DocumentResult<DocumentSnapshot> result(DocumentSnapshot{path, stored.exists, std::move(stored.data)});
            impl->complete([completion, result] {
                if (completion)
                    completion(result);
            });
        } catch (const SqliteError& e) {
            impl->complete([completion, error = storageError(e)] {
                if (completion)
                    completion(error);
            });
        }
    });
}

void EmbeddedDocumentDatabase::getDocuments(const Query& query,
                                            std::function<void(DocumentResult<QuerySnapshot>)> completion) {
    std::optional<Error> refusal = injectedError(reads);
    if (!refusal)
        if (auto e = query.error())
            refusal = invalidArgument(*e);
    if (refusal)
        return deliverLater(impl_->context.get(), std::move(completion), DocumentResult<QuerySnapshot>(*refusal));
    Impl* impl = impl_.get();
    impl->queue.async([impl, query, completion = std::move(completion)] {
        try {
            QuerySnapshot snapshot;
            snapshot.documents = impl->runQuery(query);
            // A one-time read has no earlier result to compare with, so each document is reported
            // as added, with -1 as its old position.
            for (size_t i = 0; i < snapshot.documents.size(); ++i)
                snapshot.changes.push_back(
                    DocumentChange{DocumentChangeKind::added, snapshot.documents[i], -1, int(i)});
            impl->complete([completion, result = DocumentResult<QuerySnapshot>(std::move(snapshot))] {
                if (completion)
                    completion(result);
            });
        } catch (const SqliteError& e) {
            impl->complete([completion, error = storageError(e)] {
                if (completion)
                    completion(error);
            });
        }
    });
}

ListenerRegistration EmbeddedDocumentDatabase::addDocumentListener(const DocumentPath& path,
                                                                   DocumentListener listener) {
    std::optional<Error> refusal = injectedError(listens);
    if (!refusal && !path.isValid())
        refusal = invalidArgument(path.error());
    if (refusal)
        return refusedListener(impl_->context.get(), std::move(listener), *refusal);
    Impl::ListenerState state;
    state.token = std::make_shared<ListenerRegistration::Token>();
    state.documentPath = path;
    state.documentCallback = std::move(listener);
    const std::uint64_t id = impl_->nextListenerId++;
    // Weak, because the token is shared with the caller's registration: a registration that is
    // kept must not keep the store alive, and removing it after the store is gone does nothing.
    std::weak_ptr<Impl> weak = impl_;
    state.token->onRemove = [weak, id] {
        if (auto impl = weak.lock())
            impl->queue.async([raw = impl.get(), id] { raw->listeners.erase(id); });
    };
    // Made before the state, with its share of the token, moves into the queued task. As the
    // caller gets it only after that task is queued, the erase from a removal comes behind the
    // add.
    ListenerRegistration registration(state.token);
    Impl* impl = impl_.get();
    impl->queue.async([impl, id, state = std::move(state)]() mutable { impl->addListener(id, std::move(state)); });
    return registration;
}

ListenerRegistration EmbeddedDocumentDatabase::addQueryListener(const Query& query, QueryListener listener) {
    std::optional<Error> refusal = injectedError(listens);
    if (!refusal)
        if (auto e = query.error())
            refusal = invalidArgument(*e);
    if (refusal)
        return refusedListener(impl_->context.get(), std::move(listener), *refusal);
    Impl::ListenerState state;
    state.token = std::make_shared<ListenerRegistration::Token>();
    state.isQuery = true;
    state.query = query;
    state.queryCallback = std::move(listener);
    const std::uint64_t id = impl_->nextListenerId++;
    std::weak_ptr<Impl> weak = impl_;
    // As for document listeners: removal holds no strong reference to the store and erases the
    // entry on the queue's thread, where the map is used.
    state.token->onRemove = [weak, id] {
        if (auto impl = weak.lock())
            impl->queue.async([raw = impl.get(), id] { raw->listeners.erase(id); });
    };
    ListenerRegistration registration(state.token);
    Impl* impl = impl_.get();
    impl->queue.async([impl, id, state = std::move(state)]() mutable { impl->addListener(id, std::move(state)); });
    return registration;
}

void EmbeddedDocumentDatabase::runTransaction(TransactionBody body,
                                              std::function<void(DocumentResult<Json>)> completion) {
    if (auto refusal = injectedError(transactions))
        return deliverLater(impl_->context.get(), std::move(completion), DocumentResult<Json>(*refusal));
    Impl* impl = impl_.get();
    // The body runs on the queue's thread, so other work of this store waits until it returns. It
    // can run up to five times and must not have outside effects that would be wrong when
    // repeated, nor wait for another call on the same store.
    impl->queue.async([impl, body = std::move(body), completion = std::move(completion)] {
        auto finish = [&](DocumentResult<Json> result) {
            impl->complete([completion, result = std::move(result)] {
                if (completion)
                    completion(result);
            });
        };
        for (int attempt = 0; attempt < maxTransactionAttempts; ++attempt) {
            // Made anew for each attempt, so versions, writes and errors of a failed round do not
            // leak into the next.
            QueueTransaction transaction([impl](const std::string& key) { return impl->readDocument(key); },
                                         [impl]() -> std::optional<Error> {
                                             // Looked up at each read, so an error injected while
                                             // the body is running takes effect at its next read.
                                             std::lock_guard lock(impl->injectMutex);
                                             if (impl->injected && (impl->injectedOperations & reads))
                                                 return impl->injected;
                                             return std::nullopt;
                                         });
            std::optional<DocumentResult<Json>> outcome;
            try {
                outcome.emplace(body(transaction));
            } catch (const std::exception& e) {
                outcome.emplace(Error::make(Code::unknown, fmt::format("The transaction failed: {}", e.what())));
            }
            // An error the body returns itself comes before one recorded by the transaction, and
            // neither is tried again.
            if (!outcome->ok())
                return finish(std::move(*outcome));
            if (transaction.error)
                return finish(*transaction.error);
            bool conflict = false;
            auto error = impl->commit(transaction.writes, &transaction.reads, &conflict);
            // Has to come before the other tests, since commit() reports a conflict without an
            // error and it would pass for success. For example, a document read at version 7 is at
            // 9 by now: the body runs again and reads 9.
            if (conflict)
                continue;
            if (error)
                return finish(*error);
            // The body's value is given out only after its writes have been committed.
            return finish(std::move(*outcome));
        }
        finish(Error::make(Code::aborted,
                           fmt::format("The transaction was given up after {} attempts: the documents it read kept "
                                       "changing.",
                                       maxTransactionAttempts)));
    });
}

}  // namespace velumbra
