#include "ports/port_names.h"

#include <cstdlib>

namespace zel::ports {

int ComPortNumber(const std::string& name) {
  if (name.size() < 4 || name.size() > 5 || name.compare(0, 3, "COM") != 0) return 0;
  int n = 0;
  for (size_t i = 3; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

std::string ResolvePortName(const std::string& name) {
  const int n = ComPortNumber(name);
  if (n == 0) return name;
  const std::string variable = "ZELTEST_COM" + std::to_string(n);
  if (const char* mapped = std::getenv(variable.c_str()); mapped != nullptr && *mapped != '\0') {
    return mapped;
  }
  return "/dev/ttyS" + std::to_string(n - 1);
}

}  // namespace zel::ports
