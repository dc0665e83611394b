// A program run by the bench: its standard output and standard error go to
// files, and its end is awaited with the processor time the kernel
// accounted to it (wait4) and its peak memory. The process is killed and
// reaped on every path, at the latest when the object goes.
//
// The peak memory is the program's own high-water mark (VmHWM), looked at
// every few milliseconds while it runs: the one wait4 reports also counts
// what the bench itself held when it forked the child, as a forked process
// starts from its parent's mark. Where wait4's is above the bench's own
// mark, it is the program's, and catches a peak in its last milliseconds.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace zel::bench {

struct ChildUsage {
  int exitStatus = -1;  // -1 when it ended by a signal
  double wallSeconds = 0;
  double cpuSeconds = 0;  // user and system
  long peakKiB = 0;       // maximum resident set size of the program itself
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Runs argv[0] with the rest as arguments in `workDir`, standard output
  // into `outPath` and standard error into `errPath` (both truncated), in
  // the bench's environment with `environment` ("NAME=VALUE") set on top.
  bool Start(const std::vector<std::string>& argv, const std::string& workDir, const std::string& outPath,
             const std::string& errPath, std::string& reason, const std::vector<std::string>& environment = {});
  // Waits up to `timeoutMs` for the end. False, with the reason, when it
  // did not end in time (it runs on).
  bool Wait(int timeoutMs, ChildUsage& usage, std::string& reason);
  void Signal(int signal);
  bool Running() const { return pid_ > 0; }

 private:
  // The program's high-water mark now, once it runs (no longer the bench's
  // copy that forked it); 0 before.
  long HighWaterKiB() const;

  pid_t pid_ = -1;
  long benchPeakKiB_ = 0;  // the bench's own high-water mark when it forked
  int pidFd_ = -1;  // readable once the process has ended
  std::string name_;  // the program's name, as /proc shows it once it runs
  double startedAt_ = 0;
};

// Seconds on the monotonic clock.
double MonotonicSeconds();
// The whole text of a file, empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

}  // namespace zel::bench
