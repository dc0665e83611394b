#include "store/run_columns.h"

#include "store/sqlite_db.h"

namespace zel::store {
namespace {

template <typename... Ways>
struct Overloaded : Ways... {
  using Ways::operator()...;
};
template <typename... Ways>
Overloaded(Ways...) -> Overloaded<Ways...>;

bool Nullable(const RunField& field) {
  return std::holds_alternative<std::optional<std::string> StoredRun::*>(field) ||
         std::holds_alternative<std::optional<int64_t> StoredRun::*>(field);
}

std::string TypeName(ColumnType type, Backend backend) {
  const bool sqlite = backend == Backend::Sqlite;
  switch (type) {
    case ColumnType::Id: return "TEXT PRIMARY KEY";
    case ColumnType::Word: return "TEXT";
    case ColumnType::Outside: return sqlite ? "TEXT" : "bytea";
    case ColumnType::Integer: return sqlite ? "INTEGER" : "integer";
    case ColumnType::BigInt: return sqlite ? "INTEGER" : "bigint";
  }
  return "TEXT";
}

}  // namespace

const std::array<RunColumn, kRunColumnCount>& RunColumns() {
  using C = ColumnType;
  static const std::array<RunColumn, kRunColumnCount> columns = {{
      {"run_id", C::Id, &StoredRun::runId},
      {"record_format", C::Integer, &StoredRun::recordFormat},
      {"started", C::Word, &StoredRun::started},
      {"started_ms", C::BigInt, &StoredRun::startedMs},
      {"duration_ms", C::BigInt, &StoredRun::durationMs},
      {"station", C::Outside, &StoredRun::station},
      {"operator", C::Outside, &StoredRun::operatorName},
      {"serial", C::Outside, &StoredRun::serial},
      {"socket", C::Integer, &StoredRun::socket},
      {"port", C::Outside, &StoredRun::port},
      {"device", C::Outside, &StoredRun::device},
      {"transport", C::Word, &StoredRun::transport},
      {"version", C::Outside, &StoredRun::version},
      {"status", C::Outside, &StoredRun::status},
      {"outcome", C::Word, &StoredRun::outcome},
      {"failed_step", C::Word, &StoredRun::failedStep},
      {"port_failure", C::Outside, &StoredRun::portFailure},
      {"tool_version", C::Word, &StoredRun::toolVersion},
      {"loop_id", C::Word, &StoredRun::loopId},
      {"iteration", C::Integer, &StoredRun::iteration},
      {"trace_file", C::Outside, &StoredRun::traceFile},
      // Version 2: what the run was for, and why a unit was tested again.
      {"purpose", C::Word, &StoredRun::purpose, 2},
      {"retest_reason", C::Outside, &StoredRun::retestReason, 2},
      // Version 3: why a failed run's trace is in no file.
      {"trace_lost", C::Outside, &StoredRun::traceLost, 3},
  }};
  return columns;
}

std::string RunColumnList(const std::string& prefix, int version) {
  std::string list;
  for (const RunColumn& column : RunColumns()) {
    list += list.empty() ? "" : ", ";
    list += column.since <= version ? prefix + column.name : std::string("NULL AS ") + column.name;
  }
  return list;
}

std::string CreateRunsTable(Backend backend) {
  std::string sql = "CREATE TABLE runs (";
  bool first = true;
  for (const RunColumn& column : RunColumns()) {
    sql += std::string(first ? " " : ", ") + column.name + " " + TypeName(column.type, backend);
    if (column.type != ColumnType::Id && !Nullable(column.field)) sql += " NOT NULL";
    first = false;
  }
  return sql + ")";
}

std::string InsertRunSql(const std::string& verb) {
  std::string values;
  for (size_t i = 1; i <= kRunColumnCount; ++i) values += (i == 1 ? "?" : ", ?") + std::to_string(i);
  return verb + " INTO runs (" + RunColumnList() + ") VALUES (" + values + ")";
}

void AppendRunValues(const StoredRun& run, std::vector<QueryParam>& values) {
  for (const RunColumn& column : RunColumns()) {
    std::visit(Overloaded{
                   [&](std::string StoredRun::*field) { values.emplace_back(run.*field); },
                   [&](std::optional<std::string> StoredRun::*field) {
                     values.push_back(run.*field ? QueryParam(*(run.*field)) : QueryParam(nullptr));
                   },
                   [&](int64_t StoredRun::*field) { values.emplace_back(run.*field); },
                   [&](std::optional<int64_t> StoredRun::*field) {
                     values.push_back(run.*field ? QueryParam(*(run.*field)) : QueryParam(nullptr));
                   },
               },
               column.field);
  }
}

StoredRun RunFromRow(const QueryRow& row, size_t first) {
  StoredRun run;
  size_t at = first;
  static const std::optional<std::string> kMissing;
  for (const RunColumn& column : RunColumns()) {
    const std::optional<std::string>& value = at < row.size() ? row[at] : kMissing;
    std::visit(Overloaded{
                   [&](std::string StoredRun::*field) { run.*field = value.value_or(""); },
                   [&](std::optional<std::string> StoredRun::*field) { run.*field = value; },
                   [&](int64_t StoredRun::*field) { run.*field = ToInteger(value); },
                   [&](std::optional<int64_t> StoredRun::*field) {
                     run.*field = value ? std::optional<int64_t>(ToInteger(value)) : std::nullopt;
                   },
               },
               column.field);
    ++at;
  }
  return run;
}

void BindRun(SqliteStatement& statement, const StoredRun& run, int first) {
  int at = first;
  for (const RunColumn& column : RunColumns()) {
    std::visit(Overloaded{
                   [&](std::string StoredRun::*field) { statement.Bind(at, run.*field); },
                   [&](std::optional<std::string> StoredRun::*field) { statement.Bind(at, run.*field); },
                   [&](int64_t StoredRun::*field) { statement.Bind(at, run.*field); },
                   [&](std::optional<int64_t> StoredRun::*field) {
                     if (run.*field) {
                       statement.Bind(at, *(run.*field));
                     } else {
                       statement.BindNull(at);
                     }
                   },
               },
               column.field);
    ++at;
  }
}

StoredRun ReadRun(const SqliteStatement& row, int first) {
  StoredRun run;
  int at = first;
  for (const RunColumn& column : RunColumns()) {
    std::visit(Overloaded{
                   [&](std::string StoredRun::*field) { run.*field = row.Text(at); },
                   [&](std::optional<std::string> StoredRun::*field) { run.*field = row.OptionalText(at); },
                   [&](int64_t StoredRun::*field) { run.*field = row.Integer(at); },
                   [&](std::optional<int64_t> StoredRun::*field) {
                     run.*field = row.IsNull(at) ? std::nullopt : std::optional<int64_t>(row.Integer(at));
                   },
               },
               column.field);
    ++at;
  }
  return run;
}

}  // namespace zel::store
