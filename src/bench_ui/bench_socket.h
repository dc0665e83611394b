// One socket of the bench window: a row of controls and the runs on it.
// Each socket has a run session of its own (each run on its own thread,
// with its own port and its own abort flag), so a socket starts, aborts and
// ends without touching another; the row is a view of its session. The row
// has the one-unit window's states:
//   Idle      start on,  abort off, serial, port and ZEL7T box on (and its loop can be set)
//   Running   start off, abort on,  serial, port and ZEL7T box off (the run read them)
//   Aborting  start off, abort off, serial, port and ZEL7T box off
// and, as there, the run hands every status, version and the end of the
// run to the UI thread and waits until they are applied.
//
// A row set to repeat (F6 or its number's context menu, while it is idle:
// repeat_dialog.h) runs a soak loop: its number shows "1↻", its session
// runs the sequence again and again, each iteration its own record, and
// the row stays Running for the whole loop; its status cell says which
// iteration runs ("反復 2/5 · ..."), abort ends the loop with the running
// iteration aborted, and at the loop's end the result cell shows the last
// iteration's verdict, its tooltip and the details the loop's summary line.
//
// Keys: a start or an abort from the keyboard leaves the focus on the
// row's number (drawn framed), where Space and Return do nothing and
// Escape aborts the row (bench_row_keys.h); the end of the run gives it
// back to 開始.
#pragma once

#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_ui/bench_services.h"
#include "bench_ui/elided_label.h"
#include "bench_ui/run_details.h"
#include "bench_ui/run_progress.h"
#include "model/run_report.h"
#include "report/report_figures.h"
#include "identity/soak.h"
#include "platform/ui_thread.h"
#include "session/run_listener.h"
#include "session/run_records.h"
#include "session/run_session.h"

class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QWidget;

namespace zel::bench_ui {

class BenchPortBox;
class ElidedLabel;

// The result cell's colour for each way a run can end.
QColor ResultColour(model::Outcome outcome);

// The sound each way a run can end makes (platform::Beeper types).
uint32_t EndSound(model::Outcome outcome);

class BenchSocket final : private session::RunListener {
  Q_DECLARE_TR_FUNCTIONS(zel::bench_ui::BenchSocket)

 public:
  // What the window learns from its sockets, and asks of them, on the UI thread.
  struct Host {
    std::function<void()> stateChanged;                                      // a start, an abort or an end
    std::function<void(size_t socket, const model::RunReport& report)> ended;  // a run's report, complete
    // Something the operator must know about the row (a refused serial or
    // port), for the window's status line; "" clears it.
    std::function<void(size_t socket, const QString& text)> say;
    // True when another socket's run is on the unit with this serial.
    std::function<bool(size_t socket, const std::string& serial)> serialInUse;
    // A serial was scanned (typed, then Return) and the row started.
    std::function<void(size_t socket)> scanned;
    // What the details panel shows of the row has changed.
    std::function<void(size_t socket)> detailsChanged;
    // The station's rules refused the row's unit (no run was made).
    std::function<void(size_t socket, const session::RunRefused& refused)> refused;
  };

  // Puts its controls in `grid`'s row `row`, children of `parent`. Runs work
  // in `workdirRoot`/<socket+1>-<port>/ (socket_directory.h), made by the
  // run itself; `records` (which must outlive the socket) keeps their
  // records and trace.
  BenchSocket(size_t socket, const std::string& port, std::string workdirRoot, const BenchServices& services,
              session::RunRecords& records, platform::UiThread& uiThread, Host host, QWidget* parent,
              QGridLayout* grid, int row);
  // Joins the last run's thread: only once no run is active.
  ~BenchSocket() override;
  BenchSocket(const BenchSocket&) = delete;
  BenchSocket& operator=(const BenchSocket&) = delete;

  // The row's start button: false (and why, in the row and the window's
  // status line) when the serial is refused or a run is active.
  bool Start();
  // The same for a unit tested again though it passed, for `reason`, which
  // the run's record keeps.
  bool StartRetest(const std::string& reason);
  // The dialog that asks why a passed unit is tested again, while it is
  // open (RetestDialog); null otherwise.
  QWidget* OpenRetestDialog() const { return retestDialog_; }
  void Abort();  // the row's abort button
  // When the bench asks for serials, a row without one does not start.
  void AskForSerial(bool ask);
  // Marks a row that was not started for want of a serial (F5); cleared
  // when a serial is typed or the row starts.
  void MarkSerialMissing();
  bool HasSerialText() const;
  // The row's loop: runs in a row (1 to kMaxRowRepeat), and whether the
  // loop stops at a run that does not pass.
  void SetRepeat(int runs, bool untilFail);
  int RepeatCount() const { return repeat_; }
  bool RepeatsUntilFail() const { return untilFail_; }
  // The soak loop the row is set to; none for a single run.
  std::optional<identity::SoakPlan> LoopPlan() const;
  // Opens the dialog that sets the row's loop (F6); nothing while the row
  // runs.
  void EditRepeat();

