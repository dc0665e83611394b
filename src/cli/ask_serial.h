// --ask-serial: each unit's serial number read from standard input before
// its run, one line per unit: typed, or scanned by a barcode reader that
// types the code and Enter, or given by a script through a pipe.
#pragma once

#include <cstddef>
#include <string>

#include "identity/identity_text.h"

namespace zel::cli {

// The longest line read, line end left out: room for 64 characters of
// four bytes and plenty of white space around them. A longer line is
// refused as soon as its byte after the limit comes, and nothing more is
// read: an input that never ends a line (`yes A | tr -d '\n'`) ends the
// asking at once.
inline constexpr size_t kSerialLineLimit = 4096;

// Whether serial numbers can be asked for on `fd`: a terminal or a pipe
// (FIFO). Anything else (a regular file, /dev/null, a socket, nothing) is
// refused with a reason, as a line of a file would be taken for a unit
// that is not there.
bool CanAskSerialsFrom(int fd, std::string& reason);
bool StdinCanAskSerials(std::string& reason);

enum class AskedSerial {
  Read,        // `serial` holds the line's serial number, trimmed and checked
  Refused,     // the line is no serial number; `refusal` and `reason` say why (identity::CheckSerial)
  TooLong,     // the line goes on past kSerialLineLimit bytes; what follows it is left unread
  EndOfInput,  // nothing more comes
  Stopped,     // `stopFd` became readable (a signal's descriptor) before the line was whole
  Failed,      // reading failed; `reason` says why
};

// Reads one line from `fd` (LF or CR LF ends it; the end of the input ends
// a last line without one) and checks it with identity::CheckSerial.
// One byte at a time, so that the lines after it stay in the pipe for the
// next unit. While it waits it also watches `stopFd` (when not -1) without
// reading it.
AskedSerial ReadSerialLine(int fd, int stopFd, std::string& serial, std::string& reason,
                           identity::IdentityRefusal& refusal);

}  // namespace zel::cli
