#include "platform/display_text.h"

#include <cstdio>

namespace zel::platform {
namespace {

void AppendByteEscape(std::string& out, unsigned char byte) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
  out += escaped;
}

void AppendCodePointEscape(std::string& out, unsigned codePoint) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\u%04X", codePoint);
  out += escaped;
}


}  // namespace

size_t DecodeUtf8(const std::string& text, size_t i, unsigned& codePoint) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned lead = byte(i);
  size_t length = 0;
  unsigned minimum = 0;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    codePoint = lead & 0x1F;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    codePoint = lead & 0x0F;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    codePoint = lead & 0x07;
    minimum = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    codePoint = codePoint << 6 | (byte(i + k) & 0x3F);
  }
  if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
  return length;
}

std::string OneLine(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    unsigned codePoint = 0;
    const size_t length = DecodeUtf8(utf8, i, codePoint);
    if (length == 0) {
      AppendByteEscape(out, static_cast<unsigned char>(utf8[i]));
      ++i;
      continue;
    }
    if (codePoint < 0x20 || codePoint == 0x7F) {
      AppendByteEscape(out, static_cast<unsigned char>(codePoint));
    } else if ((codePoint >= 0x80 && codePoint <= 0x9F) || codePoint == 0x2028 || codePoint == 0x2029) {
      AppendCodePointEscape(out, codePoint);
    } else {
      out.append(utf8, i, length);
    }
    i += length;
  }
  return out;
}

std::string FirstChars(const std::string& utf8, size_t chars) {
  size_t i = 0;
  while (i < utf8.size() && chars > 0) {
    ++i;
    while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) ++i;
    --chars;
  }
  return utf8.substr(0, i);
}

}  // namespace zel::platform

namespace zel::platform {

std::string NumberedPort(size_t position, const std::string& name) {
  return "#" + std::to_string(position) + " (" + OneLine(name) + ")";
}

}  // namespace zel::platform
