// A TCP connection for a remote serial port: name resolution, a connect
// with a time limit, and non-blocking sends and receives with waits that
// end at a deadline. Every socket call of the program is in
// tcp_connection.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zel::ports {

// The end of a wait, or none (wait without end).
class Deadline {
 public:
  static Deadline In(uint64_t milliseconds);
  static Deadline Never() { return Deadline(); }
  bool Passed() const;
  // What is left, for poll(): -1 without end, 0 once passed.
  int PollMs() const;
  // The earlier of the two.
  Deadline Sooner(const Deadline& other) const;

 private:
  using SteadyClock = std::chrono::steady_clock;
  bool endless_ = true;
  SteadyClock::time_point end_{};
};

// "HOST:PORT", with an IPv6 address in brackets.
std::string EndpointText(const std::string& host, uint16_t port);

class TcpConnection {
 public:
  // Connects to the first address of `host` that answers, all addresses
  // within `timeoutMs` (the name lookup before them has the resolver's own
  // limits). Null with an operator's reason on failure:
  // "cannot resolve HOST (...)", "connection refused", "no answer from
  // HOST:PORT", or the system's text.
  static std::unique_ptr<TcpConnection> Connect(const std::string& host, uint16_t port, uint32_t timeoutMs,
                                                std::string& reason);

  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // Bytes received into `buffer`; 0 when none are waiting; -1 once the
  // other side closed the connection or it failed.
  long Receive(uint8_t* buffer, size_t size);
  // Bytes the connection took; 0 when it takes none just now; -1 when the
  // connection is gone.
  long Send(const uint8_t* data, size_t count);

  struct Readiness {
    bool readable = false;  // also set on a hang-up or error, for Receive to tell
    bool writable = false;
  };
  // Waits until the connection has something to read (or, with
  // `forWriting`, can take bytes) or the deadline passes (both false).
  // False when the wait itself failed.
  bool Wait(bool forWriting, const Deadline& deadline, Readiness& ready);

 private:
  explicit TcpConnection(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace zel::ports
