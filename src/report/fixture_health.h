// Fixture health: the sockets that fail good units. A worn contact or a
// loose cable in one port of a fixture fails units that pass when they are
// tested again elsewhere; counted here, per station and port, from the
// store's runs.
//
// A port's runs are its runs with a verdict (passed or failed) of units
// with a serial, outside soak loops. One of them that failed is
// unconfirmed when the unit's next such run, in start and then run id
// order, at any time after it (past the range's end too), was at another
// port, of this station or of another, and passed. A port is suspect when
// it has at least kSuspectUnconfirmed unconfirmed failures and its share of
// them among its runs is above that of the other ports of its station
// together, by a one-sided Fisher exact test at p < kSuspectP.
//
// The database counts the runs, failures and unconfirmed failures of each
// port; the test is worked out here from those counts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/report_figures.h"
#include "report/report_source.h"
#include "store/store_setting.h"

namespace zel::report {

// The bench's look at its station, and the fixtures command's range
// unless told otherwise.
inline constexpr int64_t kFixtureDaysMs = 7LL * 24 * 3600 * 1000;

// Each port's figures from the counts (ports with runs only): its
// station's other ports, the test and the verdict; the suspect ports first
// (the lowest p first), then by station and port. With a port selected,
// only that port's rows.
std::vector<PortHealth> PortHealthFrom(const PortCountMap& counts, const std::optional<std::string>& port = {});

// The ports of `selection`'s station (every station when none), each
// against the other ports of its station, of the runs that started in its
// range; with a port selected, only that port's rows. Counted on
// connections of its own where the source gives them. False with a reason
// when a query failed. (The report counts the ports' runs and failures
// with its places, report_place_counts.cpp, and the rest as here.)
bool ComputeFixtureHealth(ReportSource& source, const Selection& selection, std::vector<PortHealth>& ports,
                          std::string& reason);

// The bench's check: the ports of `station` in the last kFixtureDaysMs up
// to `nowMs`, from the station's own file of `setting`. False with a
// reason when the file cannot be read (also when there is none yet).
bool StationFixtureHealth(const store::StoreSetting& setting, const std::string& station, int64_t nowMs,
                          std::vector<PortHealth>& ports, std::string& reason);

namespace parts {

// A port's runs and failures (PortCounts::runs, ::failures), of the runs
// whose row id leaves `part` when divided by `parts` (SQLite: its rows in
// parts of about the same size, one for each of its connections; one part
// elsewhere).
bool FixtureRuns(ReportSource& db, const Selection& s, const std::string& unitIndex, int part, int parts,
                 PortCountMap& counts, std::string& reason);
// A port's unconfirmed failures (PortCounts::unconfirmed).
bool UnconfirmedFailures(ReportSource& db, const Selection& s, const std::string& unitIndex, PortCountMap& counts,
                         std::string& reason);

}  // namespace parts

}  // namespace zel::report
