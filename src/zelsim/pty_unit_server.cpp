// This file holds every pseudo-terminal, termios and inotify call of zelsim.
#include "zelsim/pty_unit_server.h"

#include "sim/sim_options.h"

#include <algorithm>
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

// One character of 8N1: a start bit, eight data bits, a stop bit.
sim::LineCosts CostsAt(uint32_t baud) {
  return sim::LineCosts{0, baud == 0 ? 0 : (10 * 1000000ULL + baud / 2) / baud};
}

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

void Note(const std::string& text) {
  std::fprintf(stderr, "zelsim: %s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace

void PacedTime::Pass(uint64_t micros) {
  if (micros == 0) return;
  targetMicros_ += micros;
  const uint64_t now = NowMicros();
  if (targetMicros_ > now) real_.Pass(targetMicros_ - now);
}

PtyUnitServer::~PtyUnitServer() {
  line_.reset();
  if (watch_ >= 0) ::close(watch_);
  if (master_ >= 0) ::close(master_);
}

bool PtyUnitServer::Open(std::string& reason) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) {
    reason = SystemError("posix_openpt");
    return false;
  }
  char name[128];
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || ::ptsname_r(master_, name, sizeof name) != 0) {
    reason = SystemError("cannot set up the pseudo-terminal");
    return false;
  }
  slavePath_ = name;
  if (::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK) != 0) {
    reason = SystemError("fcntl");
    return false;
  }
  // Raw until a PC sets it up its own way; the settings outlive the
  // descriptor. Opening and closing it once also puts the master into the
  // hang-up state that SlaveHeld() reads.
  const int slave = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    reason = SystemError("cannot open " + slavePath_);
    return false;
  }
  termios raw{};
  const bool madeRaw = ::tcgetattr(slave, &raw) == 0 && (::cfmakeraw(&raw), ::tcsetattr(slave, TCSANOW, &raw) == 0);
  ::close(slave);
  if (!madeRaw) {
    reason = SystemError("cannot make " + slavePath_ + " raw");
    return false;
  }
  watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch_ < 0 || ::inotify_add_watch(watch_, slavePath_.c_str(), IN_OPEN | IN_CLOSE) < 0) {
    reason = SystemError("cannot watch " + slavePath_);
    return false;
  }
  return true;
}

bool PtyUnitServer::SlaveHeld() const {
  pollfd entry{master_, POLLIN, 0};
  return ::poll(&entry, 1, 0) >= 0 && (entry.revents & POLLHUP) == 0;
}

void PtyUnitServer::StartSession() {
  masterHungUp_ = false;
  bytesFromPc_ = 0;
  bytesToPc_ = 0;
  sim::SimUnitConfig session = config_;
  sim::ApplyFaultSchedule(session, ++sessions_);  // each session is an opening of the unit
  const sim::SimUnitOnLine connected = sim::ConnectSimUnit(time_, std::move(session), CostsAt(baud_));
  // Nothing is kept of what the PC sends: a session may last for ever.
  connected.unit->KeepHistory(false);
  line_ = connected.line;
  line_->recordReceived = false;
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
  pendingOutput_.shrink_to_fit();
  dropping_ = false;
  // What went over the line each way, for a bench to work out the time the
  // session needed at least.
  Note("session ended: " + std::to_string(bytesFromPc_) + " bytes from the PC, " + std::to_string(bytesToPc_) +
       " bytes to it");
}

void PtyUnitServer::Follow(int openDescriptors) {
  openDescriptors_ = std::max(0, openDescriptors);
  if (!InSession() && openDescriptors_ > 0) StartSession();
  if (InSession() && openDescriptors_ == 0) EndSession();
}

