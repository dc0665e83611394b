// A program run by a test: its standard output read through a pipe, and the
// process stopped and reaped on every path, at the latest when the object
// goes.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace zel::testing {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // SIGKILL and reap if it still runs; close the pipe
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Runs argv[0] with the rest as arguments, in `workDir` when it is given.
  // With `withStandardError` the program's standard error comes through the
  // same pipe as its standard output.
  bool Start(const std::vector<std::string>& argv, const std::string& workDir = "", bool withStandardError = false);

  // Where a program started by StartWith finds itself.
  struct Setting {
    std::string workDir;
    bool withStandardError = false;
    int standardOutput = -1;  // a descriptor of the test's instead of the pipe (ReadAll then reads nothing)
    int standardError = -1;   // a descriptor of the test's for standard error
    int standardInput = -1;   // a descriptor of the test's for standard input (else the test's own)
    // A file-size limit (RLIMIT_FSIZE) in bytes, with SIGXFSZ as a program
    // started by a shell meets it: its default action, ending the program.
    long fileSizeLimit = -1;
  };
  bool StartWith(const std::vector<std::string>& argv, const Setting& setting);
  // The next line of standard output, without its newline. False when none
  // came within `timeoutMs`, or the output ended.
  bool ReadLine(std::string& line, int timeoutMs);
  // Standard output up to its end, for at most `timeoutMs`.
  std::string ReadAll(int timeoutMs);
  // Waits up to `timeoutMs` for the process to end; its exit code, or -1
  // when it did not end (or ended by a signal).
  int Wait(int timeoutMs);
  // Sends `signal`, then Wait(timeoutMs).
  int Stop(int signal, int timeoutMs);
  // Sends `signal` and returns at once.
  void Signal(int signal);
  // The program's own peak memory so far (VmHWM), in KiB; 0 once it has
  // ended or before it runs.
  long HighWaterKiB() const;
  // The running program's process id, or -1.
  pid_t Pid() const { return pid_; }

 private:
  bool FillBuffer(int timeoutMs);

  pid_t pid_ = -1;
  int output_ = -1;
  std::string buffered_;
};

}  // namespace zel::testing
