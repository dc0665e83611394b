#include "ports/rfc2217_device.h"

#include <deque>
#include <vector>

#include "ports/tcp_connection.h"
#include "ports/telnet_codec.h"

namespace zel::ports {
namespace {

using platform::PortFlag::CtsOutputFlow;
using platform::PortFlag::DtrControlEnable;
using platform::PortFlag::RtsControlEnable;
using platform::PortFlag::RtsControlHandshake;
using platform::PortFlag::XonXoffInput;
using platform::PortFlag::XonXoffOutput;

// RFC 2217 command codes, client to server; the server's are 100 higher.
namespace comport {
inline constexpr uint8_t kSetBaudRate = 1;
inline constexpr uint8_t kSetDataSize = 2;
inline constexpr uint8_t kSetParity = 3;
inline constexpr uint8_t kSetStopSize = 4;
inline constexpr uint8_t kSetControl = 5;
inline constexpr uint8_t kSetModemStateMask = 11;
inline constexpr uint8_t kPurgeData = 12;
inline constexpr uint8_t kServer = 100;
inline constexpr uint8_t kNotifyModemState = kServer + 7;
inline constexpr uint8_t kFlowControlSuspend = kServer + 8;
inline constexpr uint8_t kFlowControlResume = kServer + 9;

// SET-CONTROL values.
inline constexpr uint8_t kNoFlowControl = 1;
inline constexpr uint8_t kXonXoffFlowControl = 2;
inline constexpr uint8_t kHardwareFlowControl = 3;
inline constexpr uint8_t kBreakOn = 5;
inline constexpr uint8_t kBreakOff = 6;
inline constexpr uint8_t kDtrOn = 8;
inline constexpr uint8_t kDtrOff = 9;
inline constexpr uint8_t kRtsOn = 11;
inline constexpr uint8_t kRtsOff = 12;

// Modem state bits.
inline constexpr uint8_t kCts = 0x10;
inline constexpr uint8_t kDsr = 0x20;

inline constexpr uint8_t kPurgeBothBuffers = 3;
}  // namespace comport

// Received data beyond this is dropped, as a local port's buffer overruns
// when nobody reads it.
constexpr size_t kMaxHeldBytes = 64 * 1024;

uint8_t ParityValue(platform::Parity parity) {
  switch (parity) {
    case platform::Parity::None: return 1;
    case platform::Parity::Odd: return 2;
    case platform::Parity::Even: return 3;
    case platform::Parity::Mark: return 4;
    case platform::Parity::Space: return 5;
  }
  return 1;
}

uint8_t StopSizeValue(platform::StopBits stopBits) {
  switch (stopBits) {
    case platform::StopBits::One: return 1;
    case platform::StopBits::Two: return 2;
    case platform::StopBits::OnePointFive: return 3;
  }
  return 1;
}

uint8_t FlowControlValue(uint32_t flags) {
  if ((flags & (CtsOutputFlow | RtsControlHandshake)) != 0) return comport::kHardwareFlowControl;
  if ((flags & (XonXoffOutput | XonXoffInput)) != 0) return comport::kXonXoffFlowControl;
  return comport::kNoFlowControl;
}

void AppendComPort(uint8_t command, std::vector<uint8_t> value, std::vector<uint8_t>& out) {
  value.insert(value.begin(), command);
  telnet::AppendSubnegotiation(telnet::kOptionComPort, value, out);
}

class Rfc2217Device final : public platform::SerialDevice {
 public:
  Rfc2217Device(std::unique_ptr<TcpConnection> connection, std::string endpoint, const Rfc2217Limits& limits)
      : connection_(std::move(connection)), endpoint_(std::move(endpoint)), limits_(limits) {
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
  bool Failed() const override { return lost_; }

 private:
  // Takes whatever has arrived, without waiting: data into received_,
  // negotiation answered, notifications noted. Sets lost_ when the server
  // closed the connection.
  void TakeInput();
  void Decode(uint8_t byte);
  void OnComPortCommand(const std::vector<uint8_t>& payload);
  // Waits for input until the deadline and takes it.
  void WaitForInput(const Deadline& deadline);
  // Waits until the connection takes bytes, taking input meanwhile. False
  // on the deadline or a lost connection.
  bool WaitToSend(const Deadline& deadline);
  // Sends what unsent_ holds as far as the connection takes it now.
  void SendUnsentNow();
  // Queues a command after everything before it and sends it all before
  // the deadline; what is left then still goes first with the next bytes.
  bool SendCommand(const std::vector<uint8_t>& bytes, const Deadline& deadline);
  bool SendControl(uint8_t value);

  std::unique_ptr<TcpConnection> connection_;
  std::string endpoint_;  // "HOST:PORT", for reasons
  Rfc2217Limits limits_;
  telnet::Decoder decoder_;
  telnet::Options options_;
  std::deque<uint8_t> received_;  // data not yet read
  // Bytes that must go out before any other: answers and commands not yet
  // taken, or the second half of a doubled 255 whose first half went.
  std::vector<uint8_t> unsent_;
  bool lost_ = false;       // the server closed the connection
  bool suspended_ = false;  // the server asked for no data until it resumes
  uint8_t modemState_ = 0;  // as last notified

  // As last set; until then all is sent. The rate is 0 (unknown) until set.
  platform::PortSettings settings_{};
  bool applied_ = false;  // whether the server has been told settings_
  platform::PortTimeouts timeouts_{};
};

bool Rfc2217Device::Negotiate(std::string& reason) {
  const Deadline deadline = Deadline::In(limits_.answerMs);
  std::vector<uint8_t> requests;
  options_.RequestLocal(telnet::kOptionComPort, requests);
  options_.RequestRemote(telnet::kOptionBinary, requests);
  options_.RequestLocal(telnet::kOptionBinary, requests);
  options_.RequestRemote(telnet::kOptionSuppressGoAhead, requests);
  options_.RequestLocal(telnet::kOptionSuppressGoAhead, requests);
  const bool sent = SendCommand(requests, deadline);
  for (;;) {
    if (!options_.LocalPending(telnet::kOptionComPort) && !options_.LocalOn(telnet::kOptionComPort)) {
      reason = "the server refused the serial port option";
      return false;
    }
    if (lost_) {
      reason = "the server closed the connection";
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
  AppendComPort(comport::kSetModemStateMask, {comport::kCts | comport::kDsr}, mask);
  if (!SendCommand(mask, Deadline::In(limits_.commandMs))) {
    reason = lost_ ? "the server closed the connection" : "no answer from " + endpoint_;
    return false;
  }
  return true;
}

void Rfc2217Device::TakeInput() {
  uint8_t buffer[4096];
  while (!lost_) {
    const long got = connection_->Receive(buffer, sizeof buffer);
    if (got < 0) lost_ = true;
    if (got <= 0) break;
    for (long i = 0; i < got; ++i) Decode(buffer[i]);
  }
  if (!lost_ && !unsent_.empty()) SendUnsentNow();
}

void Rfc2217Device::Decode(uint8_t byte) {
  switch (decoder_.Take(byte)) {
    case telnet::Decoder::Result::Data:
      if (received_.size() < kMaxHeldBytes) received_.push_back(decoder_.Byte());
      return;
    case telnet::Decoder::Result::Negotiation:
      options_.Receive(decoder_.Verb(), decoder_.Option(), unsent_);
      return;
    case telnet::Decoder::Result::Subnegotiation:
      if (decoder_.Option() == telnet::kOptionComPort) OnComPortCommand(decoder_.Payload());
      return;
    default:
      return;  // go-ahead, no-operation and the like mean nothing here
  }
}

void Rfc2217Device::OnComPortCommand(const std::vector<uint8_t>& payload) {
  if (payload.empty()) return;
  switch (payload[0]) {
    case comport::kNotifyModemState:
      if (payload.size() >= 2) modemState_ = payload[1];
      return;
    case comport::kFlowControlSuspend:
      suspended_ = true;
      return;
    case comport::kFlowControlResume:
      suspended_ = false;
      return;
    default:
      return;  // acknowledgements, line state, signature
  }
}

void Rfc2217Device::WaitForInput(const Deadline& deadline) {
  TcpConnection::Readiness ready;
  if (!connection_->Wait(false, deadline, ready)) {
    lost_ = true;
    return;
  }
  if (ready.readable) TakeInput();
}

bool Rfc2217Device::WaitToSend(const Deadline& deadline) {
  for (;;) {
    if (lost_ || deadline.Passed()) return false;
    TcpConnection::Readiness ready;
    if (!connection_->Wait(true, deadline, ready)) {
      lost_ = true;
      return false;
    }
    if (ready.readable) TakeInput();
    if (ready.writable) return !lost_;
  }
}

void Rfc2217Device::SendUnsentNow() {
  if (unsent_.empty()) return;
  const long sent = connection_->Send(unsent_.data(), unsent_.size());
  if (sent < 0) {
    lost_ = true;
    return;
  }
  unsent_.erase(unsent_.begin(), unsent_.begin() + sent);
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
  AppendComPort(comport::kSetControl, {value}, command);
  return SendCommand(command, Deadline::In(limits_.commandMs));
}

bool Rfc2217Device::SetSettings(const platform::PortSettings& settings) {
  if (settings.dataBits < 5 || settings.dataBits > 8) return false;
  const platform::PortSettings& was = settings_;
  const bool all = !applied_;
  std::vector<uint8_t> commands;
  // A rate of 0 would ask the server for its rate instead of setting one.
  if (settings.baudRate != 0 && (all || settings.baudRate != was.baudRate)) {
    const uint32_t rate = settings.baudRate;
    AppendComPort(comport::kSetBaudRate,
                  {static_cast<uint8_t>(rate >> 24), static_cast<uint8_t>(rate >> 16),
                   static_cast<uint8_t>(rate >> 8), static_cast<uint8_t>(rate)},
                  commands);
  }
  if (all || settings.dataBits != was.dataBits) AppendComPort(comport::kSetDataSize, {settings.dataBits}, commands);
  if (all || settings.parity != was.parity) {
    AppendComPort(comport::kSetParity, {ParityValue(settings.parity)}, commands);
  }
  if (all || settings.stopBits != was.stopBits) {
    AppendComPort(comport::kSetStopSize, {StopSizeValue(settings.stopBits)}, commands);
  }
  const uint8_t flow = FlowControlValue(settings.flags);
  if (all || flow != FlowControlValue(was.flags)) AppendComPort(comport::kSetControl, {flow}, commands);
  const bool dtr = (settings.flags & DtrControlEnable) != 0;
  if (all || dtr != ((was.flags & DtrControlEnable) != 0)) {
    AppendComPort(comport::kSetControl, {dtr ? comport::kDtrOn : comport::kDtrOff}, commands);
  }
  const bool rts = (settings.flags & RtsControlEnable) != 0;
  if (all || rts != ((was.flags & RtsControlEnable) != 0)) {
    AppendComPort(comport::kSetControl, {rts ? comport::kRtsOn : comport::kRtsOff}, commands);
  }
  if (!commands.empty() && !SendCommand(commands, Deadline::In(limits_.commandMs))) return false;
  if (lost_) return false;
  settings_ = settings;
  applied_ = true;
  return true;
}

bool Rfc2217Device::Purge() {
  std::vector<uint8_t> command;
  AppendComPort(comport::kPurgeData, {comport::kPurgeBothBuffers}, command);
  const bool sent = SendCommand(command, Deadline::In(limits_.commandMs));
  TakeInput();
  received_.clear();
  return sent;
}

bool Rfc2217Device::Read(uint8_t* buffer, uint32_t count, uint32_t& got) {
  got = 0;
  const uint64_t totalMs = uint64_t{timeouts_.readTotalMultiplierMs} * count + timeouts_.readTotalConstantMs;
  const bool forever = totalMs == 0 && timeouts_.readIntervalMs == 0;
  const Deadline deadline = forever ? Deadline::Never() : Deadline::In(totalMs);
  TakeInput();
  for (;;) {
    while (got < count && !received_.empty()) {
      buffer[got++] = received_.front();
      received_.pop_front();
    }
    if (got == count) return true;
    if (lost_) return false;  // hang-up
    Deadline until = deadline;
    if (timeouts_.readIntervalMs != 0 && got > 0) {
      const Deadline gap = Deadline::In(timeouts_.readIntervalMs);
      until = totalMs == 0 ? gap : deadline.Sooner(gap);
    }
    if (until.Passed()) return true;
    WaitForInput(until);
  }
}

bool Rfc2217Device::Write(const uint8_t* data, uint32_t count, uint32_t& written) {
  written = 0;
  if (lost_) return false;
  TakeInput();
  const uint64_t totalMs = uint64_t{timeouts_.writeTotalMultiplierMs} * count + timeouts_.writeTotalConstantMs;
  const Deadline deadline = totalMs == 0 ? Deadline::Never() : Deadline::In(totalMs);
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
      if (deadline.Passed()) break;
      WaitForInput(deadline);
      continue;
    }
    const long sent = connection_->Send(encoded.data() + at, encoded.size() - at);
    if (sent < 0) {
      lost_ = true;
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
  return !lost_;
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
                                                          std::string& reason, const Rfc2217Limits& limits) {
  std::unique_ptr<TcpConnection> connection = TcpConnection::Connect(host, port, limits.connectMs, reason);
  if (!connection) return nullptr;
  auto device = std::make_unique<Rfc2217Device>(std::move(connection), EndpointText(host, port), limits);
  if (!device->Negotiate(reason)) return nullptr;
  return device;
}

}  // namespace zel::ports
