// The bench window's command line:
//   zeltest --bench [--workdir-per-port DIR] [--ask-serial] [PORT...]
// one socket per PORT; without ports, those of the saved setting
// (bench_setting.h). Qt's own options are taken out before this is read.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zel::bench_ui {

// More sockets than this do not fit on a screen.
inline constexpr size_t kMaxSockets = 16;

struct BenchOptions {
  std::vector<std::string> ports;  // empty: the saved setting
  std::string workdirRoot;         // where each socket's directory goes; empty: the user's own (socket_directory.h)
  bool askSerial = false;          // each unit's serial number is asked for before its run
};

// True when `arguments` (without the program's name) ask for the bench window.
bool WantsBench(const std::vector<std::string>& arguments);

// False, with the reason, for an option it does not know, a missing DIR,
// too many ports or a port name that can never open (a simulated unit
// option that does not exist).
bool ParseBenchOptions(const std::vector<std::string>& arguments, BenchOptions& options, std::string& reason);

}  // namespace zel::bench_ui
