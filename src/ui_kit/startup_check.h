// What zeltest checks before Qt starts: its own options (a usage error
// with or without a display; Qt's own options pass), and whether there is
// a display Qt can open, so that without one it says so in one line in its
// own name and exits 1 instead of aborting inside Qt.
#pragma once

#include <string>
#include <vector>

namespace zel::ui {

struct StartupArguments {
  std::vector<std::string> program;  // the arguments left once Qt's own are taken out
  std::string platform;              // -platform's, else QT_QPA_PLATFORM's; "" for Qt's default
  std::string display;               // -display's, else DISPLAY's
  std::string waylandDisplay;        // WAYLAND_DISPLAY's
};

// `argv` without the program's name; the environment read here.
StartupArguments ReadStartupArguments(const std::vector<std::string>& argv);

// False with why when Qt would find no display to open: the X11 platform
// (Qt's default on this system) without DISPLAY (and, for the default,
// without WAYLAND_DISPLAY either), or Wayland without WAYLAND_DISPLAY.
bool DisplayExpected(const StartupArguments& arguments, std::string& reason);

// False with why for an argument the one-unit window does not take (it
// takes only --user-workdir); the bench's are read by bench_options.h.
bool CheckWindowArguments(const std::vector<std::string>& program, std::string& reason);

}  // namespace zel::ui
