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
  char escaped[16];
  std::snprintf(escaped, sizeof escaped, "\\u%04X", codePoint);
  out += escaped;
}


}  // namespace

// Returns the length in bytes, or 0 for a malformed sequence, when `codePoint` may hold a partial
// value. `i` must lie inside the text.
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
    // The smallest value that needs this length; C0 AF would decode to 0x2F and is refused as
    // overlong.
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
  // Checked before the continuation bytes are read, so a sequence cut off by the end of the text
  // is not read past it.
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Each byte adds six bits: E2 80 A8 goes 0x2, 0x80, 0x2028.
    codePoint = codePoint << 6 | (byte(i + k) & 0x3F);
  }
  if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
  return length;
}

bool IsFormatCharacter(unsigned codePoint) {
  static constexpr unsigned kRanges[][2] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
      {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
      {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F}};
  for (const auto& range : kRanges) {
    if (codePoint < range[0]) return false;
    if (codePoint <= range[1]) return true;
  }
  return false;
}

namespace {

std::string Escaped(const std::string& utf8, bool formatCharacters) {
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
    } else if ((codePoint >= 0x80 && codePoint <= 0x9F) || codePoint == 0x2028 || codePoint == 0x2029 ||
               (formatCharacters && IsFormatCharacter(codePoint))) {
      AppendCodePointEscape(out, codePoint);
    } else {
      out.append(utf8, i, length);
    }
    i += length;
  }
  return out;
}

}  // namespace

std::string OneLine(const std::string& utf8) { return Escaped(utf8, false); }

std::string OneLineNoFormat(const std::string& utf8) { return Escaped(utf8, true); }

std::string FirstChars(const std::string& utf8, size_t chars) {
  size_t i = 0;
  while (i < utf8.size() && chars > 0) {
    // Takes a first byte, then the continuation bytes behind it, so the cut never splits a
    // character.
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
