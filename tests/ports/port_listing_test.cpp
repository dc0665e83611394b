// The port listing against a fake /dev, /sys and lock directory in a temp
// dir: which devices are listed, why a device cannot be opened, what COM<n>
// maps to, and the text an operator reads. One case uses a real
// pseudo-terminal and the kernel's own lock table.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <list>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/open_failure.h"
#include "platform/posix_serial_device.h"
#include "ports/port_listing.h"
#include "support/pseudo_terminal.h"
#include "support/scoped_variable.h"
#include "support/temp_dir.h"

using zel::ports::ComPortStatus;
using zel::ports::DeviceStatus;
using zel::ports::DeviceTree;
using zel::testing::TempDir;

namespace fs = std::filesystem;

namespace {

// FakeTree::ProcessAlive says yes to 4242 and 9876 and no to 4243, so no result here depends on
// which processes run on the test machine.
constexpr long kLivePid = 4242;
constexpr long kDeadPid = 4243;
constexpr long kLivePidOfNines = 9876;

// A machine laid out in a temp dir. Its device nodes are plain files; the
// questions a real tree puts to the kernel are answered from tables.
class FakeTree final : public DeviceTree {
 public:
  // The roots are, in order, the device directory, sysfs, a list of lock directories and the lock
  // table file. The table starts out empty, so no flock holder is found until a test writes one.
  explicit FakeTree(const TempDir& dir)
      : DeviceTree(Roots{dir.Path() + "/dev", dir.Path() + "/sys", {dir.Path() + "/lock"}, dir.Path() + "/locks"}),
        root_(dir.Path()) {
    for (const char* sub : {"/dev/serial/by-id", "/sys/class/tty", "/lock"}) fs::create_directories(root_ + sub);
    Write("/locks", "");
  }

  // A node with a UART of `type` behind it (0: the slot is empty).
  void Uart(const std::string& name, int type, bool driver = true) {
    // Write makes the class directory for the type file. With a driver, both "device" and
    // "device/driver" exist; without one only "device" does, so the two cases differ in that one
    // directory.
    Node(name);
    Write("/sys/class/tty/" + name + "/type", std::to_string(type) + "\n");
    fs::create_directories(root_ + "/sys/class/tty/" + name + (driver ? "/device/driver" : "/device"));
  }
  // A USB or ACM node; `driver` false leaves its device without one.
  void Usb(const std::string& name, bool driver = true) {
    Node(name);
    fs::create_directories(root_ + "/sys/class/tty/" + name + (driver ? "/device/driver" : "/device"));
  }
  // Used alone, this leaves the name without a sysfs entry, which is a different case from an
  // entry whose device has no driver.
  void Node(const std::string& name) { Write("/dev/" + name, ""); }
  // The target is stored as given and is relative to by-id, so "../../ttyUSB0" leads to
  // dev/ttyUSB0. It need not exist, which is how a test gets a dangling link.
  void ById(const std::string& link, const std::string& target) {
    fs::create_symlink(target, root_ + "/dev/serial/by-id/" + link);
  }
  // A second Write to a path replaces its content. The content may hold zero bytes, as the binary
  // pid does: the string is written by its length and not up to a terminator.
  void Write(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(root_ + path).parent_path());
    std::ofstream(root_ + path, std::ios::binary) << content;
  }
  // The full path inside the temp dir, for the tables below and for stat. CheckDevice and the
  // listings use the plain "/dev/..." form instead, and the tree's roots lead from one to the
  // other.
  std::string Dev(const std::string& name) const { return root_ + "/dev/" + name; }

  std::map<std::string, int> denied;  // tree path -> errno of access(2)
  std::set<std::string> notCharacterDevices;
  // Keyed by the bare node name, such as "ttyUSB0", unlike the two path tables above.
  std::map<std::string, std::string> descriptions;