  bool Idle() const { return !session_->Active(); }
  bool Running() const { return session_->Active() && !session_->AbortAsked(); }
  // From a start until the run has handed back its end.
  bool Active() const { return session_->Active(); }
  std::string Port() const;
  // The serial of the unit in the socket's running or last run.
  const std::optional<std::string>& RunSerial() const { return runSerial_; }
  // Brings the elapsed time of a running socket up to date.
  void ShowElapsed();
  // What the details panel shows of the row.
  RowDetails Details() const;
  // The station's ports' fixture health (fixture_check.h): a suspect port
  // marks the row's number ("3⚠"), with its figures in the number's
  // tooltip and in the details; kept for the row's next port too.
  void ShowFixtureHealth(const std::vector<report::PortHealth>& ports);
  const std::optional<report::PortHealth>& SuspectPort() const { return suspectPort_; }
  // The row's controls that take the keyboard focus, left to right.
  std::vector<QWidget*> FocusControls() const;
  // The one of start and abort that acts now (start while the row is
  // idle), for the focus.
  QWidget* MainAction() const;
  // A time as the row shows it: minutes, then seconds in two digits ("12:34").
  static QString MinutesAndSeconds(qint64 ms);

  // ---- Controls, left to right ----
  QLabel* NumberLabel;  // "1", "2", ...; holds the focus after a start
  QLineEdit* SerialField;
  BenchPortBox* PortBox;
  QCheckBox* Zel7tBox;
  ElidedLabel* VersionLabel;
  ElidedLabel* StatusLabel;
  QProgressBar* ProgressBar;
  QLabel* ElapsedLabel;
  ElidedLabel* ResultCell;
  QPushButton* StartButton;
  QPushButton* AbortButton;

 private:
  // The runner's end-of-run beep is left out: the row sounds the run's
  // end by its outcome (EndSound); the rest pass through.
  class RowBeeper final : public platform::Beeper {
   public:
    explicit RowBeeper(platform::Beeper& bell) : bell_(bell) {}
    void Beep(uint32_t type) override {
      if (type != platform::kBeepDefault) bell_.Beep(type);
    }

   private:
    platform::Beeper& bell_;
  };

  // ---- session::RunListener: on the UI thread ----
  void OnRunBegan(const session::RunBegan& began) override;
  void OnStatus(const std::string& text, bool progress) override;
  void OnVersion(const std::string& text) override;
  void OnStepBegan(model::StepId step) override;
  void OnBlockMoved(model::StepId step, uint64_t blocks) override;
  void OnRunEnded(const model::RunReport& report, bool last) override;
  // Marks the row (a red frame, the rule's reason) and, for a unit refused
  // as passed, asks for the reason of a retest.
  void OnRunRefused(const session::RunRefused& refused) override;

  bool StartRun(const std::optional<std::string>& retestReason);
  void AskRetest(const session::RunRefused& refused);
  void ShowProgress();
  // "反復 2/5" (or "反復 2" without a bound) while a loop runs; else empty.
  QString IterationText() const;
  // The row's number, marked when the row is set to loop.
  void ShowNumber();
  void SetIdle(bool idle);
  void ShowResult(const model::RunReport& report);
  void ClearResult();
  // An idle row whose port changed: the last port's verdict is gone.
  void ForgetLastRun();
  void Refuse(const QString& why);
  // A serial refused: said, and left selected in the field to be replaced.
  void RefuseSerial(const QString& why);
  void ClearSerialMark();
  // Moves the keyboard focus off a control about to be disabled, to the
  // row's number, so that Qt does not hand it on to another control.
  void ParkFocusIfOn(QWidget* control);

  size_t socket_;
  std::string workdirRoot_;
  // Where a row's input files come from when its directory lacks them: the
  // directory the bench was started in, then the installed samples.
  std::vector<std::string> inputSources_;
  SocketServices services_;
  platform::Beeper& bell_;
  RowBeeper rowBeeper_;
  session::RunRecords& records_;
  Host host_;
  QWidget* parent_;
  bool askSerial_ = false;
  std::optional<std::string> runSerial_;
  QString refusedSerial_;  // the field's text as it was refused, until the next edit
  // The running (or last) request's loop, the iteration under way and the
  // loop's iterations so far.
  int repeat_ = 1;
  bool untilFail_ = false;
  std::optional<identity::SoakPlan> loop_;
  int iteration_ = 0;
  identity::SoakTally soakTally_;
  std::string loopSummary_;  // the last loop's summary line, once it ended
  std::vector<report::PortHealth> stationPorts_;   // as last looked up
  std::optional<report::PortHealth> suspectPort_;  // the row's port among them, when suspect
  std::optional<RunProgress> progress_;
  std::optional<model::RunReport> lastReport_;
  std::string missingFiles_;
  std::string directoryNote_;  // why the run works in another directory (session::RunBegan)
  std::string rulesNote_;      // what the station's rules said of the run (session::RunBegan)
  std::vector<std::string> notes_;
  std::vector<std::string> refusal_;  // why the station's rules refused the last start, a line each
  QWidget* retestDialog_ = nullptr;
  // The last run's trace as its session kept it, made text only when the
  // details panel shows it.
  std::shared_ptr<const ports::TraceRing> keptTrace_;
  QElapsedTimer elapsed_;
  // Its runs; the last one's thread is joined at the next start or when
  // the socket goes.
  std::unique_ptr<session::RunSession> session_;
};

}  // namespace zel::bench_ui
