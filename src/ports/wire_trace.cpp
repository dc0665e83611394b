#include "ports/wire_trace.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "platform/display_text.h"
#include "platform/clock.h"
#include "platform/fd_write.h"

namespace zel::ports {

using platform::ModemStatus::CtsOn;
using platform::ModemStatus::DsrOn;
using platform::PortFlag::DtrControlEnable;
using platform::PortFlag::RtsControlEnable;

// ---- TraceSink ----

std::shared_ptr<TraceSink> TraceSink::ToFile(const std::string& path, bool append, std::string& reason) {
  // Non-blocking, so that neither the open nor a line waits on a FIFO's
  // reader for longer than kStallLimitMs.
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_CREAT | O_NONBLOCK | (append ? O_APPEND : O_TRUNC) | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) {
    // Saved before the message is built, because the string work may change errno.
    const int error = errno;
    reason = "cannot open the trace file " + path + ": " +
             (error == ENXIO ? std::string("a FIFO that nothing reads") : std::strerror(error));
    return nullptr;
  }
  return std::shared_ptr<TraceSink>(new TraceSink(fd, true, path));
}

std::shared_ptr<TraceSink> TraceSink::ToStandardError() {
  // Standard error's own mode is left as it is, for the other writers that
  // share it; a pipe or terminal is written through a non-blocking twin.
  const int twin = platform::NonBlockingTwin(STDERR_FILENO);
  // The flag tells the destructor who owns the descriptor: the sink closes its twin, while the
  // fallback below borrows standard error, which must stay open for the rest of the process.
  if (twin >= 0) return std::shared_ptr<TraceSink>(new TraceSink(twin, true, "standard error"));
  return std::shared_ptr<TraceSink>(new TraceSink(STDERR_FILENO, false, "standard error"));
}

TraceSink::~TraceSink() {
  if (owned_) ::close(fd_);
}

void TraceSink::WriteLine(const std::string& line) {
  std::string whole = line + "\n";
  const std::lock_guard lock(mutex_);
  if (!failure_.empty()) return;
  if (platform::WriteWithin(fd_, whole.data(), whole.size(), kStallLimitMs) == whole.size()) return;
  const int error = errno;
  failure_ = "the trace to " + name_ + " ended early: " +
             (error == EAGAIN ? std::string("its reader does not keep up") : std::strerror(error));
}

std::string TraceSink::Failure() {
  const std::lock_guard lock(mutex_);
  return failure_;
}

namespace {

// Taken from the system clock even when the options name another clock, which serves the
// millisecond stamps alone.
std::string WallClockNow() { return platform::Iso8601(platform::SystemClock().Now()); }

// "# trace of COM1 (/dev/ttyS0)": names as an operator gave them, kept on
// one line.
std::string Header(const std::string& name, const std::string& target) {
  return "# trace of " + platform::OneLine(name) + (target != name ? " (" + platform::OneLine(target) + ")" : "");
}

const char* ParityLetter(platform::Parity parity) {
  switch (parity) {
    case platform::Parity::None: return "N";
    case platform::Parity::Odd: return "O";
    case platform::Parity::Even: return "E";
    case platform::Parity::Mark: return "M";
    case platform::Parity::Space: return "S";
  }
  // Reached by a value outside the enumerators, which the switch lets through.
  return "?";
}

class TracingDevice final : public platform::SerialDevice, public platform::ClockedTrafficObserver {
 public:
  // The inner device must be open already: Opened() writes the header and starts the time count.
  TracingDevice(std::unique_ptr<platform::SerialDevice> inner, std::shared_ptr<PortTrace> trace)
      : inner_(std::move(inner)), trace_(std::move(trace)) {
    trace_->Opened();
  }

  // Runs before the members are destroyed, so the last gathered bytes and the "close" line are
  // written while the inner device still exists.
  ~TracingDevice() override { trace_->Closed(); }

  TracingDevice(const TracingDevice&) = delete;
  TracingDevice& operator=(const TracingDevice&) = delete;

  bool GetSettings(platform::PortSettings& settings) override {
    return Checked(inner_->GetSettings(settings), "reading the settings");
  }

