/*
 * Trims a text, checks it character by character and either hands back the trimmed text or a
 * one-line reason for refusing it. Both public functions go through Validate and differ only in
 * the label that begins the reason. Decoding and escaping come from platform/display_text.h, so a
 * refused text can be quoted in its reason without breaking the line.
 */
#include "identity/identity_text.h"

#include <cstdio>

#include "platform/display_text.h"

namespace zel::identity {
namespace {

bool IsControl(unsigned c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F); }

// Not controls, but no more printable: they break a line or turn the
// direction of what follows them, so a record would read otherwise than
// it holds.
bool IsLayoutCharacter(unsigned c) {
  return c == 0x2028 || c == 0x2029 || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

std::string CodePointText(unsigned c) {
  char text[16];
  if (c < 0x80) {
    std::snprintf(text, sizeof text, "\\x%02X", c);
  } else {
    std::snprintf(text, sizeof text, "\\u%04X", c);
  }
  return text;
}

// Trims U+0020 alone; a tab at either end stays and is then refused as a control.
std::string TrimSpaces(const std::string& raw) {
  const size_t first = raw.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return raw.substr(first, raw.find_last_not_of(' ') - first + 1);
}

// Writes `value` only on success and `reason` only on failure; the other one keeps what it held.
bool Validate(const std::string& what, const std::string& raw, std::string& value, std::string& reason) {
  const std::string text = TrimSpaces(raw);
  // Named as given, on one line, and no longer than a line needs.
  std::string shown = platform::FirstChars(text, kMaxIdentityChars);
  // Fewer bytes than the text means that FirstChars cut it.
  if (shown.size() < text.size()) shown += "…";
  const std::string named = what + " '" + platform::OneLine(shown) + "'";
  if (text.empty()) {
    reason = what + " is empty";
    return false;
  }
  size_t chars = 0;
  // `i` moves by bytes and `chars` by code points: "é1" is three bytes but counts as two.
  for (size_t i = 0; i < text.size(); ++chars) {
    unsigned c = 0;
    const size_t length = platform::DecodeUtf8(text, i, c);
    if (length == 0) {
      reason = named + " is not valid UTF-8";
      return false;
    }
    if (IsControl(c)) {
      reason = named + " has a control character (" + CodePointText(c) + ")";
      return false;
    }
    if (IsLayoutCharacter(c)) {
      reason = named + " has a character that is not printable (" + CodePointText(c) + ")";
      return false;
    }
    i += length;
  }
  // Checked after the loop, so the reason can give the full count, and a bad character in an
  // overlong text is reported first.
  if (chars > kMaxIdentityChars) {
    reason = named + " is longer than " + std::to_string(kMaxIdentityChars) + " characters (" +
             std::to_string(chars) + ")";
    return false;
  }
  value = text;
  return true;
}

}  // namespace

bool ValidateSerial(const std::string& raw, std::string& serial, std::string& reason) {
  return Validate("serial number", raw, serial, reason);
}

bool ValidateIdentityName(const std::string& what, const std::string& raw, std::string& name, std::string& reason) {
  return Validate(what, raw, name, reason);
}

}  // namespace zel::identity
