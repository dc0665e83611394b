#include "support/child_process.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zel::testing {

using SteadyClock = std::chrono::steady_clock;

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (output_ >= 0) ::close(output_);
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& workDir, bool withStandardError) {
  Setting setting;
  setting.workDir = workDir;
  setting.withStandardError = withStandardError;
  return StartWith(argv, setting);
}

bool ChildProcess::StartWith(const std::vector<std::string>& argv, const Setting& setting) {
  const std::string& workDir = setting.workDir;
  int pipeFds[2];
  if (argv.empty() || pid_ > 0 || ::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  // Built before fork: the child may only make async-signal-safe calls.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return false;
  }
  if (pid == 0) {
    ::dup2(setting.standardOutput >= 0 ? setting.standardOutput : pipeFds[1], STDOUT_FILENO);
    if (setting.withStandardError) ::dup2(pipeFds[1], STDERR_FILENO);
    if (setting.standardError >= 0) ::dup2(setting.standardError, STDERR_FILENO);
    if (setting.standardInput >= 0) ::dup2(setting.standardInput, STDIN_FILENO);
    if (setting.fileSizeLimit >= 0) {
      struct sigaction byDefault {};
      byDefault.sa_handler = SIG_DFL;
      ::sigaction(SIGXFSZ, &byDefault, nullptr);
      rlimit limit{};
      ::getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = static_cast<rlim_t>(setting.fileSizeLimit);
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
    }
    if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) ::_exit(127);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  pid_ = pid;
  output_ = pipeFds[0];
  return true;
}

bool ChildProcess::FillBuffer(int timeoutMs) {
  pollfd entry{output_, POLLIN, 0};
  if (output_ < 0 || ::poll(&entry, 1, timeoutMs) <= 0) return false;
  char chunk[4096];
  const ssize_t got = ::read(output_, chunk, sizeof chunk);
  if (got <= 0) return false;
  buffered_.append(chunk, static_cast<size_t>(got));
  return true;
}

bool ChildProcess::ReadLine(std::string& line, int timeoutMs) {
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const size_t newline = buffered_.find('\n');
    if (newline != std::string::npos) {
      line = buffered_.substr(0, newline);
      buffered_.erase(0, newline + 1);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    if (left <= 0 || !FillBuffer(static_cast<int>(left))) return false;
  }
}

std::string ChildProcess::ReadAll(int timeoutMs) {
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    if (left <= 0 || !FillBuffer(static_cast<int>(left))) break;
  }
  std::string all;
  all.swap(buffered_);
  return all;
}

int ChildProcess::Wait(int timeoutMs) {
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  while (pid_ > 0) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (done < 0 || SteadyClock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

long ChildProcess::HighWaterKiB() const {
  if (pid_ <= 0) return 0;
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

void ChildProcess::Signal(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

int ChildProcess::Stop(int signal, int timeoutMs) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, signal);
  return Wait(timeoutMs);
}

}  // namespace zel::testing