  bool SetSettings(const platform::PortSettings& settings) override {
    const bool ok = inner_->SetSettings(settings);
    if (!Checked(ok, "writing the settings")) return false;
    const bool dtr = (settings.flags & DtrControlEnable) != 0;
    const bool rts = (settings.flags & RtsControlEnable) != 0;
    // DTR and RTS are masked out because they have lines of their own; otherwise each toggle would
    // repeat the whole settings line. The first successful call prints everything, as there is
    // nothing to compare with.
    if (!settingsShown_ || settings.baudRate != shown_.baudRate || settings.dataBits != shown_.dataBits ||
        settings.parity != shown_.parity || settings.stopBits != shown_.stopBits ||
        (settings.flags & ~(DtrControlEnable | RtsControlEnable)) !=
            (shown_.flags & ~(DtrControlEnable | RtsControlEnable))) {
      char text[96];
      // 9600 baud, 8 data bits, no parity and one stop bit read as "settings 9600 8N1", followed
      // by the flags.
      std::snprintf(text, sizeof text, "settings %u %u%s%s, flags 0x%04X", settings.baudRate, settings.dataBits,
                    ParityLetter(settings.parity), settings.stopBits == platform::StopBits::One ? "1" : "2",
                    settings.flags & ~(DtrControlEnable | RtsControlEnable));
      Event(text);
    }
    // Not held back during an exchange, since RTS frames the clocked bytes instead of carrying
    // their bits.
    if (!settingsShown_ || rts != shown_.rts) Event(rts ? "RTS on" : "RTS off");
    // Inside an exchange of the clocked transport DTR carries the data bits.
    if ((!settingsShown_ || dtr != shown_.dtr) && ShowsLineOperations()) Event(dtr ? "DTR on" : "DTR off");
    // Stored even when the DTR line was held back, so a change hidden inside an exchange is not
    // reported late after it.
    shown_ = Shown{settings.baudRate, settings.dataBits, settings.parity, settings.stopBits, settings.flags, dtr, rts};
    settingsShown_ = true;
    return true;
  }

  bool GetTimeouts(platform::PortTimeouts& timeouts) override {
    return Checked(inner_->GetTimeouts(timeouts), "reading the timeouts");
  }

  bool SetTimeouts(const platform::PortTimeouts& timeouts) override {
    return Checked(inner_->SetTimeouts(timeouts), "writing the timeouts");
  }

  bool Purge() override {
    const bool ok = inner_->Purge();
    Event(ok ? "purge" : "purge refused");
    return ok;
  }

  bool Read(uint8_t* buffer, uint32_t count, uint32_t& got) override {
    const bool ok = inner_->Read(buffer, count, got);
    trace_->Data('<', buffer, got, false);
    return Checked(ok, "read");
  }

  bool Write(const uint8_t* data, uint32_t count, uint32_t& written) override {
    const bool ok = inner_->Write(data, count, written);
    trace_->Data('>', data, written, false);
    if (ok && written < count) Event("write timed out after " + std::to_string(written) + " of " + std::to_string(count));
    return Checked(ok, "write");
  }

  // Inside an exchange of the clocked transport a break is a bit's clock.
  bool SetBreak() override {
    const bool ok = inner_->SetBreak();
    if (!Checked(ok, "break on")) return false;
    if (ShowsLineOperations()) Event("break on");
    return true;
  }

  bool ClearBreak() override {
    const bool ok = inner_->ClearBreak();
    if (!Checked(ok, "break off")) return false;
    if (ShowsLineOperations()) Event("break off");
    return true;
  }

  bool GetModemStatus(uint32_t& status) override {
    const bool ok = inner_->GetModemStatus(status);
    if (!ok) {
      // Written once per device, so that polling a port without modem lines does not fill the
      // trace.
      if (!modemUnreadableShown_) Event("modem status cannot be read");
      modemUnreadableShown_ = true;
      Checked(ok, "modem status");
      return false;
    }
    const bool cts = (status & CtsOn) != 0;
    const bool dsr = (status & DsrOn) != 0;
    // Inside an exchange of the clocked transport CTS carries the data bits,
    // and between two bytes it still holds the last bit: not news.
    if ((!modemShown_ || cts != lastCts_) && ShowsLineOperations()) Event(cts ? "CTS on" : "CTS off");
    if (!modemShown_ || dsr != lastDsr_) Event(dsr ? "DSR on" : "DSR off");
    // Kept even when the CTS line was held back, so the first reading after an exchange is
    // compared with the last one inside it.
    lastCts_ = cts;
    lastDsr_ = dsr;
    modemShown_ = true;
    return true;
  }

