#include "ports/rfc2217_device.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "ports/deadline.h"
#include "ports/rfc2217_codes.h"
#include "ports/tcp_connection.h"
#include "ports/telnet_codec.h"

namespace zel::ports {
namespace {

using platform::PortFlag::DtrControlEnable;
using platform::PortFlag::RtsControlEnable;
using comport::AppendCommand;
using comport::SettingText;

// Received data beyond this is dropped, as a local port's buffer overruns
// when nobody reads it.
constexpr size_t kMaxHeldBytes = 64 * 1024;
// Answers and commands the server has not taken yet. A server that asks
// for answers faster than it takes them (a flood of negotiation) would
// otherwise grow them without end.
constexpr size_t kMaxUnsentBytes = 32 * 1024;
// Input taken in one go, so that a server that sends without pause cannot
// hold a call past its time limit.
constexpr size_t kMaxInputPerTake = 64 * 1024;
// Telnet events told to the trace in one second; beyond that they are counted.
constexpr int kNotesPerSecond = 40;
// Once an abort can end the waits, each wait for the server is cut into
// pieces this long, with a look at the abort between two of them.
constexpr int64_t kAbortSliceMs = 20;

// Telnet events for the trace, at most kNotesPerSecond a second: a server
// that floods gets a count of what was left out, not a line for each.
class NoteLimiter {
 public:
  NoteLimiter(platform::Clock& clock, Rfc2217Notes notes) : clock_(clock), notes_(std::move(notes)) {}
  // Callers build a note's text only when this is true.
  bool On() const { return static_cast<bool>(notes_); }
  void Note(const std::string& text) {
    if (!notes_) return;
    const uint32_t now = clock_.TickCount();
    if (!windowOpen_ || now - windowStart_ >= 1000) {
      windowOpen_ = true;
      Flush();
      windowStart_ = now;
      inWindow_ = 0;
    }
    if (inWindow_ < kNotesPerSecond) {
      ++inWindow_;
      notes_(text);
    } else {
      ++leftOut_;
    }
  }
  // Tells the count of what was left out, if anything was.
  void Flush() {
    if (leftOut_ == 0) return;
    notes_("telnet: " + std::to_string(leftOut_) + " more events from the server not shown");
    leftOut_ = 0;
  }

 private:
  platform::Clock& clock_;
  Rfc2217Notes notes_;
  bool windowOpen_ = false;
  uint32_t windowStart_ = 0;
  int inWindow_ = 0;
  uint64_t leftOut_ = 0;
};

class Rfc2217Device final : public platform::SerialDevice {
 public:
  Rfc2217Device(std::unique_ptr<StreamConnection> connection, std::string endpoint, platform::Clock& clock,
                const Rfc2217Limits& limits, Rfc2217Notes notes)
      : connection_(std::move(connection)),
        endpoint_(std::move(endpoint)),
        clock_(clock),
        limits_(limits),
        notes_(clock, std::move(notes)) {
    options_.Support(telnet::kOptionComPort, true, false);
    options_.Support(telnet::kOptionBinary, true, true);
    options_.Support(telnet::kOptionSuppressGoAhead, true, true);
    settings_.flags = platform::PortFlag::Binary;
  }

  // Agrees the options with the server and asks it for CTS and DSR
  // notifications; false with an operator's reason.
  bool Negotiate(std::string& reason);

  bool GetSettings(platform::PortSettings& settings) override {
    settings = settings_;
    return true;
  }
  bool SetSettings(const platform::PortSettings& settings) override;
  bool GetTimeouts(platform::PortTimeouts& timeouts) override {
    timeouts = timeouts_;
    return true;
  }
  bool SetTimeouts(const platform::PortTimeouts& timeouts) override {
    timeouts_ = timeouts;
    return true;
  }
  bool Purge() override;
  bool Read(uint8_t* buffer, uint32_t count, uint32_t& got) override;
  bool Write(const uint8_t* data, uint32_t count, uint32_t& written) override;
  bool SetBreak() override { return SendControl(comport::kBreakOn); }
  bool ClearBreak() override { return SendControl(comport::kBreakOff); }
  bool GetModemStatus(uint32_t& status) override;
  bool IsRemote() const override { return true; }
  void EndWaitsOn(const std::atomic<bool>& flag) override { abort_ = &flag; }
  bool Failed() const override { return lost_; }
  std::string FailureReason() const override { return failure_; }

