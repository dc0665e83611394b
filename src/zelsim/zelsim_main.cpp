// zelsim: the simulated ZEL unit on a pseudo-terminal, for demos, training
// and end-to-end tests of the real serial code. Standard output carries one
// line, the slave's path; notes about sessions go to standard error.
#include <cerrno>
#include <csignal>
#include <exception>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/diagnostics.h"
#include "platform/process_signals.h"
#include "platform/version.h"
#include "sim/sim_options.h"
#include "zelsim/pty_unit_server.h"

namespace {

enum ExitStatus { kClean = 0, kFailed = 1, kBadUsage = 2 };

constexpr const char* kUsage =
    "usage: zelsim [--link PATH] [--baud RATE] [--options OPTIONS] [OPTIONS...]\n"
    "       zelsim --version | --help\n"
    "Serves a simulated ZEL unit on a pseudo-terminal and prints the path of its\n"
    "slave side (e.g. /dev/pts/3) on standard output. Point the test tool at that\n"
    "path (or at COM<n> with ZELTEST_COM<n> set to it). Every session, from the\n"
    "tool opening the path to closing it, meets a fresh unit. The unit speaks in\n"
    "port mode only: a pseudo-terminal has no modem lines for the ZEL7T's clocked\n"
    "transport. SIGINT or SIGTERM ends zelsim.\n"
    "\n"
    "  --link PATH        also make PATH a symbolic link to the slave (removed at\n"
    "                     exit; a link left by an earlier zelsim is replaced, one\n"
    "                     a running zelsim holds is refused); PATH.lock beside it\n"
    "                     holds it while zelsim runs\n"
    "  --baud RATE        pace the bytes like a serial line at RATE baud, 8N1, both\n"
    "                     ways (19200: 1920 bytes a second); by default unpaced\n"
    "  --options OPTIONS  the unit's options, as after \"sim:\" (may be repeated;\n"
    "                     bare OPTIONS arguments are the same)\n"
    "  --version          show the version\n"
    "  -h, --help         show this text\n"
    "\n"
    "Examples: zelsim --link /tmp/zel card=in,format-delay=500\n"
    "\n"
    "Exit status: 0 ended by SIGINT, SIGTERM or SIGHUP, 1 the pseudo-terminal or\n"
    "the link could not be made, 2 bad usage.\n"
    "\n";

// The symbolic link made for --link, removed when it goes out of scope if
// it still points to the slave. A lock file beside it (PATH.lock, flock)
// holds the link for this zelsim while it runs: a second zelsim with the
// same link is refused instead of taking the link over.
class SlaveLink {
 public:
  SlaveLink() = default;
  SlaveLink(const SlaveLink&) = delete;
  SlaveLink& operator=(const SlaveLink&) = delete;
  ~SlaveLink() {
    if (!path_.empty()) {
      char target[256];
      const ssize_t length = ::readlink(path_.c_str(), target, sizeof target - 1);
      if (length >= 0 && std::string(target, static_cast<size_t>(length)) == target_) ::unlink(path_.c_str());
    }
    if (lockFd_ >= 0) {
      // Removed while still held, so that no other zelsim holds a lock on
      // a file that is gone.
      ::unlink(lockPath_.c_str());
      ::close(lockFd_);
    }
  }

  bool Make(const std::string& path, const std::string& target, std::string& reason) {
    if (!Lock(path + ".lock", reason)) return false;
    struct stat existing {};
    // A link left by an earlier zelsim is replaced; anything else is kept.
    if (::lstat(path.c_str(), &existing) == 0) {
      if (!S_ISLNK(existing.st_mode)) {
        reason = path + " exists and is not a symbolic link";
        return false;
      }
      ::unlink(path.c_str());
    }
    if (::symlink(target.c_str(), path.c_str()) != 0) {
      reason = "cannot make the link " + path;
      return false;
    }
    path_ = path;
    target_ = target;
    return true;
  }

