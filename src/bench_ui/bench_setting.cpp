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

namespace {

constexpr const char* kZel7tWord = "zel7t";
constexpr const char* kAskSerialLine = "--ask-serial";

bool EndsWithWord(const std::string& line, const std::string& word) {
  return line.size() > word.size() && line.compare(line.size() - word.size(), word.size(), word) == 0 &&
         (line[line.size() - word.size() - 1] == ' ' || line[line.size() - word.size() - 1] == '\t');
}

}  // namespace

BenchSetting LoadBenchSetting(const std::string& path) {
  std::ifstream in(path);
  BenchSetting setting;
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    line = line.substr(start);
    if (line == kAskSerialLine) {
      setting.askSerial = true;
      continue;
    }
    SocketSetting socket;
    if (EndsWithWord(line, kZel7tWord)) {
      socket.zel7t = true;
      line.resize(line.size() - std::string(kZel7tWord).size());
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    }
    socket.port = line;
    setting.sockets.push_back(socket);
  }
  if (setting.sockets.empty()) {
    for (const std::string& port : DefaultBenchPorts()) setting.sockets.push_back({port, false});
  }
  return setting;
}

std::vector<std::string> LoadBenchPorts(const std::string& path) {
  std::vector<std::string> ports;
  for (const SocketSetting& socket : LoadBenchSetting(path).sockets) ports.push_back(socket.port);
  return ports;
}

bool SaveBenchSetting(const std::string& path, const BenchSetting& setting, std::string& reason) {
  std::error_code error;
  const fs::path directory = fs::path(path).parent_path();
  if (!directory.empty()) fs::create_directories(directory, error);
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    if (setting.askSerial) out << kAskSerialLine << '\n';
    for (const SocketSetting& socket : setting.sockets) {
      out << socket.port << (socket.zel7t ? std::string(" ") + kZel7tWord : std::string()) << '\n';
    }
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

bool SaveBenchPorts(const std::string& path, const std::vector<std::string>& ports, std::string& reason) {
  BenchSetting setting;
  for (const std::string& port : ports) setting.sockets.push_back({port, false});
  return SaveBenchSetting(path, setting, reason);
}

}  // namespace zel::bench_ui
