// A store of schema version 1 as the programs of that version made it, for
// the tests of the upgrade to the current version: its tables word for
// word, and a run in them.
#pragma once

#include <string>
#include <vector>

#include "store/schema.h"

namespace zel::testing {

inline std::vector<std::string> Version1Statements(store::Backend backend) {
  const bool sqlite = backend == store::Backend::Sqlite;
  const std::string bytes = sqlite ? "TEXT" : "bytea";
  const std::string integer = sqlite ? "INTEGER" : "integer";
  const std::string bigint = sqlite ? "INTEGER" : "bigint";
  std::vector<std::string> statements = {
      "CREATE TABLE zel_schema (version " + integer + " NOT NULL)",
      "CREATE TABLE runs ( run_id TEXT PRIMARY KEY, record_format " + integer + " NOT NULL, started TEXT NOT NULL,"
      " started_ms " + bigint + " NOT NULL, duration_ms " + bigint + " NOT NULL, station " + bytes + " NOT NULL,"
      " operator " + bytes + " NOT NULL, serial " + bytes + ", socket " + integer + " NOT NULL, port " + bytes +
          " NOT NULL, device " + bytes + " NOT NULL, transport TEXT NOT NULL, version " + bytes + ", status " + bytes +
          " NOT NULL, outcome TEXT NOT NULL, failed_step TEXT, port_failure " + bytes +
          ", tool_version TEXT NOT NULL, loop_id TEXT, iteration " + integer + ", trace_file " + bytes + ")",
      "CREATE TABLE steps ( run_id TEXT NOT NULL REFERENCES runs(run_id) ON DELETE CASCADE, position " + integer +
          " NOT NULL, step TEXT NOT NULL, outcome TEXT NOT NULL, duration_ms " + bigint + " NOT NULL, status " + bytes +
          " NOT NULL, PRIMARY KEY (run_id, position))",
      "CREATE INDEX runs_by_time ON runs (started_ms)",
      "CREATE INDEX runs_by_serial ON runs (serial, started_ms)",
      "CREATE INDEX runs_by_station ON runs (station, started_ms)",
      "CREATE INDEX runs_by_unit ON runs (serial, station, port, started_ms, outcome, loop_id, duration_ms)",
  };
  if (sqlite) {
    statements.push_back(
        "CREATE TABLE outbox (run_id TEXT PRIMARY KEY REFERENCES runs(run_id), queued_ms INTEGER NOT NULL,"
        " attempts INTEGER NOT NULL DEFAULT 0, last_error TEXT)");
  }
  statements.push_back("INSERT INTO zel_schema (version) VALUES (1)");
  // A failed run of ZX-1, as version 1 kept it.
  const std::string b = sqlite ? "" : "::bytea";
  statements.push_back(
      "INSERT INTO runs VALUES ('0a000000-0000-4000-8000-000000000001', 2, '2026-12-15T11:29:41.180+09:00',"
      " 1797301781180, 20000, 'bench-a'" + b + ", 'sato'" + b + ", 'ZX-1'" + b + ", 1, 'COM1'" + b + ", '/dev/ttyS0'" + b +
      ", 'port', 'ZEL V1.23'" + b + ", 'カードが挿入されていません'" + b + ", 'failed', 'CheckCardInsertion', NULL,"
      " '1.0', NULL, NULL, NULL)");
  return statements;
}

}  // namespace zel::testing
