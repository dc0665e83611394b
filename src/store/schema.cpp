#include "store/schema.h"

#include "store/run_columns.h"

namespace zel::store {
namespace {

// The column types that differ: texts from outside keep their bytes, which
// SQLite's TEXT does when bound with a length and PostgreSQL's bytea does.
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

// Indexes added to version 1 after its first stores were made: what the
// yield report groups by, a unit's runs at each station and port in time
// order with what it counts (an index-only scan, no sort). Made with the
// tables, and at each open of an older store of the same version.
std::vector<std::string> Version1Additions() {
  return {"CREATE INDEX IF NOT EXISTS runs_by_unit ON runs (serial, station, port, started_ms, outcome, loop_id, duration_ms)"};
}

SchemaDefinition Define(Backend backend) {
  SchemaDefinition schema;
  schema.version = kSchemaVersion;
  schema.create = Version1(backend);
  schema.additions = Version1Additions();
  schema.create.insert(schema.create.end(), schema.additions.begin(), schema.additions.end());
  // Version 1 is the first: no upgrade steps yet. A later version adds
  // {from, statements} here, and its columns to create.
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
