// What the details panel shows of a row: its last run's steps with their
// outcomes and times, the whole status and every reason (why the port did
// not open, the missing input files, a lost record or trace), and the last
// lines of the run's wire trace, as kept in memory by its session.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "model/run_report.h"
#include "report/report_figures.h"

namespace zel::bench_ui {

// The trace lines the panel shows at most: the last ones.
inline constexpr int kDetailsTraceLines = 40;

struct RowDetails {
  size_t socket = 0;  // 0-based
  std::string port;
  bool running = false;
  std::optional<model::RunReport> report;  // the last run's; none before the first
  std::string missingFiles;               // which input file the run's directory lacked
  std::vector<std::string> notes;         // a lost record or trace, a refused port or serial
  // The station's rules refused the last start: why, and the history it
  // was decided from, a line each; empty when they did not.
  std::vector<std::string> refusal;
  std::string trace;                      // the last run's trace as kept; may be empty
  std::string iteration;                  // while a loop runs: "反復 2/5"
  std::string loopSummary;                // the last loop's summary line, once it ended
  std::optional<report::PortHealth> suspectPort;  // the row's port fails good units (fixture_check.h)
};

QString RunDetailsText(const RowDetails& details);

// The last `lines` lines of `trace`.
std::string LastLines(const std::string& trace, int lines);

}  // namespace zel::bench_ui
