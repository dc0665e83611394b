#include "identity/identity_text.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

#include "platform/display_text.h"

namespace zel::identity {
namespace {

struct Range {
  unsigned first;
  unsigned last;
};

// The White_Space property.
constexpr Range kWhiteSpace[] = {
    {0x0009, 0x000D}, {0x0020, 0x0020}, {0x0085, 0x0085}, {0x00A0, 0x00A0}, {0x1680, 0x1680}, {0x2000, 0x200A},
    {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
};

template <size_t N>
bool InRanges(const Range (&ranges)[N], unsigned codePoint) {
  const Range* found = std::lower_bound(std::begin(ranges), std::end(ranges), codePoint,
                                        [](const Range& range, unsigned c) { return range.last < c; });
  return found != std::end(ranges) && found->first <= codePoint;
}

bool IsControl(unsigned c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// One character of the text, or one byte that is none.
struct Piece {
  size_t at = 0;
  size_t length = 1;
  bool valid = false;
  unsigned codePoint = 0;  // the byte itself when not valid
};

std::vector<Piece> Pieces(const std::string& text) {
  std::vector<Piece> pieces;
  for (size_t i = 0; i < text.size();) {
    Piece piece;
    piece.at = i;
    const size_t length = platform::DecodeUtf8(text, i, piece.codePoint);
    if (length == 0) {
      piece.codePoint = static_cast<unsigned char>(text[i]);
    } else {
      piece.valid = true;
      piece.length = length;
    }
    pieces.push_back(piece);
    i += piece.length;
  }
  return pieces;
}

// A surrogate as UTF-8 would write it (ED A0..BF 80..BF), which the
// decoder refuses as it must: named for what it is.
bool SurrogateAt(const std::string& text, size_t i, unsigned& codePoint) {
  if (i + 3 > text.size()) return false;
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
  if (byte(0) != 0xED || byte(1) < 0xA0 || byte(1) > 0xBF || (byte(2) & 0xC0) != 0x80) return false;
  codePoint = 0xD000 | (byte(1) & 0x3Fu) << 6 | (byte(2) & 0x3Fu);
  return true;
}

// The text as a message shows it: on one line (platform::OneLine), and a
// format character written as \uNNNN too, so that a message never turns
// the writing direction of what follows it.
std::string Shown(const std::string& text) {
  std::string out;
  for (const Piece& piece : Pieces(text)) {
    if (piece.valid && IsFormatCharacter(piece.codePoint)) {
      char escaped[16];
      std::snprintf(escaped, sizeof escaped, piece.codePoint > 0xFFFF ? "\\U%08X" : "\\u%04X", piece.codePoint);
      out += escaped;
    } else {
      out += platform::OneLine(text.substr(piece.at, piece.length));
    }
  }
  return out;
}

IdentityRefusal Check(const std::string& what, const std::string& raw, std::string& value, std::string& message,
                      unsigned& refused, size_t maxChars = kMaxIdentityChars) {
  const std::vector<Piece> pieces = Pieces(raw);
  const auto blank = [](const Piece& piece) { return piece.valid && IsUnicodeWhiteSpace(piece.codePoint); };
  const auto first = std::find_if_not(pieces.begin(), pieces.end(), blank);
  const auto end = std::find_if_not(pieces.rbegin(), std::make_reverse_iterator(first), blank).base();
  if (first == end) {
    message = what + " is empty";
    return IdentityRefusal::Empty;
  }
  const size_t from = first->at;
  const std::string text = raw.substr(from, (end - 1)->at + (end - 1)->length - from);
  // Named as given, on one line, and no longer than a line needs.
  std::string shown = Shown(platform::FirstChars(text, std::min(maxChars, kMaxIdentityChars)));
  if (static_cast<size_t>(end - first) > std::min(maxChars, kMaxIdentityChars)) shown += "…";
  const std::string named = what + " '" + shown + "'";
  for (auto piece = first; piece != end; ++piece) {
    const unsigned c = piece->codePoint;
    refused = c;
    if (!piece->valid) {
      unsigned surrogate = 0;
      if (SurrogateAt(raw, piece->at, surrogate)) {
        refused = surrogate;
        message = named + " has a surrogate (" + CodePointName(surrogate) + "), which UTF-8 cannot hold";
        return IdentityRefusal::Surrogate;
      }
      char byte[8];
      std::snprintf(byte, sizeof byte, "0x%02X", c);
      message = named + " is not valid UTF-8 (byte " + byte + ")";
      return IdentityRefusal::InvalidUtf8;
    }
    if (IsControl(c)) {
      message = named + " has a control character (" + CodePointName(c) + ")";
      return IdentityRefusal::ControlCharacter;
    }
    if (IsFormatCharacter(c)) {
      message = named + " has a format character (" + CodePointName(c) + ")";
      return IdentityRefusal::FormatCharacter;
    }
    if (c == 0x2028 || c == 0x2029) {
      message = named + " has a line break (" + CodePointName(c) + ")";
      return IdentityRefusal::LineSeparator;
    }
  }
  refused = 0;
  if (static_cast<size_t>(end - first) > maxChars) {
    message = named + " is longer than " + std::to_string(maxChars) + " characters (" +
              std::to_string(end - first) + ")";
    return IdentityRefusal::TooLong;
  }
  value = text;
  return IdentityRefusal::None;
}

}  // namespace

bool IsUnicodeWhiteSpace(unsigned codePoint) { return InRanges(kWhiteSpace, codePoint); }

bool IsFormatCharacter(unsigned codePoint) { return platform::IsFormatCharacter(codePoint); }

std::string CodePointName(unsigned codePoint) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", codePoint);
  return text;
}

IdentityRefusal CheckSerial(const std::string& raw, std::string& serial, std::string& message, unsigned* refused) {
  unsigned character = 0;
  const IdentityRefusal refusal = Check("serial number", raw, serial, message, character);
  if (refused != nullptr) *refused = character;
  return refusal;
}

IdentityRefusal CheckIdentityName(const std::string& what, const std::string& raw, std::string& name,
                                  std::string& message, unsigned* refused) {
  unsigned character = 0;
  const IdentityRefusal refusal = Check(what, raw, name, message, character);
  if (refused != nullptr) *refused = character;
  return refusal;
}

IdentityRefusal CheckNote(const std::string& what, const std::string& raw, std::string& note, std::string& message,
                          unsigned* refused) {
  unsigned character = 0;
  const IdentityRefusal refusal = Check(what, raw, note, message, character, kMaxNoteChars);
  if (refused != nullptr) *refused = character;
  return refusal;
}

}  // namespace zel::identity
