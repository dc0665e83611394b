// Writing a whole buffer to a descriptor, as one loop for every caller.
#pragma once

#include <atomic>
#include <cstddef>

namespace zel::platform {

// Writes `size` bytes at `data` to `fd`, retrying interrupted and short
// writes. Returns how many were written: fewer than `size` when a write
// failed (errno says why) or wrote nothing.
//
// A descriptor in non-blocking mode whose reader does not keep up (a FIFO,
// a terminal) is waited for, `stallLimitMs` in all for the whole buffer;
// past that, or with 0, the write ends with errno EAGAIN.
size_t WriteFully(int fd, const void* data, size_t size, int stallLimitMs = 0);

// As WriteFully, but in whatever mode `fd` is, the writes never wait for a
// reader longer than `stallLimitMs` in all (negative: no limit), nor at all
// once `giveUp` is set: what cannot be written then is left, with errno
// EAGAIN. A blocking pipe or terminal is waited for before each write,
// which then writes no more than a pipe takes at once (PIPE_BUF), so it
// does not block unless another writer of the same pipe fills it between;
// a socket is written without waiting (MSG_DONTWAIT). Regular files are
// written as WriteFully writes them.
size_t WriteWithin(int fd, const void* data, size_t size, int stallLimitMs,
                   const std::atomic<bool>* giveUp = nullptr);

// A descriptor of its own, in non-blocking mode, for the pipe, FIFO or
// terminal that `fd` writes to (opened anew through /proc/self/fd), so that
// its writes can be bounded in time without changing `fd`'s mode, which
// every other writer of `fd` shares (a shell's terminal, a parent's pipe).
// -1 for any other kind of file, or when none can be had; the caller
// closes it.
int NonBlockingTwin(int fd);

}  // namespace zel::platform
