/*
 * Trims the typed text and names the first problem found, in the order empty, not printable, too
 * long.
 */
#include "bench_ui/serial_number.h"

namespace zel::bench_ui {

SerialProblem CheckSerialNumber(const std::string& typed, std::string& serial) {
  const size_t first = typed.find_first_not_of(' ');
  // "  A 12 " has its first non-space at 2 and its last at 5, so 4 characters remain: "A 12". Only
  // spaces are trimmed; a tab at an end is refused below.
  serial = first == std::string::npos ? std::string() : typed.substr(first, typed.find_last_not_of(' ') - first + 1);
  if (serial.empty()) return SerialProblem::Empty;
  for (const char c : serial) {
    // Plain char may be signed; the cast keeps bytes above 0x7f, as in UTF-8 text, from turning
    // negative.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7e) return SerialProblem::NotPrintable;
  }
  if (serial.size() > kMaxSerialChars) return SerialProblem::TooLong;
  return SerialProblem::None;
}

}  // namespace zel::bench_ui
