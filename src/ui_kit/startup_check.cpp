/*
 * Sorts the command line into Qt's options and the program's own, then judges each part
 * separately. ReadStartupArguments starts from the environment and lets options override it;
 * DisplayExpected works on the resulting platform and displays, CheckWindowArguments on the
 * arguments left over. Both checks fill `reason` only when they return false.
 */
#include "ui_kit/startup_check.h"

#include <cstdlib>
#include <cstring>

namespace zel::ui {
namespace {

// Qt's own options (QGuiApplication's, QApplication's and the X11
// platform's), with one dash or two; those that take a value.
constexpr const char* kQtOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "geometry", "qwindowicon",
    "icon",     "qwindowtitle",       "title",         "session", "style",          "stylesheet", "display",
    "name",     "visual",             "ncols",         "cmap",   "fn",              "font",     "bg",
    "background", "fg",               "foreground",    "btn",    "button",          "im",       "inputstyle",
    "qmljsdebugger",
};
// These take no value, so the argument after one is still read on its own.
constexpr const char* kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync", "testability"};

// An unset variable and an empty one both give "", so the checks below treat them alike.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : value;
}

// "platform" for "-platform", "--platform" or "-platform=x" ("x" in `value`).
std::string QtName(const std::string& argument, std::string& value, bool& hasValue) {
  hasValue = false;
  // An empty name matches neither table, so a plain word or a lone "-" stays with the program's
  // arguments.
  if (argument.size() < 2 || argument[0] != '-') return {};
  std::string name = argument.substr(argument[1] == '-' ? 2 : 1);
  // `value` is written only when there is an equals sign; otherwise the caller may take it from
  // the next argument.
  if (const size_t equals = name.find('='); equals != std::string::npos) {
    value = name.substr(equals + 1);
    hasValue = true;
    name.resize(equals);
  }
  return name;
}

}  // namespace

StartupArguments ReadStartupArguments(const std::vector<std::string>& argv) {
  StartupArguments arguments;
  arguments.platform = Environment("QT_QPA_PLATFORM");
  arguments.display = Environment("DISPLAY");
  arguments.waylandDisplay = Environment("WAYLAND_DISPLAY");
  for (size_t i = 0; i < argv.size(); ++i) {
    std::string value;
    bool hasValue = false;
    const std::string name = QtName(argv[i], value, hasValue);
    bool qt = false;
    for (const char* option : kQtOptionsWithValue) {
      if (name != option) continue;
      qt = true;
      // The next argument is consumed whatever it looks like: "-platform offscreen --user-workdir"
      // sets the platform to "offscreen" and leaves only "--user-workdir" for the program. As the
      // last argument, the option has no value and the environment's setting stands.
      if (!hasValue && i + 1 < argv.size()) {
        value = argv[++i];
        hasValue = true;
      }
      break;
    }
    for (const char* flag : kQtFlags) qt = qt || name == flag;
    if (!qt) {
      arguments.program.push_back(argv[i]);
      continue;
    }
    // A repeated option overrides the earlier one.
    if (name == "platform" && hasValue) arguments.platform = value;
    if (name == "display" && hasValue) arguments.display = value;
  }
  return arguments;
}

bool DisplayExpected(const StartupArguments& arguments, std::string& reason) {
  // "xcb:option=..." and "wayland-egl" name the same displays.
  const std::string platform = arguments.platform.substr(0, arguments.platform.find(':'));
  // An empty platform makes both this and `wayland` true, so either display is enough; a named one
  // needs its own.
  const bool x11 = platform.empty() || platform == "xcb";
  // A prefix test, so "wayland-egl" counts as Wayland too.
  const bool wayland = platform.empty() || platform.rfind("wayland", 0) == 0;
  if (!x11 && !wayland) return true;  // offscreen, vnc, eglfs, ...: Qt's own to say
  if (x11 && !arguments.display.empty()) return true;
  if (wayland && !arguments.waylandDisplay.empty()) return true;
  if (platform.empty()) {
    reason = "cannot open the display: neither DISPLAY nor WAYLAND_DISPLAY is set (run it on a desktop)";
  } else if (x11) {
    reason = "cannot open the display: DISPLAY is not set (run it on a desktop)";
  } else {
    reason = "cannot open the display: WAYLAND_DISPLAY is not set (run it on a desktop)";
  }
  return false;
}

bool CheckWindowArguments(const std::vector<std::string>& program, std::string& reason) {
  // Stops at the first argument it does not know, so `reason` names just that one.
  for (const std::string& argument : program) {
    if (argument == "--user-workdir") continue;
    reason = argument.size() > 1 && argument[0] == '-' ? "unknown option " + argument
                                                        : "unexpected argument " + argument + " (ports go with --bench)";
    return false;
  }
  return true;
}

}  // namespace zel::ui
