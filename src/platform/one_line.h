// Outside text (port names, paths, the unit's texts, reasons that quote
// them) made safe to show on one line: on a terminal, in a file read line
// by line, in a diagnostic.
#pragma once

#include <string>

namespace zel::platform {

// `utf8` with every character that a reader could take for a line break or
// a terminal control written visibly instead: C0 controls and DEL as \xNN,
// C1 controls (U+0080..U+009F, NEL among them) and the line and paragraph
// separators U+2028 and U+2029 as \uNNNN. A byte that is not valid UTF-8
// is written as \xNN too. What it gives back it leaves as it is.
std::string OneLine(const std::string& utf8);

}  // namespace zel::platform
