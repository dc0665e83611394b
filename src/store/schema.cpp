#include "store/schema.h"

#include "store/run_columns.h"

namespace zel::store {
namespace {

// Version 1's tables (the runs' with the columns added since). The column
// types that differ: texts from outside keep their bytes, which SQLite's
// TEXT does when bound with a length and PostgreSQL's bytea does.
std::vector<std::string> Version1(Backend backend) {
  const bool sqlite = backend == Backend::Sqlite;
  const std::string bytes = sqlite ? "TEXT" : "bytea";
  const std::string integer = sqlite ? "INTEGER" : "integer";
  const std::string bigint = sqlite ? "INTEGER" : "bigint";
  // The runs' columns have a home of their own (run_columns.h).
  std::vector<std::string> statements = {
      "CREATE TABLE zel_schema (version " + integer + " NOT NULL)",
      CreateRunsTable(backend),
      "CREATE TABLE steps ("
      " run_id TEXT NOT NULL REFERENCES runs(run_id) ON DELETE CASCADE,"
      " position " + integer + " NOT NULL,"
      " step TEXT NOT NULL,"
      " outcome TEXT NOT NULL,"
      " duration_ms " + bigint + " NOT NULL,"
      " status " + bytes + " NOT NULL,"
      " PRIMARY KEY (run_id, position))",
      "CREATE INDEX runs_by_time ON runs (started_ms)",
      "CREATE INDEX runs_by_serial ON runs (serial, started_ms)",
      "CREATE INDEX runs_by_station ON runs (station, started_ms)",
  };
  if (sqlite) {
    // Runs committed here but not yet on the fleet's server.
    statements.push_back(
        "CREATE TABLE outbox (run_id TEXT PRIMARY KEY REFERENCES runs(run_id), queued_ms INTEGER NOT NULL,"
        " attempts INTEGER NOT NULL DEFAULT 0, last_error TEXT)");
  }
  return statements;
}

// Version 2's tables: the events of a unit that are no run, a repair
// (which the station's rules count failures from) and a refusal by the
// rules; with the station's queue of them for the server, as runs have
// theirs.
std::vector<std::string> Version2Tables(Backend backend) {
  const bool sqlite = backend == Backend::Sqlite;
  const std::string bytes = sqlite ? "TEXT" : "bytea";
  const std::string bigint = sqlite ? "INTEGER" : "bigint";
  std::vector<std::string> statements = {
      "CREATE TABLE unit_events ("
      " event_id TEXT PRIMARY KEY,"
      " kind TEXT NOT NULL,"
      " serial " + bytes + ","
      " station " + bytes + " NOT NULL,"
      " operator " + bytes + " NOT NULL,"
      " at TEXT NOT NULL,"
      " at_ms " + bigint + " NOT NULL,"
      " rule TEXT,"
      " note " + bytes + ")",
      // A unit's last repair; the refusals of a time range, for the report.
      "CREATE INDEX unit_events_by_serial ON unit_events (serial, kind, at_ms)",
      "CREATE INDEX unit_events_by_time ON unit_events (at_ms)",
  };
  if (sqlite) {
    statements.push_back(
        "CREATE TABLE event_outbox (event_id TEXT PRIMARY KEY REFERENCES unit_events(event_id),"
        " queued_ms INTEGER NOT NULL, attempts INTEGER NOT NULL DEFAULT 0, last_error TEXT)");
  }
  return statements;
}

// What the yield report groups by, a unit's runs at each station and port
// in time order with what it counts (an index-only scan, no sort): added
// to version 1 after its first stores were made, and from version 2 with
// the run's purpose, which the report leaves verification runs out by.
// Made with the tables, and at each open of an older store of the same
// version.
constexpr const char* kUnitIndex =
    "CREATE INDEX IF NOT EXISTS runs_by_unit ON runs (serial, station, port, started_ms, outcome, loop_id, duration_ms,"
    " purpose)";
std::vector<std::string> Additions() { return {kUnitIndex}; }

SchemaDefinition Define(Backend backend) {
  SchemaDefinition schema;
  schema.version = kSchemaVersion;
  // The runs' table is made with every version's columns (run_columns.h).
  schema.create = Version1(backend);
  const std::vector<std::string> version2 = Version2Tables(backend);
  schema.create.insert(schema.create.end(), version2.begin(), version2.end());
  schema.additions = Additions();
  schema.create.insert(schema.create.end(), schema.additions.begin(), schema.additions.end());
  // Each later version's step from the one before.
  const std::string bytes = backend == Backend::Sqlite ? "TEXT" : "bytea";
  // 2: a run's purpose (NULL for production: the runs of version 1 are),
  // its retest reason, the unit index with the purpose, the units' events.
  SchemaUpgrade to2{1,
                    {"ALTER TABLE runs ADD COLUMN purpose TEXT", "ALTER TABLE runs ADD COLUMN retest_reason " + bytes,
                     "DROP INDEX IF EXISTS runs_by_unit", kUnitIndex}};
  to2.statements.insert(to2.statements.end(), version2.begin(), version2.end());
  schema.upgrades.push_back(std::move(to2));
  // 3: why a failed run's trace is in no file.
  schema.upgrades.push_back({2, {"ALTER TABLE runs ADD COLUMN trace_lost " + bytes}});
  return schema;
}

}  // namespace

const SchemaDefinition& CurrentSchema(Backend backend) {
  static const SchemaDefinition sqlite = Define(Backend::Sqlite);
  static const SchemaDefinition postgres = Define(Backend::Postgres);
  return backend == Backend::Sqlite ? sqlite : postgres;
}

bool BringSchemaUpToDate(int found, const SchemaDefinition& schema, const SqlExecutor& execute,
                         const std::string& where, std::string& reason) {
  if (found > schema.version) {
    reason = where + " has a newer schema (version " + std::to_string(found) + "; this program knows versions up to " +
             std::to_string(schema.version) + "): use a newer zeltest; the store was left as it is";
    return false;
  }
  if (found == schema.version) return true;
  std::vector<const SchemaUpgrade*> steps;
  if (found > 0) {
    for (int version = found; version < schema.version; ++version) {
      const SchemaUpgrade* step = nullptr;
      for (const SchemaUpgrade& upgrade : schema.upgrades) {
        if (upgrade.from == version) step = &upgrade;
      }
      if (!step) {
        reason = where + " is of schema version " + std::to_string(found) + ", which this program cannot upgrade";
        return false;
      }
      steps.push_back(step);
    }
  }
  const std::vector<std::string>& statements = schema.create;
  if (found == 0) {
    for (const std::string& sql : statements) {
      if (!execute(sql, reason)) return false;
    }
    return execute("INSERT INTO zel_schema (version) VALUES (" + std::to_string(schema.version) + ")", reason);
  }
  for (const SchemaUpgrade* step : steps) {
    for (const std::string& sql : step->statements) {
      if (!execute(sql, reason)) return false;
    }
  }
  return execute("UPDATE zel_schema SET version = " + std::to_string(schema.version), reason);
}

bool EnsureAdditions(const SchemaDefinition& schema, const SqlExecutor& execute, std::string& reason) {
  for (const std::string& sql : schema.additions) {
    if (!execute(sql, reason)) return false;
  }
  return true;
}

}  // namespace zel::store
