#include "ports/wire_trace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "comm/display_text.h"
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
  if (twin >= 0) return std::shared_ptr<TraceSink>(new TraceSink(twin, true, "standard error"));
  return std::shared_ptr<TraceSink>(new TraceSink(STDERR_FILENO, false, "standard error"));
}

TraceSink::~TraceSink() {
  if (owned_) ::close(fd_);
}

void TraceSink::WriteLine(const std::string& line) {
  const std::string whole = line + "\n";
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

constexpr size_t kBytesPerLine = 16;
// Bytes further apart than this go on lines of their own, so that each
// line's time is the time of all its bytes.
constexpr uint64_t kGatherWindowMicros = 20000;

std::string WallClockNow() { return platform::Iso8601(platform::SystemClock().Now()); }

// "# trace of COM1 (/dev/ttyS0)": names as an operator gave them, kept on
// one line.
std::string Header(const std::string& name, const std::string& target) {
  return "# trace of " + comm::OneLine(name) + (target != name ? " (" + comm::OneLine(target) + ")" : "");
}

std::string Stamp(double milliseconds) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%10.3f ", milliseconds);
  return stamp;
}

const char* ParityLetter(platform::Parity parity) {
  switch (parity) {
    case platform::Parity::None: return "N";
    case platform::Parity::Odd: return "O";
    case platform::Parity::Even: return "E";
    case platform::Parity::Mark: return "M";
    case platform::Parity::Space: return "S";
  }
  return "?";
}

class TracingDevice final : public platform::SerialDevice, public platform::ClockedTrafficObserver {
 public:
  TracingDevice(std::unique_ptr<platform::SerialDevice> inner, const std::string& name, const std::string& target,
                TraceOptions options)
      : inner_(std::move(inner)),
        options_(std::move(options)),
        clock_(options_.clock != nullptr ? *options_.clock : systemClock_),
        startMicros_(clock_.NowMicros()) {
    Line(Header(name, target) + ", opened " + WallClockNow());
    Event("open");
  }

  ~TracingDevice() override {
    Flush();
    Event("close");
  }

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
    if (!settingsShown_ || settings.baudRate != shown_.baudRate || settings.dataBits != shown_.dataBits ||
        settings.parity != shown_.parity || settings.stopBits != shown_.stopBits ||
        (settings.flags & ~(DtrControlEnable | RtsControlEnable)) !=
            (shown_.flags & ~(DtrControlEnable | RtsControlEnable))) {
      char text[96];
      std::snprintf(text, sizeof text, "settings %u %u%s%s, flags 0x%04X", settings.baudRate, settings.dataBits,
                    ParityLetter(settings.parity), settings.stopBits == platform::StopBits::One ? "1" : "2",
                    settings.flags & ~(DtrControlEnable | RtsControlEnable));
      Event(text);
    }
    if (!settingsShown_ || rts != shown_.rts) Event(rts ? "RTS on" : "RTS off");
    // Inside an exchange of the clocked transport DTR carries the data bits.
    if ((!settingsShown_ || dtr != shown_.dtr) && ShowsLineOperations()) Event(dtr ? "DTR on" : "DTR off");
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
    Data('<', buffer, got, "");
    return Checked(ok, "read");
  }

  bool Write(const uint8_t* data, uint32_t count, uint32_t& written) override {
    const bool ok = inner_->Write(data, count, written);
    Data('>', data, written, "");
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
    lastCts_ = cts;
    lastDsr_ = dsr;
    modemShown_ = true;
    return true;
  }

  bool Failed() const override { return inner_->Failed(); }
  bool IsRemote() const override { return inner_->IsRemote(); }
  platform::ClockedTrafficObserver* TrafficObserver() override { return this; }
  std::string FailureReason() const override { return inner_->FailureReason(); }

  void Note(const std::string& text) { Event(text); }

  // ---- What the device link tells of the clocked transport ----
  void ExchangeBegins() override { inExchange_ = true; }
  void ExchangeEnds() override { inExchange_ = false; }
  void ByteSent(uint8_t byte) override { Data('>', &byte, 1, " (clocked)"); }
  void ByteReceived(uint8_t byte) override { Data('<', &byte, 1, " (clocked)"); }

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
  bool ShowsLineOperations() const { return !inExchange_ || options_.lines; }

  double Milliseconds(uint64_t micros) const { return static_cast<double>(micros - startMicros_) / 1000.0; }

  void Line(const std::string& text) { options_.sink->WriteLine(options_.label + text); }

  void Event(const std::string& what) {
    Flush();
    Line(Stamp(Milliseconds(clock_.NowMicros())) + what);
  }

  // A call that failed is written down once the device counts as failed,
  // so that a hang-up shows where it happened.
  bool Checked(bool ok, const char* what) {
    if (!ok && !failureShown_ && inner_->Failed()) {
      failureShown_ = true;
      Event(std::string("port failed (") + what + ")");
    }
    return ok;
  }

  void Data(char direction, const uint8_t* bytes, uint32_t count, const char* note) {
    const uint64_t now = clock_.NowMicros();
    for (uint32_t i = 0; i < count; ++i) {
      if (!pending_.empty() && (pendingDirection_ != direction || pendingNote_ != note ||
                                pending_.size() >= kBytesPerLine || now - pendingSince_ > kGatherWindowMicros)) {
        Flush();
      }
      if (pending_.empty()) {
        pendingDirection_ = direction;
        pendingNote_ = note;
        pendingSince_ = now;
      }
      pending_.push_back(bytes[i]);
    }
  }

  void Flush() {
    if (pending_.empty()) return;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%10.3f %c", Milliseconds(pendingSince_), pendingDirection_);
    std::string hex;
    std::string printable;
    for (const uint8_t byte : pending_) {
      char two[4];
      std::snprintf(two, sizeof two, " %02X", byte);
      hex += two;
      printable.push_back(byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.');
    }
    hex.resize(kBytesPerLine * 3, ' ');
    Line(std::string(stamp) + hex + "  |" + printable + "|" + pendingNote_);
    pending_.clear();
  }

  std::unique_ptr<platform::SerialDevice> inner_;
  TraceOptions options_;
  platform::SystemClock systemClock_;
  platform::Clock& clock_;
  uint64_t startMicros_;

  Shown shown_;
  bool settingsShown_ = false;
  bool modemShown_ = false;
  bool modemUnreadableShown_ = false;
  bool lastCts_ = false;
  bool lastDsr_ = false;
  bool failureShown_ = false;

  bool inExchange_ = false;  // of the clocked transport, as the link told

  std::vector<uint8_t> pending_;  // bytes gathered for one line
  char pendingDirection_ = '>';
  std::string pendingNote_;
  uint64_t pendingSince_ = 0;
};

}  // namespace

std::unique_ptr<platform::SerialDevice> TraceDevice(std::unique_ptr<platform::SerialDevice> device,
                                                    const std::string& name, const std::string& target,
                                                    const TraceOptions& options) {
  if (!device || !options.sink) return device;
  return std::make_unique<TracingDevice>(std::move(device), name, target, options);
}

void TraceOpenFailure(const std::string& name, const std::string& target, const std::string& reason,
                      double attemptMs, const TraceOptions& options) {
  if (!options.sink) return;
  options.sink->WriteLine(options.label + Header(name, target) + ", not opened " + WallClockNow());
  options.sink->WriteLine(options.label + Stamp(attemptMs) + "open failed: " + comm::OneLine(reason));
}

void TraceNote(platform::SerialDevice& traced, const std::string& text) {
  if (auto* tracing = dynamic_cast<TracingDevice*>(&traced)) tracing->Note(text);
}

}  // namespace zel::ports
