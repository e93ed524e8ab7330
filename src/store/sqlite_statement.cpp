/*
 * Wraps SQLite's prepare, bind, step and finalize calls. A Statement is reset by each Run, ready
 * to be bound and run again; a Query is stepped through its rows and finalized with the object.
 */
#include "store/sqlite_statement.h"

namespace corva::store {

Statement::~Statement() {
  sqlite3_finalize(stmt_);
}

bool Statement::Prepare(sqlite3* db, const char* sql) {
  sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  return sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) == SQLITE_OK;
}

void Statement::Reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

void Statement::Text(int i, const std::string& v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so `v` may be gone before Run.
  sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

int Statement::Run() {
  const int rc = sqlite3_step(stmt_);
  // Ends the execution but keeps the bindings; Reset clears those too.
  sqlite3_reset(stmt_);
  return rc == SQLITE_ROW ? SQLITE_DONE : rc;
}

Query::Query(sqlite3* db, const std::string& sql) {
  rc_ = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr);
}

Query::~Query() {
  sqlite3_finalize(stmt_);
}

bool Query::Step() {
  // SQL that is empty or only a comment prepares successfully to a null statement: no rows, and
  // ok() stays true.
  if (!ok() || stmt_ == nullptr) return false;
  rc_ = sqlite3_step(stmt_);
  return rc_ == SQLITE_ROW;
}

std::string Query::S(int c) const {
  const auto* p = sqlite3_column_text(stmt_, c);
  return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
}

}  // namespace corva::store
