// This file holds every socket call of the program.
#include "ports/tcp_connection.h"

#include "ports/deadline.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zel::ports {
namespace {

// Waits for `events` on `fd` up to `waitMs` (-1 without end); the returned
// events, 0 on time-out, -1 when poll failed.
int PollFor(int fd, short events, int waitMs) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int result = ::poll(&entry, 1, waitMs);
    if (result < 0 && errno == EINTR) continue;
    if (result < 0) return -1;
    return result == 0 ? 0 : entry.revents;
  }
}

std::string ConnectFailureText(int error, const std::string& endpoint) {
  switch (error) {
    case ECONNREFUSED:
      return "connection refused";
    case ETIMEDOUT:
      return "no answer from " + endpoint;
    default:
      return endpoint + ": " + std::strerror(error);
  }
}

// Connects one address before the deadline: the socket, or -1 with the
// error number in `error` (ETIMEDOUT when the deadline passed).
int ConnectOne(const addrinfo& address, const Deadline& deadline, int& error) {
  const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          address.ai_protocol);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  error = 0;
  if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    error = errno;
    if (error == EINPROGRESS) {
      const int64_t left = deadline.LeftMs();
      const int ready = PollFor(fd, POLLOUT, left < 0 ? -1 : static_cast<int>(left));
      socklen_t length = sizeof error;
      if (ready < 0) {
        error = errno;
      } else if (ready == 0) {
        error = ETIMEDOUT;
      } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        error = errno;
      }
    }
  }
  if (error != 0) {
    ::close(fd);
    return -1;
  }
  // Single bytes go out at once: the device link writes a command one
  // byte per call and waits for the reply.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

}  // namespace

std::string EndpointText(const std::string& host, uint16_t port) {
  const bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::unique_ptr<TcpConnection> TcpConnection::Connect(const std::string& host, uint16_t port, uint32_t timeoutMs,
                                                      std::string& reason) {
  // The connect is the system's own business: it waits in real time.
  platform::SystemClock clock;
  const Deadline deadline = Deadline::In(clock, timeoutMs);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* addresses = nullptr;
  const std::string service = std::to_string(port);
  const int looked = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses);
  if (looked != 0) {
    reason = "cannot resolve " + host + " (" + (looked == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(looked)) +
             ")";
    return nullptr;
  }
  int error = ECONNREFUSED;
  int fd = -1;
  for (const addrinfo* address = addresses; address != nullptr && fd < 0; address = address->ai_next) {
    fd = ConnectOne(*address, deadline, error);
    if (error == ETIMEDOUT) break;
  }
  ::freeaddrinfo(addresses);
  if (fd < 0) {
    reason = ConnectFailureText(error, EndpointText(host, port));
    return nullptr;
  }
  return std::unique_ptr<TcpConnection>(new TcpConnection(fd));
}

TcpConnection::~TcpConnection() { ::close(fd_); }

long TcpConnection::Receive(uint8_t* buffer, size_t size) {
  for (;;) {
    const ssize_t got = ::recv(fd_, buffer, size, 0);
    if (got > 0) {
      // Acknowledged at once, not up to 40 ms later: a server that holds
      // a small reply back until its last one is acknowledged (Nagle's
      // algorithm, as ser2net leaves on) would otherwise wait that long.
      // The kernel drops the setting as it goes, so it is set again after
      // every receive.
      const int on = 1;
      ::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
      return static_cast<long>(got);
    }
    if (got == 0) return -1;  // the other side closed
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

long TcpConnection::Send(const uint8_t* data, size_t count) {
  for (;;) {
    // MSG_NOSIGNAL: a connection the other side reset fails the call
    // instead of ending the program with SIGPIPE.
    const ssize_t sent = ::send(fd_, data, count, MSG_NOSIGNAL);
    if (sent >= 0) return static_cast<long>(sent);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

bool TcpConnection::Wait(bool forWriting, int waitMs, Readiness& ready) {
  ready = Readiness{};
  const int events = PollFor(fd_, static_cast<short>(POLLIN | (forWriting ? POLLOUT : 0)), waitMs);
  if (events < 0) return false;
  ready.readable = (events & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
  ready.writable = (events & (POLLOUT | POLLERR)) != 0;
  return true;
}

}  // namespace zel::ports
