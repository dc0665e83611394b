// This file isolates every termios and ioctl call of the program.
#include "platform/posix_serial_device.h"
#include "platform/posix_serial_settings.h"
#include "platform/open_failure.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace zel::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

struct BaudEntry {
  uint32_t rate;
  speed_t code;
};

constexpr BaudEntry kBaudTable[] = {
    {1200, B1200},     {2400, B2400},     {4800, B4800},   {9600, B9600},
    {19200, B19200},   {38400, B38400},   {57600, B57600}, {115200, B115200},
    {230400, B230400},
};

bool BaudCode(uint32_t rate, speed_t& code) {
  for (const BaudEntry& entry : kBaudTable) {
    if (entry.rate == rate) {
      code = entry.code;
      return true;
    }
  }
  return false;
}

uint32_t BaudRate(speed_t code) {
  for (const BaudEntry& entry : kBaudTable) {
    if (entry.code == code) return entry.rate;
  }
  return 0;
}

// What a UART's receive FIFO gathers before it interrupts: received bytes
// reach the system in groups of up to this many.
constexpr uint32_t kFifoCharacters = 8;
// A read waiting out the character times of bytes on their way looks again
// at least this often, so that it never sleeps long past a line that
// stopped.
constexpr uint32_t kLongestPauseMicros = 50000;

// A device without modem-control lines answers the modem ioctls with one of
// these; for it, line operations are no-ops rather than failures.
bool LacksModemLines(int error) { return error == ENOTTY || error == EINVAL; }

// Errors that mean the device is gone or broken, not that a call was
// refused: a hung-up terminal, an unplugged adapter.
bool DeviceLost(int error) {
  return error == EIO || error == ENXIO || error == ENODEV || error == EPIPE || error == EBADF;
}

