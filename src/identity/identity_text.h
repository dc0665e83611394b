// The texts that name a run's unit, station and operator, as they are
// given on a command line, typed or scanned: checked before they reach a
// record, so that no record carries a control character, a line break or
// bytes that are no UTF-8.
#pragma once

#include <cstddef>
#include <string>

namespace zel::identity {

// The most characters (code points) a serial number, a station or an
// operator may have.
inline constexpr size_t kMaxIdentityChars = 64;

// A serial number as given, with the spaces at its ends trimmed, into
// `serial`: 1 to 64 printable characters of valid UTF-8 (any script). No
// C0 control, DEL, C1 control, line or paragraph separator, nor a
// character that turns the writing direction (U+200E, U+200F, U+202A to
// U+202E, U+2066 to U+2069). False with a reason that names the serial
// number, escaped to one line ("serial number 'A\x07' has a control
// character (\x07)"); the caller puts the row or the port before it.
bool ValidateSerial(const std::string& raw, std::string& serial, std::string& reason);

// The same for a station's or an operator's name (`what`: "station",
// "operator"), as given by option or in the environment.
bool ValidateIdentityName(const std::string& what, const std::string& raw, std::string& name, std::string& reason);

}  // namespace zel::identity
