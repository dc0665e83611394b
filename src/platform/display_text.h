// Texts shown to the operator as one line: in the window's labels and in
// zeltest-cli's output, which scripts read line by line.
#pragma once

#include <cstddef>
#include <string>

namespace zel::platform {

// `utf8` with every character that a reader could take for a line break or
// a terminal control written visibly instead: C0 controls and DEL as \xNN,
// C1 controls (U+0080..U+009F, NEL among them) and the line and paragraph
// separators U+2028 and U+2029 as \uNNNN. A byte that is not valid UTF-8
// is written as \xNN too. The same as platform::OneLine, which diagnostics
// use.
std::string OneLine(const std::string& utf8);

// OneLine, with every format character (Unicode's general category Cf: the
// controls that turn the writing direction, zero-width characters, the byte
// order mark, tags) written as \uNNNN too, so that no text can reorder or
// hide what a terminal shows around it.
std::string OneLineNoFormat(const std::string& utf8);

// Whether `codePoint` is a format character (general category Cf, as of
// Unicode 15): the one table of them, which the identity rule goes by too.
bool IsFormatCharacter(unsigned codePoint);

// The first `chars` characters (code points) of UTF-8 text, or all of it.
std::string FirstChars(const std::string& utf8, size_t chars);

// The length of the UTF-8 sequence at byte `i` of `text` and its code
// point; 0 when the bytes there are no valid sequence (cut short,
// overlong, a surrogate, beyond U+10FFFF).
size_t DecodeUtf8(const std::string& text, size_t i, unsigned& codePoint);

}  // namespace zel::platform

namespace zel::platform {

// A port as every message names it: its position among the program's
// ports or the bench's rows (from 1) and its name on one line,
// "#2 (sim:card=in)".
std::string NumberedPort(size_t position, const std::string& name);

}  // namespace zel::platform
