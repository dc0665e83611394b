/*
 * Parses port names as plain text and opens nothing. The COM number is worked out first; the
 * mapping and the reason for an empty mapping both build on it, and each reads the environment
 * afresh. Remote names go through a separate parser that splits them into host and port.
 */
#include "ports/port_names.h"

#include <cstdlib>

namespace zel::ports {

int ComPortNumber(const std::string& name) {
  // One or two digits fit these lengths, so n stays within 99. COM0 yields 0 and so passes for an
  // ordinary name.
  if (name.size() < 4 || name.size() > 5 || name.compare(0, 3, "COM") != 0) return 0;
  int n = 0;
  for (size_t i = 3; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

namespace {

std::string MappingVariable(int n) { return "ZELTEST_COM" + std::to_string(n); }

}  // namespace

std::string ResolvePortName(const std::string& name) {
  const int n = ComPortNumber(name);
  if (n == 0) return name;
  if (const char* mapped = std::getenv(MappingVariable(n).c_str()); mapped != nullptr) return mapped;
  return "/dev/ttyS" + std::to_string(n - 1);
}

std::string UnmappedReason(const std::string& name) {
  const int n = ComPortNumber(name);
  if (n == 0) return "";
  const char* mapped = std::getenv(MappingVariable(n).c_str());
  return mapped != nullptr && *mapped == '\0' ? MappingVariable(n) + " is empty" : "";
}

bool IsRemotePortName(const std::string& name) { return name.rfind(kRemotePortScheme, 0) == 0; }

// host and port are written only after every check has passed; until then each early return leaves
// the preset reason standing.
bool ParseRemotePortName(const std::string& name, std::string& host, uint16_t& port, std::string& reason) {
  // The callers name the port.
  reason = "expected rfc2217://HOST:PORT";
  if (!IsRemotePortName(name)) return false;
  const std::string address = name.substr(std::string(kRemotePortScheme).size());
  // The last colon splits off the port: [::1]:4000 gives host ::1 and port 4000.
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos) return false;
  std::string hostPart = address.substr(0, colon);
  if (hostPart.size() >= 2 && hostPart.front() == '[' && hostPart.back() == ']') {
    hostPart = hostPart.substr(1, hostPart.size() - 2);
  } else if (hostPart.find_first_of("[]:") != std::string::npos) {
    return false;  // an IPv6 address needs its brackets
  }
  if (hostPart.empty() || hostPart.find_first_of("/ ") != std::string::npos) return false;
  const std::string digits = address.substr(colon + 1);
  // Five digits at most keep the sum below 100000, so it cannot overflow before the range check.
  if (digits.empty() || digits.size() > 5) return false;
  uint32_t number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<uint32_t>(c - '0');
  }
  if (number == 0 || number > 65535) return false;
  host = hostPart;
  port = static_cast<uint16_t>(number);
  reason.clear();
  return true;
}

}  // namespace zel::ports
