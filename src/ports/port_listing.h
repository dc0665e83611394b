// The serial ports of this machine as an operator needs to see them: what
// COM1..COM9 map to and whether this user can open each, and the serial
// devices the system has (with their /dev/serial/by-id names), so that the
// right ZELTEST_COM<n>=... is plain to see.
//
// Listing never opens a device: on most drivers an open raises DTR and RTS,
// which can reset what is attached. It reads instead the nodes' permissions
// (access(2)), sysfs (is there a UART and a driver behind the node?), the
// lock files in /run/lock and /var/lock, the kernel's table of file locks
// (/proc/locks: another zeltest holds its port with flock), and the device
// database (udev) for a description.
#pragma once

#include <string>
#include <vector>

namespace zel::ports {

// Where the listing looks, and the few questions it asks the running
// system. The default tree is the root file system; tests lay out a fake
// /dev, /sys and lock directory in a temp dir and answer the questions
// themselves.
class DeviceTree {
 public:
  struct Roots {
    std::string dev = "/dev";
    std::string sys = "/sys";
    std::vector<std::string> lockDirs{"/run/lock", "/var/lock"};
    std::string procLocks = "/proc/locks";
  };

  DeviceTree() = default;
  explicit DeviceTree(Roots roots) : roots_(std::move(roots)) {}
  virtual ~DeviceTree() = default;

  const Roots& roots() const { return roots_; }
  // Where a system path ("/dev/ttyS0") lies in this tree, and back.
  std::string InTree(const std::string& systemPath) const;
  std::string InSystem(const std::string& treePath) const;

  // 0 when this user may open `path` for reading and writing, otherwise
  // the errno that says why not (access(2), which weighs the user's groups).
  virtual int AccessError(const std::string& path) const;
  // True for a character device node.
  virtual bool IsCharacterDevice(const std::string& path) const;
  // True while the process `pid` lives.
  virtual bool ProcessAlive(long pid) const;
  // The device database's words for the tty `name` ("ttyUSB0"), such as
  // "FTDI FT232R USB UART", or "" when it knows none.
  virtual std::string Description(const std::string& name) const;

 private:
  Roots roots_;
};

struct DeviceStatus {
  std::string path;         // as the system names it: "/dev/ttyUSB0", "sim:card=in"
  bool exists = false;
  bool usable = false;      // this user can open it now
  std::string reason;       // why not usable, in platform::OpenFailureText's words; "" when usable
  long holderPid = 0;       // the program that holds it, when one was found
  std::string description;  // what the device database says, or ""
};

// A device path, or a simulated unit's name ("sim[:OPTIONS]").
DeviceStatus CheckDevice(const DeviceTree& tree, const std::string& path);

struct ComPortStatus {
  std::string name;             // "COM1"
  bool fromEnvironment = false;  // ZELTEST_COM<n> maps it; otherwise /dev/ttyS<n-1>
  DeviceStatus device;           // what it maps to
};

// COM<n>, mapped as the ports layer maps it when it opens the port.
ComPortStatus CheckComPort(const DeviceTree& tree, int n);

struct ByIdName {
  std::string path;    // "/dev/serial/by-id/usb-..."
  std::string target;  // the device it leads to: "/dev/ttyUSB0"
};

struct PortListing {
  std::vector<ComPortStatus> comPorts;  // COM1..COM9
  // /dev/ttyS* with a UART and a driver behind them, /dev/ttyUSB* and
  // /dev/ttyACM*, by name with numbers in order: ttyACM0, ttyS2, ttyS10, ttyUSB0.
  std::vector<DeviceStatus> devices;
  std::vector<ByIdName> byId;
};

PortListing ListPorts(const DeviceTree& tree);

// "exists, usable", "exists, not usable: REASON", "missing: REASON".
std::string StatusWords(const DeviceStatus& device);
// One line about COM<n>, as the window's port list shows it:
// "COM3: /dev/pts/4 (from ZELTEST_COM3): exists, usable".
std::string ComPortSummary(const ComPortStatus& port);
// The listing as `zeltest-cli --list-ports` prints it.
std::string FormatPortListing(const PortListing& listing);

}  // namespace zel::ports
