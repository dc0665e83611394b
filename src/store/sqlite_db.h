// A thin owner of an SQLite connection and its statements: every value is
// bound (texts with their lengths, so that any bytes come back as they went
// in), every handle is released on every path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace zel::store {

class SqliteStatement {
 public:
  SqliteStatement() = default;
  SqliteStatement(sqlite3* db, const std::string& sql, std::string& reason);
  ~SqliteStatement();
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  bool Ok() const { return statement_ != nullptr; }
  sqlite3_stmt* Handle() const { return statement_; }
  // Positions from 1.
  void BindNull(int at);
  void Bind(int at, int64_t value);
  void Bind(int at, const std::string& text);
  void Bind(int at, const std::optional<std::string>& text);
  // SQLITE_ROW, SQLITE_DONE or an error code; the caller reads the message.
  int Step();
  void Reset();  // for the next use, bindings cleared

  bool IsNull(int column) const;
  int64_t Integer(int column) const;
  std::string Text(int column) const;  // every byte of it
  std::optional<std::string> OptionalText(int column) const;

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
};

// SQL without values; false with SQLite's message.
bool Execute(sqlite3* db, const char* sql, std::string& reason);
// The connection's last error as a person reads it ("database is locked").
std::string SqliteMessage(sqlite3* db);

}  // namespace zel::store