int RemainingMs(SteadyClock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on `fd` until the deadline. Returns 1 when ready, 0 on
// time-out, -1 on hang-up or error.
int WaitFor(int fd, short events, SteadyClock::time_point deadline, bool forever) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int result = ::poll(&entry, 1, forever ? -1 : RemainingMs(deadline));
    if (result < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (result == 0) return 0;
    if ((entry.revents & events) != 0) return 1;
    if ((entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return -1;
  }
}

}  // namespace

bool TermiosForSettings(const PortSettings& settings, const termios& current, termios& wanted) {
  speed_t speed = 0;
  if (!BaudCode(settings.baudRate, speed)) return false;
  wanted = current;
  const uint32_t flags = settings.flags;
  wanted.c_iflag = 0;
  if ((flags & PortFlag::ParityCheck) != 0 && settings.parity != Parity::None) {
    wanted.c_iflag |= INPCK;
  } else {
    wanted.c_iflag |= IGNPAR;
  }
  if ((flags & PortFlag::XonXoffOutput) != 0) wanted.c_iflag |= IXON;
  if ((flags & PortFlag::XonXoffInput) != 0) wanted.c_iflag |= IXOFF;
  wanted.c_oflag = 0;
  wanted.c_lflag = 0;
  wanted.c_cflag = CREAD | CLOCAL | HUPCL;
  switch (settings.dataBits) {
    case 5: wanted.c_cflag |= CS5; break;
    case 6: wanted.c_cflag |= CS6; break;
    case 7: wanted.c_cflag |= CS7; break;
    default: wanted.c_cflag |= CS8; break;
  }
  switch (settings.parity) {
    case Parity::None: break;
    case Parity::Odd: wanted.c_cflag |= PARENB | PARODD; break;
    case Parity::Even: wanted.c_cflag |= PARENB; break;
    case Parity::Mark: wanted.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case Parity::Space: wanted.c_cflag |= PARENB | CMSPAR; break;
  }
  if (settings.stopBits != StopBits::One) wanted.c_cflag |= CSTOPB;
  if ((flags & PortFlag::CtsOutputFlow) != 0) wanted.c_cflag |= CRTSCTS;
  // The descriptor is non-blocking and reads wait in poll(). VMIN 1 makes
  // an empty read fail with EAGAIN, so that a read of 0 bytes can only
  // mean a hang-up.
  wanted.c_cc[VMIN] = 1;
  wanted.c_cc[VTIME] = 0;
  ::cfsetispeed(&wanted, speed);
  ::cfsetospeed(&wanted, speed);
  return true;
}

PortSettings SettingsForTermios(const termios& tio) {
  PortSettings settings;
  settings.baudRate = BaudRate(::cfgetospeed(&tio));
  switch (tio.c_cflag & CSIZE) {
    case CS5: settings.dataBits = 5; break;
    case CS6: settings.dataBits = 6; break;
    case CS7: settings.dataBits = 7; break;
    default: settings.dataBits = 8; break;
  }
  if ((tio.c_cflag & PARENB) == 0) {
    settings.parity = Parity::None;
  } else if ((tio.c_cflag & CMSPAR) != 0) {
    settings.parity = (tio.c_cflag & PARODD) != 0 ? Parity::Mark : Parity::Space;
  } else {
    settings.parity = (tio.c_cflag & PARODD) != 0 ? Parity::Odd : Parity::Even;
  }
  settings.stopBits = (tio.c_cflag & CSTOPB) != 0 ? StopBits::Two : StopBits::One;
  uint32_t flags = PortFlag::Binary;  // Linux has no text mode
  if ((tio.c_iflag & INPCK) != 0) flags |= PortFlag::ParityCheck;
  if ((tio.c_cflag & CRTSCTS) != 0) flags |= PortFlag::CtsOutputFlow | PortFlag::RtsControlHandshake;
  if ((tio.c_iflag & IXON) != 0) flags |= PortFlag::XonXoffOutput;
  if ((tio.c_iflag & IXOFF) != 0) flags |= PortFlag::XonXoffInput;
  settings.flags = flags;
  return settings;
}

uint32_t CharacterMicros(const termios& tio) {
  const uint32_t rate = BaudRate(::cfgetospeed(&tio));
  if (rate == 0) return 0;
  uint32_t bits = 1;  // start bit
  switch (tio.c_cflag & CSIZE) {
    case CS5: bits += 5; break;
    case CS6: bits += 6; break;
    case CS7: bits += 7; break;
    default: bits += 8; break;
  }
  if ((tio.c_cflag & PARENB) != 0) bits += 1;
  bits += (tio.c_cflag & CSTOPB) != 0 ? 2 : 1;
  return (bits * 1000000 + rate - 1) / rate;
}

namespace {

// The descriptors of the open ports, for ReleaseAllSerialPortsNow.
class OpenPorts {
 public:
  static OpenPorts& Instance() {
    static OpenPorts ports;
    return ports;
  }
  void Add(int fd) {
    const std::lock_guard lock(mutex_);
    fds_.insert(fd);
  }
  // Closes `fd` unless it was released already; the lock keeps a release
  // from meeting a descriptor number that is being reused.
  void Close(int fd) {
    const std::lock_guard lock(mutex_);
    fds_.erase(fd);
    ::close(fd);
  }
  void ReleaseAll() {
    const std::lock_guard lock(mutex_);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (const int fd : fds_) {
      if (null >= 0) {
        ::dup3(null, fd, O_CLOEXEC);
      }
    }
    if (null >= 0) ::close(null);
  }

 private:
  std::mutex mutex_;
  std::set<int> fds_;
};

class PosixSerialDevice final : public SerialDevice {
 public:
  explicit PosixSerialDevice(int fd) : fd_(fd) {
    OpenPorts::Instance().Add(fd);
    termios found{};
    if (::tcgetattr(fd_, &found) == 0) found_ = found;
  }
  ~PosixSerialDevice() override {
    GiveBackFoundSettings();
    ::ioctl(fd_, TIOCNXCL);
    ::flock(fd_, LOCK_UN);
    OpenPorts::Instance().Close(fd_);
  }
  PosixSerialDevice(const PosixSerialDevice&) = delete;
  PosixSerialDevice& operator=(const PosixSerialDevice&) = delete;

  bool GetSettings(PortSettings& settings) override {
    termios tio{};
    if (!CurrentTermios(tio)) return false;
    settings = SettingsForTermios(tio);
    bool dtr = dtrHigh_.value_or(false);
    bool rts = rtsHigh_.value_or(false);
    // Once this object has set both lines it knows their levels: in clocked
    // mode every DTR change reads the settings, and a modem-line call for
    // each would add eight to every byte.
    int lines = 0;
    if ((!dtrHigh_ || !rtsHigh_) && ::ioctl(fd_, TIOCMGET, &lines) == 0) {
      dtr = (lines & TIOCM_DTR) != 0;
      rts = (lines & TIOCM_RTS) != 0;
    }
    if (dtr) settings.flags |= PortFlag::DtrControlEnable;
    if (rts && (settings.flags & PortFlag::RtsControlHandshake) == 0) settings.flags |= PortFlag::RtsControlEnable;
    return true;
  }

  bool SetSettings(const PortSettings& settings) override {
    termios current{};
    if (!CurrentTermios(current)) return false;
    termios wanted{};
    if (!TermiosForSettings(settings, current, wanted)) {
      errno = EINVAL;
      return false;
    }
    // Only touch the line discipline when something changed: in clocked mode
    // DTR and RTS change thousands of times a second through this call.
    if (!SameTermios(current, wanted)) {
      if (::tcsetattr(fd_, TCSANOW, &wanted) != 0) return Fail();
      settingsChanged_ = true;
      // The driver may have taken less than asked for: read what it holds.
      termios_.reset();
      if (!CurrentTermios(current)) return false;
    }

    const uint32_t flags = settings.flags;
    return SetLine(TIOCM_DTR, (flags & PortFlag::DtrControlEnable) != 0, dtrHigh_) &&
           SetLine(TIOCM_RTS, (flags & PortFlag::RtsControlEnable) != 0, rtsHigh_);
  }

  bool GetTimeouts(PortTimeouts& timeouts) override {
    timeouts = timeouts_;
    return true;
  }

  bool SetTimeouts(const PortTimeouts& timeouts) override {
    timeouts_ = timeouts;
    return true;
  }

  bool Purge() override { return ::tcflush(fd_, TCIOFLUSH) == 0 || Fail(); }

  bool Read(uint8_t* buffer, uint32_t count, uint32_t& got) override {
    got = 0;
    const uint64_t totalMs =
        uint64_t{timeouts_.readTotalMultiplierMs} * count + timeouts_.readTotalConstantMs;
    const bool forever = totalMs == 0 && timeouts_.readIntervalMs == 0;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(totalMs);
    bool bytesCame = false;  // the last read call brought some
    SteadyClock::time_point firstCame;
    while (got < count) {
      const ssize_t n = ::read(fd_, buffer + got, count - got);
      if (n > 0) {
        if (got == 0) firstCame = SteadyClock::now();
        got += static_cast<uint32_t>(n);
        bytesCame = true;
        continue;
      }
      if (n == 0) {  // hang-up
        failed_ = true;
        return false;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return Fail();
      auto until = deadline;
      if (timeouts_.readIntervalMs != 0 && got > 0) {
        const auto gap = SteadyClock::now() + std::chrono::milliseconds(timeouts_.readIntervalMs);
        if (totalMs == 0 || gap < until) until = gap;
      }
      // Bytes are coming in at the line's pace, and more than one is
      // missing: all of them cannot be here before all but the last have
      // taken their character time on the line. Waiting that long before
      // looking again (at most kLongestPauseMicros) spares a wake-up for
      // every few bytes of a block: a block of 512 bytes at 19200 baud takes
      // six, not sixty-four. Bytes that come faster than the line carries
      // them, more than a FIFO's worth at once (from a pseudo-terminal, or an
      // adapter passing on what it gathered), may have the rest close
      // behind: those are waited for as they come.
      const uint32_t characterMicros = CharacterMicros();
      if (bytesCame && count - got > 1 && characterMicros > 0) {
        bytesCame = false;
        const auto now = SteadyClock::now();
        const auto flowing = std::chrono::duration_cast<std::chrono::microseconds>(now - firstCame).count();
        if (got <= static_cast<uint64_t>(flowing) / characterMicros + kFifoCharacters) {
          const uint32_t characters =
              std::min(count - got - 1, std::max<uint32_t>(1, kLongestPauseMicros / characterMicros));
          auto pauseEnd = now + std::chrono::microseconds(uint64_t{characters} * characterMicros);
          if (!forever && until < pauseEnd) pauseEnd = until;
          std::this_thread::sleep_until(pauseEnd);
          continue;
        }
      }
      bytesCame = false;
      const int ready = WaitFor(fd_, POLLIN, until, forever);
      if (ready < 0) {
        failed_ = true;
        return false;
      }
      if (ready == 0) return true;
    }
    return true;
  }

  bool Write(const uint8_t* data, uint32_t count, uint32_t& written) override {
    written = 0;
    const uint64_t totalMs =
        uint64_t{timeouts_.writeTotalMultiplierMs} * count + timeouts_.writeTotalConstantMs;
    const bool forever = totalMs == 0;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(totalMs);
    while (written < count) {
      const ssize_t n = ::write(fd_, data + written, count - written);
      if (n > 0) {
        written += static_cast<uint32_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return Fail();
      const int ready = WaitFor(fd_, POLLOUT, deadline, forever);
      if (ready < 0) {
        failed_ = true;
        return false;
      }
      if (ready == 0) return true;
    }
    return true;
  }

  bool SetBreak() override { return LineIoctl(TIOCSBRK); }
  bool ClearBreak() override { return LineIoctl(TIOCCBRK); }

  bool GetModemStatus(uint32_t& status) override {
    int lines = 0;
    if (::ioctl(fd_, TIOCMGET, &lines) != 0) return Fail();
    status = 0;
    if ((lines & TIOCM_CTS) != 0) status |= ModemStatus::CtsOn;
    if ((lines & TIOCM_DSR) != 0) status |= ModemStatus::DsrOn;
    return true;
  }

  bool Failed() const override { return failed_; }

 private:
  // Notes whether the call failed because the device is lost; false for the
  // caller to return.
  bool Fail() {
    if (DeviceLost(errno)) failed_ = true;
    return false;
  }

  // The device goes back with the line settings it had when it was opened,
  // as the next program on it expects to find them, not with this one's.
  // This program's settings drop DTR and RTS when the port closes (HUPCL);
  // where the settings found would not, the lines are lowered here.
  void GiveBackFoundSettings() {
    if (!found_ || !settingsChanged_) return;
    if ((found_->c_cflag & HUPCL) == 0) {
      int lines = TIOCM_DTR | TIOCM_RTS;
      ::ioctl(fd_, TIOCMBIC, &lines);
    }
    ::tcsetattr(fd_, TCSANOW, &*found_);
  }

  // The line settings, read from the driver the first time and after each
  // change this object made. The port is held exclusively, so nothing else
  // changes them, and in clocked mode they are read twice for every bit.
  bool CurrentTermios(termios& tio) {
    if (!termios_) {
      termios read{};
      if (::tcgetattr(fd_, &read) != 0) return Fail();
      termios_ = read;
    }
    tio = *termios_;
    return true;
  }

  static bool SameTermios(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME] &&
           ::cfgetispeed(&a) == ::cfgetispeed(&b) && ::cfgetospeed(&a) == ::cfgetospeed(&b);
  }

  // Sets one modem line. A line already at the wanted level is left alone:
  // in clocked mode every DTR change rewrites RTS too, thousands of times a
  // second.
  bool SetLine(int bit, bool high, std::optional<bool>& level) {
    if (level == high) return true;
    if (::ioctl(fd_, high ? TIOCMBIS : TIOCMBIC, &bit) != 0 && !LacksModemLines(errno)) return Fail();
    level = high;
    return true;
  }

  bool LineIoctl(unsigned long request) {
    return ::ioctl(fd_, request) == 0 || LacksModemLines(errno) || Fail();
  }

  uint32_t CharacterMicros() const { return termios_ ? platform::CharacterMicros(*termios_) : 0; }

  int fd_;
  std::optional<termios> found_;  // when the port was opened
  bool settingsChanged_ = false;
  std::optional<termios> termios_;
  PortTimeouts timeouts_{};
  // The levels this object last set; unknown until then, as the driver
  // may raise both lines on open.
  std::optional<bool> dtrHigh_;
  std::optional<bool> rtsHigh_;
  bool failed_ = false;
};

}  // namespace

void ReleaseAllSerialPortsNow() { OpenPorts::Instance().ReleaseAll(); }

std::unique_ptr<SerialDevice> PosixSerialPortOpener::Open(const std::string& path, std::string& reason) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    reason = OpenFailureText(errno);
    return nullptr;
  }
  if (::isatty(fd) != 1) {
    reason = OpenFailureText(ENOTTY);
    ::close(fd);
    return nullptr;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
    const int error = errno;
    reason = OpenFailureText(error == EWOULDBLOCK ? EBUSY : error);
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixSerialDevice>(fd);
}

}  // namespace zel::platform
