// The report's figures in parts that need nothing of each other, so that
// each can be counted on a connection of its own at the same time. Each
// part counts into a Figures of its own, merged afterwards. A new figure
// is a part here and its merge in ComputeFigures.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "report/report_figures.h"
#include "report/report_source.h"

namespace zel::report::parts {

// What every part is told.
struct Context {
  Selection selection;
  Selection previous;     // selection.Previous()
  int64_t origin = 0;     // the start of the slot of previous.sinceMs: every key counted is from it
  std::string unitIndex;  // IndexHint of runs_by_unit
};

// The bucket that holds a slot starting at `slotStart`, or nullptr.
TimeBucket* BucketOf(Figures& figures, int64_t slotStart);

// Runs by slot and outcome: the runs and passed runs of each bucket and in
// all, the runs without a verdict, the soak iterations and loops.
bool RunCounts(ReportSource& db, const Context& c, Figures& f, std::string& reason);
// Passed steps' durations, from a sample whose size follows f.total.runs.
bool StepFigures(ReportSource& db, const Context& c, Figures& f, std::string& reason);
// The verification runs and the refusals of the station's rules (f.rules).
bool RulesFigures(ReportSource& db, const Context& c, Figures& f, std::string& reason);
// The most frequent failures by step and status.
bool FailureFigures(ReportSource& db, const Context& c, Figures& f, std::string& reason);

// The units first tested, and of them those whose first run passed
// (firstUnits, firstPassed): in each bucket, in the range (f.total) and in
// the previous range (f.previous) by the slot of their first run, and in
// the range by its station, port and operator (f.places, f.operators).
// Of the serials in part `part` of `parts` (all of them for 1 part); the
// runs without a serial, each a unit of its own, in part 0.
bool FirstRuns(ReportSource& db, const Context& c, int part, int parts, Figures& f, std::string& reason);
// The units of `s` (units, lastPassed, failedUnits, carriedOver, noSerial).
bool UnitTotals(ReportSource& db, const Context& c, const Selection& s, YieldCounts& counts, std::string& reason);
// The units that failed in the range, the latest first, with their runs.
bool FailedUnitFigures(ReportSource& db, const Context& c, Figures& f, std::string& reason);

// Each station's units and those whose last run there passed (f.stations).
bool StationUnits(ReportSource& db, const Context& c, Figures& f, std::string& reason);
// Each operator's runs, passed runs and units (f.operators).
bool OperatorRuns(ReportSource& db, const Context& c, Figures& f, std::string& reason);
// Each station and port's runs, passed runs and median duration (f.places).
bool PlaceRuns(ReportSource& db, const Context& c, Figures& f, std::string& reason);

}  // namespace zel::report::parts
