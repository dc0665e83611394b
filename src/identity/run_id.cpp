#include "identity/run_id.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <sys/random.h>

namespace zel::identity {
namespace {

// std::random_device holds kilobytes: in a function of its own, so that
// the run's thread's stack grows by them only where it is needed.
[[gnu::noinline]] void RandomBytesFromLibrary(uint8_t (&bytes)[16]) {
  std::random_device device;
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(device());
}

// 16 random bytes from getrandom(); std::random_device (the same source
// through the library) only when the call is not there at all.
void RandomBytes(uint8_t (&bytes)[16]) {
  size_t have = 0;
  while (have < sizeof bytes) {
    const ssize_t got = ::getrandom(bytes + have, sizeof bytes - have, 0);
    if (got > 0) {
      have += static_cast<size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      break;
    }
  }
  if (have < sizeof bytes) RandomBytesFromLibrary(bytes);
}

}  // namespace

std::string NewRunId() {
  uint8_t b[16];
  RandomBytes(b);
  // Keeps the low four bits: 0xA7 becomes 0x47.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4: random
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  // 32 hex digits, 4 hyphens and the terminator.
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

bool IsRunId(const std::string& text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  // Index 14 is the high digit of b[6], index 19 that of b[8].
  return text[14] == '4' && (text[19] == '8' || text[19] == '9' || text[19] == 'a' || text[19] == 'b');
}

}  // namespace zel::identity
