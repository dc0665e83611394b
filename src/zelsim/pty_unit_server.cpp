// This file holds every pseudo-terminal, termios and inotify call of zelsim.
#include "zelsim/pty_unit_server.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

namespace zel::zelsim {
namespace {

// The pseudo-terminal paces nothing: bytes are due at once.
constexpr sim::LineCosts kPtyCosts{0, 0};

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

void Note(const std::string& text) {
  std::fprintf(stderr, "zelsim: %s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace

PtyUnitServer::~PtyUnitServer() {
  line_.reset();
  for (const int fd : {ownSlave_, inotify_, master_}) {
    if (fd >= 0) ::close(fd);
  }
}

bool PtyUnitServer::Open(std::string& error) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) {
    error = SystemError("posix_openpt");
    return false;
  }
  char name[128];
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || ::ptsname_r(master_, name, sizeof name) != 0) {
    error = SystemError("cannot set up the pseudo-terminal");
    return false;
  }
  slavePath_ = name;
  if (::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK) != 0) {
    error = SystemError("fcntl");
    return false;
  }
  inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_ < 0) {
    error = SystemError("inotify_init1");
    return false;
  }
  return HoldSlave(error);
}

bool PtyUnitServer::HoldSlave(std::string& error) {
  // Our own open must not count as the PC's: no watch while we open.
  if (watch_ >= 0) ::inotify_rm_watch(inotify_, watch_);
  watch_ = -1;
  ownSlave_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (ownSlave_ >= 0) {
    termios raw{};
    if (::tcgetattr(ownSlave_, &raw) == 0) {
      ::cfmakeraw(&raw);
      ::tcsetattr(ownSlave_, TCSANOW, &raw);
    }
    // Nothing of the last session reaches the next.
    ::tcflush(ownSlave_, TCIOFLUSH);
  } else {
    // Still served: the watch alone tells the next open.
    Note(SystemError("cannot hold " + slavePath_ + " between sessions"));
  }
  SlaveWasOpened();  // drops what the old watch reported
  return WatchForOpen(error);
}

bool PtyUnitServer::WatchForOpen(std::string& error) {
  watch_ = ::inotify_add_watch(inotify_, slavePath_.c_str(), IN_OPEN);
  if (watch_ < 0) {
    error = SystemError("inotify_add_watch " + slavePath_);
    return false;
  }
  return true;
}

bool PtyUnitServer::SlaveWasOpened() {
  alignas(inotify_event) char buffer[4096];
  bool opened = false;
  for (;;) {
    const ssize_t got = ::read(inotify_, buffer, sizeof buffer);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      return opened;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if ((event->mask & IN_OPEN) != 0) opened = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

void PtyUnitServer::StartSession() {
  if (ownSlave_ >= 0) ::close(ownSlave_);
  ownSlave_ = -1;
  line_ = sim::ConnectSimUnit(time_, config_, kPtyCosts).line;
  line_->Attach();
  // Configured as the PC configures a port for port mode: RTS low.
  platform::PortSettings settings;
  line_->GetSettings(settings);
  settings.baudRate = 19200;
  settings.flags = platform::PortFlag::Binary;
  line_->SetSettings(settings);
  Note("session started with a fresh unit");
}

void PtyUnitServer::EndSession() {
  line_->Detach();
  line_.reset();
  pendingOutput_.clear();
  Note("session ended");
}

bool PtyUnitServer::CarryInput() {
  uint8_t buffer[4096];
  for (;;) {
    const ssize_t got = ::read(master_, buffer, sizeof buffer);
    if (got > 0) {
      uint32_t taken = 0;
      line_->Write(buffer, static_cast<uint32_t>(got), taken);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // EIO: the PC closed the slave
  }
}

bool PtyUnitServer::CarryOutput() {
  line_->TakeDueOutput(pendingOutput_);
  size_t sent = 0;
  while (sent < pendingOutput_.size()) {
    const ssize_t wrote = ::write(master_, pendingOutput_.data() + sent, pendingOutput_.size() - sent);
    if (wrote > 0) {
      sent += static_cast<size_t>(wrote);
      continue;
    }
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;  // the PC is not reading: POLLOUT
    return false;
  }
  pendingOutput_.erase(pendingOutput_.begin(), pendingOutput_.begin() + static_cast<std::ptrdiff_t>(sent));
  return true;
}

int PtyUnitServer::MillisecondsToNextOutput() {
  const std::optional<uint64_t> due = line_->NextOutputDueMicros();
  if (!due) return -1;
  const uint64_t now = time_.NowMicros();
  return *due <= now ? 0 : static_cast<int>((*due - now + 999) / 1000);
}

bool PtyUnitServer::Serve(int stopFd, std::string& error) {
  for (;;) {
    const bool inSession = line_ != nullptr;
    pollfd fds[3] = {{stopFd, POLLIN, 0}, {inotify_, POLLIN, 0}, {master_, POLLIN, 0}};
    if (inSession && !pendingOutput_.empty()) fds[2].events |= POLLOUT;
    // Between sessions the master is watched only while we hold the slave
    // (otherwise it reports a hang-up without end); input there means a PC
    // opened the slave before the watch was set.
    if (!inSession && ownSlave_ < 0) fds[2].fd = -1;
    const int ready = ::poll(fds, 3, inSession ? MillisecondsToNextOutput() : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      error = SystemError("poll");
      return false;
    }
    if (fds[0].revents != 0) return true;
    const bool opened = (fds[1].revents & POLLIN) != 0 && SlaveWasOpened();
    const bool masterEvent = fds[2].revents != 0;
    if (!inSession) {
      if (!opened && !masterEvent) continue;
      StartSession();
    }
    bool connected = true;
    if (masterEvent) connected = CarryInput();
    if (connected) connected = CarryOutput();
    if (!connected) {
      EndSession();
      if (!HoldSlave(error)) return false;
    }
  }
}

}  // namespace zel::zelsim
