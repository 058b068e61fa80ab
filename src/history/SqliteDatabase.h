// A thin owner of one SQLite connection and its prepared statements: errors
// become ESqliteError with SQLite's result code, so callers can tell a busy
// or full disk from a corrupt file. Values are always bound, never spliced
// into the SQL text.
//
//   TSqliteDatabase db(path, TSqliteDatabase::ReadWriteCreate);
//   TSqliteStatement insert(db, "INSERT INTO t(a, b) VALUES(?, ?)");
//   insert.Bind(1, int64_t{42}).Bind(2, "text");
//   insert.Run();
//
// One thread at a time per connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/Exceptions.h"

struct sqlite3;
struct sqlite3_stmt;

namespace corvanta {

class ESqliteError : public Exception {
 public:
  ESqliteError(const std::string& message, int code) : Exception(message), FCode(code) {}
  // SQLite's primary result code (SQLITE_BUSY, SQLITE_FULL, SQLITE_CORRUPT, ...).
  int Code() const { return FCode; }
  // The file is not a database, or its pages do not hold together.
  bool Corrupt() const;

 private:
  int FCode;
};

class TSqliteDatabase {
 public:
  enum TMode { ReadOnly, ReadWriteCreate };
  // Opens `path`; ESqliteError when it cannot be opened.
  TSqliteDatabase(const std::string& path, TMode mode);
  ~TSqliteDatabase();
  TSqliteDatabase(const TSqliteDatabase&) = delete;
  TSqliteDatabase& operator=(const TSqliteDatabase&) = delete;

  // Runs SQL that takes no parameters and returns no rows we read.
  void Exec(const std::string& sql);
  // The first column of the first row of a query without parameters.
  int64_t QueryInteger(const std::string& sql);
  std::string QueryText(const std::string& sql);
  // Rows the last INSERT, UPDATE or DELETE changed.
  int64_t Changes() const;
  // Waits up to `milliseconds` for another connection's lock before SQLITE_BUSY.
  void SetBusyTimeout(int milliseconds);

  sqlite3* Handle() const { return FHandle; }
  // ESqliteError for `code` with the connection's message and `what`.
  [[noreturn]] void Fail(int code, const std::string& what) const;

 private:
  sqlite3* FHandle = nullptr;
};

class TSqliteStatement {
 public:
  TSqliteStatement(TSqliteDatabase& db, const std::string& sql);
  ~TSqliteStatement();
  TSqliteStatement(const TSqliteStatement&) = delete;
  TSqliteStatement& operator=(const TSqliteStatement&) = delete;

  // Parameters count from 1, as in SQLite.
  TSqliteStatement& Bind(int index, int64_t value);
  TSqliteStatement& Bind(int index, double value);
  TSqliteStatement& Bind(int index, const std::string& value);
  TSqliteStatement& Bind(int index, const char* value) { return Bind(index, std::string(value)); }
  TSqliteStatement& Bind(int index, int value) { return Bind(index, static_cast<int64_t>(value)); }
  TSqliteStatement& Bind(int index, bool value) { return Bind(index, static_cast<int64_t>(value)); }
  TSqliteStatement& Bind(int index, float value) { return Bind(index, static_cast<double>(value)); }
  TSqliteStatement& BindNull(int index);
  // Bytes kept as they are (a BLOB).
  TSqliteStatement& BindBlob(int index, std::string_view bytes);
  template <class T>
  TSqliteStatement& Bind(int index, const std::optional<T>& value) {
    return value ? Bind(index, *value) : BindNull(index);
  }

  // Steps once: true while a row is there to read.
  bool Step();
  // Steps to the end and resets, for statements that return no rows.
  void Run();
  // Back to the start, the bindings cleared, for the next use.
  void Reset();

  // Columns count from 0.
  int64_t ColumnInteger(int column) const;
  double ColumnDouble(int column) const;
  std::string ColumnText(int column) const;
  std::string ColumnBlob(int column) const;
  bool ColumnIsNull(int column) const;

 private:
  TSqliteDatabase& FDatabase;
  sqlite3_stmt* FStatement = nullptr;
};

// BEGIN IMMEDIATE now; rolled back when it goes out of scope before Commit
// (an exception on the way).
class TSqliteTransaction {
 public:
  explicit TSqliteTransaction(TSqliteDatabase& db);
  ~TSqliteTransaction();
  void Commit();

 private:
  TSqliteDatabase& FDatabase;
  bool FDone = false;
};

}  // namespace corvanta
