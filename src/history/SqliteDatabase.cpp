/*
 * Wraps a SQLite connection, its statements and a transaction so that failures in opening,
 * preparing, binding and stepping are thrown as ESqliteError. Statements and transactions keep a
 * reference to the database and use its handle, so they must be gone before it is. A statement is
 * prepared in its constructor, bound, stepped while rows last and reset before its next use. A
 * transaction begins in its constructor and ends in Commit or, failing that, in its destructor.
 */
#include "history/SqliteDatabase.h"

#include <sqlite3.h>

namespace corvanta {

bool ESqliteError::Corrupt() const { return FCode == SQLITE_CORRUPT || FCode == SQLITE_NOTADB; }

TSqliteDatabase::TSqliteDatabase(const std::string& path, TMode mode) {
  const int flags =
      (mode == ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
      SQLITE_OPEN_NOMUTEX;
  const int code = sqlite3_open_v2(path.c_str(), &FHandle, flags, nullptr);
  if (code != SQLITE_OK) {
    // A failed open usually still leaves a handle, which holds the message and has to be closed
    // here, since the destructor does not run when the constructor throws. The message is copied
    // first because closing frees it.
    const std::string message = FHandle ? sqlite3_errmsg(FHandle) : sqlite3_errstr(code);
    sqlite3_close(FHandle);
    FHandle = nullptr;
    throw ESqliteError("Cannot open " + path + ": " + message, code & 0xff);
  }
  sqlite3_extended_result_codes(FHandle, 0);
}

TSqliteDatabase::~TSqliteDatabase() { sqlite3_close(FHandle); }

void TSqliteDatabase::Fail(int code, const std::string& what) const {
  // The low byte of an extended code is the primary one: 266 (SQLITE_IOERR_READ) becomes 10
  // (SQLITE_IOERR).
  throw ESqliteError(what + ": " + sqlite3_errmsg(FHandle), code & 0xff);
}

void TSqliteDatabase::Exec(const std::string& sql) {
  const int code = sqlite3_exec(FHandle, sql.c_str(), nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) Fail(code, sql);
}

int64_t TSqliteDatabase::QueryInteger(const std::string& sql) {
  TSqliteStatement query(*this, sql);
  // No row gives 0, just as a stored 0 or NULL does.
  return query.Step() ? query.ColumnInteger(0) : 0;
}

std::string TSqliteDatabase::QueryText(const std::string& sql) {
  TSqliteStatement query(*this, sql);
  return query.Step() ? query.ColumnText(0) : std::string();
}

int64_t TSqliteDatabase::Changes() const { return sqlite3_changes64(FHandle); }

void TSqliteDatabase::SetBusyTimeout(int milliseconds) {
  sqlite3_busy_timeout(FHandle, milliseconds);
}

TSqliteStatement::TSqliteStatement(TSqliteDatabase& db, const std::string& sql) : FDatabase(db) {
  const int code = sqlite3_prepare_v2(db.Handle(), sql.c_str(), -1, &FStatement, nullptr);
  if (code != SQLITE_OK) db.Fail(code, sql);
}

TSqliteStatement::~TSqliteStatement() { sqlite3_finalize(FStatement); }

namespace {
void Check(const TSqliteDatabase& db, int code, const char* what) {
  if (code != SQLITE_OK) db.Fail(code, what);
}
}  // namespace

TSqliteStatement& TSqliteStatement::Bind(int index, int64_t value) {
  Check(FDatabase, sqlite3_bind_int64(FStatement, index, value), "bind");
  return *this;
}

TSqliteStatement& TSqliteStatement::Bind(int index, double value) {
  Check(FDatabase, sqlite3_bind_double(FStatement, index, value), "bind");
  return *this;
}

TSqliteStatement& TSqliteStatement::Bind(int index, const std::string& value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes; the overload for const char* passes a temporary
  // string that is gone before Step.
  Check(FDatabase,
        sqlite3_bind_text(FStatement, index, value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT),
        "bind");
  return *this;
}

TSqliteStatement& TSqliteStatement::BindNull(int index) {
  Check(FDatabase, sqlite3_bind_null(FStatement, index), "bind");
  return *this;
}

bool TSqliteStatement::Step() {
  const int code = sqlite3_step(FStatement);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  // The statement must be usable again after a busy or full disk.
  sqlite3_reset(FStatement);
  FDatabase.Fail(code, sqlite3_sql(FStatement));
}

void TSqliteStatement::Run() {
  // When Step throws, Reset below is not reached: the statement is back at its start, but its old
  // bindings stay.
  while (Step()) {
  }
  Reset();
}

void TSqliteStatement::Reset() {
  sqlite3_reset(FStatement);
  // sqlite3_reset alone keeps the bindings; once cleared, a parameter left unbound next time is
  // NULL.
  sqlite3_clear_bindings(FStatement);
}

int64_t TSqliteStatement::ColumnInteger(int column) const {
  return sqlite3_column_int64(FStatement, column);
}

double TSqliteStatement::ColumnDouble(int column) const {
  return sqlite3_column_double(FStatement, column);
}

TSqliteStatement& TSqliteStatement::BindBlob(int index, std::string_view bytes) {
  Check(FDatabase,
        sqlite3_bind_blob(FStatement, index, bytes.data(), static_cast<int>(bytes.size()),
                          SQLITE_TRANSIENT),
        "bind");
  return *this;
}

std::string TSqliteStatement::ColumnBlob(int column) const {
  const void* bytes = sqlite3_column_blob(FStatement, column);
  // The size is asked for after the blob, as the blob call may convert the value and so change its
  // length.
  const int size = sqlite3_column_bytes(FStatement, column);
  // NULL and an empty BLOB both come back as an empty string; ColumnIsNull tells them apart.
  return bytes ? std::string(static_cast<const char*>(bytes), static_cast<size_t>(size))
               : std::string();
}

std::string TSqliteStatement::ColumnText(int column) const {
  const auto* text = sqlite3_column_text(FStatement, column);
  return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

bool TSqliteStatement::ColumnIsNull(int column) const {
  return sqlite3_column_type(FStatement, column) == SQLITE_NULL;
}

TSqliteTransaction::TSqliteTransaction(TSqliteDatabase& db) : FDatabase(db) {
  // IMMEDIATE takes the write lock now, so a busy file shows here and not halfway through the
  // writes.
  db.Exec("BEGIN IMMEDIATE");
}

TSqliteTransaction::~TSqliteTransaction() {
  // Exec is not used because it throws, and a throw from a destructor during unwinding would end
  // the program.
  if (!FDone) sqlite3_exec(FDatabase.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void TSqliteTransaction::Commit() {
  FDatabase.Exec("COMMIT");
  // Set only after COMMIT succeeded, so a failed one is still rolled back by the destructor.
  FDone = true;
}

}  // namespace corvanta
