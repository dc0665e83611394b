#include "store/read_connection.h"

#include <cstdlib>
#include <set>
#include <unordered_map>
#include <sqlite3.h>

#include "store/local_store.h"
#include "store/run_columns.h"
#include "store/server_link.h"

namespace zel::store {
namespace {

// Each reader keeps 8 MB of pages (SQLite's default is 2 MB): several read
// at once for the report and stay well within 200 MB; sorts beyond that go
// to temporary files, in the system's file cache.
constexpr const char* kReaderCache = "PRAGMA cache_size = -8192";

std::unique_ptr<LocalStore> OpenReader(const std::string& path, std::string& reason) {
  std::unique_ptr<LocalStore> store = LocalStore::Open(path, OpenMode::Read, reason);
  if (store) Execute(store->Handle(), kReaderCache, reason);
  return store;
}

class SqliteReader final : public ReadConnection {
 public:
  explicit SqliteReader(std::unique_ptr<LocalStore> store) : store_(std::move(store)) {}
  Backend Kind() const override { return Backend::Sqlite; }
  std::string Shown() const override { return store_->Path(); }
  // Opened, it is of this version: an older one was upgraded.
  int SchemaVersion() const override { return kSchemaVersion; }
  std::unique_ptr<ReadConnection> Another(std::string& reason) override {
    std::unique_ptr<LocalStore> store = OpenReader(store_->Path(), reason);
    if (!store) return nullptr;
    return std::make_unique<SqliteReader>(std::move(store));
  }

  bool Query(const std::string& sql, const std::vector<QueryParam>& params, QueryResult& result,
             std::string& reason) override {
    result = QueryResult{};
    SqliteStatement statement(store_->Handle(), sql, reason);
    if (!statement.Ok()) {
      // The statement's constructor has left its message in reason; the path goes in front to say
      // which file it concerns.
      reason = store_->Path() + ": " + reason;
      return false;
    }
    // $1, $2, ... are named parameters to SQLite: each bound by its name.
    for (size_t i = 0; i < params.size(); ++i) {
      const int at = sqlite3_bind_parameter_index(statement.Handle(), ("$" + std::to_string(i + 1)).c_str());
      // A value whose placeholder the SQL does not use is passed over. A placeholder used twice
      // has a single index, so one Bind serves both places.
      if (at == 0) continue;
      if (const auto* number = std::get_if<int64_t>(&params[i])) {
        statement.Bind(at, *number);
      } else if (const auto* text = std::get_if<std::string>(&params[i])) {
        statement.Bind(at, *text);
      } else {
        statement.BindNull(at);
      }
    }
    sqlite3_stmt* handle = statement.Handle();
    const int columns = sqlite3_column_count(handle);
    for (int c = 0; c < columns; ++c) result.columns.emplace_back(sqlite3_column_name(handle, c));
    int code = SQLITE_ROW;
    while ((code = statement.Step()) == SQLITE_ROW) {
      QueryRow row;
      for (int c = 0; c < columns; ++c) row.push_back(statement.OptionalText(c));
      result.rows.push_back(std::move(row));
    }
    // Rows read before the failure stay in result, so it counts only when Query returns true.
    if (code != SQLITE_DONE) {
      reason = store_->Path() + ": " + SqliteMessage(store_->Handle());
      return false;
    }
    return true;
  }

