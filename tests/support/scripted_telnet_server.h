// A network device server for tests, on 127.0.0.1 and a port of its own:
// it accepts one connection and plays a script on its own thread — bytes
// it expects from the client, exactly and in order (however they are cut
// into segments), bytes it sends, pauses, and the end of the connection.
// Steps may be added while it plays; with none left it takes what comes
// and waits for more.
//
// Strict as the scripted fakes: a byte the script does not expect fails
// the test, and so do a step not played and bytes beyond the script by
// Finish() (or the destructor, which calls it).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_port.h"

namespace zel::testing {

using Bytes = std::vector<uint8_t>;

class ScriptedTelnetServer {
 public:
  // Listening; the script plays from Start(). A small `receiveBuffer` (in
  // bytes) makes the client's writes block soon while the server pauses.
  explicit ScriptedTelnetServer(int receiveBuffer = 0);
  ~ScriptedTelnetServer();
  ScriptedTelnetServer(const ScriptedTelnetServer&) = delete;
  ScriptedTelnetServer& operator=(const ScriptedTelnetServer&) = delete;

  uint16_t Port() const { return port_; }
  std::string Name() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

  // ---- The script ----
  ScriptedTelnetServer& Expect(Bytes bytes);
  ScriptedTelnetServer& ExpectText(const std::string& text) { return Expect(Bytes(text.begin(), text.end())); }
  ScriptedTelnetServer& Send(Bytes bytes);
  ScriptedTelnetServer& SendText(const std::string& text) { return Send(Bytes(text.begin(), text.end())); }
  // Neither reads nor sends for a while.
  ScriptedTelnetServer& Pause(int milliseconds);
  // Neither reads nor sends until `happened` holds (looked at every few
  // milliseconds, for at most 20 s): an event on the client's side, such
  // as its thread waiting in a read.
  ScriptedTelnetServer& Until(std::function<bool()> happened);
  // Ends the connection: an orderly close, or a reset (RST).
  ScriptedTelnetServer& Close(bool reset = false);
  // Sends `unit` again and again, `total` bytes in all, reading nothing
  // meanwhile, then closes the connection; a client that goes away, or the
  // server's stop, ends it sooner, and is no failure. What it sent so far:
  // FloodSent().
  ScriptedTelnetServer& Flood(Bytes unit, size_t total);
  size_t FloodSent();

  void Start();
  // Waits until every step so far has been played; false after
  // `timeoutMs` or when the script went wrong.
  bool WaitPlayed(int timeoutMs);
  // Stops the server and reports what went wrong as test failures.
  // Everything the client sent.
  Bytes Finish();

 private:
  struct Step {
    enum class Kind { Expect, Send, Pause, Until, Close, Reset, Flood } kind = Kind::Pause;
    Bytes bytes;
    int milliseconds = 0;
    size_t total = 0;  // Flood
    std::function<bool()> happened = nullptr;  // Until
  };
  enum class Wait { Data, Closed, Woken, TimedOut };

  ScriptedTelnetServer& Add(Step step);
  void Serve();
  // False when the step went wrong or the server is stopping.
  bool Play(const Step& step, size_t number, int& connection);
  bool PlayExpect(const Step& step, size_t number, int connection);
  bool PlayFlood(const Step& step, int& connection);
  // Waits for the client's bytes (into received_), its close, or a wake-up.
  Wait Take(int connection, int timeoutMs);
  bool Stopping();
  void Fail(const std::string& text);

  int listener_ = -1;
  int wakePipe_[2] = {-1, -1};  // new steps, or the stop
  uint16_t port_ = 0;
  std::thread thread_;
  bool finished_ = false;
  bool clientOpen_ = true;  // server thread only

  std::mutex mutex_;  // guards what follows, shared with the server thread
  std::condition_variable changed_;
  std::deque<Step> steps_;
  size_t stepsPlayed_ = 0;
  Bytes received_;
  size_t matched_ = 0;  // received bytes that Expect steps accounted for
  bool stopping_ = false;
  std::string failure_;
  size_t floodSent_ = 0;
};

}  // namespace zel::testing
