#include "support/report_store.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>

namespace zel::testing {
namespace {

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out = "\\\\x";
  for (const unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

class SqliteStore : public FixtureStore {
 public:
  SqliteStore(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  ~SqliteStore() override {
    // A statement left open keeps the database from closing.
    sqlite3_finalize(runStmt_);
    sqlite3_finalize(stepStmt_);
    sqlite3_close(db_);
  }

  bool Exec(const std::string& sql, std::string& reason) override {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      reason = error ? error : "sqlite error";
      sqlite3_free(error);
      return false;
    }
    return true;
  }

  bool Insert(const FixtureRun& run, std::string& reason) override {
    if (!runStmt_ &&
        (!Prepare("INSERT INTO runs VALUES (?1, 2, ?2, ?3, ?4, ?5, ?14, ?6, ?7, ?8, '/dev/pts/1', 'port', '1.0', ?9, "
                  "?10, ?11, NULL, 'test', ?12, ?13, NULL)", &runStmt_, reason) ||
         !Prepare("INSERT INTO steps VALUES (?1, ?2, ?3, ?4, ?5, ?6)", &stepStmt_, reason))) {
      return false;
    }
    sqlite3_reset(runStmt_);
    Text(runStmt_, 1, run.runId);
    Text(runStmt_, 2, "1970-01-01T00:00:00+00:00");
    sqlite3_bind_int64(runStmt_, 3, run.startedMs);
    sqlite3_bind_int64(runStmt_, 4, run.durationMs);
    Text(runStmt_, 5, run.station);
    Optional(runStmt_, 6, run.serial);
    sqlite3_bind_int(runStmt_, 7, run.socket);
    Text(runStmt_, 8, run.port);
    Text(runStmt_, 9, run.status);
    Text(runStmt_, 10, run.outcome);
    Optional(runStmt_, 11, run.failedStep);
    Optional(runStmt_, 12, run.loopId);
    if (run.loopId) sqlite3_bind_int(runStmt_, 13, run.iteration); else sqlite3_bind_null(runStmt_, 13);
    Text(runStmt_, 14, run.operatorName);
    if (sqlite3_step(runStmt_) != SQLITE_DONE) return Failed(reason);
    for (size_t i = 0; i < run.steps.size(); ++i) {
      const FixtureStep& s = run.steps[i];
      sqlite3_reset(stepStmt_);
      Text(stepStmt_, 1, run.runId);
      sqlite3_bind_int64(stepStmt_, 2, static_cast<int64_t>(i));
      Text(stepStmt_, 3, s.step);
      Text(stepStmt_, 4, s.outcome);
      sqlite3_bind_int64(stepStmt_, 5, s.durationMs);
      Text(stepStmt_, 6, s.status);
      if (sqlite3_step(stepStmt_) != SQLITE_DONE) return Failed(reason);
    }
    return true;
  }

  bool InsertAll(const std::vector<FixtureRun>& runs, std::string& reason) override {
    if (!Exec("BEGIN", reason)) return false;
    for (const FixtureRun& run : runs) {
      if (!Insert(run, reason)) return false;
    }
    return Exec("COMMIT", reason);
  }

  std::string Name() const override { return path_; }


 private:
  bool Prepare(const char* sql, sqlite3_stmt** stmt, std::string& reason) {
    if (sqlite3_prepare_v2(db_, sql, -1, stmt, nullptr) != SQLITE_OK) return Failed(reason);
    return true;
  }
  bool Failed(std::string& reason) {
    reason = sqlite3_errmsg(db_);
    return false;
  }
  static void Text(sqlite3_stmt* stmt, int index, const std::string& text) {
    sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  static void Optional(sqlite3_stmt* stmt, int index, const std::optional<std::string>& text) {
    if (text) Text(stmt, index, *text); else sqlite3_bind_null(stmt, index);
  }
  sqlite3* db_;
  std::string path_;
  sqlite3_stmt* runStmt_ = nullptr;
  sqlite3_stmt* stepStmt_ = nullptr;
};

class PostgresStore : public FixtureStore {
 public:
  PostgresStore(PGconn* conn, std::string conninfo) : conn_(conn), conninfo_(std::move(conninfo)) {}
  ~PostgresStore() override { PQfinish(conn_); }

  bool Exec(const std::string& sql, std::string& reason) override {
    PGresult* result = PQexec(conn_, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (!ok) reason = PQresultErrorMessage(result);
    PQclear(result);
    return ok;
  }

  bool Insert(const FixtureRun& run, std::string& reason) override { return InsertAll({run}, reason); }

  // COPY in text form: bytea as \\x hex, NULL as \N.
  bool InsertAll(const std::vector<FixtureRun>& runs, std::string& reason) override {
    std::string runRows, stepRows;
    const auto field = [](std::string& out, const std::string& value) { out += value + "\t"; };
    const auto optional = [&](std::string& out, const std::optional<std::string>& value, bool bytes) {
      field(out, value ? (bytes ? Hex(*value) : *value) : "\\N");
    };
    for (const FixtureRun& r : runs) {
      field(runRows, r.runId);
      field(runRows, "2");
      field(runRows, "1970-01-01T00:00:00+00:00");
      field(runRows, std::to_string(r.startedMs));
      field(runRows, std::to_string(r.durationMs));
      field(runRows, Hex(r.station));
      field(runRows, Hex(r.operatorName));
      optional(runRows, r.serial, true);
      field(runRows, std::to_string(r.socket));
      field(runRows, Hex(r.port));
      field(runRows, Hex("/dev/pts/1"));
      field(runRows, "port");
      field(runRows, Hex("1.0"));
      field(runRows, Hex(r.status));
      field(runRows, r.outcome);
      optional(runRows, r.failedStep, false);
      field(runRows, "\\N");
      field(runRows, "test");
      optional(runRows, r.loopId, false);
      field(runRows, r.loopId ? std::to_string(r.iteration) : "\\N");
      runRows += "\\N\n";
      for (size_t i = 0; i < r.steps.size(); ++i) {
        const FixtureStep& s = r.steps[i];
        stepRows += r.runId + "\t" + std::to_string(i) + "\t" + s.step + "\t" + s.outcome + "\t" +
                    std::to_string(s.durationMs) + "\t" + Hex(s.status) + "\n";
      }
      if (runRows.size() > (8 << 20) && !Flush(runRows, stepRows, reason)) return false;
    }
    return Flush(runRows, stepRows, reason);
  }

  std::string Name() const override { return conninfo_; }

 private:
  bool Copy(const char* sql, std::string& rows, std::string& reason) {
    if (rows.empty()) return true;
    PGresult* result = PQexec(conn_, sql);
    const bool started = PQresultStatus(result) == PGRES_COPY_IN;
    PQclear(result);
    if (!started || PQputCopyData(conn_, rows.data(), static_cast<int>(rows.size())) != 1 ||
        PQputCopyEnd(conn_, nullptr) != 1) {
      reason = PQerrorMessage(conn_);
      return false;
    }
    rows.clear();
    bool ok = true;
    while ((result = PQgetResult(conn_)) != nullptr) {
      if (PQresultStatus(result) != PGRES_COMMAND_OK) {
        ok = false;
        reason = PQresultErrorMessage(result);
      }
      PQclear(result);
    }
    return ok;
  }
  bool Flush(std::string& runRows, std::string& stepRows, std::string& reason) {
    return Copy("COPY runs FROM STDIN", runRows, reason) && Copy("COPY steps FROM STDIN", stepRows, reason);
  }
  PGconn* conn_;
  std::string conninfo_;
};

}  // namespace

std::string SchemaSql(bool postgres) {
  const std::string outside = postgres ? "BYTEA" : "TEXT";
  return "CREATE TABLE zel_schema (version INTEGER NOT NULL);"
         "INSERT INTO zel_schema VALUES (1);"
         "CREATE TABLE runs ("
         "run_id TEXT PRIMARY KEY, record_format INTEGER NOT NULL, started TEXT NOT NULL, started_ms BIGINT NOT NULL,"
         "duration_ms BIGINT NOT NULL, station " + outside + " NOT NULL, operator " + outside + " NOT NULL,"
         "serial " + outside + ", socket INTEGER NOT NULL, port " + outside + " NOT NULL, device " + outside +
         " NOT NULL, transport TEXT NOT NULL, version " + outside + ", status " + outside + " NOT NULL,"
         "outcome TEXT NOT NULL, failed_step TEXT, port_failure " + outside + ", tool_version TEXT NOT NULL,"
         "loop_id TEXT, iteration INTEGER, trace_file " + outside + ");"
         "CREATE TABLE steps (run_id TEXT NOT NULL REFERENCES runs(run_id) ON DELETE CASCADE,"
         "position INTEGER NOT NULL, step TEXT NOT NULL, outcome TEXT NOT NULL, duration_ms BIGINT NOT NULL,"
         "status " + outside + " NOT NULL, PRIMARY KEY (run_id, position));"
         "CREATE INDEX runs_by_time ON runs (started_ms);"
         "CREATE INDEX runs_by_serial ON runs (serial, started_ms);"
         "CREATE INDEX runs_by_station ON runs (station, started_ms);"
         "CREATE INDEX runs_by_unit ON runs (serial, station, port, started_ms, outcome, loop_id, duration_ms);";
}

std::unique_ptr<FixtureStore> MakeSqliteStore(const std::string& path, std::string& reason) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    reason = db ? sqlite3_errmsg(db) : "cannot open";
    sqlite3_close(db);
    return nullptr;
  }
  auto store = std::make_unique<SqliteStore>(db, path);
  if (!store->Exec(SchemaSql(false), reason)) return nullptr;
  return store;
}

std::unique_ptr<FixtureStore> MakePostgresStore(const std::string& conninfo, std::string& reason) {
  PGconn* conn = PQconnectdb(conninfo.c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    reason = PQerrorMessage(conn);
    PQfinish(conn);
    return nullptr;
  }
  auto store = std::make_unique<PostgresStore>(conn, conninfo);
  if (!store->Exec("SET client_min_messages = warning; DROP SCHEMA public CASCADE; CREATE SCHEMA public", reason) ||
      !store->Exec(SchemaSql(true), reason)) {
    return nullptr;
  }
  return store;
}

}  // namespace zel::testing