  bool Failed() const override { return inner_->Failed(); }
  bool IsRemote() const override { return inner_->IsRemote(); }
  void EndWaitsOn(const std::atomic<bool>& flag) override { inner_->EndWaitsOn(flag); }
  platform::ClockedTrafficObserver* TrafficObserver() override { return this; }
  std::string FailureReason() const override { return inner_->FailureReason(); }

  // ---- What the device link tells of the clocked transport ----
  void ExchangeBegins() override {
    inExchange_ = true;
    if (platform::ClockedTrafficObserver* inner = inner_->TrafficObserver()) inner->ExchangeBegins();
  }
  void ExchangeEnds() override {
    inExchange_ = false;
    if (platform::ClockedTrafficObserver* inner = inner_->TrafficObserver()) inner->ExchangeEnds();
  }
  void ByteSent(uint8_t byte) override {
    trace_->Data('>', &byte, 1, true);
    if (platform::ClockedTrafficObserver* inner = inner_->TrafficObserver()) inner->ByteSent(byte);
  }
  void ByteReceived(uint8_t byte) override {
    trace_->Data('<', &byte, 1, true);
    if (platform::ClockedTrafficObserver* inner = inner_->TrafficObserver()) inner->ByteReceived(byte);
  }

 private:
  struct Shown {
    uint32_t baudRate = 0;
    uint8_t dataBits = 0;
    platform::Parity parity = platform::Parity::None;
    platform::StopBits stopBits = platform::StopBits::One;
    uint32_t flags = 0;
    bool dtr = false;
    bool rts = false;
  };

  // Every line operation is shown, except inside an exchange of the clocked
  // transport, whose bytes are shown whole, unless all are asked for.
  bool ShowsLineOperations() const { return !inExchange_ || trace_->AllLines(); }

  void Event(const std::string& what) { trace_->Event(what); }

  // A call that failed is written down once the device counts as failed,
  // so that a hang-up shows where it happened.
  bool Checked(bool ok, const char* what) {
    // At most one failure line per device. A call refused while the device still works leaves no
    // line here and does not use up that one.
    if (!ok && !failureShown_ && inner_->Failed()) {
      failureShown_ = true;
      Event(std::string("port failed (") + what + ")");
    }
    return ok;
  }

  std::unique_ptr<platform::SerialDevice> inner_;
  std::shared_ptr<PortTrace> trace_;

  Shown shown_;
  // While false, the defaults in `shown_` count as unknown and not as real levels.
  bool settingsShown_ = false;
  bool modemShown_ = false;
  bool modemUnreadableShown_ = false;
  bool lastCts_ = false;
  bool lastDsr_ = false;
  bool failureShown_ = false;

  bool inExchange_ = false;  // of the clocked transport, as the link told
};

// What a port told before it opened; beyond this it is left out.
constexpr size_t kMaxEarlyNotes = 64;

}  // namespace

// ---- PortTrace ----

std::shared_ptr<PortTrace> PortTrace::Begin(const std::string& name, const std::string& target,
                                            const TraceOptions& options) {
  if (!options.sink && !options.ring) return nullptr;
  return std::shared_ptr<PortTrace>(new PortTrace(name, target, options));
}

// `clock_` is a reference, possibly to this object's own systemClock_, so both it and options_
// must be declared before it; copying is deleted, which keeps the reference valid.
PortTrace::PortTrace(std::string name, std::string target, TraceOptions options)
    : name_(std::move(name)),
      target_(std::move(target)),
      options_(std::move(options)),
      clock_(options_.clock != nullptr ? *options_.clock : systemClock_) {}

