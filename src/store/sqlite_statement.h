// Small RAII wrappers over SQLite statements, for the history store's own
// files (the rest of the program does not see SQLite).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace corva::store {

// One prepared statement, kept for the life of the connection.
class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Prepares `sql` on `db`; a null `db` and `sql` only finalize what was there.
  bool Prepare(sqlite3* db, const char* sql);
  sqlite3_stmt* get() const { return stmt_; }
  void Reset();
  void Int(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
  void Real(int i, double v) { sqlite3_bind_double(stmt_, i, v); }
  void Null(int i) { sqlite3_bind_null(stmt_, i); }
  void Text(int i, const std::string& v);
  // Runs a statement that returns no rows.
  int Run();

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// A one-off query.
class Query {
 public:
  Query(sqlite3* db, const std::string& sql);
  ~Query();
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  bool ok() const { return rc_ == SQLITE_OK || rc_ == SQLITE_ROW || rc_ == SQLITE_DONE; }
  int rc() const { return rc_; }
  void Int(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
  // True while there is a row; afterwards ok() tells whether the end was reached cleanly.
  bool Step();
  int64_t I(int c) const { return sqlite3_column_int64(stmt_, c); }
  double D(int c) const { return sqlite3_column_double(stmt_, c); }
  bool IsNull(int c) const { return sqlite3_column_type(stmt_, c) == SQLITE_NULL; }
  std::string S(int c) const;

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
};

}  // namespace corva::store
