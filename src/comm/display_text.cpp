/*
 * Hands OneLine to the platform layer and cuts UTF-8 text at character boundaries.
 */
#include "comm/display_text.h"

#include "platform/one_line.h"

namespace zel::comm {

std::string OneLine(const std::string& utf8) { return platform::OneLine(utf8); }

std::string FirstChars(const std::string& utf8, size_t chars) {
  size_t i = 0;
  while (i < utf8.size() && chars > 0) {
    // Takes a lead byte, then its continuation bytes (10xxxxxx), so no character is split.
    ++i;
    while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) ++i;
    --chars;
  }
  return utf8.substr(0, i);
}

}  // namespace zel::comm