bool PtyUnitServer::TakeWatchReports(std::string& reason) {
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(watch_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (got <= 0) {
      reason = SystemError("reading the watch on " + slavePath_);
      return false;
    }
    // One report at a time: a close and the next open are two sessions.
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if ((event->mask & IN_IGNORED) != 0) {
        reason = slavePath_ + " is gone";
        return false;
      }
      if ((event->mask & IN_OPEN) != 0) Follow(openDescriptors_ + 1);
      if ((event->mask & IN_CLOSE) != 0) Follow(openDescriptors_ - 1);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  // Reports of the same kind in a row are merged into one: the master says
  // whether anyone has the slave open now.
  const bool held = SlaveHeld();
  if (held != (openDescriptors_ > 0)) Follow(held ? 1 : 0);
  return true;
}

bool PtyUnitServer::CarryInput() {
  // The last call found nothing more to read, after the bytes before had
  // taken their time: these begin a new burst. Whatever comes in while
  // they take theirs follows them on the line.
  time_.StartBurst();
  uint8_t buffer[4096];
  for (size_t carried = 0; carried < kMaxInputPerTake;) {
    const ssize_t got = ::read(master_, buffer, sizeof buffer);
    if (got > 0) {
      bytesFromPc_ += static_cast<uint64_t>(got);
      carried += static_cast<size_t>(got);
      uint32_t taken = 0;
      line_->Write(buffer, static_cast<uint32_t>(got), taken);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // EIO: no one has the slave open just now
  }
  return true;  // the rest on the next turn, once the answers have moved
}

void PtyUnitServer::CarryOutput() {
  line_->TakeDueOutput(pendingOutput_);
  if (pendingOutput_.size() > kMaxUnreadOutput) {
    // The PC reads nothing: what the unit says beyond this is lost, as a
    // serial port's receive buffer overruns.
    if (!dropping_) Note("the PC reads nothing: the unit's bytes beyond " + std::to_string(kMaxUnreadOutput) +
                         " unread ones are lost");
    dropping_ = true;
    pendingOutput_.resize(kMaxUnreadOutput);
  } else if (pendingOutput_.empty()) {
    dropping_ = false;
  }
  size_t sent = 0;
  while (sent < pendingOutput_.size()) {
    const ssize_t wrote = ::write(master_, pendingOutput_.data() + sent, pendingOutput_.size() - sent);
    if (wrote > 0) {
      sent += static_cast<size_t>(wrote);
      continue;
    }
    if (wrote < 0 && errno == EINTR) continue;
    // The PC is not reading (wait for POLLOUT) or is gone (the watch tells).
    break;
  }
  bytesToPc_ += sent;
  pendingOutput_.erase(pendingOutput_.begin(), pendingOutput_.begin() + static_cast<std::ptrdiff_t>(sent));
}

const timespec* PtyUnitServer::TimeToNextOutput(timespec& left) {
  const std::optional<uint64_t> due = line_->NextOutputDueMicros();
  if (!due) return nullptr;
  const uint64_t now = time_.NowMicros();
  // To the microsecond: a byte sent a millisecond late would make every
  // reply on a paced line late by that much.
  const uint64_t micros = *due > now ? *due - now : 0;
  left.tv_sec = static_cast<time_t>(micros / 1000000);
  left.tv_nsec = static_cast<long>(micros % 1000000 * 1000);
  return &left;
}

bool PtyUnitServer::Serve(int stopFd, std::string& reason) {
  // A PC may have opened the slave before the watch was set.
  if (!TakeWatchReports(reason)) return false;
  for (;;) {
    const bool carrying = InSession() && !masterHungUp_;
    pollfd fds[3] = {{stopFd, POLLIN, 0}, {watch_, POLLIN, 0}, {carrying ? master_ : -1, POLLIN, 0}};
    if (carrying && !pendingOutput_.empty()) fds[2].events |= POLLOUT;
    timespec left{};
    const int ready = ::ppoll(fds, 3, InSession() ? TimeToNextOutput(left) : nullptr, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      reason = SystemError("ppoll");
      return false;
    }
    if (fds[0].revents != 0) return true;
    if (fds[1].revents != 0 && !TakeWatchReports(reason)) return false;
    if (!InSession()) continue;
    if (fds[2].revents != 0 && !CarryInput()) masterHungUp_ = true;
    CarryOutput();
  }
}

}  // namespace zel::zelsim
