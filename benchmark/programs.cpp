#include "programs.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

namespace zel::bench {
namespace {

constexpr int kStartupMs = 5000;
constexpr const char* kSessionEnded = "zelsim: session ended: ";

// Waits up to `timeoutMs` for `ready` to say yes, looking every few milliseconds.
template <typename Ready>
bool WaitUntil(int timeoutMs, Ready ready) {
  // Time is counted in sleeps, not by a clock: 5000 ms means 1000 looks and a last one after them,
  // and slow looks lengthen the wait.
  for (int waited = 0; waited < timeoutMs; waited += 5) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ready();
}

}  // namespace

bool ZelsimServer::Start(uint32_t baud, const std::string& options, std::string& reason) {
  std::vector<std::string> argv{paths_.zelsim};
  if (baud != 0) {
    argv.push_back("--baud");
    argv.push_back(std::to_string(baud));
  }
  if (!options.empty()) argv.push_back(options);
  if (!process_.Start(argv, logs_, OutPath(), ErrPath(), reason)) return false;
  const bool started = WaitUntil(kStartupMs, [this] {
    const std::string out = ReadWholeFile(OutPath());
    const size_t newline = out.find('\n');
    // Waiting for the newline keeps a half-written path from being taken.
    if (newline == std::string::npos) return false;
    slave_ = out.substr(0, newline);
    return true;
  });
  if (!started) reason = "zelsim gave no slave path: " + ReadWholeFile(ErrPath());
  return started;
}

bool ZelsimServer::Stop(LineBytes& bytes, std::string& reason) {
  std::string note;
  // The result can be ignored: without a note the string stays empty, and the sscanf below then
  // does not return 2.
  WaitUntil(kStartupMs, [&] {
    const std::string err = ReadWholeFile(ErrPath());
    const size_t at = err.find(kSessionEnded);
    if (at == std::string::npos) return false;
    note = err.substr(at, err.find('\n', at) - at);
    return true;
  });
  process_.Signal(SIGTERM);
  ChildUsage usage;
  std::string why;
  // A zelsim that outlasts this wait is killed when process_ is destroyed.
  process_.Wait(kStartupMs, usage, why);
  unsigned long long fromPc = 0;
  unsigned long long toPc = 0;
  if (std::sscanf(note.c_str(), "zelsim: session ended: %llu bytes from the PC, %llu bytes to it", &fromPc, &toPc) !=
      2) {
    reason = "zelsim noted no session end with its byte counts: " + ReadWholeFile(ErrPath());
    return false;
  }
  bytes.fromPc = fromPc;
  bytes.toPc = toPc;
  return true;
}

bool RunZeltestCli(const ProgramPaths& paths, const std::vector<std::string>& arguments, const std::string& workDir,
                   int timeoutSeconds, CliRun& run, std::string& reason,
                   const std::vector<std::string>& environment, int failedRunsStatus) {
  std::vector<std::string> argv{paths.zeltestCli};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const std::string outPath = workDir + "/zeltest-cli.out";
  const std::string errPath = workDir + "/zeltest-cli.err";
  ChildProcess process;
  if (!process.Start(argv, workDir, outPath, errPath, reason, environment)) return false;
  if (!process.Wait(timeoutSeconds * 1000, run.usage, reason)) {
    reason = "zeltest-cli " + reason;
    return false;
  }
  const std::string out = ReadWholeFile(outPath);
  run.passedRuns = 0;
  for (size_t at = out.find("status: 完了\n"); at != std::string::npos; at = out.find("status: 完了\n", at + 1)) {
    ++run.passedRuns;
  }
  if (run.usage.exitStatus != 0 && run.usage.exitStatus != failedRunsStatus) {
    const size_t tail = out.size() > 300 ? out.size() - 300 : 0;
    reason = "zeltest-cli ended with status " + std::to_string(run.usage.exitStatus) + ": ..." + out.substr(tail) +
             ReadWholeFile(errPath);
    return false;
  }
  return true;
}

}  // namespace zel::bench
