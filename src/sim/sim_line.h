// A simulated serial cable with its far end, and the port device that the
// device link opens on it.
//
// The line carries bytes both ways on the data lines (port mode) and, while
// RTS is high, clocks bytes over the control lines (clocked mode): on break
// set the far end presents its next bit on CTS (inverted, MSB first) when it
// is sending, and on break release it samples DTR (inverted) when it is
// receiving. DSR is raised while RTS is high and the far end can take a
// byte (it is listening and has nothing queued) or give one (a queued byte
// is due). A break while RTS is low is passed on as a call to attention.
//
// Every line call spends a little time on the line's SimTime and every byte
// on the data lines one character time, so polling loops advance a virtual
// clock the way they spend real time on a real port. The data lines are
// paced by deadlines, not byte by byte: a write hands its bytes to the far
// end at the times they arrive and then waits once, until the last is
// through; a read waits once, until the last byte it asks for is due (or its
// time is up), and takes every byte due by then.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial_device.h"
#include "sim/sim_time.h"

namespace zel::sim {

class SimLine;

// The far end of the line: the simulated unit, or a scripted stand-in.
class SimPeer {
 public:
  virtual ~SimPeer() = default;
  // A byte from the PC: on the data lines, or eight clocked bits.
  virtual void OnByte(uint8_t byte, SimLine& line) = 0;
  // A break while RTS is low.
  virtual void OnBreak(SimLine& /*line*/) {}
  // RTS changed: in clocked mode an exchange begins or ends.
  virtual void OnRts(bool /*high*/, SimLine& /*line*/) {}
  // The PC closed the port.
  virtual void OnPortClosed(SimLine& /*line*/) {}
};

struct LineCosts {
  uint64_t lineCallMicros = 100;  // one settings, break or modem-status call
  uint64_t byteMicros = 521;      // one character at 19200 baud, 8N1
};

struct LineEvent {
  enum class Kind { BreakOn, BreakOff, Settings };
  Kind kind;
  bool dtr;  // line levels after the event
  bool rts;
  uint64_t micros;
};

// The far end's bytes on their way to the PC, each with the time it is due:
// kept as runs of bytes one character time apart, a byte and a few more for
// each run, not a time stamp for every byte.
class LineOutput {
 public:
  explicit LineOutput(uint64_t byteMicros) : byteMicros_(byteMicros) {}
  // `count` bytes, the first due at `firstDue`, each further one a character later.
  void Push(const uint8_t* data, size_t count, uint64_t firstDue);
  bool Empty() const { return bytes_.empty(); }
  size_t Size() const { return bytes_.size(); }
  uint8_t FrontByte() const { return bytes_.front(); }
  uint64_t FrontDue() const { return runs_.front().firstDue; }
  // When the byte at `index` (0: the front) is due; index < Size().
  uint64_t DueOf(size_t index) const;
  // The time the last byte queued is due; only while not empty.
  uint64_t LastDue() const;
  void PopFront();
  void Clear();

 private:
  struct Run {
    size_t count;
    uint64_t firstDue;
  };
  uint64_t byteMicros_;
  std::deque<uint8_t> bytes_;
  std::deque<Run> runs_;
};

class SimLine {
 public:
  SimLine(SimTime& time, std::shared_ptr<SimPeer> peer, LineCosts costs = {});

  // ---- For the far end ----
  // Queues bytes for the PC, due `delayMicros` from now, then one character
  // time apart.
  void Send(const uint8_t* data, size_t count, uint64_t delayMicros = 0);
  void Send(const std::string& text, uint64_t delayMicros = 0);
  void DropOutput();
  // Clocked mode: whether the far end takes bytes while it has nothing queued.
  // A far end that neither listens nor sends keeps DSR low.
  void SetListening(bool listening) { listening_ = listening; }
  // The line's time: while a byte from the PC reaches the far end, the
  // time it arrives.
  uint64_t NowMicros() { return arrivalMicros_ ? *arrivalMicros_ : time_.NowMicros(); }
  SimTime& Time() { return time_; }

  // ---- Line state ----
  bool Dtr() const { return dtr_; }
  bool Rts() const { return rts_; }
  bool BreakOn() const { return break_; }
  bool IsOpen() const { return open_; }
  bool Listening() const { return listening_; }
  size_t PendingOutput() const { return output_.Size(); }

  // ---- For a server that carries the data lines to a real port ----
  // When the next queued byte is due, if any is queued.
  std::optional<uint64_t> NextOutputDueMicros() const;
  // Appends the bytes that are due now to `out`, without waiting.
  void TakeDueOutput(std::vector<uint8_t>& out);

  // ---- Probes and faults for tests ----
  bool dsrNever = false;                  // DSR never raised
  std::optional<bool> forcedCts;          // CTS held on (true) or off (false)
  bool failSettingsRead = false;          // GetSettings refused
  bool failSettingsWrite = false;         // SetSettings refused
  bool failTimeouts = false;              // GetTimeouts/SetTimeouts refused
  bool failReads = false;                 // Read fails (hang-up)
  bool failWrites = false;                // Write fails
  bool pulled = false;                    // the cable is out: every call fails
  bool recordEvents = false;              // fill `events`
  std::vector<LineEvent> events;
  bool recordReceived = true;             // fill `receivedFromHost`
  std::vector<uint8_t> receivedFromHost;  // every byte the PC sent, both transports
  // Called with every Send of the far end before its bytes are queued.
  std::function<void(const uint8_t* data, size_t count, uint64_t delayMicros)> onSend;
  uint64_t modemReads = 0;
  uint64_t purges = 0;

  // ---- For the port device ----
  bool Attach();   // false when the port is already held
  void Detach();
  bool GetSettings(platform::PortSettings& settings);
  bool SetSettings(const platform::PortSettings& settings);
  bool GetTimeouts(platform::PortTimeouts& timeouts);
  bool SetTimeouts(const platform::PortTimeouts& timeouts);
  bool Purge();
  bool Read(uint8_t* buffer, uint32_t count, uint32_t& got);
  bool Write(const uint8_t* data, uint32_t count, uint32_t& written);
  bool SetBreak();
  bool ClearBreak();
  bool GetModemStatus(uint32_t& status);
  // The port device sees a hang-up: a pulled cable or a failing read or write.
  bool Failed() const { return pulled || failReads || failWrites; }

 private:
  enum class Direction { Idle, Sending, Receiving };

  bool OutputDue() const;
  bool DsrRaised() const;
  void Record(LineEvent::Kind kind);
  void Deliver(uint8_t byte);
  void ResetBitEngine();

  SimTime& time_;
  std::shared_ptr<SimPeer> peer_;
  LineCosts costs_;
  LineOutput output_;
  // While a write hands a byte to the far end: when that byte arrives.
  std::optional<uint64_t> arrivalMicros_;
  bool listening_ = true;
  bool open_ = false;

  platform::PortSettings settings_;
  platform::PortTimeouts timeouts_;
  bool dtr_ = false;
  bool rts_ = false;
  bool break_ = false;
  bool cts_ = false;

  Direction direction_ = Direction::Idle;
  int bitIndex_ = 0;
  uint8_t shift_ = 0;
};

// Opens a port device on the line; null with a reason when it is held.
std::unique_ptr<platform::SerialDevice> OpenSimDevice(const std::shared_ptr<SimLine>& line, std::string& reason);

}  // namespace zel::sim