 private:
  std::unique_ptr<LocalStore> store_;
};

std::unique_ptr<ServerLink> OpenServerReader(const std::string& conninfo, int timeoutMs, std::string& reason) {
  auto link = std::make_unique<ServerLink>(conninfo);
  // A session that only reads: a reader changes nothing on the server (a
  // read-only role or a standby serves it too); a newer schema is refused.
  if (!link->Connect(timeoutMs, reason) ||
      !link->Exec("SET default_transaction_read_only = on", {}, nullptr, nullptr, reason) ||
      !link->CheckSchema(reason)) {
    return nullptr;
  }
  return link;
}

class ServerReader final : public ReadConnection {
 public:
  ServerReader(std::unique_ptr<ServerLink> link, std::string conninfo, int timeoutMs)
      : link_(std::move(link)), conninfo_(std::move(conninfo)), timeoutMs_(timeoutMs) {}
  Backend Kind() const override { return Backend::Postgres; }
  std::string Shown() const override { return link_->Shown(); }
  int SchemaVersion() const override { return link_->SchemaVersion(); }
  void SetStatementTimeout(int timeoutMs) override { statementTimeoutMs_ = timeoutMs; }
  bool Query(const std::string& sql, const std::vector<QueryParam>& params, QueryResult& result,
             std::string& reason) override {
    result = QueryResult{};
    return link_->Exec(sql, params, &result, nullptr, reason, statementTimeoutMs_);
  }
  std::unique_ptr<ReadConnection> Another(std::string& reason) override {
    std::unique_ptr<ServerLink> link = OpenServerReader(conninfo_, timeoutMs_, reason);
    if (!link) return nullptr;
    return std::make_unique<ServerReader>(std::move(link), conninfo_, timeoutMs_);
  }

 private:
  std::unique_ptr<ServerLink> link_;
  std::string conninfo_;  // for another session; never shown (it may hold a password)
  int timeoutMs_;
  int statementTimeoutMs_ = kReadStatementTimeoutMs;
};

// Also the most ids the steps query binds, one for each run of the page.
constexpr size_t kPage = 500;

// Each run's steps, in one statement for the page.
bool AddSteps(ReadConnection& connection, std::vector<StoredRun>& runs, std::string& reason) {
  if (runs.empty()) return true;
  std::string ids;
  std::vector<QueryParam> idParams;
  for (const StoredRun& run : runs) {
    idParams.emplace_back(run.runId);
    ids += (ids.empty() ? "$" : ",$") + std::to_string(idParams.size());
  }
  QueryResult steps;
  if (!connection.Query("SELECT run_id, step, outcome, duration_ms, status FROM steps WHERE run_id IN (" + ids +
                            ") ORDER BY run_id, position",
                        idParams, steps, reason)) {
    return false;
  }
  // The server's collation may order ids otherwise than bytes do: each
  // step finds its run by id.
  std::unordered_map<std::string, size_t> index;
  for (size_t i = 0; i < runs.size(); ++i) index.emplace(runs[i].runId, i);
  for (const QueryRow& s : steps.rows) {
    const auto found = index.find(s[0].value_or(""));
    if (found == index.end()) continue;
    runs[found->second].steps.push_back({s[1].value_or(""), s[2].value_or(""), ToInteger(s[3]), s[4].value_or("")});
  }
  return true;
}

}  // namespace

int64_t ToInteger(const std::optional<std::string>& text) {
  // Reading stops at the first character that is no digit, so "12x" gives 12.
  return text ? std::strtoll(text->c_str(), nullptr, 10) : 0;
}

std::unique_ptr<ReadConnection> OpenReadConnection(const StoreSetting& setting, ReadFrom from, std::string& reason,
                                                   int timeoutMs) {
  if (!setting.enabled) {
    reason = "no results store: the store is turned off (none)";
    return nullptr;
  }
  if (from == ReadFrom::Fleet && setting.HasServer()) {
    std::unique_ptr<ServerLink> link = OpenServerReader(setting.serverConninfo, timeoutMs, reason);
    if (!link) return nullptr;
    return std::make_unique<ServerReader>(std::move(link), setting.serverConninfo, timeoutMs);
  }
  std::unique_ptr<LocalStore> store = OpenReader(setting.localPath, reason);
  if (!store) return nullptr;
  return std::make_unique<SqliteReader>(std::move(store));
}

bool ForEachRun(ReadConnection& connection, const std::optional<std::string>& serial,
                const std::function<bool(const StoredRun&)>& each, std::string& reason) {
  // Page after page in (started_ms, run_id) order: memory stays that of one
  // page however many runs there are.
  std::optional<std::pair<int64_t, std::string>> after;
  for (;;) {
    // An older server not yet upgraded by a sender: its runs as they are.
    std::string sql = "SELECT " + RunColumnList("", connection.SchemaVersion()) + " FROM runs WHERE ";
    std::vector<QueryParam> params;
    if (serial) {
      params.emplace_back(*serial);
      sql += "serial = $1";
    } else {
      sql += "1 = 1";
    }
    if (after) {
      const std::string n = std::to_string(params.size() + 1);
      const std::string m = std::to_string(params.size() + 2);
      sql += " AND (started_ms > $" + n + " OR (started_ms = $" + n + " AND run_id > $" + m + "))";
      params.emplace_back(after->first);
      params.emplace_back(after->second);
    }
    sql += " ORDER BY started_ms, run_id LIMIT " + std::to_string(kPage);
    QueryResult page;
    if (!connection.Query(sql, params, page, reason)) return false;
    if (page.rows.empty()) return true;
    std::vector<StoredRun> runs;
    for (const QueryRow& row : page.rows) runs.push_back(RunFromRow(row));
    if (!AddSteps(connection, runs, reason)) return false;
    for (const StoredRun& run : runs) {
      if (!each(run)) return true;
    }
    if (page.rows.size() < kPage) return true;
    after = std::make_pair(runs.back().startedMs, runs.back().runId);
  }
}

}  // namespace zel::store

