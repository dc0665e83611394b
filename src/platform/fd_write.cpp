#include "platform/fd_write.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::platform {
namespace {

using std::chrono::steady_clock;

// How often a wait without a limit of its own looks at `giveUp`.
constexpr int kGiveUpCheckMs = 50;

// How a descriptor is written without waiting longer than asked.
enum class Mode {
  NonBlocking,  // EAGAIN when the reader does not keep up
  PollFirst,    // blocking: waited for before each write of at most PIPE_BUF
  Socket,       // send(MSG_DONTWAIT)
  Plain,        // a regular file or anything else that takes bytes without a reader
};

Mode ModeOf(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) != 0) return Mode::NonBlocking;
  struct stat status {};
  if (::fstat(fd, &status) != 0) return Mode::Plain;  // the write says what is wrong
  if (S_ISSOCK(status.st_mode)) return Mode::Socket;
  if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)) return Mode::PollFirst;
  return Mode::Plain;
}

// Waits until `fd` takes bytes again: false when the deadline passed or
// `giveUp` was set first. Bytes it takes at once are never left, deadline
// or not.
bool WaitWritable(int fd, bool limited, steady_clock::time_point deadline, const std::atomic<bool>* giveUp) {
  for (int slice = 0;;) {
    pollfd writable{fd, POLLOUT, 0};
    const int ready = ::poll(&writable, 1, slice);
    if (ready > 0) return true;  // writable, or an error the write will tell
    if (ready < 0 && errno != EINTR) return false;
    if (giveUp != nullptr && giveUp->load()) return false;
    slice = giveUp != nullptr ? kGiveUpCheckMs : -1;
    if (limited) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now()).count();
      if (left <= 0) return false;
      slice = static_cast<int>(slice < 0 ? left : std::min<long long>(slice, left));
    }
  }
}

}  // namespace

size_t WriteFully(int fd, const void* data, size_t size, int stallLimitMs) {
  const auto deadline = steady_clock::now() + std::chrono::milliseconds(stallLimitMs);
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (stallLimitMs > 0 && WaitWritable(fd, true, deadline, nullptr)) continue;
      errno = EAGAIN;
      break;
    }
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

size_t WriteWithin(int fd, const void* data, size_t size, int stallLimitMs, const std::atomic<bool>* giveUp) {
  const Mode mode = ModeOf(fd);
  const bool limited = stallLimitMs >= 0;
  const auto deadline = steady_clock::now() + std::chrono::milliseconds(limited ? stallLimitMs : 0);
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    if (mode == Mode::PollFirst && !WaitWritable(fd, limited, deadline, giveUp)) {
      errno = EAGAIN;
      break;
    }
    const size_t left = size - done;
    ssize_t n = 0;
    if (mode == Mode::Socket) {
      n = ::send(fd, bytes + done, left, MSG_DONTWAIT | MSG_NOSIGNAL);
    } else {
      n = ::write(fd, bytes + done, mode == Mode::PollFirst ? std::min<size_t>(left, PIPE_BUF) : left);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (WaitWritable(fd, limited, deadline, giveUp)) continue;
      errno = EAGAIN;
      break;
    }
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

int NonBlockingTwin(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return -1;
  // Only a pipe or a terminal: opening any other device anew may do more
  // than give a second way to write to it.
  if (!S_ISFIFO(status.st_mode) && !(S_ISCHR(status.st_mode) && ::isatty(fd) == 1)) return -1;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const int twin = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (twin < 0) return -1;
  // The same pipe or terminal, not whatever the path may lead to by now.
  struct stat opened {};
  if (::fstat(twin, &opened) != 0 || opened.st_dev != status.st_dev || opened.st_ino != status.st_ino ||
      opened.st_rdev != status.st_rdev) {
    ::close(twin);
    return -1;
  }
  return twin;
}

}  // namespace zel::platform
