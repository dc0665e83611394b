// The run: open the port, the ten steps in their fixed order up to the first
// failure, then close, beep and hand the window back. Status and version
// texts reach the window through the UI thread, and the runner waits until
// they are applied. The run's report records each step as it ends.
#include <cstdio>

#include "comm/comm.h"
#include "comm/status_texts.h"
#include "platform/diagnostics.h"

namespace zel::comm {
namespace {

constexpr uint32_t kDefaultReplyTimeoutMs = 3000;

using StepMethod = bool (TComm::*)();

StepMethod MethodOf(StepId step) {
  switch (step) {
    case StepId::CheckVersion: return &TComm::CheckVersion;
    case StepId::CheckCardInsertion: return &TComm::CheckCardInsertion;
    case StepId::CheckClock: return &TComm::CheckClock;
    case StepId::FormatCard: return &TComm::FormatCard;
    case StepId::TextWriteTest: return &TComm::TextWriteTest;
    case StepId::TextReadTest: return &TComm::TextReadTest;
    case StepId::TextCompareTest: return &TComm::TextCompareTest;
    case StepId::BinaryWriteTest: return &TComm::BinaryWriteTest;
    case StepId::BinaryReadTest: return &TComm::BinaryReadTest;
    case StepId::BinaryCompareTest: return &TComm::BinaryCompareTest;
  }
  return nullptr;
}

}  // namespace

std::string Iso8601(const platform::LocalTime& time) {
  const int offset = time.utcOffsetMinutes < 0 ? -time.utcOffsetMinutes : time.utcOffsetMinutes;
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", time.year, time.month, time.day,
                time.hour, time.minute, time.second, time.millisecond, time.utcOffsetMinutes < 0 ? '-' : '+',
                offset / 60, offset % 60);
  return text;
}

const char* StepName(StepId step) {
  switch (step) {
    case StepId::CheckVersion: return "CheckVersion";
    case StepId::CheckCardInsertion: return "CheckCardInsertion";
    case StepId::CheckClock: return "CheckClock";
    case StepId::FormatCard: return "FormatCard";
    case StepId::TextWriteTest: return "TextWriteTest";
    case StepId::TextReadTest: return "TextReadTest";
    case StepId::TextCompareTest: return "TextCompareTest";
    case StepId::BinaryWriteTest: return "BinaryWriteTest";
    case StepId::BinaryReadTest: return "BinaryReadTest";
    case StepId::BinaryCompareTest: return "BinaryCompareTest";
  }
  return "?";
}

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Passed: return "passed";
    case Outcome::StepFailed: return "step failed";
    case Outcome::PortNotOpened: return "port not opened";
    case Outcome::Aborted: return "aborted";
  }
  return "?";
}

TComm::TComm(const CommServices& services, RunChoice choice)
    : services_(services), choice_(std::move(choice)) {}

TComm::~TComm() { Join(); }

void TComm::Join() {
  if (thread_.joinable()) thread_.join();
}

void TComm::Start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] {
    RunTests();
    finished_.store(true);
  });
}

void TComm::ShowStatus(const std::string& text) {
  StatusText = text;
  report_.finalStatus = text;
  services_.uiThread.RunAndWait([this] { services_.window.SetStatusCaption(StatusText); });
}

void TComm::ShowVersion(const std::string& text) {
  StatusText = text;
  report_.version = text;
  services_.uiThread.RunAndWait([this] { services_.window.SetVersionCaption(StatusText); });
}

bool TComm::Aborted() const { return services_.abortRequested.load(); }

bool TComm::ReportAborted() {
  abortReported_ = true;
  ShowStatus(text::kAborted);
  return false;
}

bool TComm::ReportError(const std::string& prefix, int n) {
  ShowStatus(prefix + std::to_string(n) + ")");
  return false;
}

std::string TComm::LocalPath(const std::string& name) const { return choice_.directory + "/" + name; }

bool TComm::RunStep(StepId step) {
  const uint32_t start = Tick();
  abortReported_ = false;
  const bool passed = (this->*MethodOf(step))();
  const bool aborted = !passed && (abortReported_ || Aborted());
  report_.steps.push_back(StepResult{step, passed, aborted, Tick() - start, report_.finalStatus});
  if (!passed) report_.failedStep = step;
  if (aborted) abortReported_ = true;
  return passed;
}

bool TComm::RunSteps(std::initializer_list<StepId> steps) {
  for (const StepId step : steps) {
    if (!RunStep(step)) return false;
  }
  return true;
}

void TComm::EndRun(Outcome outcome) {
  report_.outcome = outcome;
  report_.durationMs = Tick() - runStart_;
  services_.beeper.Beep(platform::kBeepDefault);
  services_.uiThread.RunAndWait([this] { services_.window.ResetAfterRun(report_); });
}

void TComm::RunTests() {
  report_ = RunReport{};
  report_.startedAt = Iso8601(services_.clock.Now());
  report_.portName = choice_.portName;
  report_.device = services_.ports.DeviceFor(choice_.portName);
  report_.zel7t = choice_.zel7t;
  runStart_ = Tick();
  abortReported_ = false;
  bool passed = false;
  try {
    ReplyTimeout = kDefaultReplyTimeoutMs;
    ShowVersion("");
    ShowStatus(text::kStart);
    ClockedMode = choice_.zel7t;
    if (!OpenPort(choice_.portName)) {
      ShowStatus(text::kCannotOpenPort);
      EndRun(Outcome::PortNotOpened);
      return;
    }
    const bool textPassed =
        RunSteps({StepId::CheckVersion, StepId::CheckCardInsertion, StepId::CheckClock, StepId::FormatCard,
                  StepId::TextWriteTest, StepId::TextReadTest, StepId::TextCompareTest});
    if (textPassed) {
      EnterBinaryMode();
      passed = RunSteps({StepId::BinaryWriteTest, StepId::BinaryReadTest, StepId::BinaryCompareTest});
      if (passed) ShowStatus(text::kCompleted);
    }
  } catch (const std::exception& error) {
    platform::ReportDiagnostic(std::string("zeltest: run ended by an internal error: ") + error.what());
    passed = false;
  } catch (...) {
    platform::ReportDiagnostic("zeltest: run ended by an internal error");
    passed = false;
  }
  ClosePort();
  // An abort asked for while a step waited for the unit lets that step end
  // with its own message; the run was still aborted, not failed.
  Outcome outcome = Outcome::StepFailed;
  if (passed) {
    outcome = Outcome::Passed;
  } else if (abortReported_ || Aborted()) {
    outcome = Outcome::Aborted;
  }
  EndRun(outcome);
}

}  // namespace zel::comm
