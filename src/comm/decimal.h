// Numbers in the unit's replies.
#pragma once

#include <string>

namespace zel::comm {

// A decimal integer with an optional sign, optionally surrounded by white
// space; false for anything else, including a value outside int's range.
bool ParseDecimal(const std::string& text, int& value);

// The byte count at the head of a "READ" reply: leading spaces skipped, then
// the field up to the next space or the end of the line; anything after it
// is ignored. False unless the field is a plain decimal number from 0 to
// `limit`.
bool ParseReadCount(const std::string& reply, int limit, int& count);

}  // namespace zel::comm