  // A path not in the table may be opened. Asking access(2) itself would make the result depend on
  // the user, since root passes nearly every check.
  int AccessError(const std::string& path) const override {
    const auto it = denied.find(path);
    return it == denied.end() ? 0 : it->second;
  }
  // The nodes are plain files, so a real check would turn all of them down. Each counts as a
  // character device unless a test names it.
  bool IsCharacterDevice(const std::string& path) const override { return notCharacterDevices.count(path) == 0; }
  bool ProcessAlive(long pid) const override { return pid == kLivePid || pid == kLivePidOfNines; }
  std::string Description(const std::string& name) const override {
    const auto it = descriptions.find(name);
    return it == descriptions.end() ? "" : it->second;
  }

 private:
  std::string root_;
};

// Keeps the order of the devices, so comparing the result checks the sorting as well as the
// choice.
std::vector<std::string> Paths(const std::vector<DeviceStatus>& devices) {
  std::vector<std::string> paths;
  for (const DeviceStatus& device : devices) paths.push_back(device.path);
  return paths;
}

using zel::testing::ScopedVariable;

// ZELTEST_COM<n> set to `value` for the scope, or with null left unset.
class ComMapping {
 public:
  ComMapping(int n, const char* value) : variable_("ZELTEST_COM" + std::to_string(n), value) {}
  ComMapping(int n, const std::string& value) : ComMapping(n, value.c_str()) {}

 private:
  ScopedVariable variable_;
};

// The COM ports `ports` at their defaults for the scope.
class DefaultComPorts {
 public:
  explicit DefaultComPorts(std::initializer_list<int> ports) {
    for (const int n : ports) unmapped_.emplace_back(n, nullptr);
  }

 private:
  std::list<ComMapping> unmapped_;
};

}  // namespace

TEST(OpenFailureText, SaysWhatTheOperatorCanDoAboutIt) {
  // Several errno values share one text, because the operator's next step is the same: ENOENT,
  // ENODEV, ENXIO and EIO all read as a device that is not there.
  const struct {
    int error;
    const char* text;
  } cases[] = {
      {ENOENT, "no such device"},
      {ENODEV, "no such device"},
      {ENXIO, "no such device"},
      {EIO, "no such device"},
      {EACCES, "permission denied: join group dialout"},
      {EPERM, "permission denied: join group dialout"},
      {EBUSY, "held by another program"},
      {EWOULDBLOCK, "held by another program"},
      {ENOTTY, "not a serial device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(zel::platform::OpenFailureText(c.error), c.text);
  }
}

TEST(PortListing, ListsOnlyTtysWithAPortBehindThem_InNumericOrder) {
  TempDir dir;
  FakeTree tree(dir);
  tree.Uart("ttyS0", 4);
  tree.Uart("ttyS1", 0);                  // a slot the 8250 driver keeps, with no UART
  tree.Uart("ttyS2", 4, /*driver=*/false);
  tree.Node("ttyS3");                      // no sysfs entry: nothing shows a UART
  tree.Uart("ttyS10", 4);
  tree.Usb("ttyUSB0");
  // The sysfs entry exists and shows no driver, so the node is left out. ttyACM1 below has no
  // entry at all and is listed.
  tree.Usb("ttyUSB1", /*driver=*/false);
  tree.Usb("ttyACM0");
  tree.Node("ttyACM1");                    // no sysfs to ask: a USB node exists only while plugged in
  // These three fail on the name alone: tty1 has a number but none of the listed prefixes, while
  // ttySX and ttyUSB have a prefix with no number after it.
  tree.Node("tty1");
  tree.Node("ttySX");
  tree.Node("ttyUSB");

  const zel::ports::PortListing listing = ListPorts(tree);
  EXPECT_EQ(Paths(listing.devices), (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyACM1", "/dev/ttyS0",
                                                              "/dev/ttyS10", "/dev/ttyUSB0"}));
  for (const DeviceStatus& device : listing.devices) {
    SCOPED_TRACE(device.path);
    EXPECT_TRUE(device.exists);
    EXPECT_TRUE(device.usable) << device.reason;
  }
}

