/*
 * Plays a scripted server against a client that runs in the same thread. The script builders queue
 * steps; the client's calls come in through End and reach Receive, Send and Wait, which call Play
 * to carry the script as far as the present time allows. Bytes from the client go from unread_ to
 * received_ when the script reads, and bytes for the client wait in toClient_. Play never moves
 * the clock itself: PassUntil does, for Wait and WaitPlayed, jumping from one pause's end to the
 * next. Finish settles the account at the end.
 */
#include "support/virtual_telnet_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace zel::testing {
namespace {

// What a flood keeps on its way to the client, as a socket's buffers would.
constexpr size_t kFloodInFlight = 64 * 1024;

std::string Hex(uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", byte);
  return text;
}

}  // namespace

// The client's end of the connection.
class VirtualTelnetServer::End final : public ports::StreamConnection {
 public:
  explicit End(VirtualTelnetServer& server) : server_(server) {}
  // A flood under way stops once this is set, and Finish then accepts it as cut short.
  ~End() override { server_.clientGone_ = true; }
  long Receive(uint8_t* buffer, size_t size) override { return server_.Receive(buffer, size); }
  long Send(const uint8_t* data, size_t count) override { return server_.Send(data, count); }
  bool Wait(bool forWriting, int waitMs, Readiness& ready) override {
    return server_.Wait(forWriting, waitMs, ready);
  }

 private:
  VirtualTelnetServer& server_;
};

VirtualTelnetServer::VirtualTelnetServer(size_t window) : window_(window) {}

VirtualTelnetServer::~VirtualTelnetServer() { Finish(); }

std::unique_ptr<ports::StreamConnection> VirtualTelnetServer::Connect() {
  if (connected_) ADD_FAILURE() << "virtual server: a second connection";
  connected_ = true;
  return std::make_unique<End>(*this);
}

VirtualTelnetServer& VirtualTelnetServer::Add(Step step) {
  steps_.push_back(std::move(step));
  return *this;
}

VirtualTelnetServer& VirtualTelnetServer::Add(Step::Kind kind, Bytes bytes) {
  Step step;
  step.kind = kind;
  step.bytes = std::move(bytes);
  return Add(std::move(step));
}

VirtualTelnetServer& VirtualTelnetServer::Expect(Bytes bytes) { return Add(Step::Kind::Expect, std::move(bytes)); }

VirtualTelnetServer& VirtualTelnetServer::Send(Bytes bytes) { return Add(Step::Kind::Send, std::move(bytes)); }

VirtualTelnetServer& VirtualTelnetServer::Pause(int milliseconds) {
  Add(Step::Kind::Pause, {});
  // Add only queues the step and plays nothing, so the length can still be filled in afterwards.
  steps_.back().micros = static_cast<uint64_t>(milliseconds) * 1000;
  return *this;
}

VirtualTelnetServer& VirtualTelnetServer::Stall() { return Add(Step::Kind::Stall, {}); }

VirtualTelnetServer& VirtualTelnetServer::Close(bool reset) {
  return Add(reset ? Step::Kind::Reset : Step::Kind::Close, {});
}

VirtualTelnetServer& VirtualTelnetServer::Flood(Bytes unit, size_t total) {
  Add(Step::Kind::Flood, std::move(unit));
  steps_.back().total = total;
  return *this;
}

VirtualTelnetServer& VirtualTelnetServer::Do(std::function<void()> action) {
  Add(Step::Kind::Do, {});
  steps_.back().action = std::move(action);
  return *this;
}

void VirtualTelnetServer::Fail(const std::string& text) {
  failed_ = true;
  ADD_FAILURE() << "virtual server: " << text;
}

// An empty script counts as reading too, so surplus bytes land in received_, where Finish finds
// them.
bool VirtualTelnetServer::Reading() const {
  return !closed_ && !reset_ && (steps_.empty() || steps_.front().kind == Step::Kind::Expect);
}

void VirtualTelnetServer::Play() {
  while (!failed_) {
    // Checked again before each step, because the step just played may have uncovered an Expect,
    // which takes in what piled up during a pause.
    if (Reading()) {
      received_.insert(received_.end(), unread_.begin(), unread_.end());
      unread_.clear();
    }
    if (steps_.empty()) return;
    Step& step = steps_.front();
    // Play meets the same step many times; its start is noted once, so a pause counts from the end
    // of the step before it and not from the latest call.
    if (!stepBegun_) {
      stepBegun_ = true;
      stepBeganMicros_ = clock_.NowMicros();
    }
    bool done = false;
    switch (step.kind) {
      case Step::Kind::Expect:
        // Progress is kept between calls: if 3 of 5 expected bytes have come, expectTaken_ stays 3
        // and the next call goes on at index 3. matched_ moves on only when the whole step is
        // matched.
        while (expectTaken_ < step.bytes.size() && matched_ + expectTaken_ < received_.size()) {
          const uint8_t byte = received_[matched_ + expectTaken_];
          if (byte != step.bytes[expectTaken_]) {
            Fail("step " + std::to_string(stepsPlayed_ + 1) + ", byte " + std::to_string(expectTaken_) +
                 ": expected " + Hex(step.bytes[expectTaken_]) + ", got " + Hex(byte));
            return;
          }
          ++expectTaken_;
        }
        done = expectTaken_ == step.bytes.size();
        if (done) {
          matched_ += expectTaken_;
          expectTaken_ = 0;
        }
        break;
      case Step::Kind::Send:
        // After a close or reset the bytes are dropped, yet the step counts as played.
        if (!closed_ && !reset_) toClient_.insert(toClient_.end(), step.bytes.begin(), step.bytes.end());
        done = true;
        break;
      case Step::Kind::Pause:
        done = clock_.NowMicros() >= stepBeganMicros_ + step.micros;
        break;
      case Step::Kind::Stall:
        // The step stays at the front, which is how Finish recognises a stall.
        return;
      case Step::Kind::Close:
        // Bytes already in toClient_ stay for the client to receive; a reset discards them.
        closed_ = true;
        done = true;
        break;
      case Step::Kind::Reset:
        reset_ = true;
        toClient_.clear();
        done = true;
        break;
      case Step::Kind::Flood:
        if (clientGone_) return;
        // Tops up what is in flight. With a unit of 1000 bytes and a total of 2500, the pieces are
        // 1000, 1000 and 500.
        while (toClient_.size() < kFloodInFlight && floodSent_ < step.total) {
          const size_t count = std::min(step.bytes.size(), step.total - floodSent_);
          toClient_.insert(toClient_.end(), step.bytes.begin(), step.bytes.begin() + count);
          floodSent_ += count;
        }
        if (floodSent_ >= step.total) {
          closed_ = true;
          done = true;
        }
        break;
      case Step::Kind::Do:
        // The step is still at the front while its action runs, so an action must not call
        // anything that plays the script, or it would run again.
        step.action();
        done = true;
        break;
    }
    if (!done) return;
    steps_.pop_front();
    stepBegun_ = false;
    ++stepsPlayed_;
  }
}