 private:
  // Holds `lockPath` for this process: false, with the holder's pid, when
  // a running zelsim holds it.
  bool Lock(const std::string& lockPath, std::string& reason) {
    for (int tries = 0; tries < 10; ++tries) {
      const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
      if (fd < 0) {
        reason = "cannot make the lock file " + lockPath + ": " + std::strerror(errno);
        return false;
      }
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        char pid[32] = {};
        const ssize_t got = ::pread(fd, pid, sizeof pid - 1, 0);
        ::close(fd);
        std::string holder = got > 0 ? std::string(pid, static_cast<size_t>(got)) : "";
        while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
        reason = lockPath.substr(0, lockPath.size() - 5) + " is held by a running zelsim" +
                 (holder.empty() ? "" : " (pid " + holder + ")");
        return false;
      }
      // The file locked must still be the one at the path: a zelsim that
      // ended may have removed it in between.
      struct stat locked {};
      struct stat named {};
      if (::fstat(fd, &locked) == 0 && ::stat(lockPath.c_str(), &named) == 0 && locked.st_ino == named.st_ino &&
          locked.st_dev == named.st_dev) {
        const std::string pid = std::to_string(::getpid()) + "\n";
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
          // The pid is for the message of a second zelsim only.
        }
        lockFd_ = fd;
        lockPath_ = lockPath;
        return true;
      }
      ::close(fd);
    }
    reason = "cannot lock " + lockPath;
    return false;
  }

  std::string path_;
  std::string target_;
  int lockFd_ = -1;
  std::string lockPath_;
};

// SIGINT, SIGTERM and SIGHUP, delivered as a readable descriptor.
class StopSignals {
 public:
  StopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    if (::sigprocmask(SIG_BLOCK, &signals, nullptr) == 0) fd_ = ::signalfd(-1, &signals, SFD_CLOEXEC);
    std::signal(SIGPIPE, SIG_IGN);
  }
  ~StopSignals() {
    if (fd_ >= 0) ::close(fd_);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
};

int Fail(const std::string& reason) {
  std::fprintf(stderr, "zelsim: %s\n", reason.c_str());
  return kFailed;
}

// The error and where the whole usage is, not the usage itself.
int BadUsage(const std::string& reason) {
  std::fprintf(stderr, "zelsim: %s\nTry 'zelsim --help' for more information.\n", reason.c_str());
  return kBadUsage;
}

int Run(int argc, char** argv) {
  std::string linkPath;
  uint32_t baud = 0;
  std::vector<std::string> options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf("%s%s", kUsage, zel::sim::kSimOptionsHelp);
      return kClean;
    }
    if (arg == "--version") {
      std::printf("%s\n", zel::platform::VersionLine("zelsim").c_str());
      return kClean;
    }
    if ((arg == "--link" || arg == "--options" || arg == "--baud") && i + 1 >= argc) {
      return BadUsage(arg + " needs a value");
    }
    if (arg == "--link") {
      linkPath = argv[++i];
      if (linkPath.empty()) return BadUsage("--link needs a path");
    } else if (arg == "--baud") {
      const std::string value = argv[++i];
      char* end = nullptr;
      const unsigned long rate = std::strtoul(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || rate < 50 || rate > 4000000) return BadUsage("--baud needs a rate from 50 to 4000000");
      baud = static_cast<uint32_t>(rate);
    } else if (arg == "--options") {
      options.push_back(argv[++i]);
    } else if (!arg.empty() && arg[0] == '-') {
      return BadUsage("unknown option " + arg);
    } else {
      options.push_back(arg);
    }
  }
  zel::sim::SimUnitConfig config;
  std::string reason;
  for (const std::string& list : options) {
    if (!zel::sim::ParseSimOptions(list, config, reason)) return BadUsage(reason);
  }

  StopSignals stop;
  if (stop.Fd() < 0) return Fail("cannot set up the signal handling");
  zel::zelsim::PtyUnitServer server(config, baud);
  if (!server.Open(reason)) return Fail(reason);
  SlaveLink link;
  if (!linkPath.empty() && !link.Make(linkPath, server.SlavePath(), reason)) return Fail(reason);
  std::printf("%s\n", server.SlavePath().c_str());
  if (std::fflush(stdout) != 0) {
    // Said, and served all the same: a --link still leads to it.
    zel::platform::ReportNote(std::string("cannot write the slave's path to standard output: ") + std::strerror(errno));
  }
  if (!server.Serve(stop.Fd(), reason)) return Fail(reason);
  return kClean;
}

}  // namespace

int main(int argc, char** argv) {
  zel::platform::TakeFileSizeLimitAsFailingWrite();
  try {
    return Run(argc, argv);
  } catch (const std::exception& error) {
    return Fail(std::string("internal error: ") + error.what());
  }
}
