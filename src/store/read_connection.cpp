#include "store/read_connection.h"

#include <cstdlib>
#include <unordered_map>
#include <sqlite3.h>

#include "store/local_store.h"
#include "store/server_link.h"

namespace zel::store {
namespace {

class SqliteReader final : public ReadConnection {
 public:
  explicit SqliteReader(std::unique_ptr<LocalStore> store) : store_(std::move(store)) {}
  Backend Kind() const override { return Backend::Sqlite; }
  std::string Shown() const override { return store_->Path(); }

  bool Query(const std::string& sql, const std::vector<QueryParam>& params, QueryResult& result,
             std::string& reason) override {
    result = QueryResult{};
    SqliteStatement statement(store_->Handle(), sql, reason);
    if (!statement.Ok()) {
      reason = store_->Path() + ": " + reason;
      return false;
    }
    // $1, $2, ... are named parameters to SQLite: each bound by its name.
    for (size_t i = 0; i < params.size(); ++i) {
      const int at = sqlite3_bind_parameter_index(statement.Handle(), ("$" + std::to_string(i + 1)).c_str());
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
    if (code != SQLITE_DONE) {
      reason = store_->Path() + ": " + SqliteMessage(store_->Handle());
      return false;
    }
    return true;
  }

 private:
  std::unique_ptr<LocalStore> store_;
};

class ServerReader final : public ReadConnection {
 public:
  explicit ServerReader(std::unique_ptr<ServerLink> link) : link_(std::move(link)) {}
  Backend Kind() const override { return Backend::Postgres; }
  std::string Shown() const override { return link_->Shown(); }
  bool Query(const std::string& sql, const std::vector<QueryParam>& params, QueryResult& result,
             std::string& reason) override {
    result = QueryResult{};
    return link_->Exec(sql, params, &result, nullptr, reason);
  }

 private:
  std::unique_ptr<ServerLink> link_;
};

constexpr size_t kPage = 500;

StoredRun RunFromRow(const QueryRow& row) {
  const auto text = [&](size_t c) { return row[c].value_or(""); };
  StoredRun run;
  run.runId = text(0);
  run.recordFormat = ToInteger(row[1]);
  run.started = text(2);
  run.startedMs = ToInteger(row[3]);
  run.durationMs = ToInteger(row[4]);
  run.station = text(5);
  run.operatorName = text(6);
  run.serial = row[7];
  run.socket = ToInteger(row[8]);
  run.port = text(9);
  run.device = text(10);
  run.transport = text(11);
  run.version = row[12];
  run.status = text(13);
  run.outcome = text(14);
  run.failedStep = row[15];
  run.portFailure = row[16];
  run.toolVersion = text(17);
  run.loopId = row[18];
  if (row[19]) run.iteration = ToInteger(row[19]);
  run.traceFile = row[20];
  run.traceLost = row[21];
  return run;
}

}  // namespace

int64_t ToInteger(const std::optional<std::string>& text) {
  return text ? std::strtoll(text->c_str(), nullptr, 10) : 0;
}

std::unique_ptr<ReadConnection> OpenReadConnection(const StoreSetting& setting, ReadFrom from, std::string& reason,
                                                   int timeoutMs) {
  if (!setting.enabled) {
    reason = "no results store: the store is turned off (none)";
    return nullptr;
  }
  if (from == ReadFrom::Fleet && setting.HasServer()) {
    auto link = std::make_unique<ServerLink>(setting.serverConninfo);
    if (!link->Connect(timeoutMs, reason) || !link->EnsureSchema(reason)) return nullptr;
    return std::make_unique<ServerReader>(std::move(link));
  }
  std::unique_ptr<LocalStore> store = LocalStore::Open(setting.localPath, OpenMode::Read, reason);
  if (!store) return nullptr;
  return std::make_unique<SqliteReader>(std::move(store));
}

bool ForEachRun(ReadConnection& connection, const std::optional<std::string>& serial,
                const std::function<bool(const StoredRun&)>& each, std::string& reason) {
  // Page after page in (started_ms, run_id) order: memory stays that of one
  // page however many runs there are.
  std::optional<std::pair<int64_t, std::string>> after;
  for (;;) {
    std::string sql = std::string("SELECT ") + kRunColumns + " FROM runs WHERE ";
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
    std::string ids;
    std::vector<QueryParam> idParams;
    for (const QueryRow& row : page.rows) {
      runs.push_back(RunFromRow(row));
      idParams.emplace_back(runs.back().runId);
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
    for (const StoredRun& run : runs) {
      if (!each(run)) return true;
    }
    if (page.rows.size() < kPage) return true;
    after = std::make_pair(runs.back().startedMs, runs.back().runId);
  }
}

}  // namespace zel::store
