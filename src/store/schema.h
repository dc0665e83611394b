// The store's tables, the same on both back ends, with their version kept
// in the database (zel_schema). A store of an older version is upgraded in
// place, one version at a time, in the transaction that finds it; a newer
// one is refused and left as it is.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zel::store {

enum class Backend { Sqlite, Postgres };

// 1: runs and steps (and the station's queue); 2: a run's purpose and
// retest reason, and the units' events (repairs, the rules' refusals); 3:
// why a failed run's trace is in no file.
inline constexpr int kSchemaVersion = 3;

struct SchemaUpgrade {
  int from = 0;                         // takes a store of this version to from + 1
  std::vector<std::string> statements;  // SQL without values
};

struct SchemaDefinition {
  int version = kSchemaVersion;
  std::vector<std::string> create;      // from nothing to `version`
  std::vector<SchemaUpgrade> upgrades;  // every step from version 1 to `version`
  // Indexes added to `version` later, in `create` too: each IF NOT EXISTS,
  // so that a store made before them gets them at its next open.
  std::vector<std::string> additions;
};

// This program's schema for a back end.
const SchemaDefinition& CurrentSchema(Backend backend);

// Runs one SQL text; false with a reason.
using SqlExecutor = std::function<bool(const std::string& sql, std::string& reason)>;

// Brings a store whose zel_schema says `found` (0: no tables yet) to
// `schema.version`, through `execute`, inside the caller's transaction, and
// sets zel_schema. False with a reason, having run nothing, when `found` is
// newer than the program or no way up is known; `where` names the store.
bool BringSchemaUpToDate(int found, const SchemaDefinition& schema, const SqlExecutor& execute,
                         const std::string& where, std::string& reason);

// Makes the schema's additions that a store of the current version lacks
// (each statement IF NOT EXISTS), inside the caller's transaction.
bool EnsureAdditions(const SchemaDefinition& schema, const SqlExecutor& execute, std::string& reason);

}  // namespace zel::store
