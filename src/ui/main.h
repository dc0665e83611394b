// The operator window Form1. It lets the operator pick the port and the
// model, start and abort a run, and read the run's status and the unit's
// version. It never talks to the unit: it starts a run session, sets or
// clears AbortRequested, and applies what the session hands it on the UI
// thread.
//
// States, by the enabled controls:
//   Idle      Button1 on,  Button2 off, CheckBox1/ComboBox1 on   (close allowed)
//   Running   Button1 off, Button2 on,  CheckBox1/ComboBox1 off
//   Aborting  Button1 off, Button2 off, CheckBox1/ComboBox1 off
//
// Keyboard focus: a start moves it off 開始 to the window itself, never on
// to 中止, so a second Space cannot abort the run; the operator aborts by a
// click, or by a key press after moving to 中止 with Tab. Every end of a run
// gives it back to 開始.
//
// Enter or Return on a focused button presses it, as Space does; the focus
// on 開始 is drawn from the first start of the program on.
//
// Tooltips: the window's own names its work directory; the status line says
// which input file the work directory lacks (checked when the window is
// made, at every start and at every end of a run), and after a run why the
// port did not open and whether the run's record or trace was lost (and
// why the station's rules refused a start, or that they went by this
// station's runs alone); the
// port list says why a port did not open; each port's item says what
// device the port maps to and whether it can be opened; the version line
// shows the whole version text. What keeps records from being written at
// all (an unwritable ZELTEST_RESULTS or ZELTEST_TRACE) is said in a
// message when the window first shows.
#pragma once

#include <QSize>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "model/run_report.h"
#include "platform/beeper.h"
#include "platform/clock.h"
#include "platform/serial_device.h"
#include "session/run_listener.h"
#include "session/run_records.h"
#include "session/run_session.h"
#include "ui_kit/port_list.h"
#include "ui_kit/qt_ui_thread.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace zel::ui {
struct SystemServices;
}

class TForm1 final : public QWidget, private zel::session::RunListener {
  Q_OBJECT

 public:
  // The real ports, clock and bell, traced to the file in ZELTEST_TRACE.
  explicit TForm1(QWidget* parent = nullptr);
  // The given services; all must outlive the window.
  TForm1(zel::platform::SerialPortOpener& ports, zel::platform::Clock& clock, zel::platform::Beeper& beeper,
         QWidget* parent = nullptr);
  // Ends a run still going (abort, then serve its hand-offs until it is
  // done) before the window goes.
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // ---- Handlers ----
  void FormCreate();
  void Button1Click();  // start
  void Button2Click();  // abort
  void Button3Click();  // back to idle after a run
  // True when the window may close: only while no run is active.
  bool FormCloseQuery() const;
  // What a signal to the program asks for: a run still going is aborted,
  // and the window closes once it has ended (its record kept).
  void CloseWhenIdle();

  // Where runs read TEST.TXT and TEST.BIN and write their copies; the
  // current directory unless set. Only while no run is active.
  void SetWorkDirectory(const std::string& directory);
  const std::string& WorkDirectory() const { return workDirectory_; }
  // Works in the user's own directory, $XDG_DATA_HOME/zeltest/work, made
  // with the sample input files when missing; where it cannot be made, in
  // the current directory, saying why on standard error and in the message
  // when the window first shows.
  void UseUserWorkDirectory();
  // Something that keeps this window's runs from being recorded or from
  // working at all, told in the message when the window first shows (and
  // by the caller on standard error).
  void AddStartupProblem(const std::string& problem);

  // ---- What the run hands the window, on the UI thread ----
  void SetStatusCaption(const std::string& text);   // Label1
  void SetVersionCaption(const std::string& text);  // Label2
  // Back to idle after a run (Button3Click), with what it left to say.
  void ResetAfterRun(const zel::model::RunReport& report);

  // ---- Components ----
  QLabel* Label1;  // status line
  QLabel* Label2;  // the unit's version
  QPushButton* Button1;
  QPushButton* Button2;
  QPushButton* Button3;
  QCheckBox* CheckBox1;
  zel::ui::PortList* ComboBox1;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  TForm1(std::unique_ptr<zel::ui::SystemServices> own, QWidget* parent);
  void CreateComponents();
  // Puts the keyboard focus on the window itself, where a key does nothing.
  void ParkFocus();
  // Label1's tooltip: what the last run left to say and what the work
  // directory lacks, a line each.
  void ShowStatusNotes();
  void ShowStartupProblems();
  // The fixed position where the window fits on its screen with its frame,
  // else inside it.
  void KeepOnScreen();
  void WaitForRunToEnd();
  // ---- session::RunListener ----
  void OnRunBegan(const zel::session::RunBegan& began) override;
  void OnStatus(const std::string& text, bool progress) override;
  void OnVersion(const std::string& text) override;
  void OnRunEnded(const zel::model::RunReport& report, bool last) override;
  // The station's rules refused the run: back to idle, the status line's
  // text as it was, the refusal in its tooltip.
  void OnRunRefused(const zel::session::RunRefused& refused) override;

  std::unique_ptr<zel::ui::SystemServices> ownServices_;  // only with the real services
  zel::platform::SerialPortOpener& ports_;
  zel::platform::Clock& clock_;
  zel::platform::Beeper& beeper_;
  zel::ui::QtUiThread uiThread_;
  QSize placedFrame_;  // the frame's size when the window was last placed
  std::string workDirectory_;
  // The results file (ZELTEST_RESULTS) and store when the window was made,
  // each run's record kept on the run's own thread. Only with services
  // given; the window's own services keep theirs, with the trace.
  std::unique_ptr<zel::session::RunRecords> ownRecords_;
  // Why runs go without a trace (ZELTEST_TRACE cannot be written); empty
  // when they have one or none was asked for.
  std::string traceProblem_;
  std::vector<std::string> startupProblems_;
  bool startupProblemsShown_ = false;
  QStringList runNotes_;  // what the last run left to say
  QString missingFilesNote_;
  QString directoryNote_;  // why the last run worked in another directory (session::RunBegan)
  // From a start until the run's reset; the run may still need the UI
  // thread in this time, so it must not be joined from here.
  bool runActive_ = false;
  bool closeWhenIdle_ = false;
  // Every run of the window, on the shared AbortRequested flag.
  std::unique_ptr<zel::session::RunSession> session_;
};
