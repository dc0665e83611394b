// The run: open the port, the ten steps in their fixed order (model::kSteps) up to
// the first failure, then close, beep and hand the window back. Status and
// version texts reach the window through the UI thread, and the runner
// waits until they are applied. The run's report records each step as it
// ends.
#include <cstdio>

#include "comm/abort_flag.h"
#include "comm/comm.h"
#include "comm/status_texts.h"
#include "platform/diagnostics.h"

namespace zel::comm {
namespace {

// RunTests puts this back at the start of each run, so a limit left raised by a step that ended in
// an exception does not carry over.
constexpr uint32_t kDefaultReplyTimeoutMs = 3000;

using StepMethod = bool (TComm::*)();

StepMethod MethodOf(model::StepId step) {
  switch (step) {
    case model::StepId::CheckVersion: return &TComm::CheckVersion;
    case model::StepId::CheckCardInsertion: return &TComm::CheckCardInsertion;
    case model::StepId::CheckClock: return &TComm::CheckClock;
    case model::StepId::FormatCard: return &TComm::FormatCard;
    case model::StepId::TextWriteTest: return &TComm::TextWriteTest;
    case model::StepId::TextReadTest: return &TComm::TextReadTest;
    case model::StepId::TextCompareTest: return &TComm::TextCompareTest;
    case model::StepId::BinaryWriteTest: return &TComm::BinaryWriteTest;
    case model::StepId::BinaryReadTest: return &TComm::BinaryReadTest;
    case model::StepId::BinaryCompareTest: return &TComm::BinaryCompareTest;
  }
  return nullptr;
}

}  // namespace

TComm::TComm(const CommServices& services, RunChoice choice)
    : services_(services), choice_(std::move(choice)) {}

void TComm::ShowStatus(const std::string& text) {
  abortBeforeLastStatus_ = Aborted();
  stage_ = text;
  StatusText = text;
  report_.finalStatus = text;
  services_.uiThread.RunAndWait([this] { services_.window.SetStatusCaption(StatusText); });
}

void TComm::ShowProgress(const std::string& text) {
  StatusText = text;
  report_.finalStatus = text;
  services_.uiThread.RunAndWait([this] { services_.window.SetProgressCaption(StatusText); });
}

void TComm::NoteBlockMoved() {
  const model::StepId step = runningStep_;
  const uint64_t blocks = ++blocksMoved_;
  services_.uiThread.RunAndWait([this, step, blocks] { services_.window.BlockMoved(step, blocks); });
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

// The prefix must bring the opening parenthesis: one ending in "(" with n = 9 ends in "(9)".
bool TComm::ReportError(const std::string& prefix, int n) {
  ShowStatus(prefix + std::to_string(n) + ")");
  return false;
}

std::string TComm::LocalPath(const std::string& name) const { return choice_.directory + "/" + name; }

bool TComm::RunStep(model::StepId step) {
  const uint32_t start = Tick();
  abortReported_ = false;
  stage_.clear();
  runningStep_ = step;
  blocksMoved_ = 0;
  services_.uiThread.RunAndWait([this, step] { services_.window.StepBegan(step); });
  abortBeforeLastStatus_ = Aborted();
  const bool passed = (this->*MethodOf(step))();
  // A step that fails after the abort came may have failed by it (a wait
  // it ended): aborted. One whose failure was shown before the abort came
  // reached its verdict: failed, whenever the abort comes after.
  const bool aborted = !passed && (abortReported_ || abortBeforeLastStatus_);
  report_.steps.push_back(model::StepResult{step, passed, aborted, Tick() - start, stage_});
  if (!passed) report_.failedStep = step;
  if (aborted) abortReported_ = true;
  return passed;
}

bool TComm::RunSteps() {
  bool binaryMode = false;
  for (const model::StepInfo& step : model::kSteps) {
    if (step.binary && !binaryMode) {
      EnterBinaryMode();
      binaryMode = true;
    }
    if (!RunStep(step.id)) return false;
  }
  return true;
}

void TComm::EndRun(model::Outcome outcome) {
  report_.outcome = outcome;
  report_.durationMs = Tick() - runStart_;
  services_.beeper.Beep(platform::kBeepDefault);
  // Here on the runner's thread: the window only shows how it went.
  if (recordKeeper_ != nullptr) recordKeeper_->KeepRecords(report_);
  services_.uiThread.RunAndWait([this] { services_.window.ResetAfterRun(report_); });
}

void TComm::RunTests() {
  report_ = model::RunReport{};
  const platform::LocalTime started = services_.clock.Now();
  report_.startedAt = platform::Iso8601(started);
  report_.startedUnixMs = platform::UnixMillis(started);
  report_.portName = choice_.portName;
  report_.device = services_.ports.DeviceFor(choice_.portName);
  report_.zel7t = choice_.zel7t;
  report_.identity = identity_;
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
      EndRun(model::Outcome::PortNotOpened);
      return;
    }
    passed = RunSteps();
    if (passed) ShowStatus(text::kCompleted);
  } catch (const std::exception& error) {
    platform::ReportNote(std::string("run ended by an internal error: ") + error.what());
    passed = false;
  } catch (...) {
    platform::ReportNote("run ended by an internal error");
    passed = false;
  }
  ClosePort();
  // An abort asked for while a step waited for the unit lets that step end
  // with its own message; the run was still aborted, not failed. A step
  // that had failed before the abort came keeps the run's verdict.
  model::Outcome outcome = model::Outcome::StepFailed;
  if (passed) {
    outcome = model::Outcome::Passed;
  } else if (abortReported_ || (!report_.failedStep && Aborted())) {
    outcome = model::Outcome::Aborted;
  }
  EndRun(outcome);
}

}  // namespace zel::comm
