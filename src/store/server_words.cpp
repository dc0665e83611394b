#include "store/server_words.h"

#include <cctype>

#include "platform/display_text.h"

namespace zel::store {
namespace {

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool SqlStateChar(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

// Where an SQLSTATE follows a severity at `at` (":  " then five characters
// then ": "), or npos.
bool SqlStateAt(const std::string& message, size_t at) {
  if (message.compare(at, 3, ":  ") != 0 || at + 10 > message.size()) return false;
  for (size_t i = at + 3; i < at + 8; ++i) {
    if (!SqlStateChar(message[i])) return false;
  }
  return message.compare(at + 8, 2, ": ") == 0;
}

}  // namespace

std::string WhatHappened(const std::string& sqlstate, bool connecting) {
  if (sqlstate.empty()) return connecting ? "does not answer" : "lost the connection";
  if (sqlstate == "28P01") return "refused the password";
  if (StartsWith(sqlstate, "28")) return "refused the login";
  if (sqlstate == "3D000") return "has no such database";
  if (sqlstate == "25006") return "is read-only";
  if (sqlstate == "42501") return "does not let this user do it";
  if (sqlstate == "53300") return "has no connection free";
  if (sqlstate == "53100") return "has no room left (its disk is full)";
  if (StartsWith(sqlstate, "53")) return "has run out of resources";
  if (StartsWith(sqlstate, "57P")) return "is shutting down or starting up";
  if (sqlstate == "57014") return "cancelled the statement";
  if (StartsWith(sqlstate, "08")) return "lost the connection";
  return connecting ? "refused the connection" : "refused the statement";
}

std::string SqlStateInVerboseMessage(const std::string& message) {
  std::string found;
  for (size_t at = message.find(":  "); at != std::string::npos; at = message.find(":  ", at + 1)) {
    if (SqlStateAt(message, at)) found = message.substr(at + 3, 5);
  }
  return found;
}

std::string WithoutVerboseParts(const std::string& message) {
  std::string out;
  size_t start = 0;
  while (start < message.size()) {
    size_t end = message.find('\n', start);
    if (end == std::string::npos) end = message.size();
    std::string line = message.substr(start, end - start);
    start = end + 1;
    if (StartsWith(line, "LOCATION:  ")) continue;
    for (size_t at = line.find(":  "); at != std::string::npos; at = line.find(":  ", at + 1)) {
      if (SqlStateAt(line, at)) line.erase(at + 3, 7);
    }
    out += line + "\n";
  }
  return out;
}

bool RoutineNotice(const std::string& severity, const std::string& sqlstate) {
  if (StartsWith(sqlstate, "57P")) return true;
  return severity == "NOTICE" || severity == "INFO" || severity == "LOG" || StartsWith(severity, "DEBUG");
}

std::string ServerWords(const std::string& text) {
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  std::string joined;
  joined.reserve(line.size());
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\n') {
      joined += line[i];
      continue;
    }
    // libpq's second and later lines (DETAIL, HINT, its own hints) start
    // indented or not: one space between them.
    while (!joined.empty() && (joined.back() == ' ' || joined.back() == '\t')) joined.pop_back();
    joined += ' ';
    while (i + 1 < line.size() && (line[i + 1] == ' ' || line[i + 1] == '\t')) ++i;
  }
  return platform::OneLine(joined);
}

}  // namespace zel::store