 private:
  // Takes what has arrived, up to kMaxInputPerTake, without waiting: data
  // into received_, negotiation answered at once, notifications noted.
  // Sets lost_ when the server closed the connection.
  void TakeInput();
  void Decode(uint8_t byte);
  void OnNegotiation(uint8_t verb, uint8_t option);
  void OnComPortCommand(const std::vector<uint8_t>& payload);
  // Waits for the connection until the deadline, or for a slice of it when
  // an abort can end the wait. False when the wait failed (given up).
  bool WaitOnConnection(bool forWriting, const Deadline& deadline, StreamConnection::Readiness& ready);
  // The run's abort has been asked for: a wait ends, and its call fails.
  bool Aborting();
  // Waits for input until the deadline (or a slice of it) and takes it.
  void WaitForInput(const Deadline& deadline);
  // Waits until the connection takes bytes, taking input meanwhile. False
  // on the deadline or a lost connection.
  bool WaitToSend(const Deadline& deadline);
  // Sends what unsent_ holds as far as the connection takes it now; gives
  // the connection up when more than kMaxUnsentBytes are left.
  void SendUnsentNow();
  // Queues a command after everything before it and sends it all before
  // the deadline; what is left then still goes first with the next bytes.
  bool SendCommand(const std::vector<uint8_t>& bytes, const Deadline& deadline);
  bool SendControl(uint8_t value);
  // Waits for the server's answers to the settings in asked_; false with
  // failure_ when one is missing or differs.
  bool ConfirmSettings();
  // The connection counts as failed from now on, for `why`.
  void GiveUp(const std::string& why);
  void Note(const std::string& text) { notes_.Note(text); }

  std::unique_ptr<StreamConnection> connection_;
  std::string endpoint_;  // "HOST:PORT", for reasons
  platform::Clock& clock_;
  Rfc2217Limits limits_;
  const std::atomic<bool>* abort_ = nullptr;  // ends the waits once set
  bool abortNoted_ = false;
  NoteLimiter notes_;
  telnet::Decoder decoder_;
  telnet::Options options_;
  std::deque<uint8_t> received_;  // data not yet read
  bool dropping_ = false;         // received data is being dropped, and the trace was told
  // Bytes that must go out before any other: answers and commands not yet
  // taken, or the second half of a doubled 255 whose first half went.
  std::vector<uint8_t> unsent_;
  bool lost_ = false;       // the server closed the connection, or it was given up
  std::string failure_;     // why, or why the settings were refused
  bool suspended_ = false;  // the server asked for no data until it resumes
  uint8_t modemState_ = 0;  // as last notified

  // A line setting asked for (command 1 to 4) and the server's answer to it.
  struct Asked {
    bool pending = false;
    uint32_t value = 0;
    bool answered = false;
    uint32_t answer = 0;
  };
  Asked asked_[comport::kSetStopSize + 1];

