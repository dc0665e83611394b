#include "bench_ui/bench_setting.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace zel::bench_ui {

namespace fs = std::filesystem;

namespace {

// $VARIABLE when it holds an absolute path, else $HOME/`fallback`.
std::string BaseDirectory(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] == '/') return value;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return fallback;  // relative to the current directory
  return (fs::path(home) / fallback).string();
}

}  // namespace

std::string BenchPortsSettingPath() {
  return (fs::path(BaseDirectory("XDG_CONFIG_HOME", ".config")) / "zeltest" / "bench-ports").string();
}

std::vector<std::string> DefaultBenchPorts() { return {"COM1", "COM2", "COM3", "COM4"}; }

std::vector<std::string> LoadBenchPorts(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> ports;
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    ports.push_back(line.substr(start));
  }
  return ports.empty() ? DefaultBenchPorts() : ports;
}

bool SaveBenchPorts(const std::string& path, const std::vector<std::string>& ports, std::string& reason) {
  std::error_code error;
  const fs::path directory = fs::path(path).parent_path();
  if (!directory.empty()) fs::create_directories(directory, error);
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    for (const std::string& port : ports) out << port << '\n';
    out.flush();
    if (!out) {
      reason = "cannot write " + temporary;
      return false;
    }
  }
  fs::rename(temporary, path, error);
  if (error) {
    reason = "cannot replace " + path + ": " + error.message();
    return false;
  }
  return true;
}

}  // namespace zel::bench_ui
