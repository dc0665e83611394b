// The columns of `runs`, in the table's order, each with the StoredRun
// field it holds: the one list that the table is made from on both back
// ends, and that every statement writing or reading a run's row is made
// from (its column list, its values, its binding and its reading).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "store/query_values.h"
#include "store/schema.h"
#include "store/stored_run.h"

namespace zel::store {

class SqliteStatement;

enum class ColumnType {
  Id,       // the run's UUID: TEXT, the primary key
  Word,     // this program's own words and times: TEXT
  Outside,  // a text from outside, kept as its bytes: TEXT in SQLite, bytea in PostgreSQL
  Integer,  // integer
  BigInt,   // milliseconds: bigint (SQLite's INTEGER holds 64 bits)
};

// The field of a run a column holds; an optional one is a column that may
// be NULL, every other is NOT NULL.
using RunField = std::variant<std::string StoredRun::*, std::optional<std::string> StoredRun::*,
                              int64_t StoredRun::*, std::optional<int64_t> StoredRun::*>;

struct RunColumn {
  const char* name;
  ColumnType type;
  RunField field;
  int since = 1;  // the schema version that added it
};

inline constexpr size_t kRunColumnCount = 24;
// The columns of `steps` (a run's steps, by their position from 0), in the
// table's order.
inline constexpr const char* kStepColumns = "run_id, position, step, outcome, duration_ms, status";
inline constexpr size_t kStepColumnCount = 6;
const std::array<RunColumn, kRunColumnCount>& RunColumns();

// "run_id, record_format, ...", each name after `prefix` ("runs."). For a
// store of an older `version` (a fleet's server not yet upgraded by a
// sender), the columns it lacks are read as NULL.
std::string RunColumnList(const std::string& prefix = "", int version = kSchemaVersion);
// CREATE TABLE runs (...) as `backend` spells it.
std::string CreateRunsTable(Backend backend);
// INSERT INTO runs (...) VALUES (?1, ..., ?24), with `verb` for "INSERT"
// ("INSERT OR IGNORE"): SQLite's statement for one run.
std::string InsertRunSql(const std::string& verb = "INSERT");

// The values of `run`'s row, in the columns' order, appended to `values`.
void AppendRunValues(const StoredRun& run, std::vector<QueryParam>& values);
// A run's row from the columns of `row` starting at `first` (steps none).
StoredRun RunFromRow(const QueryRow& row, size_t first = 0);

// The same on SQLite's own statements: bound to ?first, ?first+1, ...,
// read from the columns first, first+1, ...
void BindRun(SqliteStatement& statement, const StoredRun& run, int first = 1);
StoredRun ReadRun(const SqliteStatement& row, int first = 0);

}  // namespace zel::store
