// Results stores for the report's tests, the benchmark and the screenshot
// script: the store's schema made from its definition (store/schema.h), in
// SQLite or on a PostgreSQL server, and runs put into it as rows of the
// store's own columns (store/run_columns.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/postgres_server.h"

namespace zel::testing {

struct FixtureStep {
  std::string step;
  std::string outcome = "passed";
  int64_t durationMs = 100;
  std::string status;
};

struct FixtureRun {
  std::string runId;
  std::optional<std::string> serial;
  std::string station = "st1";
  std::string operatorName = "op";
  std::string port = "COM1";
  int socket = 1;
  std::string outcome = "passed";
  int64_t startedMs = 0;
  int64_t durationMs = 60000;
  std::optional<std::string> failedStep;
  std::string status = "完了";
  std::optional<std::string> loopId;
  int iteration = 0;
  std::optional<std::string> purpose;  // none: production; "verification"
  std::vector<FixtureStep> steps;
};

// The store's schema of this version, as each back end holds it, with its
// version row.
std::string SchemaSql(bool postgres);

class FixtureStore {
 public:
  virtual ~FixtureStore() = default;
  virtual bool Exec(const std::string& sql, std::string& reason) = 0;
  virtual bool Insert(const FixtureRun& run, std::string& reason) = 0;
  // Many runs at once (one transaction, or COPY on PostgreSQL).
  virtual bool InsertAll(const std::vector<FixtureRun>& runs, std::string& reason) = 0;
  // The store's name for OpenReportSource.
  virtual std::string Name() const = 0;
};

// A new SQLite file at `path` with the schema (and the version row).
std::unique_ptr<FixtureStore> MakeSqliteStore(const std::string& path, std::string& reason);
// Empties the server's database and makes the schema in it.
std::unique_ptr<FixtureStore> MakePostgresStore(const std::string& conninfo, std::string& reason);


}  // namespace zel::testing
