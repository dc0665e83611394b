// How a run went, as a value: the outcome, the steps that ran with their
// results and durations, and what the operator saw at the end. The runner
// fills it in; the window and the headless runner read it when the run has
// ended, instead of reading the status line.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace zel::model {

// The ten test steps.
enum class StepId : uint8_t {
  CheckVersion,
  CheckCardInsertion,
  CheckClock,
  FormatCard,
  TextWriteTest,
  TextReadTest,
  TextCompareTest,
  BinaryWriteTest,
  BinaryReadTest,
  BinaryCompareTest,
};

// The local file a step moves block by block (kBlockSize bytes a block).
enum class StepFile : uint8_t { None, Text, Binary };

struct StepInfo {
  StepId id;
  const char* name;  // as the code calls it, and as records name it
  bool binary;       // runs with the unit in binary mode
  StepFile file;     // the file whose blocks it moves, if any
};

// The steps in the order a run takes them: the one list of them that the
// runner, the records and the tools go by.
inline constexpr StepInfo kSteps[] = {
    {StepId::CheckVersion, "CheckVersion", false, StepFile::None},
    {StepId::CheckCardInsertion, "CheckCardInsertion", false, StepFile::None},
    {StepId::CheckClock, "CheckClock", false, StepFile::None},
    {StepId::FormatCard, "FormatCard", false, StepFile::None},
    {StepId::TextWriteTest, "TextWriteTest", false, StepFile::Text},
    {StepId::TextReadTest, "TextReadTest", false, StepFile::Text},
    {StepId::TextCompareTest, "TextCompareTest", false, StepFile::Text},
    {StepId::BinaryWriteTest, "BinaryWriteTest", true, StepFile::Binary},
    {StepId::BinaryReadTest, "BinaryReadTest", true, StepFile::Binary},
    {StepId::BinaryCompareTest, "BinaryCompareTest", true, StepFile::Binary},
};
inline constexpr int kStepCount = static_cast<int>(std::size(kSteps));

// Each step sits at its own number, so that a StepId indexes kSteps.
constexpr bool StepsInIdOrder() {
  for (int i = 0; i < kStepCount; ++i) {
    if (static_cast<int>(kSteps[i].id) != i) return false;
  }
  return true;
}
static_assert(StepsInIdOrder());

inline const char* StepName(StepId step) { return kSteps[static_cast<size_t>(step)].name; }
inline const StepInfo& StepInfoOf(StepId step) { return kSteps[static_cast<size_t>(step)]; }

enum class Outcome : uint8_t {
  Passed,         // every step passed: "完了"
  StepFailed,     // a step failed; RunReport::failedStep says which
  PortNotOpened,  // the port could not be opened or configured; no step ran
  Aborted,        // the operator asked to abort and the run did not pass
  NoWorkDirectory,  // the run's work directory could not be made; no port was opened
};

// The version of a record's form: records without a "record_format" field
// are of form 1 (no identity).
inline constexpr int kRecordFormat = 2;

// What a run is for: a unit of the production, or one of the station's
// known units proving the station (the rules' [verify]). Verification runs
// are in no yield.
enum class RunPurpose : uint8_t { Production, Verification };

// Which unit a run tested, where and by whom. The run session fills it in
// before the run starts.
struct RunIdentity {
  std::string runId;                  // a random UUID (version 4), made once per run
  std::optional<std::string> serial;  // the unit's serial number; none when not given
  std::string station;                // ZELTEST_STATION or --station; by default the host name
  std::string operatorName;           // ZELTEST_OPERATOR or --operator; by default the login name
  int socket = 1;                     // the bench row, or the port's position on the command line, from 1
  std::string toolVersion;            // the tool's version, as --version prints it
  std::optional<std::string> loopId;  // a soak loop's id (a UUID); none outside a loop
  int iteration = 0;                  // the iteration in the loop, from 1; 0 outside a loop
  RunPurpose purpose = RunPurpose::Production;  // the station's rules decide it
  std::optional<std::string> retestReason;      // why a unit is tested again, as the operator gave it
};

struct StepResult {
  StepId step;
  bool passed = false;
  bool aborted = false;  // it ended on the operator's abort
  uint32_t durationMs = 0;
  // The step's last status as a person needs it: a failed step's own
  // message whole, otherwise its stage ("バイナリ書き込みテスト中です...")
  // without the progress dots that a long file adds one a block.
  std::string status;
};

// A record of a run that could not be kept: which recorder, and why.
struct RecordFailure {
  std::string recorder;  // as the recorder names itself: "results file", "results store", ...
  std::string reason;    // for an operator: "cannot append to runs.jsonl: No space left on device"
  auto operator<=>(const RecordFailure&) const = default;
};

struct RunReport {
  Outcome outcome = Outcome::StepFailed;
  // The step that failed, or that was running when the run was aborted.
  std::optional<StepId> failedStep;
  std::vector<StepResult> steps;  // the steps that ran, in order
  std::string startedAt;          // ISO 8601 local time with its UTC offset
  int64_t startedUnixMs = 0;      // the same instant: milliseconds since 1970-01-01T00:00Z
  std::string portName;           // as the operator chose it
  std::string device;             // what the name stood for when the run began
  std::string portFailure;        // why the port did not open, for an operator
  bool zel7t = false;
  std::string version;            // the unit's version text as it came, if read
  std::string finalStatus;        // the status line at the end
  uint32_t durationMs = 0;
  RunIdentity identity;
  // The file that keeps the wire trace of a failed run; none when no file
  // was written (a passed run writes none).
  std::optional<std::string> traceFile;
  // Why a failed run's trace is in no file (the traces folder keeps none, or
  // it could not be written); none when it is, or when none was needed.
  std::optional<std::string> traceLost;
  // The records of the run that could not be kept, one for each recorder
  // that failed, in the order they were tried; empty when every record was
  // kept, or when none was asked for. Set after the run, not part of the
  // record.
  std::vector<RecordFailure> recordFailures;
};

// The words the records give a run's and a step's outcome, the same in
// every record: "passed", "failed", "port not opened", "aborted"; a step
// is "passed", "failed" or "aborted".
const char* OutcomeName(Outcome outcome);
const char* StepOutcomeName(const StepResult& step);
// "production", "verification".
const char* PurposeName(RunPurpose purpose);

// Whether the run read the unit's version: the records leave it out
// (null, or no property) when it did not, rather than give an empty text.
bool VersionRead(const RunReport& report);

}  // namespace zel::model
