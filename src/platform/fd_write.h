// Writing a whole buffer to a descriptor, as one loop for every caller.
#pragma once

#include <cstddef>

namespace zel::platform {

// Writes `size` bytes at `data` to `fd`, retrying interrupted and short
// writes. Returns how many were written: fewer than `size` when a write
// failed (errno says why) or wrote nothing.
size_t WriteFully(int fd, const void* data, size_t size);

}  // namespace zel::platform