// Each node is set up with one obstacle, or none, and CheckDevice has to name that obstacle. The
// lock files are found by the node's name after "LCK..".
TEST(PortListing, WhyADeviceCannotBeOpened) {
  TempDir dir;
  FakeTree tree(dir);
  tree.Uart("ttyS0", 4);
  tree.Uart("ttyS1", 0);
  tree.Uart("ttyS2", 4, /*driver=*/false);
  tree.Usb("ttyUSB0");
  tree.Usb("ttyUSB1");
  tree.Usb("ttyUSB2");
  tree.Usb("ttyUSB3");
  tree.Usb("ttyUSB4");
  tree.Usb("ttyUSB5");
  tree.Usb("ttyACM0");
  tree.Node("tty1");
  // The entry makes the name known to sysfs while showing no device. Without it tty1 would be a
  // node that sysfs cannot tell anything about.
  tree.Write("/sys/class/tty/tty1/dev", "4:1\n");  // a virtual console: no device behind it
  tree.Write("/dev/notes.txt", "not a port");
  tree.notCharacterDevices.insert(tree.Dev("notes.txt"));
  tree.denied[tree.Dev("ttyUSB0")] = EACCES;
  tree.Write("/lock/LCK..ttyUSB1", "      4242\n");  // the usual ASCII form, a live holder
  tree.Write("/lock/LCK..ttyUSB2", "      4243\n");  // left behind by a program that ended
  // The lock file then holds the bytes of an int and no digits: with a 4-byte little-endian int,
  // 4242 is 0x1092 and is stored as 92 10 00 00.
  const int binaryPid = kLivePid;                     // the old binary form
  tree.Write("/lock/LCK..ttyUSB3", std::string(reinterpret_cast<const char*>(&binaryPid), sizeof binaryPid));
  // No pid can be read from this, so the file names no holder and the device is expected to be
  // usable.
  tree.Write("/lock/LCK..ttyUSB4", "garbage");
  tree.Write("/lock/LCK..ttyUSB5", "      9876\n");  // every digit counts, the highest too
  // The lock file carries the name ttyUSB1, so checking the device by this link finds the holder
  // only if the link is followed first.
  tree.ById("usb-Maker_Adapter_A1-if00-port0", "../../ttyUSB1");

  // The words are the whole text of StatusWords, and a holder of 0 means that none was found. The
  // stale lock on ttyUSB2 therefore gives 0 and not 4243.
  const struct {
    std::string path;
    bool exists;
    std::string words;
    long holder;
  } cases[] = {
      {"/dev/ttyS0", true, "exists, usable", 0},
      {"/dev/ttyS1", true, "exists, not usable: no such device", 0},
      {"/dev/ttyS2", true, "exists, not usable: no such device", 0},
      {"/dev/ttyS9", false, "missing: no such device", 0},
      {"/dev/ttyUSB0", true, "exists, not usable: permission denied: join group dialout", 0},
      {"/dev/ttyUSB1", true, "exists, not usable: held by another program (pid 4242)", kLivePid},
      {"/dev/serial/by-id/usb-Maker_Adapter_A1-if00-port0", true,
       "exists, not usable: held by another program (pid 4242)", kLivePid},
      {"/dev/ttyUSB2", true, "exists, usable", 0},
      {"/dev/ttyUSB3", true, "exists, not usable: held by another program (pid 4242)", kLivePid},
      {"/dev/ttyUSB4", true, "exists, usable", 0},
      {"/dev/ttyUSB5", true, "exists, not usable: held by another program (pid 9876)", kLivePidOfNines},
      {"/dev/ttyACM0", true, "exists, usable", 0},
      {"/dev/tty1", true, "exists, not usable: not a serial device", 0},
      {"/dev/notes.txt", true, "exists, not usable: not a serial device", 0},
      {"sim", true, "exists, usable", 0},
      {"sim:card=maybe", true, "exists, not usable: simulated unit option 'card=maybe': expected in, never or after:N", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const DeviceStatus status = CheckDevice(tree, c.path);
    // The path comes back as it was asked for, even for the by-id link, and not as the link's
    // target or the place in the temp dir.
    EXPECT_EQ(status.path, c.path);
    EXPECT_EQ(status.exists, c.exists);
    // Derived from the expected words, so the flag and the text the operator reads cannot
    // disagree.
    EXPECT_EQ(status.usable, c.words == "exists, usable");
    EXPECT_EQ(zel::ports::StatusWords(status), c.words);
    EXPECT_EQ(status.holderPid, c.holder);
  }
}

TEST(PortListing, AFlockHolderIsFoundByTheNodesFileSystemAndInodeOnly) {
  TempDir dir;
  FakeTree tree(dir);
  tree.Usb("ttyUSB0");
  // The lock table names a file by file system and inode, so the lines below need the real numbers
  // of the node in the temp dir.
  struct stat node {};
  ASSERT_EQ(::stat(tree.Dev("ttyUSB0").c_str(), &node), 0);
  // In glibc major and minor are function-like macros, replaced only where a parenthesis follows.
  // The variables can share their names as long as they are never written directly before one.
  const unsigned major = ::major(node.st_dev);
  const unsigned minor = ::minor(node.st_dev);
  // A line of the kernel's lock table for a lock on MAJOR:MINOR:INODE.
  const auto lock = [](const char* kind, unsigned maj, unsigned min, unsigned long inode) {
    char line[128];
    // The device numbers are in hexadecimal and the inode in decimal, as in /proc/locks: major 8,
    // minor 17 and inode 1234 give "08:11:1234". The pid is kLivePid, so a matching line always
    // names a live holder.
    std::snprintf(line, sizeof line, "1: %s  ADVISORY  WRITE 4242 %02x:%02x:%lu 0 EOF\n", kind, maj, min, inode);
    return std::string(line);
  };
  const unsigned long inode = node.st_ino;
  // From "another inode" on, each case changes one part of the matching line, so a comparison that
  // skips that part would report 4242 where 0 is expected.
  struct Case {
    const char* name;
    std::string table;
    long holder;
  } cases[] = {
      {"this node", lock("FLOCK", major, minor, inode), kLivePid},
      {"after other locks", lock("FLOCK", major, minor, inode + 1) + lock("FLOCK", major, minor, inode), kLivePid},
      {"another inode", lock("FLOCK", major, minor, inode + 1), 0},
      {"another file system's minor number", lock("FLOCK", major, minor + 1, inode), 0},
      {"another file system's major number", lock("FLOCK", major + 1, minor, inode), 0},
      {"a process waiting for the lock", lock("-> FLOCK", major, minor, inode), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tree.Write("/locks", c.table);
    const DeviceStatus status = CheckDevice(tree, "/dev/ttyUSB0");
    EXPECT_EQ(status.holderPid, c.holder);
    // No lock file is written in this test, so the table alone decides whether the device is
    // usable.
    EXPECT_EQ(status.usable, c.holder == 0) << status.reason;
  }
}

TEST(PortListing, TheDeviceDatabasesWordsAreShownForAPortOrANodeSysfsDoesNotKnow) {
  TempDir dir;
  FakeTree tree(dir);
  tree.Usb("ttyUSB0");
  tree.Node("ttyACM1");  // no sysfs entry
  tree.Uart("ttyS1", 0);  // a UART slot without a UART
  tree.Node("tty1");
  tree.Write("/sys/class/tty/tty1/dev", "4:1\n");  // a virtual console
  struct Case {
    const char* name;
    bool shown;
  } cases[] = {{"ttyUSB0", true}, {"ttyACM1", true}, {"ttyS1", false}, {"tty1", false}};
  // All four nodes get words, so an empty description for ttyS1 or tty1 means that CheckDevice
  // held them back, not that there were none.
  for (const Case& c : cases) tree.descriptions[c.name] = std::string("words for ") + c.name;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckDevice(tree, std::string("/dev/") + c.name).description,
              c.shown ? std::string("words for ") + c.name : "");
  }
}

