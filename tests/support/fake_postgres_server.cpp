#include "support/fake_postgres_server.h"

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zel::testing {
namespace {

constexpr uint32_t kSslRequest = 80877103;
constexpr uint32_t kGssRequest = 80877104;

void PutInt32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

uint32_t Int32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::string Message(char type, const std::string& body) {
  std::string out(1, type);
  PutInt32(out, static_cast<uint32_t>(body.size() + 4));
  return out + body;
}

// An ErrorResponse ('E') or a NoticeResponse ('N').
std::string Report(char type, const PgMessage& message) {
  std::string body;
  const auto field = [&](char code, const std::string& value) {
    body += code;
    body += value;
    body += '\0';
  };
  field('S', message.severity);
  field('V', message.severity);
  field('C', message.sqlstate);
  field('M', message.text);
  body += '\0';
  return Message(type, body);
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (written <= 0) return false;
    done += static_cast<size_t>(written);
  }
  return true;
}

// Reads exactly `size` bytes, giving up after 5 s of silence or at `stopFd`.
bool ReadExactly(int fd, int stopFd, size_t size, std::string& out) {
  out.clear();
  while (out.size() < size) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    if (::poll(fds, 2, 5000) <= 0 || (fds[1].revents & POLLIN) != 0) return false;
    char chunk[4096];
    const ssize_t got = ::recv(fd, chunk, std::min(sizeof chunk, size - out.size()), 0);
    if (got <= 0) return false;
    out.append(chunk, static_cast<size_t>(got));
  }
  return true;
}

}  // namespace

FakePostgresServer::FakePostgresServer(std::optional<PgMessage> loginError, std::vector<PgMessage> notices,
                                       PgMessage error)
    : loginError_(std::move(loginError)), notices_(std::move(notices)), error_(std::move(error)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ >= 0 && ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::listen(listener_, 8) == 0 && ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port_ = ntohs(address.sin_port);
  }
  stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { Serve(); });
}

FakePostgresServer::~FakePostgresServer() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(stopFd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  ::close(listener_);
  ::close(stopFd_);
}

void FakePostgresServer::Serve() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if ((fds[1].revents & POLLIN) != 0) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    Answer(client);
    ::close(client);
  }
}

void FakePostgresServer::Answer(int client) {
  // The start: TLS or GSS asked for first (refused), then the startup
  // message.
  std::string bytes;
  for (;;) {
    if (!ReadExactly(client, stopFd_, 4, bytes)) return;
    const uint32_t length = Int32(bytes, 0);
    if (length < 8 || length > 10000 || !ReadExactly(client, stopFd_, length - 4, bytes)) return;
    const uint32_t code = Int32(bytes, 0);
    if (code == kSslRequest || code == kGssRequest) {
      if (!WriteAll(client, "N")) return;
      continue;
    }
    break;
  }
  ++logins_;
  if (loginError_) {
    WriteAll(client, Report('E', *loginError_));
    return;
  }
  std::string welcome;
  std::string ok;
  PutInt32(ok, 0);
  welcome += Message('R', ok);
  for (const auto& [name, value] : {std::pair<const char*, const char*>{"server_version", "15.0"},
                                    {"client_encoding", "UTF8"},
                                    {"standard_conforming_strings", "on"},
                                    {"integer_datetimes", "on"},
                                    {"DateStyle", "ISO, MDY"}}) {
    welcome += Message('S', std::string(name) + '\0' + value + '\0');
  }
  std::string key;
  PutInt32(key, 4242);
  PutInt32(key, 1234);
  welcome += Message('K', key);
  welcome += Message('Z', "I");
  if (!WriteAll(client, welcome)) return;
  // Every statement: read up to its Sync (or a simple query), then the
  // notices, the error and ready again.
  for (;;) {
    if (!ReadExactly(client, stopFd_, 5, bytes)) return;
    const char type = bytes[0];
    const uint32_t length = Int32(bytes, 1);
    if (length < 4 || length > (64u << 20)) return;
    if (!ReadExactly(client, stopFd_, length - 4, bytes)) return;
    if (type == 'X') return;
    if (type != 'S' && type != 'Q') continue;
    std::string answer;
    for (const PgMessage& notice : notices_) answer += Report('N', notice);
    answer += Report('E', error_);
    answer += Message('Z', "I");
    if (!WriteAll(client, answer)) return;
  }
}

}  // namespace zel::testing
