// What the one-unit window and the bench window share, so that they look
// and speak as one program: the face they are drawn in, the installed
// icon, and the message that tells, once a window is up, what keeps its
// runs from being recorded or from working at all.
#pragma once

#include <QFont>
#include <QIcon>
#include <string>
#include <vector>

class QWidget;

namespace zel::ui {

// "ＭＳ Ｐゴシック", the face the windows are drawn for; where it is missing
// an installed Japanese gothic of the same kind stands in.
QFont WindowFont();

// The installed icon, drawn at the sizes a window manager asks for.
QIcon WindowIcon();

// Shows `problems` in one warning over `window`, without waiting for the
// operator (no nested event loop), and empties the list; nothing when it
// is empty. The message's object name is "StartupProblems".
void OpenStartupProblems(QWidget* window, std::vector<std::string>& problems);

}  // namespace zel::ui