TEST(PortListing, ComPortsMapAsTheOpenerMapsThem) {
  TempDir dir;
  FakeTree tree(dir);
  tree.Uart("ttyS0", 4);
  tree.Uart("ttyS1", 0);
  tree.Usb("ttyUSB0");
  tree.descriptions["ttyUSB0"] = "Maker USB UART, serial A1";
  tree.ById("usb-Maker_USB_UART_A1-if00-port0", "../../ttyUSB0");
  const std::string byId = "/dev/serial/by-id/usb-Maker_USB_UART_A1-if00-port0";
  const ComMapping com3(3, byId);
  const ComMapping com4(4, "sim:card=in");
  const ComMapping com6(6, "");  // set, but to nothing: not the default /dev/ttyS5
  tree.Uart("ttyS5", 4);
  const DefaultComPorts others({1, 2, 5, 7, 8, 9});

  const zel::ports::PortListing listing = ListPorts(tree);
  ASSERT_EQ(listing.comPorts.size(), 9u);
  const std::string summaries[] = {
      "COM1: /dev/ttyS0: exists, usable",
      "COM2: /dev/ttyS1: exists, not usable: no such device",
      "COM3: " + byId + " (from ZELTEST_COM3): exists, usable — Maker USB UART, serial A1",
      "COM4: sim:card=in (from ZELTEST_COM4): exists, usable — the built-in simulated unit",
      "COM5: /dev/ttyS4: missing: no such device",
      "COM6: \"\" (from ZELTEST_COM6): missing: ZELTEST_COM6 is empty",
  };
  for (size_t i = 0; i < std::size(summaries); ++i) {
    SCOPED_TRACE(summaries[i]);
    EXPECT_EQ(zel::ports::ComPortSummary(listing.comPorts[i]), summaries[i]);
  }
  EXPECT_EQ(listing.comPorts[8].name, "COM9");
  ASSERT_EQ(listing.byId.size(), 1u);
  EXPECT_EQ(listing.byId[0].path, byId);
  EXPECT_EQ(listing.byId[0].target, "/dev/ttyUSB0");
}

