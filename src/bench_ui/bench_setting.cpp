#include "bench_ui/bench_setting.h"

#include <algorithm>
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
  // A relative or empty value is passed over, as the XDG rules ask.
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
constexpr const char* kRepeatWord = "repeat=";
constexpr const char* kUntilFailWord = "until-fail";
constexpr const char* kAskSerialLine = "--ask-serial";
constexpr const char* kDetailsHeightWord = "--details-height=";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The line's last word, when something comes before it; else empty.
std::string LastWord(const std::string& line) {
  size_t start = line.size();
  while (start > 0 && !IsBlank(line[start - 1])) --start;
  // A word alone on its line is not split off: "zel7t" by itself stays the port's name, while
  // "COM2 zel7t" gives "zel7t" from position 5.
  if (start == 0 || start == line.size()) return {};
  return line.substr(start);
}

// Takes the last word (and the blanks before it) off the line.
void DropLastWord(std::string& line, const std::string& word) {
  // `word` must be the line's own last word, or the subtraction could wrap. "COM2 zel7t" shrinks
  // from 10 characters to "COM2 ", then loses the blank.
  line.resize(line.size() - word.size());
  while (!line.empty() && IsBlank(line.back())) line.pop_back();
}

// "repeat=N" with N a whole number from 1 to kMaxRowRepeat: N; else 0.
int RepeatCount(const std::string& word) {
  const std::string prefix = kRepeatWord;
  // At most four digits pass, so the count cannot exceed 9999 or overflow. "repeat=0005" gives 5,
  // but "repeat=00005" gives 0 and the word stays part of the port.
  if (word.compare(0, prefix.size(), prefix) != 0 || word.size() == prefix.size() ||
      word.size() > prefix.size() + 4) {
    return 0;
  }
  int count = 0;
  for (size_t i = prefix.size(); i < word.size(); ++i) {
    if (word[i] < '0' || word[i] > '9') return 0;
    count = count * 10 + (word[i] - '0');
  }
  return count >= 1 && count <= kMaxRowRepeat ? count : 0;
}

// "--details-height=N" with N a whole number from 1 to kMaxDetailsHeight:
// N; else 0.
int DetailsHeight(const std::string& line) {
  const std::string prefix = kDetailsHeightWord;
  if (line.compare(0, prefix.size(), prefix) != 0 || line.size() == prefix.size() || line.size() > prefix.size() + 4) {
    return 0;
  }
  int height = 0;
  for (size_t i = prefix.size(); i < line.size(); ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    height = height * 10 + (line[i] - '0');
  }
  return height >= 1 && height <= kMaxDetailsHeight ? height : 0;
}

// The words after the port, read from the end: "until-fail", then
// "repeat=N", then "zel7t", each at most once; what is left is the port.
SocketSetting ReadSocket(std::string line) {
  SocketSetting socket;
  // Reading from the end lets a port name contain blanks. It also makes the order matter: in "COM3
  // repeat=5 zel7t" only "zel7t" is taken, and the port becomes "COM3 repeat=5".
  if (LastWord(line) == kUntilFailWord) {
    socket.untilFail = true;
    DropLastWord(line, kUntilFailWord);
  }
  if (const std::string word = LastWord(line); RepeatCount(word) > 0) {
    socket.repeat = RepeatCount(word);
    DropLastWord(line, word);
  }
  if (LastWord(line) == kZel7tWord) {
    socket.zel7t = true;
    DropLastWord(line, kZel7tWord);
  }
  socket.port = line;
  return socket;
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
    if (line.rfind(kDetailsHeightWord, 0) == 0) {
      // An unreadable height is no port either: the panel starts as it would.
      setting.detailsHeight = DetailsHeight(line);
      continue;
    }
    setting.sockets.push_back(ReadSocket(line));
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
    if (setting.detailsHeight > 0) out << kDetailsHeightWord << std::min(setting.detailsHeight, kMaxDetailsHeight) << '\n';
    for (const SocketSetting& socket : setting.sockets) {
      out << socket.port;
      if (socket.zel7t) out << ' ' << kZel7tWord;
      if (socket.repeat > 1) out << ' ' << kRepeatWord << socket.repeat;
      if (socket.untilFail) out << ' ' << kUntilFailWord;
      out << '\n';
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
  // Starts from an empty setting, so ticks, loops and the serial question already in the file are
  // not carried over.
  BenchSetting setting;
  for (const std::string& port : ports) setting.sockets.push_back({port, false});
  return SaveBenchSetting(path, setting, reason);
}

}  // namespace zel::bench_ui
