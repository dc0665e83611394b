// A program run by the bench: its standard output and standard error go to
// files, and its end is awaited with the processor time and peak memory the
// kernel accounted to it (wait4). The process is killed and reaped on every
// path, at the latest when the object goes.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace zel::bench {

struct ChildUsage {
  int exitStatus = -1;  // -1 when it ended by a signal
  double wallSeconds = 0;
  double cpuSeconds = 0;  // user and system
  long peakKiB = 0;       // maximum resident set size
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Runs argv[0] with the rest as arguments in `workDir`, standard output
  // into `outPath` and standard error into `errPath` (both truncated).
  bool Start(const std::vector<std::string>& argv, const std::string& workDir, const std::string& outPath,
             const std::string& errPath, std::string& reason);
  // Waits up to `timeoutMs` for the end. False, with the reason, when it
  // did not end in time (it runs on).
  bool Wait(int timeoutMs, ChildUsage& usage, std::string& reason);
  void Signal(int signal);
  bool Running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int pidFd_ = -1;  // readable once the process has ended
  double startedAt_ = 0;
};

// Seconds on the monotonic clock.
double MonotonicSeconds();
// The whole text of a file, empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

}  // namespace zel::bench
