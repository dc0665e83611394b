/*
 * Keeps each prepared SQLite statement in exactly one owner and turns SQLite's errors into text. A
 * caller checks Ok() after construction, binds values, calls Step() and reads columns while the
 * row is current; Reset() readies the statement for another round.
 */
#include "store/sqlite_db.h"

#include <sqlite3.h>
#include <utility>

namespace zel::store {

SqliteStatement::SqliteStatement(sqlite3* db, const std::string& sql, std::string& reason) : db_(db) {
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement_, nullptr) != SQLITE_OK) {
    reason = SqliteMessage(db);
    sqlite3_finalize(statement_);
    statement_ = nullptr;
  }
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(statement_); }

// The source is left with a null handle, and finalizing null does nothing, so only the new owner
// frees the statement.
SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(other.db_), statement_(std::exchange(other.statement_, nullptr)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  // Without this check a self-assignment would finalize the very statement it means to keep.
  if (this != &other) {
    sqlite3_finalize(statement_);
    db_ = other.db_;
    statement_ = std::exchange(other.statement_, nullptr);
  }
  return *this;
}

void SqliteStatement::BindNull(int at) { sqlite3_bind_null(statement_, at); }
void SqliteStatement::Bind(int at, int64_t value) { sqlite3_bind_int64(statement_, at, value); }
// An empty string is bound as empty text, not as NULL, since data() never returns null.
void SqliteStatement::Bind(int at, const std::string& text) {
  // SQLITE_TRANSIENT: SQLite takes its own copy; the bytes are kept as they
  // are, valid UTF-8 or not.
  sqlite3_bind_text(statement_, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}
void SqliteStatement::Bind(int at, const std::optional<std::string>& text) {
  if (text) {
    Bind(at, *text);
  } else {
    BindNull(at);
  }
}

int SqliteStatement::Step() { return sqlite3_step(statement_); }

void SqliteStatement::Reset() {
  // sqlite3_reset keeps the bound values, so they are cleared separately; a parameter not bound
  // again is then NULL.
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

bool SqliteStatement::IsNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
int64_t SqliteStatement::Integer(int column) const { return sqlite3_column_int64(statement_, column); }

std::string SqliteStatement::Text(int column) const {
  // Read as a blob: no conversion of the stored bytes.
  const void* bytes = sqlite3_column_blob(statement_, column);
  const int size = sqlite3_column_bytes(statement_, column);
  // SQLite gives a null pointer for NULL and for a zero-length blob alike; both become an empty
  // string, and OptionalText tells them apart.
  return bytes ? std::string(static_cast<const char*>(bytes), static_cast<size_t>(size)) : std::string();
}

std::optional<std::string> SqliteStatement::OptionalText(int column) const {
  if (IsNull(column)) return std::nullopt;
  return Text(column);
}

bool Execute(sqlite3* db, const char* sql, std::string& reason) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  reason = message ? message : SqliteMessage(db);
  sqlite3_free(message);
  return false;
}

std::string SqliteMessage(sqlite3* db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

}  // namespace zel::store
