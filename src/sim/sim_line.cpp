#include "sim/sim_line.h"

#include <algorithm>
#include <cerrno>

#include "platform/open_failure.h"

namespace zel::sim {

using platform::PortFlag::DtrControlEnable;
using platform::PortFlag::RtsControlEnable;

void LineOutput::Push(const uint8_t* data, size_t count, uint64_t firstDue) {
  if (count == 0) return;
  if (!runs_.empty() && firstDue == LastDue() + byteMicros_) {
    runs_.back().count += count;
  } else {
    runs_.push_back(Run{count, firstDue});
  }
  bytes_.insert(bytes_.end(), data, data + count);
}

uint64_t LineOutput::DueOf(size_t index) const {
  for (const Run& run : runs_) {
    if (index < run.count) return run.firstDue + index * byteMicros_;
    index -= run.count;
  }
  return runs_.empty() ? 0 : LastDue();
}

uint64_t LineOutput::LastDue() const { return runs_.back().firstDue + (runs_.back().count - 1) * byteMicros_; }

void LineOutput::PopFront() {
  if (bytes_.empty()) return;
  bytes_.pop_front();
  Run& front = runs_.front();
  front.firstDue += byteMicros_;
  if (--front.count == 0) runs_.pop_front();
}

void LineOutput::Clear() {
  bytes_.clear();
  runs_.clear();
}

SimLine::SimLine(SimTime& time, std::shared_ptr<SimPeer> peer, LineCosts costs)
    : time_(time), peer_(std::move(peer)), costs_(costs), output_(costs.byteMicros) {
  // As a port is found before anyone configured it: 9600 baud, flow
  // control on, DTR and RTS raised by the driver on open.
  settings_.baudRate = 9600;
  settings_.flags = platform::PortFlag::Binary | platform::PortFlag::CtsOutputFlow |
                    platform::PortFlag::XonXoffOutput | DtrControlEnable | RtsControlEnable;
}

void SimLine::Send(const uint8_t* data, size_t count, uint64_t delayMicros) {
  if (onSend) onSend(data, count, delayMicros);
  const uint64_t now = NowMicros();
  uint64_t due = now + delayMicros;
  if (!output_.Empty() && output_.LastDue() + costs_.byteMicros > due) due = output_.LastDue() + costs_.byteMicros;
  output_.Push(data, count, due);
}

void SimLine::Send(const std::string& text, uint64_t delayMicros) {
  Send(reinterpret_cast<const uint8_t*>(text.data()), text.size(), delayMicros);
}

void SimLine::DropOutput() { output_.Clear(); }

std::optional<uint64_t> SimLine::NextOutputDueMicros() const {
  if (output_.Empty()) return std::nullopt;
  return output_.FrontDue();
}

void SimLine::TakeDueOutput(std::vector<uint8_t>& out) {
  while (OutputDue()) {
    out.push_back(output_.FrontByte());
    output_.PopFront();
  }
}

bool SimLine::OutputDue() const { return !output_.Empty() && output_.FrontDue() <= time_.NowMicros(); }

bool SimLine::DsrRaised() const {
  if (dsrNever || !rts_) return false;
  if (direction_ != Direction::Idle) return true;  // inside a byte
  if (output_.Empty()) return listening_;
  return OutputDue();
}

void SimLine::Record(LineEvent::Kind kind) {
  if (recordEvents) events.push_back({kind, dtr_, rts_, NowMicros()});
}

void SimLine::Deliver(uint8_t byte) {
  if (recordReceived) receivedFromHost.push_back(byte);
  peer_->OnByte(byte, *this);
}

// Forgets a half-clocked byte. One being sent leaves the queue only after its eighth bit, so it is
// still at the front and starts again from its first bit.
void SimLine::ResetBitEngine() {
  direction_ = Direction::Idle;
  bitIndex_ = 0;
  shift_ = 0;
  cts_ = false;
}

// One holder at a time. The control lines follow settings_, which outlives Detach, so a reopened
// port starts from the flags last set.
bool SimLine::Attach() {
  if (open_) return false;
  open_ = true;
  // The driver raises DTR and RTS on open; the device link lowers them.
  dtr_ = (settings_.flags & DtrControlEnable) != 0;
  const bool rts = (settings_.flags & RtsControlEnable) != 0;
  if (rts != rts_) {
    // Set before the call, since the peer is handed this line and may act on it at once.
    rts_ = rts;
    peer_->OnRts(rts_, *this);
  }
  return true;
}

// A second call does nothing, so the peer hears of each close once, after any fall of RTS.
void SimLine::Detach() {
  if (!open_) return;
  open_ = false;
  break_ = false;
  dtr_ = false;
  ResetBitEngine();
  if (rts_) {
    rts_ = false;
    peer_->OnRts(false, *this);
  }
  peer_->OnPortClosed(*this);
}

bool SimLine::GetSettings(platform::PortSettings& settings) {
  time_.Pass(costs_.lineCallMicros);
  if (failSettingsRead || pulled) return false;
  settings = settings_;
  // The control bits are rebuilt from the present levels, so a host that reads the settings,
  // changes another field and writes them back leaves DTR and RTS as they were.
  settings.flags &= ~(platform::PortFlag::DtrControlMask | platform::PortFlag::RtsControlMask);
  if (dtr_) settings.flags |= DtrControlEnable;
  if (rts_) settings.flags |= RtsControlEnable;
  return true;
}

bool SimLine::SetSettings(const platform::PortSettings& settings) {
  time_.Pass(costs_.lineCallMicros);
  if (failSettingsWrite || pulled || settings.baudRate == 0) return false;
  settings_ = settings;
  dtr_ = (settings.flags & DtrControlEnable) != 0;
  const bool rts = (settings.flags & RtsControlEnable) != 0;
  const bool rtsChanged = rts != rts_;
  rts_ = rts;
  Record(LineEvent::Kind::Settings);
  if (rtsChanged) {
    // Before the peer is told, so that it finds the engine idle at the new RTS level.
    ResetBitEngine();
    peer_->OnRts(rts_, *this);
  }
  return true;
}

bool SimLine::GetTimeouts(platform::PortTimeouts& timeouts) {
  if (failTimeouts || pulled) return false;
  timeouts = timeouts_;
  return true;
}

bool SimLine::SetTimeouts(const platform::PortTimeouts& timeouts) {
  if (failTimeouts || pulled) return false;
  timeouts_ = timeouts;
  return true;
}

bool SimLine::Purge() {
  if (pulled) return false;
  ++purges;
  output_.Clear();
  return true;
}

bool SimLine::Read(uint8_t* buffer, uint32_t count, uint32_t& got) {
  got = 0;
  if (failReads || pulled) return false;
  if (count == 0) return true;
  const uint64_t totalMs = uint64_t{timeouts_.readTotalMultiplierMs} * count + timeouts_.readTotalConstantMs;
  // A port without timeouts would wait for ever; an hour stands in for that.
  const uint64_t now = time_.NowMicros();
  const uint64_t deadline = now + (totalMs == 0 ? 3600000000ULL : totalMs * 1000);
  // Nothing reaches the line while the read waits (the far end answers
  // only what the PC does), so one wait does: until the last byte asked for
  // is due, or the read's time is up when fewer are on their way; then
  // every byte due by then, together.
  const uint64_t until = output_.Size() >= count ? std::min(deadline, output_.DueOf(count - 1)) : deadline;
  if (until > now) time_.Pass(until - now);
  while (got < count && OutputDue()) {
    buffer[got++] = output_.FrontByte();
    output_.PopFront();
  }
  return true;
}

bool SimLine::Write(const uint8_t* data, uint32_t count, uint32_t& written) {
  written = 0;
  if (failWrites || pulled) return false;
  if (count == 0) return true;
  // Each byte reaches the far end one character time after the one before,
  // and the far end hears it at that time (its answers are due from then);
  // the write ends when the last one is through, after one wait.
  const uint64_t start = time_.NowMicros();
  for (uint32_t i = 0; i < count; ++i) {
    arrivalMicros_ = start + uint64_t{i + 1} * costs_.byteMicros;
    ++written;
    Deliver(data[i]);
  }
  arrivalMicros_.reset();
  time_.Pass(uint64_t{count} * costs_.byteMicros);
  return true;
}

bool SimLine::SetBreak() {
  time_.Pass(costs_.lineCallMicros);
  if (pulled) return false;
  break_ = true;
  Record(LineEvent::Kind::BreakOn);
  if (!rts_) {
    peer_->OnBreak(*this);
    return true;
  }
  if (bitIndex_ == 0) {
    if (OutputDue()) {
      direction_ = Direction::Sending;
      shift_ = output_.FrontByte();
    } else {
      direction_ = Direction::Receiving;
      shift_ = 0;
    }
  }
  if (direction_ == Direction::Sending) {
    // Inverted: a 1 bit is CTS off.
    cts_ = ((shift_ >> (7 - bitIndex_)) & 1) == 0;
  }
  return true;
}

bool SimLine::ClearBreak() {
  time_.Pass(costs_.lineCallMicros);
  if (pulled) return false;
  const bool wasOn = break_;
  break_ = false;
  Record(LineEvent::Kind::BreakOff);
  if (!rts_ || !wasOn || direction_ == Direction::Idle) return true;
  if (direction_ == Direction::Receiving) {
    // Inverted: DTR low is a 1 bit.
    shift_ = static_cast<uint8_t>((shift_ << 1) | (dtr_ ? 0 : 1));
  }
  if (++bitIndex_ == 8) {
    const Direction finished = direction_;
    const uint8_t byte = shift_;
    ResetBitEngine();
    if (finished == Direction::Sending) {
      if (!output_.Empty()) output_.PopFront();
    } else {
      Deliver(byte);
    }
  }
  return true;
}

bool SimLine::GetModemStatus(uint32_t& status) {
  time_.Pass(costs_.lineCallMicros);
  if (pulled) return false;
  ++modemReads;
  status = 0;
  // A forced level hides the engine's CTS from the host without changing the engine.
  const bool cts = forcedCts.has_value() ? *forcedCts : cts_;
  if (cts) status |= platform::ModemStatus::CtsOn;
  if (DsrRaised()) status |= platform::ModemStatus::DsrOn;
  return true;
}

namespace {

// Holds the line open for as long as it lives. It cannot be copied, as the first copy destroyed
// would detach the line under the other.
class SimSerialDevice final : public platform::SerialDevice {
 public:
  explicit SimSerialDevice(std::shared_ptr<SimLine> line) : line_(std::move(line)) {}
  ~SimSerialDevice() override { line_->Detach(); }
  SimSerialDevice(const SimSerialDevice&) = delete;
  SimSerialDevice& operator=(const SimSerialDevice&) = delete;