TEST(PortListing, TheOperatorSeesEachPortOnOneLineAndTheNamesToMapThemTo) {
  TempDir dir;
  FakeTree tree(dir);
  tree.Uart("ttyS0", 4);
  tree.Usb("ttyUSB0");
  tree.denied[tree.Dev("ttyS0")] = EACCES;
  tree.descriptions["ttyUSB0"] = "Maker USB UART";
  tree.ById("usb-Maker_USB_UART-if00-port0", "../../ttyUSB0");
  tree.ById("usb-Gone-if00-port0", "../../ttyUSB7");
  const ComMapping com2(2, "/dev/ttyUSB0");
  const ComMapping com4(4, "");
  const DefaultComPorts others({1, 3, 5, 6, 7, 8, 9});

  EXPECT_EQ(FormatPortListing(ListPorts(tree)),
            "COM ports (ZELTEST_COM<n>=DEVICE maps COM<n> to DEVICE; the default is /dev/ttyS<n-1>):\n"
            "  COM1  /dev/ttyS0    exists, not usable: permission denied: join group dialout\n"
            "  COM2  /dev/ttyUSB0  exists, usable  [ZELTEST_COM2]\n"
            "  COM3  /dev/ttyS2    missing: no such device\n"
            "  COM4  \"\"            missing: ZELTEST_COM4 is empty  [ZELTEST_COM4]\n"
            "  COM5  /dev/ttyS4    missing: no such device\n"
            "  COM6  /dev/ttyS5    missing: no such device\n"
            "  COM7  /dev/ttyS6    missing: no such device\n"
            "  COM8  /dev/ttyS7    missing: no such device\n"
            "  COM9  /dev/ttyS8    missing: no such device\n"
            "\n"
            "Serial devices on this system:\n"
            "  /dev/ttyS0    exists, not usable: permission denied: join group dialout\n"
            "  /dev/ttyUSB0  exists, usable  Maker USB UART\n"
            "\n"
            "Names in /dev/serial/by-id:\n"
            "  /dev/serial/by-id/usb-Gone-if00-port0 -> (missing)\n"
            "  /dev/serial/by-id/usb-Maker_USB_UART-if00-port0 -> /dev/ttyUSB0\n");

  // A machine without serial devices says so.
  TempDir bare;
  const std::string listing = FormatPortListing(ListPorts(FakeTree(bare)));
  EXPECT_NE(listing.find("\nSerial devices on this system:\n  (none)\n\nNames in /dev/serial/by-id:\n  (none)\n"),
            std::string::npos)
      << listing;
}

