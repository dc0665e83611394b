#include "platform/fd_write.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <unistd.h>

namespace zel::platform {

size_t WriteFully(int fd, const void* data, size_t size, int stallLimitMs) {
  using std::chrono::steady_clock;
  const auto deadline = steady_clock::now() + std::chrono::milliseconds(stallLimitMs);
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now()).count();
      pollfd writable{fd, POLLOUT, 0};
      if (left > 0 && (::poll(&writable, 1, static_cast<int>(left)) >= 0 || errno == EINTR)) continue;
      errno = EAGAIN;
      break;
    }
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace zel::platform
