// The ports the bench window opens with when it is started without any
// (as the desktop entry's bench action starts it).
//
// The ports are a setting the operator changes by changing a socket's port
// in the window: one socket a line in $XDG_CONFIG_HOME/zeltest/bench-ports
// (~/.config when XDG_CONFIG_HOME is not set), or edited by hand:
//   COM1
//   COM2 zel7t          the port, and "zel7t" when its ZEL7T box is ticked
//   COM3 repeat=5       the row repeats its run 5 times (a soak loop)
//   COM4 until-fail     ... until a run does not pass (with repeat=N: at most N)
//   --ask-serial        the bench asks for each unit's serial number
//   --details-height=240  the height the operator gave the details panel
// The words after the port come in that order. A file of one port name a
// line (as older benches wrote it) reads as the same ports with their
// ZEL7T boxes clear and no loops.
#pragma once

#include <string>
#include <vector>

namespace zel::bench_ui {

// $XDG_CONFIG_HOME/zeltest/bench-ports, else ~/.config/zeltest/bench-ports.
std::string BenchPortsSettingPath();

// The ports a bench opens with when none are given.
std::vector<std::string> DefaultBenchPorts();

// The port names in `path`, one a line (blank lines and lines starting
// with '#' skipped); DefaultBenchPorts() when the file is missing, empty or
// unreadable.
std::vector<std::string> LoadBenchPorts(const std::string& path);

// Writes the names to `path` (and its directory), replacing it whole.
// False with a reason.
bool SaveBenchPorts(const std::string& path, const std::vector<std::string>& ports, std::string& reason);

// The most runs a row repeats its run by count.
inline constexpr int kMaxRowRepeat = 9999;

struct SocketSetting {
  std::string port;
  bool zel7t = false;
  int repeat = 1;          // runs in a row, 1 to kMaxRowRepeat; 1: no loop (unless untilFail)
  bool untilFail = false;  // loop until a run does not pass (at most `repeat` when it is more than 1)
  bool operator==(const SocketSetting&) const = default;
};

// The tallest details panel a setting keeps (in the window's pixels).
inline constexpr int kMaxDetailsHeight = 4000;

struct BenchSetting {
  std::vector<SocketSetting> sockets;
  bool askSerial = false;  // the bench asks for each unit's serial number
  // The details panel's height as the operator last sized it, 1 to
  // kMaxDetailsHeight; 0 when never sized.
  int detailsHeight = 0;
};

// The whole setting in `path`; the default ports (ZEL7T clear, no serials
// asked for) when it has no socket.
BenchSetting LoadBenchSetting(const std::string& path);
// Writes the setting to `path` as LoadBenchSetting reads it back.
bool SaveBenchSetting(const std::string& path, const BenchSetting& setting, std::string& reason);

}  // namespace zel::bench_ui
