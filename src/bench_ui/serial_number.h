// A unit's serial number as an operator types or scans it into a bench row:
// the ends trimmed of spaces, then 1 to 64 printable ASCII characters
// (spaces inside allowed). Anything else is refused before a run starts,
// so that no record ever carries a control character.
#pragma once

#include <cstddef>
#include <string>

namespace zel::bench_ui {

inline constexpr size_t kMaxSerialChars = 64;

enum class SerialProblem { None, Empty, TooLong, NotPrintable };

// `serial` gets the trimmed text; the problem with it, or None.
SerialProblem CheckSerialNumber(const std::string& typed, std::string& serial);

}  // namespace zel::bench_ui
