#include "report/fixture_health.h"

#include <algorithm>

#include "report/fisher_exact.h"
#include "report/parallel_parts.h"
#include "report/report_sql.h"
#include "report/store_source.h"

namespace zel::report {
namespace {

// SQLite runs each query on one thread: a port's runs are counted in parts
// of its rows, each on a connection of its own, beside the unconfirmed
// failures. PostgreSQL scans in parallel by itself.
constexpr int kSqliteRunParts = 3;

std::optional<double> ShareOf(int64_t part, int64_t whole) {
  if (whole <= 0) return std::nullopt;
  return static_cast<double>(part) / static_cast<double>(whole);
}

}  // namespace

std::optional<double> PortHealth::Share() const { return ShareOf(unconfirmed, runs); }
std::optional<double> PortHealth::OthersShare() const { return ShareOf(othersUnconfirmed, othersRuns); }

std::vector<PortHealth> PortHealthFrom(const PortCountMap& counts, const std::optional<std::string>& port) {
  std::map<std::string, PortCounts> stations;
  for (const auto& [place, c] : counts) {
    PortCounts& station = stations[place.first];
    station.runs += c.runs;
    station.unconfirmed += c.unconfirmed;
  }
  std::vector<PortHealth> ports;
  for (const auto& [place, c] : counts) {
    if (c.runs == 0 || (port && place.second != *port)) continue;
    PortHealth p;
    p.station = place.first;
    p.port = place.second;
    p.runs = c.runs;
    p.failures = c.failures;
    p.unconfirmed = c.unconfirmed;
    const PortCounts& station = stations[place.first];
    p.othersRuns = station.runs - c.runs;
    p.othersUnconfirmed = station.unconfirmed - c.unconfirmed;
    p.pValue = FisherGreaterP(p.unconfirmed, p.runs - p.unconfirmed, p.othersUnconfirmed,
                              p.othersRuns - p.othersUnconfirmed);
    const std::optional<double> share = p.Share(), others = p.OthersShare();
    p.suspect = p.unconfirmed >= kSuspectUnconfirmed && share && others && *share > *others && p.pValue < kSuspectP;
    ports.push_back(std::move(p));
  }
  // The map gave them by station and port; a stable sort keeps that order
  // among equals.
  std::stable_sort(ports.begin(), ports.end(), [](const PortHealth& x, const PortHealth& y) {
    if (x.suspect != y.suspect) return x.suspect;
    return x.suspect && x.pValue < y.pValue;
  });
  return ports;
}

bool ComputeFixtureHealth(ReportSource& source, const Selection& selection, std::vector<PortHealth>& ports,
                          std::string& reason) {
  ports.clear();
  // A port is held against the other ports of its station: they are
  // counted whichever port is selected.
  Selection counted = selection;
  counted.port.reset();
  counted.purposes = sql::KeepsPurposes(source);
  const std::string unitIndex = sql::IndexHint(source, "runs_by_unit");
  const int runParts = source.SqlDialect() == Dialect::Sqlite ? kSqliteRunParts : 1;
  std::vector<CountPart<PortCountMap>> parts;
  parts.push_back([&](ReportSource& db, PortCountMap& c, std::string& why) {
    return parts::UnconfirmedFailures(db, counted, unitIndex, c, why);
  });
  for (int k = 0; k < runParts; ++k) {
    parts.push_back([&, k](ReportSource& db, PortCountMap& c, std::string& why) {
      return parts::FixtureRuns(db, counted, unitIndex, k, runParts, c, why);
    });
  }
  std::vector<PortCountMap> each(parts.size());
  if (!CountInParallel(source, parts, each, reason)) return false;
  PortCountMap all;
  for (const PortCountMap& part : each) {
    for (const auto& [place, c] : part) {
      PortCounts& into = all[place];
      into.runs += c.runs;
      into.failures += c.failures;
      into.unconfirmed += c.unconfirmed;
    }
  }
  ports = PortHealthFrom(all, selection.port);
  return true;
}

bool StationFixtureHealth(const store::StoreSetting& setting, const std::string& station, int64_t nowMs,
                          std::vector<PortHealth>& ports, std::string& reason) {
  std::unique_ptr<store::ReadConnection> connection =
      store::OpenReadConnection(setting, store::ReadFrom::Local, reason);
  if (!connection) return false;
  StoreSource source(std::move(connection));
  return ComputeFixtureHealth(source, {nowMs - kFixtureDaysMs, nowMs, station, std::nullopt}, ports, reason);
}

}  // namespace zel::report
