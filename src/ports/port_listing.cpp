// The port listing: device checks against a tree, the enumeration of the
// system's serial devices, and the text an operator reads. The udev
// description lives in port_udev.cpp.
#include "ports/port_listing.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>

#include "platform/open_failure.h"
#include "ports/port_names.h"
#include "ports/port_opener.h"

namespace zel::ports {
namespace {

namespace fs = std::filesystem;


// What sysfs says stands behind a tty.
enum class Hardware {
  Unknown,    // sysfs has no entry for it (a pseudo-terminal, or no sysfs)
  Present,    // a port with a driver and, for a UART, a known port type
  Absent,     // a UART slot with no UART (port type 0), or no driver bound
  NotSerial,  // a tty with no device behind it (a virtual console)
};

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

bool Exists(const std::string& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// The first line of a small text file, or "" when it cannot be read.
std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

Hardware HardwareBehind(const DeviceTree& tree, const std::string& ttyName) {
  const std::string entry = tree.roots().sys + "/class/tty/" + ttyName;
  if (ttyName.empty() || !Exists(entry)) return Hardware::Unknown;
  // Only UARTs have a port type; 0 is the kernel's "unknown": a slot that
  // the 8250 driver reserves whether or not a chip answers there.
  const std::string type = FirstLine(entry + "/type");
  if (!type.empty() && type.find_first_not_of("0 \t") == std::string::npos) return Hardware::Absent;
  if (!Exists(entry + "/device")) return Hardware::NotSerial;
  if (!Exists(entry + "/device/driver")) return Hardware::Absent;
  return Hardware::Present;
}

// The pid in a lock file: ten ASCII digits with spaces (the usual form),
// or a binary int of the old form. 0 when there is none.
long LockFilePid(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t first = content.find_first_not_of(" \t");
  if (first != std::string::npos && content[first] >= '0' && content[first] <= '9') {
    return std::strtol(content.c_str() + first, nullptr, 10);
  }
  if (content.size() == sizeof(int)) {
    int pid = 0;
    std::copy(content.begin(), content.end(), reinterpret_cast<char*>(&pid));
    return pid;
  }
  return 0;
}

// A program holding the port by a lock file (LCK..ttyUSB0) that names a
// living process: the convention of terminal programs and modem tools.
long LockFileHolder(const DeviceTree& tree, const std::string& ttyName) {
  for (const std::string& dir : tree.roots().lockDirs) {
    const long pid = LockFilePid(dir + "/LCK.." + ttyName);
    if (pid > 0 && tree.ProcessAlive(pid)) return pid;
  }
  return 0;
}

// A program holding the node itself with flock(), as this tool does, found
// in the kernel's lock table by the node's file system and inode:
//   "1: FLOCK  ADVISORY  WRITE 1234 00:05:87 0 EOF"
long FlockHolder(const DeviceTree& tree, const struct stat& node) {
  std::ifstream in(tree.roots().procLocks);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, kind, mode, access, where;
    long pid = 0;
    if (!(fields >> id >> kind) || kind != "FLOCK") continue;  // "->" marks a waiter
    if (!(fields >> mode >> access >> pid >> where)) continue;
    unsigned major = 0, minor = 0;
    unsigned long inode = 0;
    if (std::sscanf(where.c_str(), "%x:%x:%lu", &major, &minor, &inode) != 3) continue;
    if (major == ::major(node.st_dev) && minor == ::minor(node.st_dev) && inode == node.st_ino) return pid;
  }
  return 0;
}

// "ttyS12" -> ("ttyS", 12), for listing ttyS2 before ttyS10.
std::pair<std::string, long> NaturalKey(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  const size_t digits = name.find_last_not_of("0123456789") + 1;
  const long number = digits < name.size() ? std::strtol(name.c_str() + digits, nullptr, 10) : -1;
  return {name.substr(0, digits), number};
}

bool IsSerialNodeName(const std::string& name, bool& uart) {
  for (const char* prefix : {"ttyS", "ttyUSB", "ttyACM"}) {
    const std::string p = prefix;
    if (name.size() > p.size() && StartsWith(name, p) &&
        name.find_first_not_of("0123456789", p.size()) == std::string::npos) {
      uart = p == "ttyS";
      return true;
    }
  }
  return false;
}

// The names in a directory; none when it cannot be read.
std::vector<std::string> DirectoryNames(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  return names;
}

std::string Padded(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}  // namespace

std::string DeviceTree::InTree(const std::string& systemPath) const {
  if (roots_.dev != "/dev" && StartsWith(systemPath, "/dev/")) return roots_.dev + systemPath.substr(4);
  return systemPath;
}

std::string DeviceTree::InSystem(const std::string& treePath) const {
  if (roots_.dev != "/dev" && StartsWith(treePath, roots_.dev + "/")) return "/dev" + treePath.substr(roots_.dev.size());
  return treePath;
}

int DeviceTree::AccessError(const std::string& path) const {
  return ::access(path.c_str(), R_OK | W_OK) == 0 ? 0 : errno;
}

bool DeviceTree::IsCharacterDevice(const std::string& path) const {
  struct stat node {};
  return ::stat(path.c_str(), &node) == 0 && S_ISCHR(node.st_mode);
}

bool DeviceTree::ProcessAlive(long pid) const {
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

DeviceStatus CheckDevice(const DeviceTree& tree, const std::string& path) {
  DeviceStatus status;
  status.path = path;
  if (Resolve(path).kind == PortKind::Simulated) {
    status.exists = true;
    status.description = "the built-in simulated unit";
    status.usable = CheckPortName(path, status.reason);
    return status;
  }

  const std::string node = tree.InTree(path);
  struct stat info {};
  if (::stat(node.c_str(), &info) != 0) {
    status.reason = platform::OpenFailureText(errno);
    return status;
  }
  status.exists = true;
  // A /dev/serial/by-id name or a link made by zelsim leads to the node
  // whose name sysfs and the lock files use.
  std::error_code error;
  const fs::path real = fs::canonical(node, error);
  const std::string ttyName = error ? fs::path(node).filename().string() : real.filename().string();
  const Hardware hardware = HardwareBehind(tree, ttyName);
  if (hardware == Hardware::Present || hardware == Hardware::Unknown) status.description = tree.Description(ttyName);

  int failure = 0;
  if (!tree.IsCharacterDevice(node) || hardware == Hardware::NotSerial) {
    failure = ENOTTY;
  } else if (hardware == Hardware::Absent) {
    failure = EIO;  // what opening a UART slot without a UART returns
  } else if (const int denied = tree.AccessError(node); denied != 0) {
    failure = denied;
  } else if (const long pid = LockFileHolder(tree, ttyName); pid != 0) {
    failure = EBUSY;
    status.holderPid = pid;
  } else if (const long flockPid = FlockHolder(tree, info); flockPid != 0) {
    failure = EBUSY;
    status.holderPid = flockPid;
  }
  status.usable = failure == 0;
  if (!status.usable) status.reason = platform::OpenFailureText(failure);
  return status;
}

ComPortStatus CheckComPort(const DeviceTree& tree, int n) {
  ComPortStatus port;
  port.name = "COM" + std::to_string(n);
  const std::string mapped = ResolvePortName(port.name);
  port.fromEnvironment = mapped != "/dev/ttyS" + std::to_string(n - 1);
  if (const std::string unmapped = UnmappedReason(port.name); !unmapped.empty()) {
    // Mapped to nothing: no device to look at, the reason an open gives.
    port.device.reason = unmapped;
    return port;
  }
  port.device = CheckDevice(tree, mapped);
  return port;
}

PortListing ListPorts(const DeviceTree& tree) {
  PortListing listing;
  for (int n = 1; n <= kComPortCount; ++n) listing.comPorts.push_back(CheckComPort(tree, n));

  for (const std::string& name : DirectoryNames(tree.roots().dev)) {
    bool uart = false;
    if (!IsSerialNodeName(name, uart)) continue;
    // A UART must show itself in sysfs: most machines have /dev/ttyS0..31
    // whether or not there is a chip behind them. A USB or ACM node exists
    // only while its device is plugged in.
    const Hardware hardware = HardwareBehind(tree, name);
    if (hardware == Hardware::Absent || hardware == Hardware::NotSerial) continue;
    if (uart && hardware != Hardware::Present) continue;
    listing.devices.push_back(CheckDevice(tree, "/dev/" + name));
  }
  std::sort(listing.devices.begin(), listing.devices.end(),
            [](const DeviceStatus& a, const DeviceStatus& b) { return NaturalKey(a.path) < NaturalKey(b.path); });

  const std::string byIdDir = tree.roots().dev + "/serial/by-id";
  for (const std::string& name : DirectoryNames(byIdDir)) {
    std::error_code unresolved;
    const fs::path target = fs::canonical(byIdDir + "/" + name, unresolved);
    listing.byId.push_back({"/dev/serial/by-id/" + name, unresolved ? "(missing)" : tree.InSystem(target.string())});
  }
  std::sort(listing.byId.begin(), listing.byId.end(),
            [](const ByIdName& a, const ByIdName& b) { return a.path < b.path; });
  return listing;
}

std::string StatusWords(const DeviceStatus& device) {
  if (!device.exists) return "missing: " + device.reason;
  if (device.usable) return "exists, usable";
  std::string words = "exists, not usable: " + device.reason;
  if (device.holderPid != 0) words += " (pid " + std::to_string(device.holderPid) + ")";
  return words;
}

namespace {

// A COM port mapped to nothing shows its empty mapping.
std::string ShownPath(const std::string& path) { return path.empty() ? "\"\"" : path; }

}  // namespace

std::string ComPortSummary(const ComPortStatus& port) {
  std::string line = port.name + ": " + ShownPath(port.device.path);
  if (port.fromEnvironment) line += " (from ZELTEST_" + port.name + ")";
  line += ": " + StatusWords(port.device);
  if (!port.device.description.empty()) line += " — " + port.device.description;
  return line;
}

std::string FormatPortListing(const PortListing& listing) {
  std::string out = "COM ports (ZELTEST_COM<n>=DEVICE maps COM<n> to DEVICE; the default is /dev/ttyS<n-1>):\n";
  size_t width = 0;
  for (const ComPortStatus& port : listing.comPorts) width = std::max(width, ShownPath(port.device.path).size());
  for (const ComPortStatus& port : listing.comPorts) {
    out += "  " + Padded(port.name, 6) + Padded(ShownPath(port.device.path), width + 2) + StatusWords(port.device);
    if (port.fromEnvironment) out += "  [ZELTEST_" + port.name + "]";
    out += "\n";
  }

  out += "\nSerial devices on this system:\n";
  if (listing.devices.empty()) out += "  (none)\n";
  width = 0;
  for (const DeviceStatus& device : listing.devices) width = std::max(width, device.path.size());
  for (const DeviceStatus& device : listing.devices) {
    out += "  " + Padded(device.path, width + 2) + StatusWords(device);
    if (!device.description.empty()) out += "  " + device.description;
    out += "\n";
  }

  out += "\nNames in /dev/serial/by-id:\n";
  if (listing.byId.empty()) out += "  (none)\n";
  for (const ByIdName& name : listing.byId) out += "  " + name.path + " -> " + name.target + "\n";
  return out;
}

}  // namespace zel::ports
