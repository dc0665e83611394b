// Writing a whole buffer to a descriptor, as one loop for every caller.
#pragma once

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

}  // namespace zel::platform
