// zelsim and zeltest-cli as the bench runs them: zelsim serving a fresh
// unit on a pseudo-terminal and counting the bytes of each session, and
// zeltest-cli doing whole runs against it with its processor time, peak
// memory and outcome taken down.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "child_process.h"

namespace zel::bench {

// Where the programs are; set once by main.
struct ProgramPaths {
  std::string zelsim;
  std::string zeltestCli;
  std::string zelbenchWindow;  // empty, or missing, when built without the window
};

// What went over the line in one zelsim session.
struct LineBytes {
  uint64_t fromPc = 0;
  uint64_t toPc = 0;
};

class ZelsimServer {
 public:
  ZelsimServer(const ProgramPaths& paths, std::string logDirectory) : paths_(paths), logs_(std::move(logDirectory)) {}

  // Starts zelsim (`baud` 0: unpaced) with the unit's options and waits for
  // its slave's path.
  bool Start(uint32_t baud, const std::string& options, std::string& reason);
  const std::string& SlavePath() const { return slave_; }
  // Waits until zelsim has noted the end of its first session, stops it and
  // reads that session's byte counts from the note.
  bool Stop(LineBytes& bytes, std::string& reason);

 private:
  std::string OutPath() const { return logs_ + "/zelsim.out"; }
  std::string ErrPath() const { return logs_ + "/zelsim.err"; }

  const ProgramPaths& paths_;
  std::string logs_;
  ChildProcess process_;
  std::string slave_;
};

// One zeltest-cli run in `workDir` (its logs beside the files there).
struct CliRun {
  ChildUsage usage;
  int passedRuns = 0;  // "status: 完了" lines
};
// `environment` ("NAME=VALUE") is set for it on top of the bench's. An exit
// status but 0 and `failedRunsStatus` (a run that failed, where that is what
// is measured) is a failure of the measurement.
bool RunZeltestCli(const ProgramPaths& paths, const std::vector<std::string>& arguments, const std::string& workDir,
                   int timeoutSeconds, CliRun& run, std::string& reason,
                   const std::vector<std::string>& environment = {}, int failedRunsStatus = 0);

}  // namespace zel::bench
