/*
 * Each call forwards to the SQLite C API, and result codes that mean failure become a SqliteError.
 * A connection compiles SQL into statements; a statement takes its values through the bind calls,
 * step() moves it to a row, and the column readers then copy values out of that row. To run a
 * statement again with other values, call reset() first. A statement also keeps the raw connection
 * pointer, from which it reads the text of an error.
 */
#include "platform/sqlite.h"

#include <sqlite3.h>

namespace velumbra {
namespace {

// The detail comes from the connection's latest error, so call this before anything else on that
// connection can replace it. With no connection, the general text for the code stands in.
[[noreturn]] void fail(sqlite3* db, int code, std::string_view what) {
    std::string message(what);
    message += ": ";
    message += db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    throw SqliteError(message, code);
}

}  // namespace

bool SqliteError::isBusy() const {
    // An extended code keeps its primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and
    // 517 & 0xff gives 5, SQLITE_BUSY.
    const int primary = code_ & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

SqliteDatabase::SqliteDatabase(const QString& path) {
    const QByteArray utf8 = path.toUtf8();
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    const int rc = sqlite3_open_v2(utf8.constData(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = "Cannot open database " + utf8.toStdString() + ": "
                              + (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
        // A failed open can still leave a handle, and the destructor does not run when the
        // constructor throws, so it is closed here, after the message has been read from it.
        sqlite3_close(db_);
        db_ = nullptr;
        throw SqliteError(message, rc);
    }
    sqlite3_extended_result_codes(db_, 1);
}

SqliteDatabase::~SqliteDatabase() {
    // Unlike sqlite3_close, this lets a connection with unfinalized statements linger until the
    // last is finalized, so a statement may be destroyed after its database object.
    sqlite3_close_v2(db_);
}

void SqliteDatabase::exec(std::string_view sql) {
    // sqlite3_exec needs a terminating zero, which a string_view does not promise.
    const std::string text(sql);
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        throw SqliteError(message, rc);
    }
}

SqliteStatement SqliteDatabase::prepare(std::string_view sql) {
    sqlite3_stmt* statement = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.data(), int(sql.size()), &statement, nullptr);
    if (rc != SQLITE_OK)
        fail(db_, rc, "prepare");
    return SqliteStatement(db_, statement);
}

void SqliteDatabase::setBusyTimeout(int milliseconds) {
    sqlite3_busy_timeout(db_, milliseconds);
}

std::int64_t SqliteDatabase::lastInsertRowId() const {
    return sqlite3_last_insert_rowid(db_);
}

int SqliteDatabase::changes() const {
    return sqlite3_changes(db_);
}

SqliteStatement::~SqliteStatement() {
    sqlite3_finalize(statement_);
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(other.db_), statement_(other.statement_) {
    // The moved-from destructor then finalizes null, which does nothing, so the handle is
    // finalized once.
    other.statement_ = nullptr;
}

SqliteStatement& SqliteStatement::bind(int index, std::int64_t value) {
    if (const int rc = sqlite3_bind_int64(statement_, index, value); rc != SQLITE_OK)
        fail(db_, rc, "bind");
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, double value) {
    if (const int rc = sqlite3_bind_double(statement_, index, value); rc != SQLITE_OK)
        fail(db_, rc, "bind");
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text during the call. The QString overload depends on
    // this, since its UTF-8 buffer is gone before step() runs.
    if (const int rc = sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        rc != SQLITE_OK)
        fail(db_, rc, "bind");
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return bind(index, std::string_view(utf8.constData(), size_t(utf8.size())));
}

SqliteStatement& SqliteStatement::bindBlob(int index, const QByteArray& bytes) {
    if (const int rc = sqlite3_bind_blob64(statement_, index, bytes.constData(), sqlite3_uint64(bytes.size()),
                                           SQLITE_TRANSIENT);
        rc != SQLITE_OK)
        fail(db_, rc, "bind");
    return *this;
}

SqliteStatement& SqliteStatement::bindNull(int index) {
    if (const int rc = sqlite3_bind_null(statement_, index); rc != SQLITE_OK)
        fail(db_, rc, "bind");
    return *this;
}

bool SqliteStatement::step() {
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail(db_, rc, "step");
}

void SqliteStatement::run() {
    while (step()) {
    }
}

void SqliteStatement::reset() {
    // The result is ignored because it only repeats the failure of the last step(), which has
    // already thrown. Resetting alone would keep the old values; clearing them makes every
    // parameter NULL.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

bool SqliteStatement::isNull(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

std::int64_t SqliteStatement::int64(int column) const {
    return sqlite3_column_int64(statement_, column);
}

double SqliteStatement::real(int column) const {
    return sqlite3_column_double(statement_, column);
}

std::string SqliteStatement::text(int column) const {
    // Fetch the text before its byte count: the fetch may convert the value and change its length.
    // The explicit length keeps embedded zero bytes.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return data ? std::string(data, size_t(sqlite3_column_bytes(statement_, column))) : std::string();
}

QString SqliteStatement::qtext(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return data ? QString::fromUtf8(data, sqlite3_column_bytes(statement_, column)) : QString();
}

QByteArray SqliteStatement::blob(int column) const {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(statement_, column));
    // An empty blob gives a null pointer just as NULL does; isNull() tells them apart.
    return data ? QByteArray(data, sqlite3_column_bytes(statement_, column)) : QByteArray();
}

}  // namespace velumbra
