#include "report/sqlite_source.h"

#include <sqlite3.h>

#include <mutex>

namespace zel::report {

std::unique_ptr<SqliteSource> SqliteSource::Open(const std::string& path, std::string& reason) {
  // SQLite counts the memory it takes under one lock of the whole process,
  // on which the report's readers, each on a thread of its own, would wait
  // at every allocation of their sorts. Turned off before SQLite starts (a
  // no-op where this process has used SQLite already).
  static std::once_flag memoryCounts;
  std::call_once(memoryCounts, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    reason = std::string("cannot open ") + path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close(db);
    return nullptr;
  }
  // A store being written by a running station answers after its writer's
  // short transactions instead of failing at once.
  sqlite3_busy_timeout(db, 5000);
  // The report reads on several connections at once, each with its own
  // pages: 8 MB each keeps the program well within 200 MB; sorts larger
  // than that go to temporary files, in the system's file cache.
  sqlite3_exec(db, "PRAGMA cache_size = -8192", nullptr, nullptr, nullptr);
  return std::unique_ptr<SqliteSource>(new SqliteSource(db, path));
}

SqliteSource::~SqliteSource() { sqlite3_close(db_); }

bool SqliteSource::Query(const std::string& sql, const std::vector<Param>& params, std::vector<Row>& rows,
                         std::string& reason) {
  rows.clear();
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    reason = sqlite3_errmsg(db_);
    return false;
  }
  for (size_t i = 0; i < params.size(); ++i) {
    const int index = static_cast<int>(i) + 1;
    const Param& p = params[i];
    const int rc = p.kind == Param::Kind::Int
                       ? sqlite3_bind_int64(stmt, index, p.number)
                       : sqlite3_bind_text(stmt, index, p.text.data(), static_cast<int>(p.text.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) {
      reason = sqlite3_errmsg(db_);
      sqlite3_finalize(stmt);
      return false;
    }
  }
  const int columns = sqlite3_column_count(stmt);
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    Row row(static_cast<size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      switch (sqlite3_column_type(stmt, c)) {
        case SQLITE_NULL:
          break;
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
          // The bytes as stored, also where they are not valid UTF-8.
          const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, c));
          row[c] = std::string(data ? data : "", static_cast<size_t>(sqlite3_column_bytes(stmt, c)));
          break;
        }
        default: {
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
          row[c] = std::string(text ? text : "");
        }
      }
    }
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) {
    reason = sqlite3_errmsg(db_);
    sqlite3_finalize(stmt);
    return false;
  }
  sqlite3_finalize(stmt);
  return true;
}

}  // namespace zel::report
