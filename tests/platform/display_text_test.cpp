// The unit's text on its way to a display: decoded from the Japanese code
// page, and kept on one line for readers that split at line ends.
#include <gtest/gtest.h>

#include "platform/display_text.h"
#include "platform/text_encoding.h"

namespace {

// The long rows need this: 200 characters of two bytes each grow to three bytes each in UTF-8.
std::string Repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

}  // namespace

// Bytes that cannot be decoded become U+FFFD, written EF BF BD in UTF-8, and decoding goes on
// after them: "A", FF, "B" keeps its B. A lead byte with nothing after it gives one such mark and
// is not dropped.
TEST(Cp932ToUtf8, DecodesTheUnitsTextAndMarksWhatItCannot) {
  struct Case {
    const char* name;
    // Bytes as the unit sends them. A literal is split after a hex escape where the next letter is
    // itself a hex digit, as in "A\xFF" "B", or B would be taken into the escape.
    std::string bytes;
    std::string utf8;
  } cases[] = {
      {"ASCII", "ZEL 1.0", "ZEL 1.0"},
      {"double-byte katakana", "\x83\x65\x83\x58\x83\x67", "テスト"},
      {"kanji", "\x8E\x8E\x8C\xB1", "試験"},
      {"half-width katakana", "\xB1", "ｱ"},
      // Where the Japanese ANSI code page differs from plain Shift-JIS.
      {"a backslash and a tilde stay themselves", "C:\\~", "C:\\~"},
      {"a circled digit of the code page's own", "\x87\x40", "①"},
      {"the wave dash as the code page maps it", "\x81\x60", "～"},
      {"a byte that starts no character", "A\xFF" "B", "A\xEF\xBF\xBD" "B"},
      {"a lead byte cut off at the end", "V1\x83", "V1\xEF\xBF\xBD"},
      // 200 characters: 600 bytes of UTF-8, more than the converter's
      // buffer takes at once.
      {"a long text", Repeated("\x83\x65", 200), Repeated("テ", 200)},
      {"a bad byte past the first buffer", Repeated("\x83\x65", 100) + "\xFF" + Repeated("\x83\x65", 100),
       Repeated("テ", 100) + "\xEF\xBF\xBD" + Repeated("テ", 100)},
      {"controls pass, to be escaped for display", "a\r\nb", "a\r\nb"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The long rows check that no character is lost or doubled where the output buffer fills, and
    // that a bad byte after 300 bytes of output is still marked in its place.
    EXPECT_EQ(zel::platform::Cp932ToUtf8(c.bytes), c.utf8);
  }
}

TEST(OneLine, WritesLineBreaksAndTerminalControlsVisibly) {
  struct Case {
    const char* name;
    std::string utf8;
    // The doubled backslashes are C++ spelling: "\\x0D" is the four visible characters \x0D, not a
    // carriage return.
    std::string shown;
  } cases[] = {
      {"plain and Japanese text unchanged", "ZEL テスト 1.0", "ZEL テスト 1.0"},
      {"CR and LF", "a\r\nb", "a\\x0D\\x0Ab"},
      {"an escape sequence", "\x1B[2J", "\\x1B[2J"},
      {"DEL", "a\x7F", "a\\x7F"},
      {"the last C0 control", "a\x1F", "a\\x1F"},
      {"space and tilde stay", " ~", " ~"},
      {"the first C1 control", "\xC2\x80", "\\u0080"},
      {"NEL, a C1 control", "a\xC2\x85" "b", "a\\u0085b"},
      {"the last C1 control", "\xC2\x9F", "\\u009F"},
      {"no-break space, just after them, stays", "\xC2\xA0", "\xC2\xA0"},
      {"the character before the line separator stays", "\xE2\x80\xA7", "\xE2\x80\xA7"},
      {"line separator", "a\xE2\x80\xA8" "b", "a\\u2028b"},
      {"paragraph separator", "a\xE2\x80\xA9" "b", "a\\u2029b"},
      {"the replacement character stays", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"a byte that is no UTF-8", "a\xFF" "b", "a\\xFFb"},
      {"an overlong encoding of LF", "\xC0\x8A", "\\xC0\\x8A"},
      {"an overlong three-byte encoding of LF", "\xE0\x80\x8A", "\\xE0\\x80\\x8A"},
      {"an overlong three-byte encoding of a two-byte character", "\xE0\x82\xA2", "\\xE0\\x82\\xA2"},
      {"a four-byte character stays", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"the last code point stays", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"past the last code point", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"a surrogate, which UTF-8 never holds", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"a character cut off at the end", "a\xE3\x81", "a\\xE3\\x81"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows come in pairs around each boundary: 1F is escaped and space stays, C2 9F is escaped
    // and C2 A0 stays. Overlong forms must come out as bytes: C0 8A decoded loosely would be a
    // line feed, and the text would break there.
    EXPECT_EQ(zel::platform::OneLine(c.utf8), c.shown);
  }
}
