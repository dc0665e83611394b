// A store of schema version 2 as the programs of that version made it (the
// station's rules' columns and the units' events, no trace_lost), for the
// tests of the upgrade to the current version: its tables word for word,
// and a run and a repair in them.
#pragma once

#include <string>
#include <vector>

#include "store/schema.h"

namespace zel::testing {

inline std::vector<std::string> Version2Statements(store::Backend backend) {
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
          ", tool_version TEXT NOT NULL, loop_id TEXT, iteration " + integer + ", trace_file " + bytes +
          ", purpose TEXT, retest_reason " + bytes + ")",
      "CREATE TABLE steps ( run_id TEXT NOT NULL REFERENCES runs(run_id) ON DELETE CASCADE, position " + integer +
          " NOT NULL, step TEXT NOT NULL, outcome TEXT NOT NULL, duration_ms " + bigint + " NOT NULL, status " + bytes +
          " NOT NULL, PRIMARY KEY (run_id, position))",
      "CREATE INDEX runs_by_time ON runs (started_ms)",
      "CREATE INDEX runs_by_serial ON runs (serial, started_ms)",
      "CREATE INDEX runs_by_station ON runs (station, started_ms)",
  };
  if (sqlite) {
    statements.push_back(
        "CREATE TABLE outbox (run_id TEXT PRIMARY KEY REFERENCES runs(run_id), queued_ms INTEGER NOT NULL,"
        " attempts INTEGER NOT NULL DEFAULT 0, last_error TEXT)");
  }
  statements.push_back("CREATE TABLE unit_events ( event_id TEXT PRIMARY KEY, kind TEXT NOT NULL, serial " + bytes +
                       ", station " + bytes + " NOT NULL, operator " + bytes +
                       " NOT NULL, at TEXT NOT NULL, at_ms " + bigint + " NOT NULL, rule TEXT, note " + bytes + ")");
  statements.push_back("CREATE INDEX unit_events_by_serial ON unit_events (serial, kind, at_ms)");
  statements.push_back("CREATE INDEX unit_events_by_time ON unit_events (at_ms)");
  if (sqlite) {
    statements.push_back(
        "CREATE TABLE event_outbox (event_id TEXT PRIMARY KEY REFERENCES unit_events(event_id),"
        " queued_ms INTEGER NOT NULL, attempts INTEGER NOT NULL DEFAULT 0, last_error TEXT)");
  }
  statements.push_back(
      "CREATE INDEX IF NOT EXISTS runs_by_unit ON runs (serial, station, port, started_ms, outcome, loop_id,"
      " duration_ms, purpose)");
  statements.push_back("INSERT INTO zel_schema (version) VALUES (2)");
  // A failed retest of ZX-2 after a repair, as version 2 kept them.
  const std::string b = sqlite ? "" : "::bytea";
  statements.push_back(
      "INSERT INTO runs VALUES ('0a000000-0000-4000-8000-000000000002', 2, '2026-12-15T11:29:41.180+09:00',"
      " 1797301781180, 20000, 'bench-a'" + b + ", 'sato'" + b + ", 'ZX-2'" + b + ", 1, 'COM1'" + b + ", '/dev/ttyS0'" + b +
      ", 'port', 'ZEL V1.23'" + b + ", 'カードが挿入されていません'" + b + ", 'failed', 'CheckCardInsertion', NULL,"
      " '1.0', NULL, NULL, '/var/tmp/a.trace'" + b + ", NULL, 'slot reseated'" + b + ")");
  statements.push_back("INSERT INTO unit_events VALUES ('0b000000-0000-4000-8000-000000000002', 'repair', 'ZX-2'" + b +
                       ", 'bench-a'" + b + ", 'sato'" + b + ", '2026-12-15T11:00:00.000+09:00', 1797300000000, NULL, "
                       "'the card slot replaced'" + b + ")");
  return statements;
}

}  // namespace zel::testing