// Relies on Play having run first, so that stepBeganMicros_ belongs to the step at the front.
uint64_t VirtualTelnetServer::NextEventMicros() const {
  if (failed_ || steps_.empty() || steps_.front().kind != Step::Kind::Pause) return 0;
  return stepBeganMicros_ + steps_.front().micros;
}

void VirtualTelnetServer::PassUntil(int waitMs, const std::function<bool()>& ready) {
  const uint64_t end = waitMs < 0 ? UINT64_MAX : clock_.NowMicros() + static_cast<uint64_t>(waitMs) * 1000;
  for (;;) {
    Play();
    if (ready()) return;
    const uint64_t next = NextEventMicros();
    const uint64_t now = clock_.NowMicros();
    // Nothing timed falls within the wait, so the clock jumps to its end. For a 50 ms wait over a
    // 20 ms pause, the clock moves 20 ms, the script plays on, then it moves the other 30. A wait
    // without end leaves the clock alone here.
    if (next == 0 || next > end) {
      if (end != UINT64_MAX && end > now) clock_.Advance(end - now);
      Play();
      return;
    }
    if (next > now) clock_.Advance(next - now);
  }
}

bool VirtualTelnetServer::Readable() const { return !toClient_.empty() || closed_ || reset_; }

// An ended connection counts as ready, so the client goes on to call Send and learns of the end
// from its -1.
bool VirtualTelnetServer::Writable() const { return closed_ || reset_ || Reading() || unread_.size() < window_; }

long VirtualTelnetServer::Receive(uint8_t* buffer, size_t size) {
  Play();
  if (reset_) return -1;
  // Zero means nothing has come yet; -1 for a close is given only after the remaining bytes are
  // taken.
  if (toClient_.empty()) return closed_ ? -1 : 0;
  const size_t count = std::min(size, toClient_.size());
  std::copy_n(toClient_.begin(), count, buffer);
  toClient_.erase(toClient_.begin(), toClient_.begin() + static_cast<long>(count));
  // The room just made lets a flood refill at once.
  Play();
  return static_cast<long>(count);
}

long VirtualTelnetServer::Send(const uint8_t* data, size_t count) {
  Play();
  if (closed_ || reset_) return -1;
  // While the script is not reading, only the rest of the window is taken: with a window of 10 and
  // 7 bytes unread, a Send of 5 returns 3.
  const size_t room = Reading() ? count : window_ - std::min(window_, unread_.size());
  const size_t taken = std::min(count, room);
  unread_.insert(unread_.end(), data, data + taken);
  Play();
  return static_cast<long>(taken);
}

bool VirtualTelnetServer::Wait(bool forWriting, int waitMs, ports::StreamConnection::Readiness& ready) {
  const auto isReady = [&] { return Readable() || (forWriting && Writable()); };
  Play();
  // No pause is left to end the wait, and with a single thread nothing else could, so the test
  // fails instead of hanging.
  if (!isReady() && waitMs < 0 && NextEventMicros() == 0) {
    Fail("the client waits without end for a server that does nothing more");
    return false;
  }
  PassUntil(waitMs, isReady);
  ready.readable = Readable();
  ready.writable = forWriting && Writable();
  return true;
}

bool VirtualTelnetServer::WaitPlayed(int timeoutMs) {
  PassUntil(timeoutMs, [&] { return steps_.empty() || failed_; });
  return steps_.empty() && !failed_;
}

VirtualTelnetServer::Bytes VirtualTelnetServer::Finish() {
  // The destructor calls this again; the flag keeps problems from being reported twice.
  if (finished_) return received_;
  finished_ = true;
  Play();
  const bool floodCutShort = !steps_.empty() && steps_.front().kind == Step::Kind::Flood && clientGone_;
  const bool stalled = !steps_.empty() && steps_.front().kind == Step::Kind::Stall;
  if (!failed_ && !steps_.empty() && !floodCutShort && !stalled) {
    ADD_FAILURE() << "virtual server: " << steps_.size() << " step(s) not played, the first step "
                  << stepsPlayed_ + 1;
  }
  // A mismatch was already reported by Fail, so it is not followed by this one. Bytes still in
  // unread_ are neither counted here nor returned.
  if (!failed_ && received_.size() > matched_) {
    ADD_FAILURE() << "virtual server: " << received_.size() - matched_ << " bytes beyond the script, the first "
                  << Hex(received_[matched_]);
  }
  return received_;
}

}  // namespace zel::testing
