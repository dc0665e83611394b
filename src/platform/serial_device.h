// The serial port as the device link sees it: settings, timeouts, purge,
// timed reads and writes, break, and the four control lines.
//
// Implementations: the Linux one over termios (posix_serial_device.cpp), the
// simulated line (src/sim), and a serial port on a network device server
// (src/ports). Every call reports failure as false; none throws.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace zel::platform {

enum class Parity : uint8_t { None, Odd, Even, Mark, Space };
enum class StopBits : uint8_t { One, OnePointFive, Two };

// Bits of PortSettings::flags, the ones some device reads or sets. The DTR
// and RTS control fields are two bits wide; the device link only ever sets
// or clears their low bit ("enable", meaning the line is held high).
namespace PortFlag {
inline constexpr uint32_t Binary = 0x0001;
inline constexpr uint32_t ParityCheck = 0x0002;
inline constexpr uint32_t CtsOutputFlow = 0x0004;
inline constexpr uint32_t DtrControlEnable = 0x0010;
inline constexpr uint32_t DtrControlMask = 0x0030;
inline constexpr uint32_t XonXoffOutput = 0x0100;
inline constexpr uint32_t XonXoffInput = 0x0200;
inline constexpr uint32_t RtsControlEnable = 0x1000;
inline constexpr uint32_t RtsControlHandshake = 0x2000;
inline constexpr uint32_t RtsControlMask = 0x3000;
}  // namespace PortFlag

struct PortSettings {
  uint32_t baudRate = 0;
  uint8_t dataBits = 8;
  Parity parity = Parity::None;
  StopBits stopBits = StopBits::One;
  uint32_t flags = 0;
};

// Read: with interval 0 and multiplier 0 a read returns as soon as all the
// requested bytes arrived, otherwise after readTotalConstantMs with what came
// (possibly nothing). Write: returns when all bytes are sent, at the latest
// after writeTotalMultiplierMs * count + writeTotalConstantMs.
struct PortTimeouts {
  uint32_t readIntervalMs = 0;
  uint32_t readTotalMultiplierMs = 0;
  uint32_t readTotalConstantMs = 0;
  uint32_t writeTotalMultiplierMs = 0;
  uint32_t writeTotalConstantMs = 0;
};

// Bits of the modem status word.
namespace ModemStatus {
inline constexpr uint32_t CtsOn = 0x10;
inline constexpr uint32_t DsrOn = 0x20;
}  // namespace ModemStatus

// Told by the device link what its clocked transport (the ZEL7T's) carries
// over a device's control lines: every exchange it frames with RTS and every
// byte once its eight bits have moved, right after the line operations that
// did it. A device that records its traffic (the wire trace) offers one.
class ClockedTrafficObserver {
 public:
  virtual ~ClockedTrafficObserver() = default;
  virtual void ExchangeBegins() = 0;  // RTS was raised for an exchange
  virtual void ExchangeEnds() = 0;    // RTS was lowered after it
  virtual void ByteSent(uint8_t byte) = 0;
  virtual void ByteReceived(uint8_t byte) = 0;
};

class SerialDevice {
 public:
  virtual ~SerialDevice() = default;

  virtual bool GetSettings(PortSettings& settings) = 0;
  // Applies the settings, DTR and RTS included.
  virtual bool SetSettings(const PortSettings& settings) = 0;
  virtual bool GetTimeouts(PortTimeouts& timeouts) = 0;
  virtual bool SetTimeouts(const PortTimeouts& timeouts) = 0;
  // Drops pending input and output.
  virtual bool Purge() = 0;

  // Reads up to `count` bytes within the read timeouts. A true result with
  // `got` < `count` means the timeout was reached; false means the call
  // failed (hang-up, I/O error).
  virtual bool Read(uint8_t* buffer, uint32_t count, uint32_t& got) = 0;
  // Writes up to `count` bytes within the write timeouts; `written` says how
  // many went out. False means the call failed.
  virtual bool Write(const uint8_t* data, uint32_t count, uint32_t& written) = 0;

  // Break holds until cleared.
  virtual bool SetBreak() = 0;
  virtual bool ClearBreak() = 0;
  virtual bool GetModemStatus(uint32_t& status) = 0;

  // True once the device itself has failed: hung up, an I/O error, the
  // device removed or the connection lost. A time-out is no failure, and
  // neither is a device without modem lines. It stays true until the
  // device is closed.
  virtual bool Failed() const = 0;

  // True for a port reached over a network: every line call is a round
  // trip to a server, too slow and too uneven to clock bits with.
  virtual bool IsRemote() const { return false; }

  // From now on the device's own waits (a remote port's, for a server
  // that holds the data back or says nothing) end soon after `flag` is set,
  // and the call that waited fails: the run's abort. `flag` must outlive
  // the device. Ports whose calls end within their time-outs ignore it.
  virtual void EndWaitsOn(const std::atomic<bool>& flag) { (void)flag; }

  // Who hears of the clocked transport's traffic on this device; null for
  // no one.
  virtual ClockedTrafficObserver* TrafficObserver() { return nullptr; }

  // Why the device failed, or refused its last call, for an operator to
  // read, where it can tell more than a false result ("the server set 9600
  // baud, not 19200 baud"); empty otherwise.
  virtual std::string FailureReason() const { return {}; }
};

// Opens a port by name. On failure returns null and puts the reason, for an
// operator to read, into `reason`.
class SerialPortOpener {
 public:
  virtual ~SerialPortOpener() = default;
  virtual std::unique_ptr<SerialDevice> Open(const std::string& name, std::string& reason) = 0;
  // What `name` stands for, for an operator to read (a device path, say).
  virtual std::string DeviceFor(const std::string& name) { return name; }
  // A line for the trace of `name`'s runs that no port call makes (what the
  // station's rules decided before the port opened); nowhere without one.
  virtual void TraceNote(const std::string& /*name*/, const std::string& /*text*/) {}
};

}  // namespace zel::platform
