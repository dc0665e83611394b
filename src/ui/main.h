// The operator window Form1. It lets the operator pick the port and the
// model, start and abort a run, and read the run's status and the unit's
// version. It never talks to the unit: it starts a TComm runner, sets or
// clears AbortRequested, and applies what the runner hands it on the UI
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
// Tooltips: the status line and the port list say why a port did not
// open; each port's item says what device the port maps to and whether it
// can be opened; the version line shows the whole version text.
#pragma once

#include <QWidget>
#include <memory>

#include "comm/comm.h"
#include "comm/runner_window.h"
#include "ui/port_list.h"
#include "ui/qt_ui_thread.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace zel::ui {
struct SystemServices;
}

class TForm1 final : public QWidget, public zel::comm::RunnerWindow {
  Q_OBJECT

 public:
  // The real ports, clock and bell.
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

  // ---- RunnerWindow: called by the runner on the UI thread ----
  void SetStatusCaption(const std::string& text) override;
  void SetVersionCaption(const std::string& text) override;
  void ResetAfterRun(const zel::comm::RunReport& report) override;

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

 private:
  TForm1(std::unique_ptr<zel::ui::SystemServices> own, QWidget* parent);
  void CreateComponents();
  // Puts the keyboard focus on the window itself, where a key does nothing.
  void ParkFocus();
  // The fixed position where the window fits on its screen, else inside it.
  void KeepOnScreen();
  void WaitForRunToEnd();

  std::unique_ptr<zel::ui::SystemServices> ownServices_;  // only with the real services
  zel::platform::SerialPortOpener& ports_;
  zel::platform::Clock& clock_;
  zel::platform::Beeper& beeper_;
  zel::ui::QtUiThread uiThread_;
  // ZELTEST_RESULTS when the window was made: where each run's record is
  // appended as a JSON line.
  std::string resultsPath_;
  // From a start until the runner's reset; the runner may still need the UI
  // thread in this time, so it must not be joined from here.
  bool runActive_ = false;
  // The last runner; joined and released at the next start or at the end.
  std::unique_ptr<zel::comm::TComm> runner_;
};
