// The report's counts of the units first tested: each unit's first run
// ever, found once, counted by the slot it started in and by the station,
// port and operator that ran it.
#include <map>

#include "report/report_parts.h"
#include "report/report_sql.h"

namespace zel::report::parts {
namespace {

using namespace sql;

const char* const kPassedCount = "SUM(CASE WHEN outcome = 'passed' THEN 1 ELSE 0 END)";

}  // namespace

bool FirstRuns(ReportSource& db, const Context& c, int part, int parts, Figures& f, std::string& reason) {
  // The units first tested in this range or the previous one: their first
  // runs by slot (and which range), then this range's by place and
  // operator; then the runs without a serial alike.
  const Selection both{c.previous.sinceMs, c.selection.untilMs, c.selection.station, c.selection.port};
  Filter q;
  const std::string firstRuns = FirstRunsCte(db.SqlDialect(), both, MostlyBefore(db, both), part, parts, q);
  const std::string o = q.Add(Param::Int(c.origin));
  const std::string since = q.Add(Param::Int(c.selection.sinceMs));
  const std::string bySlot = "0, (started_ms - " + o + ") / " + std::to_string(kSlotMs) +
                             ", CASE WHEN started_ms < " + since + " THEN 1 ELSE 0 END, NULL, NULL, NULL, COUNT(*), " +
                             kPassedCount;
  const std::string byPlace = std::string("1, 0, 0, station, port, operator, COUNT(*), ") + kPassedCount;
  std::string sql = "WITH " + firstRuns + " SELECT " + bySlot + " FROM first_runs WHERE " + FirstRunsIn(both, q) +
                    " GROUP BY 2, 3 UNION ALL SELECT " + byPlace + " FROM first_runs WHERE " +
                    FirstRunsIn(c.selection, q) + " GROUP BY 4, 5, 6";
  if (part == 0) {
    sql += " UNION ALL SELECT " + bySlot + " FROM runs WHERE " + Where(both, q) + kVerdictRuns +
           " AND serial IS NULL GROUP BY 2, 3 UNION ALL SELECT " + byPlace + " FROM runs WHERE " +
           Where(c.selection, q) + kVerdictRuns + " AND serial IS NULL GROUP BY 4, 5, 6";
  }
  std::vector<Row> rows;
  if (!db.Query(sql, q.params, rows, reason)) return false;
  std::map<std::pair<std::string, std::string>, YieldCounts> places;
  std::map<std::string, YieldCounts> operators;
  for (const Row& row : rows) {
    const int64_t units = Int(row[6]), passed = Int(row[7]);
    std::vector<YieldCounts*> into;
    if (Int(row[0]) == 1) {
      into = {&places[{Text(row[3]), Text(row[4])}], &operators[Text(row[5])]};
    } else if (Int(row[2]) != 0) {
      into = {&f.previous};
    } else {
      into = {&f.total};
      if (TimeBucket* bucket = BucketOf(f, c.origin + Int(row[1]) * kSlotMs)) into.push_back(&bucket->counts);
    }
    for (YieldCounts* counts : into) {
      counts->firstUnits += units;
      counts->firstPassed += passed;
    }
  }
  for (const auto& [key, counts] : places) f.places.push_back({key.first, key.second, counts, 0, {}});
  for (const auto& [name, counts] : operators) f.operators.push_back({name, counts});
  return true;
}

}  // namespace zel::report::parts
