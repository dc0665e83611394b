#include "support/report_store.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <variant>

#include "store/run_columns.h"
#include "store/schema.h"
#include "store/sqlite_db.h"

namespace zel::testing {
namespace {

// A fixture's run as the store keeps it, with the fields a fixture leaves
// out filled in.
store::StoredRun AsStored(const FixtureRun& run) {
  store::StoredRun stored;
  stored.runId = run.runId;
  stored.recordFormat = 2;
  stored.started = "1970-01-01T00:00:00+00:00";
  stored.startedMs = run.startedMs;
  stored.durationMs = run.durationMs;
  stored.station = run.station;
  stored.operatorName = run.operatorName;
  stored.serial = run.serial;
  stored.socket = run.socket;
  stored.port = run.port;
  stored.device = "/dev/pts/1";
  stored.transport = "port";
  stored.version = "1.0";
  stored.status = run.status;
  stored.outcome = run.outcome;
  stored.failedStep = run.failedStep;
  stored.toolVersion = "test";
  stored.loopId = run.loopId;
  if (run.loopId) stored.iteration = run.iteration;
  stored.purpose = run.purpose;
  return stored;
}

// Writes bytes as a bytea value inside COPY text. COPY reads a doubled backslash as one, so bytea
// sees \x and then the digits: "op" becomes \\x6f70, the byte 0x6f giving 6 from the shift and f
// from the mask. The unsigned char keeps bytes from 0x80 up from turning into negative indexes.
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
    runStmt_ = store::SqliteStatement();
    stepStmt_ = store::SqliteStatement();
    sqlite3_close(db_);
  }

  // sqlite3_exec runs every statement in the string, which the one-string schema relies on. SQLite
  // allocates the error text, so it is copied into `reason` and then freed.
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
    if (!runStmt_.Ok()) {
      runStmt_ = store::SqliteStatement(db_, store::InsertRunSql(), reason);
      stepStmt_ = store::SqliteStatement(
          db_, std::string("INSERT INTO steps (") + store::kStepColumns + ") VALUES (?1, ?2, ?3, ?4, ?5, ?6)", reason);
      if (!runStmt_.Ok() || !stepStmt_.Ok()) return false;
    }
    store::BindRun(runStmt_, AsStored(run));
    const int stepped = runStmt_.Step();
    runStmt_.Reset();
    if (stepped != SQLITE_DONE) return Failed(reason);
    for (size_t i = 0; i < run.steps.size(); ++i) {
      const FixtureStep& s = run.steps[i];
      stepStmt_.Bind(1, run.runId);
      stepStmt_.Bind(2, static_cast<int64_t>(i));
      stepStmt_.Bind(3, s.step);
      stepStmt_.Bind(4, s.outcome);
      stepStmt_.Bind(5, s.durationMs);
      stepStmt_.Bind(6, s.status);
      const int step = stepStmt_.Step();
      stepStmt_.Reset();
      if (step != SQLITE_DONE) return Failed(reason);
    }
    return true;
  }

  // One transaction around all the rows spares SQLite a commit for each statement, which makes
  // large fixtures far quicker.
  bool InsertAll(const std::vector<FixtureRun>& runs, std::string& reason) override {
    if (!Exec("BEGIN", reason)) return false;
    for (const FixtureRun& run : runs) {
      if (!Insert(run, reason)) return false;
    }
    return Exec("COMMIT", reason);
  }

  std::string Name() const override { return path_; }


 private:
  bool Failed(std::string& reason) {
    reason = sqlite3_errmsg(db_);
    return false;
  }
  sqlite3* db_;
  std::string path_;
  store::SqliteStatement runStmt_;
  store::SqliteStatement stepStmt_;
};

class PostgresStore : public FixtureStore {
 public:
  PostgresStore(PGconn* conn, std::string conninfo) : conn_(conn), conninfo_(std::move(conninfo)) {}
  ~PostgresStore() override { PQfinish(conn_); }

  // PQexec runs several statements in one string as a single transaction, unless they say
  // otherwise, and returns the last result. So a schema string takes effect whole or not at all.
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
    const auto& columns = store::RunColumns();
    for (const FixtureRun& r : runs) {
      std::vector<store::QueryParam> values;
      store::AppendRunValues(AsStored(r), values);
      for (size_t c = 0; c < values.size(); ++c) {
        std::string text = "\\N";
        if (const auto* number = std::get_if<int64_t>(&values[c])) {
          text = std::to_string(*number);
        } else if (const auto* value = std::get_if<std::string>(&values[c])) {
          text = columns[c].type == store::ColumnType::Outside ? Hex(*value) : *value;
        }
        runRows += text + (c + 1 < values.size() ? "\t" : "\n");
      }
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
    static const std::string copyRuns = "COPY runs (" + store::RunColumnList() + ") FROM STDIN";
    static const std::string copySteps = std::string("COPY steps (") + store::kStepColumns + ") FROM STDIN";
    return Copy(copyRuns.c_str(), runRows, reason) && Copy(copySteps.c_str(), stepRows, reason);
  }
  PGconn* conn_;
  std::string conninfo_;
};

}  // namespace

std::string SchemaSql(bool postgres) {
  const store::SchemaDefinition& schema =
      store::CurrentSchema(postgres ? store::Backend::Postgres : store::Backend::Sqlite);
  std::string sql;
  for (const std::string& statement : schema.create) sql += statement + ";";
  return sql + "INSERT INTO zel_schema (version) VALUES (" + std::to_string(schema.version) + ");";
}

std::unique_ptr<FixtureStore> MakeSqliteStore(const std::string& path, std::string& reason) {
  // An old file would make CREATE TABLE fail. That there is none to remove is no error.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails; it carries the message and still
    // has to be closed.
    reason = db ? sqlite3_errmsg(db) : "cannot open";
    sqlite3_close(db);
    return nullptr;
  }
  // From here the store owns the handle, so a failed schema closes it on return.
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
  // Drops everything in the database's public schema, so `conninfo` must name a database that may
  // be emptied. The raised message level silences the notices that CASCADE would print for each
  // dropped object.
  if (!store->Exec("SET client_min_messages = warning; DROP SCHEMA public CASCADE; CREATE SCHEMA public", reason) ||
      !store->Exec(SchemaSql(true), reason)) {
    return nullptr;
  }
  return store;
}

}  // namespace zel::testing
