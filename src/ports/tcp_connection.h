// A TCP connection for a remote serial port: name resolution, a connect
// with a time limit, and non-blocking sends and receives with waits of a
// given length. Every socket call of the program is in
// tcp_connection.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zel::ports {

// What a remote port's device needs of its connection: sends and receives
// that never block, and a wait. A TCP connection, or a test's scripted
// server on the virtual clock.
class StreamConnection {
 public:
  virtual ~StreamConnection() = default;
  // Bytes received into `buffer`; 0 when none are waiting; -1 once the
  // other side closed the connection or it failed.
  virtual long Receive(uint8_t* buffer, size_t size) = 0;
  // Bytes the connection took; 0 when it takes none just now; -1 when the
  // connection is gone.
  virtual long Send(const uint8_t* data, size_t count) = 0;

  struct Readiness {
    bool readable = false;  // also set on a hang-up or error, for Receive to tell
    bool writable = false;
  };
  // Waits until the connection has something to read (or, with
  // `forWriting`, can take bytes) or `waitMs` have passed (both false); -1
  // waits without end. False when the wait itself failed.
  virtual bool Wait(bool forWriting, int waitMs, Readiness& ready) = 0;
};

// "HOST:PORT", with an IPv6 address in brackets.
std::string EndpointText(const std::string& host, uint16_t port);

class TcpConnection final : public StreamConnection {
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

  long Receive(uint8_t* buffer, size_t size) override;
  long Send(const uint8_t* data, size_t count) override;
  bool Wait(bool forWriting, int waitMs, Readiness& ready) override;

 private:
  explicit TcpConnection(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace zel::ports
