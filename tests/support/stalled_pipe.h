// A pipe whose reader has stopped reading: full from the start, in blocking
// mode as a shell hands it to a program (`prog | sleep 60`), so that the
// next write to it waits for as long as nothing reads. The test can read
// it later, to see what came through.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zel::testing {

class StalledPipe {
 public:
  StalledPipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    read_ = fds[0];
    write_ = fds[1];
    // Filled in non-blocking mode, then put back: the mode belongs to the
    // open pipe, which every holder of the write end shares.
    const int flags = ::fcntl(write_, F_GETFL);
    ::fcntl(write_, F_SETFL, flags | O_NONBLOCK);
    const std::vector<char> chunk(4096, 'f');
    for (;;) {
      const ssize_t n = ::write(write_, chunk.data(), chunk.size());
      if (n > 0) {
        filled_ += static_cast<size_t>(n);
        continue;
      }
      // A pipe takes a last write of less than PIPE_BUF bytes whole or not.
      if (::write(write_, chunk.data(), 1) == 1) {
        ++filled_;
        continue;
      }
      break;
    }
    ::fcntl(write_, F_SETFL, flags);
    fillingLeft_ = filled_;
  }
  ~StalledPipe() {
    {
      const std::lock_guard lock(mutex_);
      ending_ = true;
    }
    wake_.notify_all();
    if (releaser_.joinable()) releaser_.join();
    CloseWriteEnd();
    if (read_ >= 0) ::close(read_);
  }
  StalledPipe(const StalledPipe&) = delete;
  StalledPipe& operator=(const StalledPipe&) = delete;

  bool Ok() const { return read_ >= 0 && filled_ > 0; }
  int WriteEnd() const { return write_; }
  int ReadEnd() const { return read_; }
  void CloseWriteEnd() {
    if (write_ >= 0) ::close(write_);
    write_ = -1;
  }

  // The test's own bound on code that must not block: past `bound` the
  // pipe is read for good, so that a writer left blocked in it goes free
  // and the test fails (Released()) instead of hanging. Drain then tells
  // nothing.
  void ReleaseAfter(std::chrono::milliseconds bound) {
    releaser_ = std::thread([this, bound] {
      {
        std::unique_lock lock(mutex_);
        if (wake_.wait_for(lock, bound, [this] { return ending_; })) return;
      }
      released_ = true;
      char buffer[4096];
      for (;;) {
        {
          const std::lock_guard lock(mutex_);
          if (ending_) return;
        }
        pollfd readable{read_, POLLIN, 0};
        if (::poll(&readable, 1, 20) > 0 && ::read(read_, buffer, sizeof buffer) <= 0) return;
      }
    });
  }
  bool Released() const { return released_; }

  // Reads what came after the filling, for up to `timeoutMs` while nothing
  // more comes (all of it once every write end is closed).
  std::string Drain(int timeoutMs) {
    std::string text;
    char buffer[4096];
    for (;;) {
      pollfd readable{read_, POLLIN, 0};
      if (::poll(&readable, 1, timeoutMs) <= 0) break;
      const ssize_t n = ::read(read_, buffer, sizeof buffer);
      if (n <= 0) break;
      size_t from = 0;
      const size_t got = static_cast<size_t>(n);
      if (fillingLeft_ > 0) {
        from = std::min(fillingLeft_, got);
        fillingLeft_ -= from;
      }
      text.append(buffer + from, got - from);
    }
    return text;
  }

 private:
  int read_ = -1;
  int write_ = -1;
  size_t filled_ = 0;
  size_t fillingLeft_ = 0;  // of the filling, not yet drained
  std::mutex mutex_;
  std::condition_variable wake_;
  bool ending_ = false;
  std::atomic<bool> released_{false};
  std::thread releaser_;
};

}  // namespace zel::testing
