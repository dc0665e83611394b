// Text as the unit sends it, for display: the unit speaks Japanese in the
// Japanese ANSI code page (Shift-JIS, CP932); the tool shows UTF-8.
#pragma once

#include <string>

namespace zel::platform {

// The unit's bytes as UTF-8. A byte sequence that is no CP932 character
// becomes U+FFFD, one per byte; the rest of the text still comes through.
std::string Cp932ToUtf8(const std::string& bytes);

}  // namespace zel::platform