namespace zel::store {

bool ForEachQueuedPage(ReadConnection& local, const std::function<bool(std::vector<StoredRun>&)>& each,
                       std::string& reason) {
  // In the queue's order, page after page from the last row seen on.
  const std::string sql = "SELECT " + RunColumnList("runs.") +
                          ", outbox.rowid FROM outbox CROSS JOIN runs ON runs.run_id = outbox.run_id"
                          " WHERE outbox.rowid > $1 ORDER BY outbox.rowid LIMIT " + std::to_string(kPage);
  int64_t after = -1;
  for (;;) {
    QueryResult page;
    if (!local.Query(sql, {after}, page, reason)) return false;
    if (page.rows.empty()) return true;
    std::vector<StoredRun> runs;
    for (const QueryRow& row : page.rows) {
      runs.push_back(RunFromRow(row));
      after = ToInteger(row[kRunColumnCount]);
    }
    if (!AddSteps(local, runs, reason)) return false;
    if (!each(runs)) return true;
    if (page.rows.size() < kPage) return true;
  }
}

bool UnitEventsOf(ReadConnection& connection, const std::string& serial, const std::string& kind,
                  std::vector<StoredEvent>& events, std::string& reason) {
  events.clear();
  if (connection.SchemaVersion() < 2) return true;
  QueryResult rows;
  if (!connection.Query("SELECT " + EventColumnList() +
                            " FROM unit_events WHERE serial = $1 AND kind = $2 ORDER BY at_ms, event_id",
                        {serial, kind}, rows, reason)) {
    return false;
  }
  for (const QueryRow& row : rows.rows) events.push_back(EventFromRow(row));
  return true;
}

bool HeldOf(ReadConnection& connection, const std::vector<StoredRun>& runs, std::set<std::string>& held,
            std::string& reason) {
  held.clear();
  if (runs.empty()) return true;
  std::string ids;
  std::vector<QueryParam> params;
  for (const StoredRun& run : runs) {
    params.emplace_back(run.runId);
    ids += (ids.empty() ? "$" : ",$") + std::to_string(params.size());
  }
  QueryResult found;
  if (!connection.Query("SELECT run_id FROM runs WHERE run_id IN (" + ids + ")", params, found, reason)) return false;
  for (const QueryRow& row : found.rows) held.insert(row.at(0).value_or(""));
  return true;
}

}  // namespace zel::store