TEST(PortListing, APortHeldByThisToolIsHeldWithoutOpeningIt) {
  // The real tree: the kernel's lock table shows the opener's flock.
  zel::testing::PseudoTerminal pty;
  ASSERT_TRUE(pty.Ok());
  const DeviceTree system;
  EXPECT_EQ(zel::ports::StatusWords(CheckDevice(system, pty.Path())), "exists, usable");

  // The port stays open to the end of the test, and its lock with it. Destroying it earlier would
  // make the device usable again.
  zel::platform::PosixSerialPortOpener opener;
  std::string reason;
  const auto port = opener.Open(pty.Path(), reason);
  ASSERT_NE(port, nullptr) << reason;
  const DeviceStatus held = CheckDevice(system, pty.Path());
  EXPECT_FALSE(held.usable);
  EXPECT_EQ(held.reason, "held by another program");
  // The lock was taken in this process, so the holder is the test's own pid.
  EXPECT_EQ(held.holderPid, ::getpid());

  // The same words as the failed open itself.
  EXPECT_EQ(opener.Open(pty.Path(), reason), nullptr);
  EXPECT_EQ(reason, held.reason);
}

TEST(PortListing, ALockHolderOfAnotherUserCountsAsAliveAndAnEndedOneDoesNot) {
  // The real tree's question to the kernel, kill(pid, 0): another user's
  // process answers EPERM, and still holds its lock.
  const DeviceTree system;
  EXPECT_TRUE(system.ProcessAlive(::getpid()));

  // The child is reaped before the question is asked: until waitpid has collected it, an ended
  // process still has its pid and kill(pid, 0) succeeds. _exit keeps the child from running the
  // test program's exit handlers.
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  EXPECT_FALSE(system.ProcessAlive(ended));

  if (::geteuid() != 0) {
    // The owner of /proc/1 is the user process 1 runs as. In a container that may be the test's
    // own user, and then it could not show the EPERM case.
    struct stat init {};
    if (::stat("/proc/1", &init) != 0 || init.st_uid == ::geteuid()) GTEST_SKIP() << "no process of another user";
    EXPECT_TRUE(system.ProcessAlive(1));
    return;
  }
  // Run as root: an unprivileged child asks about this process.
  const pid_t parent = ::getpid();
  const pid_t checker = ::fork();
  if (checker == 0) {
    // The group goes first, since after setuid the child may no longer change it. Its exit code
    // carries the answer: 0 for alive, 1 for gone, 2 if it could not change user.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(system.ProcessAlive(parent) ? 0 : 1);
  }
  ASSERT_GT(checker, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(checker, &status, 0), checker);
  // The exit code means something only if the child exited by itself and was not ended by a
  // signal.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot become another user here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "this process counted as gone";
}
