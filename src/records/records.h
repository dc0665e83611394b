// Results records of runs, in the forms test benches read: one JSON object
// per line (JSON Lines) appended to a file, and a JUnit XML report.
//
// A record is written whole or not at all: a JSON line goes out in one
// write() to a file opened for appending, so records of two programs
// appending at once never interleave; the JUnit file is written under a
// temporary name and renamed over the old one. Neither ever blocks on a
// FIFO or replaces anything but a regular file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/run_report.h"

namespace zel::records {

// The run as one line of JSON, without the line end. Fields:
//   record_format  the form of the record: model::kRecordFormat (2); a
//                record without it is of form 1, which has no identity
//   run_id       the run's UUID (version 4)
//   serial       the unit's serial number, or null when none was given
//   station      where the run was made; operator: by whom
//   socket       the bench row, or the port's position on the command line, from 1
//   tool_version the tool's version, as --version prints it
//   loop_id      a soak loop's UUID, or null outside a loop
//   iteration    the run's number in its loop from 1, or null outside a loop
//   purpose      "production", or "verification" for a known unit proving
//                the station (the station's rules), which is in no yield
//   retest_reason  why a unit is tested again, as the operator gave it, or null
//   started      ISO 8601 local time with offset, when the run began
//   started_unix_ms  the same instant, milliseconds since 1970-01-01T00:00Z
//   duration_ms  the whole run
//   port         the port's name as chosen; device: what it stood for
//   transport    "port" (the data lines) or "zel7t" (clocked)
//   version      the unit's version text, or null when it was not read
//   steps        [{step, outcome: passed|failed|aborted, duration_ms, status}],
//                status as in model::StepResult: the stage or the failure
//   status       the status line at the end
//   outcome      passed | failed | port not opened | aborted
//   failed_step  the step that failed or was aborted, or null
//   port_failure why the port did not open, or null
//   trace_file   the file that keeps the run's wire trace, or null
//   trace_lost   why a failed run's trace is in no file (the traces folder
//                keeps none, or it could not be written), or null: a
//                trace_file of null with this null too needed no trace
std::string JsonLine(const model::RunReport& report);

// Appends JsonLine(report) and a line end to `path` (created when missing)
// in one write, under an exclusive flock(). A last line left without its
// end (a writer killed during its write) is cut off first, so that every
// line of the file stays a whole record. False with a reason.
bool AppendJsonLine(const std::string& path, const model::RunReport& report, std::string& reason);

// A JUnit XML report: one test suite per run (named after its port) with
// one test case per step; a failed step carries the status text, a step
// that did not run is skipped, a port that did not open is an error. Each
// suite's properties: device, transport, version, status, outcome, and the
// run's identity under the JSON record's names (run_id, serial, station,
// operator, socket, tool_version, loop_id, iteration, purpose,
// retest_reason, trace_file, trace_lost); those that the record gives as
// null are left out.
std::string JUnitXml(const std::vector<model::RunReport>& reports);

// The pieces of JUnitXml, for a report kept up one run at a time: its
// head with the counts of all runs, each run's suite, and its tail.
struct JUnitTotals {
  int64_t tests = 0;
  int64_t failures = 0;
  int64_t errors = 0;
  int64_t skipped = 0;
  uint32_t longest = 0;  // milliseconds: the runs go at the same time
  void Add(const model::RunReport& report);
};
std::string JUnitHead(const JUnitTotals& totals);
std::string JUnitSuite(const model::RunReport& report);
extern const char* const kJUnitTail;

// Replaces the report at `path` as WriteJUnit does, with what `write`
// writes to the new file's descriptor (false, errno set, when it could not).
bool ReplaceJUnitFile(const std::string& path, const std::function<bool(int fd)>& write, std::string& reason);

// Writes JUnitXml(reports) to `path`, replacing it whole: a regular file,
// one that a symbolic link at `path` leads to, or nothing yet. Anything
// else (a directory, a FIFO, a device) is left as it is. False with a
// reason that names `path`.
bool WriteJUnit(const std::string& path, const std::vector<model::RunReport>& reports, std::string& reason);

// Checks that `path` can be appended to (creating it), without writing.
bool CanAppendTo(const std::string& path, std::string& reason);

}  // namespace zel::records