void PortTrace::Note(const std::string& text) {
  switch (state_) {
    case State::Opening:
      // When the list is full the earliest notes are kept and later ones dropped.
      if (early_.size() < kMaxEarlyNotes) early_.push_back(text);
      return;
    case State::Open:
      Event(text);
      return;
    case State::Closed:
      return;
  }
}

void PortTrace::Opened() {
  if (state_ != State::Opening) return;
  state_ = State::Open;
  // Must be set before the first Event, whose stamp is counted from it.
  startMicros_ = clock_.NowMicros();
  Line(Header(name_, target_) + ", opened " + WallClockNow());
  Event("open");
  // These notes are stamped with the time they are written, just after the open, not the time they
  // were told.
  for (const std::string& text : early_) Event(text);
  early_.clear();
}

void PortTrace::OpenFailed(const std::string& reason, double attemptMs) {
  if (state_ != State::Opening) return;
  state_ = State::Closed;
  early_.clear();
  Line(Header(name_, target_) + ", not opened " + WallClockNow());
  Line(TraceStamp(attemptMs) + "open failed: " + platform::OneLine(reason));
}

// A second close, or one after a failed open, writes nothing.
void PortTrace::Closed() {
  if (state_ != State::Open) return;
  Flush();
  Event("close");
  state_ = State::Closed;
}

// The subtraction is unsigned, so `micros` must not lie before the start. A start of 1000000 and a
// reading of 1002500 give 2.5.
double PortTrace::Milliseconds(uint64_t micros) const {
  return static_cast<double>(micros - startMicros_) / 1000.0;
}

void PortTrace::Line(const std::string& text) {
  if (options_.ring) {
    options_.ring->Text(text);
  } else {
    options_.sink->WriteLine(options_.label + text);
  }
}

void PortTrace::EventAt(uint64_t micros, const std::string& what) {
  if (options_.ring) {
    options_.ring->Event(micros - startMicros_, what);
  } else {
    options_.sink->WriteLine(options_.label + TraceStamp(Milliseconds(micros)) + what);
  }
}

void PortTrace::Event(const std::string& what) {
  Flush();
  EventAt(clock_.NowMicros(), what);
}

void PortTrace::Data(char direction, const uint8_t* bytes, uint32_t count, bool clocked) {
  if (count == 0) return;
  const uint64_t now = clock_.NowMicros();
  // A ring gathers the bytes into lines only when it is read.
  if (options_.ring) {
    options_.ring->Data(now - startMicros_, direction, clocked, bytes, count);
    return;
  }
  pending_.Add(now, direction, clocked, bytes, count, [this](const LineGather::Line& line) { WriteDataLine(line); });
}

void PortTrace::Flush() {
  pending_.Flush([this](const LineGather::Line& line) { WriteDataLine(line); });
}

void PortTrace::WriteDataLine(const LineGather::Line& line) {
  options_.sink->WriteLine(options_.label + TraceDataLine(Milliseconds(line.micros), line.direction, line.bytes,
                                                          line.count, line.clocked));
}

std::unique_ptr<platform::SerialDevice> TraceDevice(std::unique_ptr<platform::SerialDevice> device,
                                                    std::shared_ptr<PortTrace> trace) {
  // Without a trace the caller gets its own device back, with no wrapper in the call path.
  if (!device || !trace) return device;
  return std::make_unique<TracingDevice>(std::move(device), std::move(trace));
}

std::unique_ptr<platform::SerialDevice> TraceDevice(std::unique_ptr<platform::SerialDevice> device,
                                                    const std::string& name, const std::string& target,
                                                    const TraceOptions& options) {
  // Checked before a trace is begun, so a missing device leaves no header in the sink.
  if (!device) return device;
  return TraceDevice(std::move(device), PortTrace::Begin(name, target, options));
}

// The trace lives just for this call: it goes from Opening to Closed and leaves two lines, the
// header and the reason.
void TraceOpenFailure(const std::string& name, const std::string& target, const std::string& reason,
                      double attemptMs, const TraceOptions& options) {
  if (const auto trace = PortTrace::Begin(name, target, options)) trace->OpenFailed(reason, attemptMs);
}

}  // namespace zel::ports