  bool GetSettings(platform::PortSettings& settings) override { return line_->GetSettings(settings); }
  bool SetSettings(const platform::PortSettings& settings) override { return line_->SetSettings(settings); }
  bool GetTimeouts(platform::PortTimeouts& timeouts) override { return line_->GetTimeouts(timeouts); }
  bool SetTimeouts(const platform::PortTimeouts& timeouts) override { return line_->SetTimeouts(timeouts); }
  bool Purge() override { return line_->Purge(); }
  bool Read(uint8_t* buffer, uint32_t count, uint32_t& got) override { return line_->Read(buffer, count, got); }
  bool Write(const uint8_t* data, uint32_t count, uint32_t& written) override {
    return line_->Write(data, count, written);
  }
  bool SetBreak() override { return line_->SetBreak(); }
  bool ClearBreak() override { return line_->ClearBreak(); }
  bool GetModemStatus(uint32_t& status) override { return line_->GetModemStatus(status); }
  bool Failed() const override { return line_->Failed(); }

 private:
  std::shared_ptr<SimLine> line_;
};

}  // namespace

std::unique_ptr<platform::SerialDevice> OpenSimDevice(const std::shared_ptr<SimLine>& line, std::string& reason) {
  // Attached before a device exists, so a refused open creates nothing whose destructor would
  // detach the present holder.
  if (!line->Attach()) {
    reason = platform::OpenFailureText(EBUSY);
    return nullptr;
  }
  return std::make_unique<SimSerialDevice>(line);
}

}  // namespace zel::sim
