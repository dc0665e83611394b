/*
 * Finds default names for the station and the operator. HostName and LoginName ask the system and
 * return an empty text on failure, which StationFrom and OperatorFrom take as not given and pass
 * over. Those two read nothing from the system themselves, so their order of preference can be
 * tested with plain arguments.
 */
#include "identity/station.h"

#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace zel::identity {
namespace {

bool Given(const char* text) { return text != nullptr && *text != '\0'; }

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // The last byte is held back and stays zero, so even a truncated name is terminated.
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

// The effective user's name in the password database (files, LDAP, ...);
// getpwuid_r, as another thread may look users up too.
std::string LoginName() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no fixed limit.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry {};
  passwd* found = nullptr;
  // A user without an entry gives a return of 0 with `found` null, so both are checked.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      !Given(found->pw_name)) {
    return "";
  }
  // pw_name points into `buffer`; the returned string copies it before the buffer goes.
  return found->pw_name;
}

}  // namespace

std::string StationFrom(const char* environment, const std::string& hostName) {
  if (Given(environment)) return environment;
  if (!hostName.empty()) return hostName;
  return "unknown";
}

std::string OperatorFrom(const char* environment, const std::string& loginName, const char* user) {
  if (Given(environment)) return environment;
  if (!loginName.empty()) return loginName;
  if (Given(user)) return user;
  return "unknown";
}

std::string DefaultStation() { return StationFrom(std::getenv("ZELTEST_STATION"), HostName()); }

std::string DefaultOperator() { return OperatorFrom(std::getenv("ZELTEST_OPERATOR"), LoginName(), std::getenv("USER")); }

}  // namespace zel::identity
