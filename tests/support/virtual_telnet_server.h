// A network device server for the remote port's unit tests, on the
// virtual clock and in this thread: the device's connection is the
// server's end, and time moves only while the device waits on it. It plays
// a script as the loopback server does (scripted_telnet_server.h) — bytes
// it expects from the client, exactly and in order, bytes it sends,
// pauses, the end of the connection, a flood — so that the same scripts
// run without a socket, a thread or a real wait.
//
// While it expects bytes (or has no step left) it reads all that comes;
// while it pauses or floods it reads nothing, and the connection takes at
// most `window` bytes more, as a socket's buffers do.
//
// Strict as the scripted fakes: a byte the script does not expect fails
// the test, and so do a step not played and bytes beyond the script by
// Finish() (or the destructor, which calls it).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ports/tcp_connection.h"
#include "sim/sim_time.h"

namespace zel::testing {

class VirtualTelnetServer {
 public:
  using Bytes = std::vector<uint8_t>;

  explicit VirtualTelnetServer(size_t window = 256 * 1024);
  ~VirtualTelnetServer();
  VirtualTelnetServer(const VirtualTelnetServer&) = delete;
  VirtualTelnetServer& operator=(const VirtualTelnetServer&) = delete;

  // The clock the device must run on.
  sim::VirtualClock& Clock() { return clock_; }
  // Milliseconds on it since `startTick`, a TickCount().
  int64_t MillisecondsSince(uint32_t startTick) { return static_cast<uint32_t>(clock_.TickCount() - startTick); }
  // The port it names itself by in "127.0.0.1:PORT".
  uint16_t Port() const { return 2217; }
  std::string Endpoint() const { return "127.0.0.1:" + std::to_string(Port()); }
  // The client's end of the one connection; it must not outlive the server.
  std::unique_ptr<ports::StreamConnection> Connect();

  // ---- The script ----
  VirtualTelnetServer& Expect(Bytes bytes);
  VirtualTelnetServer& ExpectText(const std::string& text) { return Expect(Bytes(text.begin(), text.end())); }
  VirtualTelnetServer& Send(Bytes bytes);
  VirtualTelnetServer& SendText(const std::string& text) { return Send(Bytes(text.begin(), text.end())); }
  // Neither reads nor sends for a while.
  VirtualTelnetServer& Pause(int milliseconds);
  // Neither reads nor sends from here on: no step after it plays, and it is
  // no failure that it never ends.
  VirtualTelnetServer& Stall();
  // Ends the connection: an orderly close, or a reset.
  VirtualTelnetServer& Close(bool reset = false);
  // Sends `unit` again and again, `total` bytes in all, reading nothing
  // meanwhile, then closes; a client that goes away ends it sooner, and is
  // no failure.
  VirtualTelnetServer& Flood(Bytes unit, size_t total);
  size_t FloodSent() const { return floodSent_; }
  // Calls `action` when the script comes to it (to set a flag at a time).
  VirtualTelnetServer& Do(std::function<void()> action);

  // For scripts written for the loopback server: this one plays at once.
  void Start() {}
  // Whether every step so far has been played, after letting up to
  // `timeoutMs` pass for the pauses among them.
  bool WaitPlayed(int timeoutMs);
  // Reports what went wrong as test failures. Everything the client sent.
  Bytes Finish();

 private:
  class End;
  struct Step {
    enum class Kind { Expect, Send, Pause, Stall, Close, Reset, Flood, Do } kind = Kind::Pause;
    Bytes bytes;
    uint64_t micros = 0;  // Pause
    size_t total = 0;     // Flood
    std::function<void()> action;
  };

  VirtualTelnetServer& Add(Step step);
  VirtualTelnetServer& Add(Step::Kind kind, Bytes bytes);
  // Plays what the script can at the current time.
  void Play();
  bool Reading() const;
  // When the step under way ends by time alone, in the clock's micros; 0 for none.
  uint64_t NextEventMicros() const;
  // Lets time pass up to `waitMs` (-1 without end) until `ready` says so.
  void PassUntil(int waitMs, const std::function<bool()>& ready);
  void Fail(const std::string& text);

  // For the client's end.
  long Receive(uint8_t* buffer, size_t size);
  long Send(const uint8_t* data, size_t count);
  bool Wait(bool forWriting, int waitMs, ports::StreamConnection::Readiness& ready);
  bool Readable() const;
  bool Writable() const;

  sim::VirtualClock clock_;
  size_t window_;
  std::deque<Step> steps_;
  bool stepBegun_ = false;
  uint64_t stepBeganMicros_ = 0;
  size_t stepsPlayed_ = 0;
  size_t expectTaken_ = 0;  // bytes of the Expect under way that have come

  std::deque<uint8_t> toClient_;   // sent, not yet received by the client
  std::deque<uint8_t> unread_;     // sent by the client, not yet read
  Bytes received_;                 // read, in order
  size_t matched_ = 0;             // received bytes that Expect steps accounted for
  bool closed_ = false;
  bool reset_ = false;
  bool clientGone_ = false;
  bool connected_ = false;
  bool failed_ = false;
  bool finished_ = false;
  size_t floodSent_ = 0;
};

}  // namespace zel::testing
