#include "platform/private_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::platform {

namespace {

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : value;
}

std::string Why(const std::string& path, int error) { return path + ": " + std::strerror(error); }

// The parents of a cache directory are made as XDG asks: mode 0700.
bool MakeParents(const std::string& directory, std::string& reason) {
  for (size_t slash = directory.find('/', 1); slash != std::string::npos; slash = directory.find('/', slash + 1)) {
    const std::string parent = directory.substr(0, slash);
    if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
      reason = "cannot make the directory " + Why(parent, errno);
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<std::string> PrivateDirectoryCandidates() {
  std::vector<std::string> candidates;
  if (const std::string runtime = Variable("XDG_RUNTIME_DIR"); !runtime.empty() && runtime[0] == '/') {
    candidates.push_back(runtime + "/zeltest");
  }
  if (const std::string cache = Variable("XDG_CACHE_HOME"); !cache.empty() && cache[0] == '/') {
    candidates.push_back(cache + "/zeltest");
  } else if (const std::string home = Variable("HOME"); !home.empty() && home[0] == '/') {
    candidates.push_back(home + "/.cache/zeltest");
  }
  return candidates;
}

bool MakePrivateDirectory(const std::string& directory, std::string& reason) {
  if (!MakeParents(directory, reason)) return false;
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    reason = "cannot make the directory " + Why(directory, errno);
    return false;
  }
  struct stat status {};
  if (::lstat(directory.c_str(), &status) != 0) {
    reason = "cannot make the directory " + Why(directory, errno);
    return false;
  }
  if (S_ISLNK(status.st_mode)) {
    reason = directory + " is a symbolic link, not a directory of the user's own";
    return false;
  }
  if (!S_ISDIR(status.st_mode)) {
    reason = directory + " is not a directory";
    return false;
  }
  if (status.st_uid != ::geteuid()) {
    reason = directory + " belongs to another user";
    return false;
  }
  if ((status.st_mode & 077) != 0 && ::chmod(directory.c_str(), 0700) != 0) {
    reason = directory + " is open to other users and cannot be closed: " + std::strerror(errno);
    return false;
  }
  return true;
}

std::string PrivateDirectory(std::string& reason) {
  const std::vector<std::string> candidates = PrivateDirectoryCandidates();
  if (candidates.empty()) {
    reason = "no directory of the user's own: neither XDG_RUNTIME_DIR, XDG_CACHE_HOME nor HOME is set";
    return {};
  }
  std::string first;
  for (const std::string& candidate : candidates) {
    std::string why;
    if (MakePrivateDirectory(candidate, why)) return candidate;
    if (first.empty()) first = why;
  }
  reason = first;
  return {};
}

std::string NewPrivateFile(const std::string& directory, const std::string& prefix, const std::string& suffix,
                           std::string& reason) {
  std::string name = directory + "/" + prefix + "XXXXXX" + suffix;
  // O_EXCL: made here, or not at all; nothing planted is ever opened.
  const int fd = ::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) {
    reason = "cannot make a file in " + Why(directory, errno);
    return {};
  }
  ::close(fd);
  return name;
}

bool RenameOver(const std::string& from, const std::string& to, std::string& reason) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    reason = "cannot rename " + from + " to " + Why(to, errno);
    return false;
  }
  return true;
}

void RemoveFile(const std::string& path) {
  if (!path.empty()) ::unlink(path.c_str());
}

}  // namespace zel::platform
