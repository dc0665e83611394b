#include "report/report_sql.h"

#include <cstdlib>

namespace zel::report::sql {

std::string Where(const Selection& s, Filter& f, const std::string& table) {
  std::string where = table + "started_ms >= " + f.Add(Param::Int(s.sinceMs)) + " AND " + table + "started_ms < " +
                      f.Add(Param::Int(s.untilMs));
  if (s.station) where += " AND " + table + "station = " + f.Add(Param::Bytes(*s.station));
  if (s.port) where += " AND " + table + "port = " + f.Add(Param::Bytes(*s.port));
  return where + Production(s, table);
}

bool KeepsPurposes(ReportSource& source) {
  std::vector<Row> version;
  std::string ignored;
  return source.Query("SELECT MAX(version) FROM zel_schema", {}, version, ignored) && !version.empty() &&
         Int(version[0][0]) >= 2;
}

std::string Production(const Selection& s, const std::string& table) {
  return s.purposes ? " AND " + table + "purpose IS NULL" : "";
}

Filter RunsFilter(const Selection& s, const std::string& table) {
  Filter f;
  f.where = Where(s, f, table);
  return f;
}

int64_t Int(const std::optional<std::string>& value) {
  return value ? std::strtoll(value->c_str(), nullptr, 10) : 0;
}
double Real(const std::optional<std::string>& value) { return value ? std::strtod(value->c_str(), nullptr) : 0.0; }
std::string Text(const std::optional<std::string>& value) { return value.value_or(""); }

std::string IndexHint(ReportSource& source, const std::string& name) {
  if (source.SqlDialect() != Dialect::Sqlite) return "";
  std::vector<Row> rows;
  std::string ignored;
  if (!source.Query("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?1", {Param::Text(name)}, rows,
                    ignored) ||
      rows.empty()) {
    return "";
  }
  return " INDEXED BY " + name;
}

std::string OrderKey(const std::string& origin, const char* second) {
  return "(started_ms - " + origin + ") * 2 + CASE WHEN outcome = '" + second + "' THEN 1 ELSE 0 END";
}

std::string LastPassed(const std::string& c, const std::string& d, const std::string& tie) {
  const std::string passedAt = c + " % 2 = 1", failedAt = d + " % 2 = 1";
  return "CASE WHEN " + passedAt + " AND NOT " + failedAt + " THEN 1 WHEN " + passedAt + " AND " + failedAt +
         " AND " + tie + " = 'passed' THEN 1 ELSE 0 END";
}

std::string RunIdOrder(Dialect dialect, const std::string& column) {
  return dialect == Dialect::Postgres ? column + " COLLATE \"C\"" : column;
}

std::string LastTieOutcome(Dialect dialect, const Selection& s, Filter& f, const std::string& unit,
                           const std::string& at, const std::string& place) {
  const std::string where = Where(s, f, "t.");
  return "(SELECT t.outcome FROM runs t WHERE t.serial = " + unit + " AND t.started_ms = " + at + place + " AND " +
         where + " AND t.loop_id IS NULL AND t.outcome IN ('passed', 'failed') ORDER BY " +
         RunIdOrder(dialect, "t.run_id") + " DESC LIMIT 1)";
}

// Used twice in a query, both databases make it once, as a table (without
// the word MATERIALIZED, which older servers do not know).
std::string FirstRunsCte(Dialect dialect, const Selection& tested, bool onlyTested, int part, int parts, Filter& f) {
  std::string where = "started_ms < " + f.Add(Param::Int(tested.untilMs)) + kVerdictRuns + Production(tested);
  if (parts > 1) {
    // By the serial's last character: each unit's runs in one part, and
    // the parts about as large for serials that end in a running number.
    where += " AND COALESCE(unicode(substr(serial, -1)), 0) % " + f.Add(Param::Int(parts)) + " = " +
             f.Add(Param::Int(part));
  }
  if (onlyTested) {
    where += " AND serial IN (SELECT serial FROM runs WHERE " + Where(tested, f) + kVerdictRuns +
             " AND serial IS NOT NULL)";
  } else {
    where += " AND serial IS NOT NULL";
  }
  if (dialect == Dialect::Postgres) {
    return "first_runs AS (SELECT DISTINCT ON (serial) serial, started_ms, station, port, operator, outcome "
           "FROM runs WHERE " + where + " ORDER BY serial, started_ms, " + RunIdOrder(dialect, "run_id") + ")";
  }
  // SQLite: a query with one MIN takes its other columns from the row
  // that holds the minimum. The key orders by start, then by run id: the
  // start shifted by 2^53 ms, so that every start (one before 1970 too)
  // is written with as many digits and compares as its value.
  return "first_runs AS (SELECT serial, MIN(printf('%020d', started_ms + 9007199254740992) || run_id) AS first_key, "
         "started_ms, station, port, operator, outcome FROM runs WHERE " + where + " GROUP BY serial)";
}

std::string FirstRunsIn(const Selection& tested, Filter& f) {
  // They all started before its end: with one bound on the start,
  // PostgreSQL's guess of how many there are stays near the truth (for a
  // range it takes a default 0.5 %), and it groups them by hashing rather
  // than sorting.
  std::string where = "started_ms >= " + f.Add(Param::Int(tested.sinceMs));
  if (tested.station) where += " AND station = " + f.Add(Param::Bytes(*tested.station));
  if (tested.port) where += " AND port = " + f.Add(Param::Bytes(*tested.port));
  return where;
}

bool MostlyBefore(ReportSource& source, const Selection& tested) {
  std::vector<Row> rows;
  std::string ignored;
  if (!source.Query("SELECT COUNT(*) FROM runs WHERE started_ms >= ?1 AND started_ms < ?2",
                    {Param::Int(tested.sinceMs), Param::Int(tested.untilMs)}, rows, ignored) ||
      rows.empty()) {
    return false;
  }
  const int64_t inside = Int(rows[0][0]);
  if (!source.Query("SELECT COUNT(*) FROM (SELECT 1 FROM runs WHERE started_ms < ?1 LIMIT ?2) b",
                    {Param::Int(tested.sinceMs), Param::Int(inside + 1)}, rows, ignored) ||
      rows.empty()) {
    return false;
  }
  return Int(rows[0][0]) > inside;
}

}  // namespace zel::report::sql
