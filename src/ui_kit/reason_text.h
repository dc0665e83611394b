// The reasons the layers below the windows give in English (why a port did
// not open, why a file cannot be written, why a port name is refused, why a
// run has no work directory), as the windows show them: in Japanese,
// phrase by phrase, each through Qt's translations. What a reason quotes (a
// path, a port's name, a server's address, a value typed in) stays as it
// is; so does a reason of a kind not known here, and the system's own
// words that no phrase here covers. Standard error keeps the English.
#pragma once

#include <QString>
#include <string>

namespace zel::ui {

// Each line of `reason` in the windows' language.
QString ReasonText(const std::string& reason);

}  // namespace zel::ui
