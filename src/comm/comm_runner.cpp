// The run: open the port, the ten steps in their fixed order up to the first
// failure, then close, beep and hand the window back. Status and version
// texts reach the window through the UI thread, and the runner waits until
// they are applied.
#include "comm/abort_flag.h"
#include "comm/comm.h"
#include "comm/status_texts.h"
#include "platform/diagnostics.h"

TComm::TComm(const CommServices& services, RunChoice choice)
    : services_(services), choice_(std::move(choice)) {}

TComm::~TComm() {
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
  services_.uiThread.RunAndWait([this] { services_.window.SetStatusCaption(StatusText); });
}

void TComm::ShowVersion(const std::string& text) {
  StatusText = text;
  services_.uiThread.RunAndWait([this] { services_.window.SetVersionCaption(StatusText); });
}

bool TComm::Aborted() const { return AbortRequested.load(); }

bool TComm::ReportAborted() {
  ShowStatus(text::kAborted);
  return false;
}

bool TComm::ReportError(const std::string& prefix, int n) {
  ShowStatus(prefix + std::to_string(n) + ")");
  return false;
}

std::string TComm::LocalPath(const std::string& name) const {
  return choice_.directory + "/" + name;
}

void TComm::RunTests() {
  try {
    ReplyTimeout = 3000;
    ShowVersion("");
    ShowStatus(text::kStart);
    ClockedMode = choice_.zel7t;
    if (!OpenPort(choice_.portName)) {
      ShowStatus(text::kCannotOpenPort);
      services_.beeper.Beep(zel::platform::kBeepDefault);
      services_.uiThread.RunAndWait([this] { services_.window.ResetAfterRun(); });
      return;
    }
    const bool textPassed = CheckVersion() && CheckCardInsertion() && CheckClock() && FormatCard() &&
                            TextWriteTest() && TextReadTest() && TextCompareTest();
    if (textPassed) {
      EnterBinaryMode();
      if (BinaryWriteTest() && BinaryReadTest() && BinaryCompareTest()) ShowStatus(text::kCompleted);
    }
  } catch (const std::exception& error) {
    zel::platform::ReportDiagnostic(std::string("zeltest: run ended by an internal error: ") + error.what());
  } catch (...) {
    zel::platform::ReportDiagnostic("zeltest: run ended by an internal error");
  }
  ClosePort();
  services_.beeper.Beep(zel::platform::kBeepDefault);
  services_.uiThread.RunAndWait([this] { services_.window.ResetAfterRun(); });
}
