// The ports the bench window opens with when it is started without any
// (as the desktop entry's bench action starts it).
//
// The ports are a setting the operator changes by changing a socket's port
// in the window: one port name a line in $XDG_CONFIG_HOME/zeltest/bench-ports
// (~/.config when XDG_CONFIG_HOME is not set), or edited by hand.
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

}  // namespace zel::bench_ui
