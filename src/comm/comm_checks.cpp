// Device checks: the unit's version, the card slot noticing an insertion,
// the real-time clock running, and a format followed by a re-mount.
#include "comm/comm.h"
#include "comm/status_texts.h"
#include "platform/text_encoding.h"

namespace zel::comm {
namespace {

constexpr uint32_t kMountPauseMs = 1000;
constexpr int kMountsBeforePrompt = 3;
constexpr int kClockWaitChecks = 31;
constexpr uint32_t kClockWaitStepMs = 100;
constexpr uint32_t kFormatReplyTimeoutMs = 20000;

}  // namespace

bool TComm::CheckVersion() {
  ShowStatus(text::kVersionTitle);
  if (Aborted()) return ReportAborted();
  std::string reply;
  const int n = TextCommand(kCommandVersion, reply, true);
  if (n != 0) return ReportError(text::kVersionError, n);
  // The unit writes its version in the Japanese code page.
  ShowVersion(platform::Cp932ToUtf8(reply));
  return true;
}

bool TComm::CheckCardInsertion() {
  ShowStatus(text::kCardTitle);
  if (Aborted()) return ReportAborted();
  // Only a successful command replaces the reply.
  std::string reply;
  for (int i = 0; i < kMountsBeforePrompt; ++i) {
    if (Aborted()) return ReportAborted();
    const int n = TextCommand(kCommandMount, reply, true);
    if (PortFailed()) return ReportCommunicationError();
    if (n != 0 && n != kErrorNoCard) return ReportError(text::kCardError, n);
    if (reply == kReplyOk) {
      ShowStatus(text::kCardAlreadyIn);
      return false;
    }
    if (n != kErrorNoCard) return ReportCommunicationError();
    Sleep(kMountPauseMs);
  }
  services_.beeper.Beep(platform::kBeepQuestion);
  ShowStatus(text::kInsertCard);
  // Waits for the operator for as long as it takes, but not for a unit
  // that is gone.
  for (;;) {
    if (Aborted()) return ReportAborted();
    const int n = TextCommand(kCommandMount, reply, true);
    if (PortFailed()) return ReportCommunicationError();
    if (n != 0 && n != kErrorNoCard) return ReportError(text::kCardError, n);
    if (reply == kReplyOk) return true;
    Sleep(kMountPauseMs);
  }
}

bool TComm::ReportCommunicationError() {
  ShowStatus(text::kCommunicationError);
  return false;
}

bool TComm::CheckClock() {
  ShowStatus(text::kClockTitle);
  const platform::LocalTime now = services_.clock.Now();
  std::string reply;
  int n = TextCommand(SetTimeCommand(now), reply, true);
  if (n != 0) return ReportError(text::kClockError, n);
  if (reply != kReplyOk) {
    ShowStatus(text::kClockCommError);
    return false;
  }
  n = TextCommand(kCommandGetTime, reply, true);
  if (n != 0) return ReportError(text::kClockCommErrorNumbered, n);
  const std::string firstReading = reply;
  for (int i = 0; i < kClockWaitChecks; ++i) {
    if (Aborted()) return ReportAborted();
    Sleep(kClockWaitStepMs);
  }
  n = TextCommand(kCommandGetTime, reply, true);
  if (n != 0) return ReportError(text::kClockCommErrorNumbered, n);
  if (reply != firstReading) return true;
  ShowStatus(text::kClockStopped);
  return false;
}

bool TComm::FormatCard() {
  ShowStatus(text::kFormatTitle);
  if (Aborted()) return ReportAborted();
  std::string reply;
  // Formatting takes long: the raised limit covers every line read inside
  // this one command, error fetch and re-mount included.
  const uint32_t savedTimeout = ReplyTimeout;
  ReplyTimeout = kFormatReplyTimeoutMs;
  int n = TextCommand(kCommandFormat, reply, true);
  ReplyTimeout = savedTimeout;
  if (n != 0) return ReportError(text::kFormatError, n);
  if (reply != kReplyOk) {
    ShowStatus(text::kFormatCommError);
    return false;
  }
  if (Aborted()) return ReportAborted();
  Sleep(kMountPauseMs);
  if (Aborted()) return ReportAborted();
  n = TextCommand(kCommandMount, reply, true);
  if (n != 0) return ReportError(text::kMountError, n);
  if (reply != kReplyOk) {
    ShowStatus(text::kMountFailed);
    return false;
  }
  return true;
}

}  // namespace zel::comm
