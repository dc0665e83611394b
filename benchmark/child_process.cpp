#include "child_process.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace zel::bench {

double MonotonicSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

long OwnHighWaterKiB() {
  const std::string status = ReadWholeFile("/proc/self/status");
  const size_t at = status.find("VmHWM:");
  return at == std::string::npos ? 0 : std::strtol(status.c_str() + at + 6, nullptr, 10);
}

}  // namespace

ChildProcess::~ChildProcess() {
  // Covers a child left by a Wait that timed out or by a Start that failed after the fork. The
  // waitpid keeps the killed process from staying a zombie.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (pidFd_ >= 0) ::close(pidFd_);
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& workDir,
                         const std::string& outPath, const std::string& errPath, std::string& reason,
                         const std::vector<std::string>& environment) {
  if (argv.empty() || pid_ > 0) {
    reason = "nothing to run";
    return false;
  }
  const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0 || err < 0) {
    reason = "cannot create " + (out < 0 ? outPath : errPath) + ": " + std::strerror(errno);
    if (out >= 0) ::close(out);
    if (err >= 0) ::close(err);
    return false;
  }
  // Built before fork: the child may only make async-signal-safe calls.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string name = std::string(*entry).substr(0, std::string(*entry).find('=') + 1);
    bool replaced = false;
    for (const std::string& own : environment) replaced = replaced || own.rfind(name, 0) == 0;
    if (!replaced) env.push_back(*entry);
  }
  for (const std::string& own : environment) env.push_back(const_cast<char*>(own.c_str()));
  env.push_back(nullptr);
  benchPeakKiB_ = OwnHighWaterKiB();
  startedAt_ = MonotonicSeconds();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    if (::chdir(workDir.c_str()) != 0) ::_exit(127);
    ::execve(args[0], args.data(), env.data());
    ::_exit(127);
  }
  ::close(out);
  ::close(err);
  if (pid < 0) {
    reason = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  pid_ = pid;
  name_ = argv[0].substr(argv[0].rfind('/') + 1).substr(0, 15);
  pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidFd_ < 0) {
    reason = std::string("pidfd_open: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool ChildProcess::Wait(int timeoutMs, ChildUsage& usage, std::string& reason) {
  if (pid_ <= 0) {
    reason = "no process";
    return false;
  }
  constexpr int kSampleMs = 10;
  const double giveUpAt = MonotonicSeconds() + timeoutMs / 1000.0;
  long peakKiB = 0;
  for (;;) {
    pollfd entry{pidFd_, POLLIN, 0};
    const int ready = ::poll(&entry, 1, kSampleMs);
    if (ready > 0) break;
    if (ready < 0 && errno != EINTR) {
      reason = std::string("poll: ") + std::strerror(errno);
      return false;
    }
    peakKiB = std::max(peakKiB, HighWaterKiB());
    if (MonotonicSeconds() >= giveUpAt) {
      reason = "did not end within " + std::to_string(timeoutMs / 1000) + " s";
      return false;
    }
  }
  const double endedAt = MonotonicSeconds();
  int status = 0;
  rusage used{};
  if (::wait4(pid_, &status, 0, &used) != pid_) {
    reason = std::string("wait4: ") + std::strerror(errno);
    return false;
  }
  pid_ = -1;
  ::close(pidFd_);
  pidFd_ = -1;
  usage.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  usage.wallSeconds = endedAt - startedAt_;
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  usage.cpuSeconds = seconds(used.ru_utime) + seconds(used.ru_stime);
  if (used.ru_maxrss > benchPeakKiB_) peakKiB = std::max(peakKiB, static_cast<long>(used.ru_maxrss));
  usage.peakKiB = peakKiB;
  return true;
}

long ChildProcess::HighWaterKiB() const {
  const std::string status = ReadWholeFile("/proc/" + std::to_string(pid_) + "/status");
  // Between fork and exec the entry still shows the bench's own name and memory mark, which must
  // not count.
  if (status.find("Name:\t" + name_ + "\n") == std::string::npos) return 0;
  const size_t at = status.find("VmHWM:");
  // strtol skips the blanks after the six characters of the label and stops at the unit, so
  // "VmHWM:   5120 kB" gives 5120.
  return at == std::string::npos ? 0 : std::strtol(status.c_str() + at + 6, nullptr, 10);
}

void ChildProcess::Signal(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

}  // namespace zel::bench