  // As last set; until then all is sent. The rate is 0 (unknown) until set.
  platform::PortSettings settings_{};
  bool applied_ = false;  // whether the server has been told settings_
  platform::PortTimeouts timeouts_{};
};

bool Rfc2217Device::Negotiate(std::string& reason) {
  const Deadline deadline = Deadline::In(clock_, limits_.answerMs);
  std::vector<uint8_t> requests;
  options_.RequestLocal(telnet::kOptionComPort, requests);
  options_.RequestRemote(telnet::kOptionBinary, requests);
  options_.RequestLocal(telnet::kOptionBinary, requests);
  options_.RequestRemote(telnet::kOptionSuppressGoAhead, requests);
  options_.RequestLocal(telnet::kOptionSuppressGoAhead, requests);
  if (notes_.On()) {
    for (size_t i = 0; i + 2 < requests.size(); i += 3) {
      Note("telnet > " + telnet::NegotiationText(requests[i + 1], requests[i + 2]));
    }
  }
  const bool sent = SendCommand(requests, deadline);
  for (;;) {
    if (!options_.LocalPending(telnet::kOptionComPort) && !options_.LocalOn(telnet::kOptionComPort)) {
      reason = "the server refused the serial port option";
      return false;
    }
    if (lost_) {
      reason = failure_;
      return false;
    }
    const bool waiting = options_.LocalPending(telnet::kOptionComPort) ||
                         options_.LocalPending(telnet::kOptionBinary) ||
                         options_.RemotePending(telnet::kOptionBinary);
    if (sent && !waiting) break;
    if (!sent || deadline.Passed()) {
      reason = "no answer from " + endpoint_;
      return false;
    }
    WaitForInput(deadline);
  }
  // Without binary transmission a carriage return would travel as CR NUL.
  if (!options_.LocalOn(telnet::kOptionBinary) || !options_.RemoteOn(telnet::kOptionBinary)) {
    reason = "the server refused binary transmission";
    return false;
  }
  std::vector<uint8_t> mask;
  AppendCommand(comport::kSetModemStateMask, {comport::kCts | comport::kDsr}, mask);
  if (!SendCommand(mask, Deadline::In(clock_, limits_.commandMs))) {
    reason = lost_ ? failure_ : "no answer from " + endpoint_;
    return false;
  }
  return true;
}

void Rfc2217Device::GiveUp(const std::string& why) {
  if (lost_) return;
  lost_ = true;
  failure_ = why;
  notes_.Flush();
  Note("telnet: connection given up: " + why);
}

void Rfc2217Device::TakeInput() {
  uint8_t buffer[4096];
  for (size_t taken = 0; !lost_ && taken < kMaxInputPerTake;) {
    const long got = connection_->Receive(buffer, sizeof buffer);
    if (got < 0) {
      failure_ = "the server closed the connection";
      lost_ = true;
      notes_.Flush();
      Note("telnet: the server closed the connection");
    }
    if (got <= 0) break;
    taken += static_cast<size_t>(got);
    for (long i = 0; i < got; ++i) Decode(buffer[i]);
    // Answers go as they are due, also while the program only reads.
    if (!lost_ && !unsent_.empty()) SendUnsentNow();
  }
}

void Rfc2217Device::Decode(uint8_t byte) {
  switch (decoder_.Take(byte)) {
    case telnet::Decoder::Result::Data:
      if (received_.size() < kMaxHeldBytes) {
        received_.push_back(decoder_.Byte());
        dropping_ = false;
      } else if (!dropping_) {
        dropping_ = true;
        Note("telnet: received data dropped: " + std::to_string(kMaxHeldBytes) + " bytes wait unread");
      }
      return;
    case telnet::Decoder::Result::Negotiation:
      OnNegotiation(decoder_.Verb(), decoder_.Option());
      return;
    case telnet::Decoder::Result::Subnegotiation:
      if (decoder_.Option() == telnet::kOptionComPort) {
        OnComPortCommand(decoder_.Payload());
      } else if (notes_.On()) {
        Note("telnet < subnegotiation of option " + std::to_string(decoder_.Option()) + " ignored");
      }
      return;
    case telnet::Decoder::Result::TooLong:
      Note("telnet < a subnegotiation over " + std::to_string(telnet::kMaxSubnegotiation) + " bytes dropped");
      return;
    default:
      return;  // go-ahead, no-operation and the like mean nothing here
  }
}

void Rfc2217Device::OnNegotiation(uint8_t verb, uint8_t option) {
  const size_t before = unsent_.size();
  options_.Receive(verb, option, unsent_);
  if (!notes_.On()) return;
  std::string text = "telnet < " + telnet::NegotiationText(verb, option);
  if (unsent_.size() >= before + 3) {
    text += ", answered " + telnet::NegotiationText(unsent_[before + 1], unsent_[before + 2]);
  }
  Note(text);
}

void Rfc2217Device::OnComPortCommand(const std::vector<uint8_t>& payload) {
  if (payload.empty()) return;
  const uint8_t command = payload[0];
  switch (command) {
    case comport::kNotifyModemState:
      if (payload.size() >= 2) {
        modemState_ = payload[1];
        if (notes_.On()) Note("telnet < NOTIFY-MODEMSTATE " + comport::ModemStateText(modemState_));
      }
      return;
    case comport::kFlowControlSuspend:
      if (!suspended_) Note("telnet < FLOWCONTROL-SUSPEND: the server holds back our data");
      suspended_ = true;
      return;
    case comport::kFlowControlResume:
      if (suspended_) Note("telnet < FLOWCONTROL-RESUME: the server takes data again");
      suspended_ = false;
      return;
    case comport::kServer + comport::kSetBaudRate:
    case comport::kServer + comport::kSetDataSize:
    case comport::kServer + comport::kSetParity:
    case comport::kServer + comport::kSetStopSize: {
      const uint8_t setting = command - comport::kServer;
      const bool rate = setting == comport::kSetBaudRate;
      if (payload.size() != (rate ? 5u : 2u)) return;
      uint32_t value = 0;
      for (size_t i = 1; i < payload.size(); ++i) value = value << 8 | payload[i];
      Asked& asked = asked_[setting];
      if (asked.pending && !asked.answered) {
        asked.answered = true;
        asked.answer = value;
      }
      if (notes_.On()) Note("telnet < the server set " + SettingText(setting, value));
      return;
    }
    default:
      // Other acknowledgements, the line state, a signature.
      if (notes_.On()) Note("telnet < " + comport::ServerCommandText(payload));
      return;
  }
}

bool Rfc2217Device::WaitOnConnection(bool forWriting, const Deadline& deadline,
                                     StreamConnection::Readiness& ready) {
  int64_t waitMs = deadline.LeftMs();
  if (abort_ != nullptr && (waitMs < 0 || waitMs > kAbortSliceMs)) waitMs = kAbortSliceMs;
  if (waitMs > INT32_MAX) waitMs = INT32_MAX;
  if (connection_->Wait(forWriting, static_cast<int>(waitMs), ready)) return true;
  GiveUp("the connection failed");
  return false;
}

bool Rfc2217Device::Aborting() {
  if (abort_ == nullptr || !abort_->load()) return false;
  if (!abortNoted_) {
    abortNoted_ = true;
    Note("telnet: waits end: the run is aborted");
  }
  return true;
}

void Rfc2217Device::WaitForInput(const Deadline& deadline) {
  StreamConnection::Readiness ready;
  if (WaitOnConnection(false, deadline, ready) && ready.readable) TakeInput();
}

bool Rfc2217Device::WaitToSend(const Deadline& deadline) {
  for (;;) {
    if (lost_ || deadline.Passed() || Aborting()) return false;
    StreamConnection::Readiness ready;
    if (!WaitOnConnection(true, deadline, ready)) return false;
    if (ready.readable) TakeInput();
    if (ready.writable) return !lost_;
  }
}

void Rfc2217Device::SendUnsentNow() {
  if (unsent_.empty()) return;
  const long sent = connection_->Send(unsent_.data(), unsent_.size());
  if (sent < 0) {
    GiveUp("the connection failed");
    return;
  }
  unsent_.erase(unsent_.begin(), unsent_.begin() + sent);
  if (unsent_.size() > kMaxUnsentBytes) {
    GiveUp("the server takes no data: " + std::to_string(unsent_.size()) + " bytes of answers and commands wait");
    unsent_.clear();
    unsent_.shrink_to_fit();
  }
}

bool Rfc2217Device::SendCommand(const std::vector<uint8_t>& bytes, const Deadline& deadline) {
  if (lost_) return false;
  // Queued before the input is taken: an answer that input calls for
  // goes after it.
  unsent_.insert(unsent_.end(), bytes.begin(), bytes.end());
  TakeInput();
  for (;;) {
    if (lost_) return false;
    SendUnsentNow();
    if (unsent_.empty()) return !lost_;
    if (!WaitToSend(deadline)) return false;
  }
}

bool Rfc2217Device::SendControl(uint8_t value) {
  std::vector<uint8_t> command;
  AppendCommand(comport::kSetControl, {value}, command);
  return SendCommand(command, Deadline::In(clock_, limits_.commandMs));
}

bool Rfc2217Device::ConfirmSettings() {
  const Deadline deadline = Deadline::In(clock_, limits_.answerMs);
  for (;;) {
    const Asked* waiting = nullptr;
    for (uint8_t setting = comport::kSetBaudRate; setting <= comport::kSetStopSize; ++setting) {
      const Asked& asked = asked_[setting];
      if (!asked.pending) continue;
      if (asked.answered && asked.answer != asked.value) {
        failure_ = "the server set " + SettingText(setting, asked.answer) + ", not " +
                   SettingText(setting, asked.value);
        Note("telnet: settings refused: " + failure_);
        return false;
      }
      if (!asked.answered && waiting == nullptr) waiting = &asked;
    }
    if (waiting == nullptr) return true;
    if (lost_ || Aborting()) return false;
    if (deadline.Passed()) {
      const uint8_t setting = static_cast<uint8_t>(waiting - asked_);
      failure_ = "no answer from " + endpoint_ + " to " + SettingText(setting, waiting->value);
      Note("telnet: settings not confirmed: " + failure_);
      return false;
    }
    WaitForInput(deadline);
  }
}

bool Rfc2217Device::SetSettings(const platform::PortSettings& settings) {
  if (settings.dataBits < 5 || settings.dataBits > 8) return false;
  const platform::PortSettings& was = settings_;
  const bool all = !applied_;
  std::vector<uint8_t> commands;
  for (Asked& asked : asked_) asked = Asked{};
  const auto ask = [&](uint8_t setting, uint32_t value, std::vector<uint8_t> bytes) {
    asked_[setting] = Asked{true, value};
    AppendCommand(setting, std::move(bytes), commands);
  };
  // A rate of 0 would ask the server for its rate instead of setting one.
  if (settings.baudRate != 0 && (all || settings.baudRate != was.baudRate)) {
    const uint32_t rate = settings.baudRate;
    ask(comport::kSetBaudRate, rate,
        {static_cast<uint8_t>(rate >> 24), static_cast<uint8_t>(rate >> 16), static_cast<uint8_t>(rate >> 8),
         static_cast<uint8_t>(rate)});
  }
  if (all || settings.dataBits != was.dataBits) ask(comport::kSetDataSize, settings.dataBits, {settings.dataBits});
  if (all || settings.parity != was.parity) {
    const uint8_t parity = comport::ParityValue(settings.parity);
    ask(comport::kSetParity, parity, {parity});
  }
  if (all || settings.stopBits != was.stopBits) {
    const uint8_t stopSize = comport::StopSizeValue(settings.stopBits);
    ask(comport::kSetStopSize, stopSize, {stopSize});
  }
  const uint8_t flow = comport::FlowControlValue(settings.flags);
  if (all || flow != comport::FlowControlValue(was.flags)) AppendCommand(comport::kSetControl, {flow}, commands);
  const bool dtr = (settings.flags & DtrControlEnable) != 0;
  if (all || dtr != ((was.flags & DtrControlEnable) != 0)) {
    AppendCommand(comport::kSetControl, {dtr ? comport::kDtrOn : comport::kDtrOff}, commands);
  }
  const bool rts = (settings.flags & RtsControlEnable) != 0;
  if (all || rts != ((was.flags & RtsControlEnable) != 0)) {
    AppendCommand(comport::kSetControl, {rts ? comport::kRtsOn : comport::kRtsOff}, commands);
  }
  if (!commands.empty() && !SendCommand(commands, Deadline::In(clock_, limits_.commandMs))) return false;
  if (lost_ || !ConfirmSettings()) return false;
  settings_ = settings;
  applied_ = true;
  return true;
}

bool Rfc2217Device::Purge() {
  std::vector<uint8_t> command;
  AppendCommand(comport::kPurgeData, {comport::kPurgeBothBuffers}, command);
  const bool sent = SendCommand(command, Deadline::In(clock_, limits_.commandMs));
  TakeInput();
  received_.clear();
  return sent;
}

bool Rfc2217Device::Read(uint8_t* buffer, uint32_t count, uint32_t& got) {
  got = 0;
  const uint64_t totalMs = uint64_t{timeouts_.readTotalMultiplierMs} * count + timeouts_.readTotalConstantMs;
  const bool forever = totalMs == 0 && timeouts_.readIntervalMs == 0;
  const Deadline deadline = forever ? Deadline::Never() : Deadline::In(clock_, totalMs);
  // The interval limit runs from the last byte that came, not from each
  // wait: a wait that ends with nothing new ends the read.
  Deadline until = deadline;
  TakeInput();
  for (;;) {
    const uint32_t before = got;
    while (got < count && !received_.empty()) {
      buffer[got++] = received_.front();
      received_.pop_front();
    }
    if (got == count) return true;
    if (lost_) return false;  // hang-up
    if (timeouts_.readIntervalMs != 0 && got > before) {
      const Deadline gap = Deadline::In(clock_, timeouts_.readIntervalMs);
      until = totalMs == 0 ? gap : deadline.Sooner(gap);
    }
    if (until.Passed()) return true;
    if (Aborting()) return false;
    WaitForInput(until);
  }
}

bool Rfc2217Device::Write(const uint8_t* data, uint32_t count, uint32_t& written) {
  written = 0;
  if (lost_) return false;
  TakeInput();
  const uint64_t totalMs = uint64_t{timeouts_.writeTotalMultiplierMs} * count + timeouts_.writeTotalConstantMs;
  const Deadline deadline = totalMs == 0 ? Deadline::Never() : Deadline::In(clock_, totalMs);
  std::vector<uint8_t> encoded;
  telnet::AppendEscaped(data, count, encoded);
  // Whether encoded[i] begins a data byte (not the second 255 of a pair).
  std::vector<bool> begins(encoded.size(), true);
  for (size_t i = 0; i + 1 < encoded.size(); ++i) {
    if (encoded[i] == telnet::kIac) begins[++i] = false;
  }
  size_t at = 0;  // encoded bytes sent, or handed to unsent_
  while (at < encoded.size() && !lost_) {
    if (!unsent_.empty()) {
      SendUnsentNow();
      if (!unsent_.empty() && !WaitToSend(deadline)) break;
      continue;
    }
    if (suspended_) {
      if (deadline.Passed() || Aborting()) break;
      WaitForInput(deadline);
      continue;
    }
    const long sent = connection_->Send(encoded.data() + at, encoded.size() - at);
    if (sent < 0) {
      GiveUp("the connection failed");
      break;
    }
    at += static_cast<size_t>(sent);
    // Half of a doubled 255 went: the other half is owed before any other
    // byte, and the data byte counts as written.
    if (at < encoded.size() && !begins[at]) unsent_.push_back(encoded[at++]);
    if (sent == 0 && !WaitToSend(deadline)) break;
  }
  // A second half still owed goes now, not with whatever comes next.
  while (!lost_ && !unsent_.empty()) {
    SendUnsentNow();
    if (!unsent_.empty() && !WaitToSend(deadline)) break;
  }
  for (size_t i = 0; i < at; ++i) {
    if (begins[i]) ++written;
  }
  if (!lost_ && at < encoded.size()) {
    Note(suspended_ ? "telnet: data held back: the server has suspended the flow"
                    : "telnet: data held back: the server takes no data");
  }
  // A write the abort cut short fails, so that the link gives its block up
  // at once instead of trying again until its own limit.
  return !lost_ && !(at < encoded.size() && Aborting());
}

bool Rfc2217Device::GetModemStatus(uint32_t& status) {
  if (lost_) return false;
  TakeInput();
  if (lost_) return false;
  status = 0;
  if ((modemState_ & comport::kCts) != 0) status |= platform::ModemStatus::CtsOn;
  if ((modemState_ & comport::kDsr) != 0) status |= platform::ModemStatus::DsrOn;
  return true;
}

}  // namespace

std::unique_ptr<platform::SerialDevice> OpenRfc2217Device(const std::string& host, uint16_t port,
                                                          platform::Clock& clock, std::string& reason,
                                                          const Rfc2217Limits& limits, Rfc2217Notes notes) {
  std::unique_ptr<TcpConnection> connection = TcpConnection::Connect(host, port, limits.connectMs, reason);
  if (!connection) return nullptr;
  return OpenRfc2217Device(std::move(connection), EndpointText(host, port), clock, reason, limits, std::move(notes));
}

std::unique_ptr<platform::SerialDevice> OpenRfc2217Device(std::unique_ptr<StreamConnection> connection,
                                                          const std::string& endpoint, platform::Clock& clock,
                                                          std::string& reason, const Rfc2217Limits& limits,
                                                          Rfc2217Notes notes) {
  auto device = std::make_unique<Rfc2217Device>(std::move(connection), endpoint, clock, limits, std::move(notes));
  if (!device->Negotiate(reason)) return nullptr;
  return device;
}

}  // namespace zel::ports
