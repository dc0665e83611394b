#include "support/scripted_telnet_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/waits.h"

namespace zel::testing {
namespace {

// Covers a whole Expect step, not each read; the failure text in PlayExpect states it as 5 s, so
// change both together.
constexpr int kExpectLimitMs = 5000;

// The bytes from `from` on, in hex; of many, only the last few.
std::string Hex(const Bytes& bytes, size_t from = 0) {
  constexpr size_t kShown = 48;
  std::string text;
  // With 60 bytes from 0, the text starts "(12 bytes before) ..." and the last 48 follow.
  if (bytes.size() > from + kShown) {
    text = "(" + std::to_string(bytes.size() - from - kShown) + " bytes before) ...";
    from = bytes.size() - kShown;
  }
  for (size_t i = from; i < bytes.size(); ++i) {
    char item[8];
    std::snprintf(item, sizeof item, "%s%02X", text.empty() ? "" : " ", bytes[i]);
    text += item;
  }
  return text.empty() ? "(none)" : text;
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

ScriptedTelnetServer::ScriptedTelnetServer(int receiveBuffer) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Set before listening, so that the connection has it from its start.
  if (listener_ >= 0 && receiveBuffer > 0) {
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  }
  // Port 0 lets the system pick a free port; getsockname then writes the chosen one back into the
  // address.
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  // The pipe must not block: the loops that empty it end when a read finds nothing, and Add() must
  // not hang on a full one. On failure port_ stays 0, which keeps Start() from making a thread.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 4) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    ADD_FAILURE() << "scripted server: cannot listen on 127.0.0.1";
    return;
  }
  port_ = ntohs(address.sin_port);
}

ScriptedTelnetServer::~ScriptedTelnetServer() {
  // Joins the server thread first, since it polls these descriptors until it ends.
  Finish();
  for (const int fd : {listener_, wakePipe_[0], wakePipe_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

ScriptedTelnetServer& ScriptedTelnetServer::Add(Step step) {
  {
    // The step is queued before the wake-up is written, so a woken thread finds it.
    std::lock_guard<std::mutex> lock(mutex_);
    steps_.push_back(std::move(step));
  }
  const char wake = 'w';
  if (wakePipe_[1] >= 0 && ::write(wakePipe_[1], &wake, 1) != 1) {
    // The pipe is full of wake-ups already: the thread will look.
  }
  return *this;
}

ScriptedTelnetServer& ScriptedTelnetServer::Expect(Bytes bytes) { return Add({Step::Kind::Expect, std::move(bytes)}); }
ScriptedTelnetServer& ScriptedTelnetServer::Send(Bytes bytes) { return Add({Step::Kind::Send, std::move(bytes)}); }
ScriptedTelnetServer& ScriptedTelnetServer::Pause(int milliseconds) {
  return Add({Step::Kind::Pause, {}, milliseconds});
}
ScriptedTelnetServer& ScriptedTelnetServer::Until(std::function<bool()> happened) {
  Step step;
  step.kind = Step::Kind::Until;
  step.happened = std::move(happened);
  return Add(std::move(step));
}
ScriptedTelnetServer& ScriptedTelnetServer::Close(bool reset) {
  return Add({reset ? Step::Kind::Reset : Step::Kind::Close, {}});
}
ScriptedTelnetServer& ScriptedTelnetServer::Flood(Bytes unit, size_t total) {
  return Add({Step::Kind::Flood, std::move(unit), 0, total});
}

size_t ScriptedTelnetServer::FloodSent() {
  std::lock_guard<std::mutex> lock(mutex_);
  return floodSent_;
}

void ScriptedTelnetServer::Start() {
  // A second call while the thread exists does nothing.
  if (port_ != 0 && !thread_.joinable()) thread_ = std::thread([this] { Serve(); });
}

bool ScriptedTelnetServer::WaitPlayed(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A failure ends the wait early, as the remaining steps will not be played.
  changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                    [this] { return stepsPlayed_ == steps_.size() || !failure_.empty(); });
  return stepsPlayed_ == steps_.size() && failure_.empty();
}

// The first call stops, joins and reports at most one problem: the recorded failure, else steps
// not played, else bytes left over. Later calls, such as the destructor's, only return the bytes.
Bytes ScriptedTelnetServer::Finish() {
  if (!finished_) {
    finished_ = true;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set before the wake-up, so that the thread, once woken, sees it.
      stopping_ = true;
    }
    const char wake = 's';
    if (::write(wakePipe_[1], &wake, 1) != 1) {
      // Full of wake-ups: the thread sees the stop all the same.
    }
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failure_.empty()) {
      ADD_FAILURE() << failure_;
    } else if (stepsPlayed_ < steps_.size()) {
      const Step& next = steps_[stepsPlayed_];
      ADD_FAILURE() << "scripted server: " << steps_.size() - stepsPlayed_ << " step(s) not played, the next "
                    << (next.kind == Step::Kind::Expect ? "expecting " + Hex(next.bytes)
                                                        : std::string("sending, pausing or closing"))
                    << "; came after the last match: " << Hex(received_, matched_);
    } else if (received_.size() > matched_) {
      ADD_FAILURE() << "scripted server: bytes after the script ended: " << Hex(received_, matched_);
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

bool ScriptedTelnetServer::Stopping() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

// Takes the mutex itself, so a caller must not hold it. Only the first failure is kept, since
// later ones tend to follow from it.
void ScriptedTelnetServer::Fail(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (failure_.empty()) failure_ = "scripted server: " + text + "; received: " + Hex(received_);
  changed_.notify_all();
}

ScriptedTelnetServer::Wait ScriptedTelnetServer::Take(int connection, int timeoutMs) {
  // poll ignores a descriptor of -1. Once the client has closed, its socket would be readable at
  // every call, so it is left out and only the pipe can end the wait.
  const bool reading = connection >= 0 && clientOpen_;
  pollfd fds[2] = {{reading ? connection : -1, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
  if (::poll(fds, 2, timeoutMs) <= 0) return Wait::TimedOut;
  // What came before a wake-up is taken first.
  if (fds[0].revents != 0) {
    uint8_t buffer[4096];
    const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
    // 0 is an orderly close and a negative count an error; both count as the client's going.
    if (got <= 0) {
      clientOpen_ = false;
      return Wait::Closed;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    received_.insert(received_.end(), buffer, buffer + got);
    return Wait::Data;
  }
  char wakes[64];
  // Several wake-ups become one; nothing is lost, because callers look at the queue and the stop
  // flag afterwards.
  while (::read(wakePipe_[0], wakes, sizeof wakes) > 0) {
  }
  return Wait::Woken;
}

// Compares from matched_ onwards and moves it only when the step is complete. For FF FB 2C with FF
// FB received, taken is 2 and the loop waits; when 2C comes, matched_ grows by 3. Bytes beyond the
// step stay for the next one.
bool ScriptedTelnetServer::PlayExpect(const Step& step, size_t number, int connection) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kExpectLimitMs);
  size_t taken = 0;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      while (taken < step.bytes.size() && matched_ + taken < received_.size() &&
             received_[matched_ + taken] == step.bytes[taken]) {
        ++taken;
      }
      if (taken == step.bytes.size()) {
        matched_ += taken;
        return true;
      }
      if (matched_ + taken < received_.size()) {
        char text[96];
        std::snprintf(text, sizeof text, "at offset %zu (byte %zu of step %zu) expected 0x%02X, got 0x%02X",
                      matched_ + taken, taken, number, step.bytes[taken], received_[matched_ + taken]);
        // Written directly, not through Fail(), because the mutex is already held here. The dump
        // stops at the differing byte.
        failure_ = std::string("scripted server: ") + text + "; received: " +
                   Hex(Bytes(received_.begin(), received_.begin() + static_cast<long>(matched_ + taken + 1)));
        changed_.notify_all();
        return false;
      }
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Time used up is handled here, since poll would take a negative timeout as no limit.
    const Wait wait = left.count() > 0 ? Take(connection, static_cast<int>(left.count())) : Wait::TimedOut;
    // A wake-up for a new step just goes round again with the time left.
    if (wait == Wait::Woken && Stopping()) return false;
    if (wait == Wait::TimedOut || wait == Wait::Closed) {
      Fail("step " + std::to_string(number) + " expected " + Hex(step.bytes) + ", " + std::to_string(taken) +
           " of them came" + (wait == Wait::Closed ? " before the client closed" : " within 5 s"));
      return false;
    }
  }
}

bool ScriptedTelnetServer::PlayFlood(const Step& step, int& connection) {
  // Chunks of whole units, so that the stream stays well formed.
  Bytes chunk;
  while (chunk.size() + step.bytes.size() <= 64 * 1024) chunk.insert(chunk.end(), step.bytes.begin(), step.bytes.end());
  size_t sent = 0;
  while (sent < step.total) {
    // The client may stop reading: wait for room, or for the server's stop.
    pollfd fds[2] = {{connection, POLLOUT, 0}, {wakePipe_[0], POLLIN, 0}};
    // No time limit: a client that stops reading may hold the flood until it reads again, goes
    // away or the server is stopped.
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) {
      if (Stopping()) break;
      char wakes[64];
      while (::read(wakePipe_[0], wakes, sizeof wakes) > 0) {
      }
    }
    if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) break;  // the client went
    if ((fds[0].revents & POLLOUT) == 0) continue;
    const size_t count = std::min(chunk.size(), step.total - sent);
    // Not blocking, so that a full socket buffer leads back to the poll, which also sees the stop.
    // MSG_NOSIGNAL turns a vanished client into an error instead of a SIGPIPE that would end the
    // test program.
    const ssize_t n = ::send(connection, chunk.data(), count, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) break;  // the client went
    sent += static_cast<size_t>(n);
    // Published after each send, so a test can watch FloodSent() while the flood runs.
    std::lock_guard<std::mutex> lock(mutex_);
    floodSent_ = sent;
  }
  // What the client answered meanwhile is not looked at: the flood ends the
  // connection.
  ::close(connection);
  // Tells Serve() not to close it again and Play() to refuse later steps other than a pause.
  connection = -1;
  return true;
}

bool ScriptedTelnetServer::Play(const Step& step, size_t number, int& connection) {
  if (connection < 0 && step.kind != Step::Kind::Pause && step.kind != Step::Kind::Until) {
    Fail("step " + std::to_string(number) + " comes after the script closed the connection");
    return false;
  }
  switch (step.kind) {
    case Step::Kind::Expect:
      return PlayExpect(step, number, connection);
    case Step::Kind::Send:
      for (size_t sent = 0; sent < step.bytes.size();) {
        const ssize_t n = ::send(connection, step.bytes.data() + sent, step.bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
          Fail("step " + std::to_string(number) + ": the client is gone, cannot send");
          return false;
        }
        sent += static_cast<size_t>(n);
      }
      return true;
    case Step::Kind::Pause:
      std::this_thread::sleep_for(std::chrono::milliseconds(step.milliseconds));
      return true;
    case Step::Kind::Until:
      if (WaitUntil([&] { return Stopping() || step.happened(); })) return !Stopping();
      Fail("step " + std::to_string(number) + ": what it waits for did not happen within 20 s");
      return false;
    case Step::Kind::Flood:
      return PlayFlood(step, connection);
    case Step::Kind::Close:
    case Step::Kind::Reset:
      if (step.kind == Step::Kind::Reset) {
        const linger abort{1, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      }
      ::close(connection);
      connection = -1;
      return true;
  }
  return false;
}

void ScriptedTelnetServer::Serve() {
  pollfd fds[2] = {{listener_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
  // Steps added before the client connects only wake this loop; they wait in the queue until after
  // the accept.
  while (::poll(fds, 2, -1) > 0 && fds[0].revents == 0) {
    if (Stopping()) return;
    char wakes[64];
    while (::read(wakePipe_[0], wakes, sizeof wakes) > 0) {
    }
  }
  int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (connection < 0) {
    Fail("accept failed");
    return;
  }
  for (;;) {
    // A copy, because the mutex is released while the step plays and the test may add more
    // meanwhile. The number counts from 1, so 0 means nothing is left to play.
    Step step;
    size_t number = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_ || !failure_.empty()) break;
      if (stepsPlayed_ < steps_.size()) {
        step = steps_[stepsPlayed_];
        number = stepsPlayed_ + 1;
      }
    }
    if (number == 0) {
      // These bytes stay unmatched in received_: an Expect added later can still claim them,
      // otherwise Finish() reports them.
      Take(connection, -1);  // nothing to play: take what comes, until woken
      continue;
    }
    if (!Play(step, number, connection)) break;
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted only after the step has succeeded, so a failed or interrupted one remains the next
    // not played.
    ++stepsPlayed_;
    changed_.notify_all();
  }
  if (connection >= 0) ::close(connection);
}

}  // namespace zel::testing
