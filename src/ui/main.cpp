// The window's components and layout (fixed, in pixels at 96 dpi), its
// handlers, and the run session its runs go through.
#include "ui/main.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <cstdlib>
#include <exception>

#include "comm/abort_flag.h"
#include "platform/display_text.h"
#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/work_directory.h"
#include "ports/port_names.h"
#include "ports/port_opener.h"
#include "ui_kit/port_list.h"
#include "ui_kit/qt_beeper.h"
#include "ui_kit/screen_fit.h"
#include "ui_kit/reason_text.h"
#include "ui_kit/window_common.h"
#include "ui_kit/window_language.h"
#include "ui_kit/window_words.h"

namespace zel::ui {

struct SystemServices {
  session::RunRecords records{session::RecordSettingsFromEnvironment()};
  ports::PortOpener ports{records.TraceFor("")};
  platform::SystemClock clock;
  QtBeeper beeper;
};

}  // namespace zel::ui

namespace {

constexpr size_t kStatusCharsShown = 200;  // more than the line's width holds
constexpr QPoint kWindowPosition(192, 107);

// Labels show text as it is: a unit's reply must not be able to format the
// window. Like the window's labels they draw from their top left.
QLabel* NewLabel(QWidget* parent, const QString& name) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

QPushButton* NewButton(QWidget* parent, const QString& name, const QString& caption) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  return button;
}

}  // namespace

TForm1::TForm1(QWidget* parent) : TForm1(std::make_unique<zel::ui::SystemServices>(), parent) {}

TForm1::TForm1(std::unique_ptr<zel::ui::SystemServices> own, QWidget* parent)
    : QWidget(parent),
      ownServices_(std::move(own)),
      ports_(ownServices_->ports),
      clock_(ownServices_->clock),
      beeper_(ownServices_->beeper),
      traceProblem_(ownServices_->records.TraceProblem()) {
  if (const std::string& problem = ownServices_->records.TraceBudgetProblem(); !problem.empty()) {
    zel::platform::ReportNote(problem);
  }
  if (!traceProblem_.empty()) {
    zel::platform::ReportNote(traceProblem_ + "; runs go on without a trace");
    AddStartupProblem(zel::ui::TraceProblemWords(traceProblem_).toStdString());
  }
  CreateComponents();
  FormCreate();
}

TForm1::TForm1(zel::platform::SerialPortOpener& ports, zel::platform::Clock& clock, zel::platform::Beeper& beeper,
               QWidget* parent)
    : QWidget(parent), ports_(ports), clock_(clock), beeper_(beeper) {
  CreateComponents();
  FormCreate();
}

TForm1::~TForm1() {
  WaitForRunToEnd();
  session_.reset();
}

void TForm1::CreateComponents() {
  zel::ui::UseWindowLanguage();
  // The records of the window's own services, or (with services given)
  // records of its own without a trace.
  if (!ownServices_) {
    zel::session::RecordSettings settings = zel::session::RecordSettingsFromEnvironment();
    settings.trace.reset();
    ownRecords_ = std::make_unique<zel::session::RunRecords>(settings);
  }
  zel::session::RunRecords& records = ownServices_ ? ownServices_->records : *ownRecords_;
  session_ = std::make_unique<zel::session::RunSession>(
      zel::session::SessionServices{ports_, clock_, beeper_, uiThread_}, &AbortRequested);
  session_->AddListener(this);
  records.AttachTo(*session_);
  if (const std::string& reason = records.ResultsProblem(); !reason.empty()) {
    zel::platform::ReportNote(reason + "; runs go on without their records");
    AddStartupProblem(zel::ui::ResultsProblemWords(reason).toStdString());
  }
  if (const std::string& reason = records.StoreProblem(); !reason.empty()) {
    zel::platform::ReportNote(reason + "; the runs are kept in no store");
    AddStartupProblem(zel::ui::StoreProblemWords(reason).toStdString());
  }
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("ZEL テストプログラム"));
  setWindowIcon(zel::ui::WindowIcon());
  // Fixed single border: system menu, minimise and close, no maximise.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  // The default window palette is the button face colour the window wants.
  setFont(zel::ui::WindowFont());
  setFixedSize(506, 98);
  KeepOnScreen();

  Label1 = NewLabel(this, QStringLiteral("Label1"));
  Label1->setGeometry(8, 24, 489, 12);
  Label1->setText(QStringLiteral("開始ボタンを押してください"));

  // Sized to its text whenever the text changes.
  Label2 = NewLabel(this, QStringLiteral("Label2"));
  Label2->setGeometry(8, 40, 4, 12);

  // Enter and Return press a focused button as Space does.
  Button1 = NewButton(this, QStringLiteral("Button1"), QStringLiteral("開始"));
  Button1->setAutoDefault(true);
  Button1->setGeometry(336, 64, 75, 25);
  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);

  Button2 = NewButton(this, QStringLiteral("Button2"), QStringLiteral("中止"));
  Button2->setAutoDefault(true);
  Button2->setGeometry(416, 64, 75, 25);
  Button2->setEnabled(false);
  connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);

  // Out of the operator's reach: the reset at the end of every run goes
  // through its handler.
  Button3 = NewButton(this, QStringLiteral("Button3"), QStringLiteral("Button3"));
  Button3->setGeometry(376, 64, 75, 25);
  Button3->setVisible(false);
  connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);

  CheckBox1 = new QCheckBox(QStringLiteral("ZEL7T"), this);
  CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
  CheckBox1->setGeometry(104, 70, 65, 17);

  ComboBox1 = new zel::ui::PortList(this);
  ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
  ComboBox1->setEditable(false);
  ComboBox1->setGeometry(24, 68, 65, 20);
  for (int n = 1; n <= zel::ports::kComPortCount; ++n) ComboBox1->addItem(QStringLiteral("COM%1").arg(n));

  setTabOrder(Button1, Button2);
  setTabOrder(Button2, Button3);
  setTabOrder(Button3, CheckBox1);
  setTabOrder(CheckBox1, ComboBox1);
}

void TForm1::FormCreate() {
  ComboBox1->setCurrentIndex(0);
  SetWorkDirectory(".");
  Button1->setFocus(Qt::OtherFocusReason);
}

void TForm1::ParkFocus() { setFocus(Qt::OtherFocusReason); }

void TForm1::SetWorkDirectory(const std::string& directory) {
  if (runActive_) return;
  workDirectory_ = zel::platform::AbsolutePath(directory);
  setToolTip(zel::ui::PlainToolTip(tr("作業ディレクトリ: %1").arg(QString::fromStdString(workDirectory_))));
  missingFilesNote_ = zel::ui::MissingFilesWords(workDirectory_);
  ShowStatusNotes();
}

void TForm1::UseUserWorkDirectory() {
  std::string problem;
  std::string directory = zel::platform::UserWorkDirectory(zel::platform::kWindowWorkName);
  if (directory.empty()) {
    problem = "no work directory of the user's own: neither XDG_DATA_HOME nor HOME is set";
  } else if (!zel::platform::PrepareWorkDirectory(directory, zel::platform::SamplesDirectory(), problem)) {
    directory.clear();
  }
  if (directory.empty()) {
    zel::platform::ReportNote(problem + "; the window works in the current directory");
    AddStartupProblem(tr("作業ディレクトリを作れません: %1。カレントディレクトリで作業します。")
                          .arg(zel::ui::ReasonText(problem))
                          .toStdString());
    return;
  }
  SetWorkDirectory(directory);
}

void TForm1::AddStartupProblem(const std::string& problem) {
  startupProblems_.push_back(problem);
  if (startupProblemsShown_) ShowStartupProblems();
}

void TForm1::ShowStatusNotes() {
  QStringList notes = runNotes_;
  if (!directoryNote_.isEmpty()) notes << directoryNote_;
  if (!missingFilesNote_.isEmpty()) notes << missingFilesNote_;
  Label1->setToolTip(notes.isEmpty() ? QString() : zel::ui::PlainToolTip(notes.join(QLatin1Char('\n'))));
}

void TForm1::ShowStartupProblems() {
  startupProblemsShown_ = true;
  zel::ui::OpenStartupProblems(this, startupProblems_);
}

void TForm1::KeepOnScreen() {
  QScreen* screen = QGuiApplication::screenAt(kWindowPosition);
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  // Before the first show the frame is unknown and the client size stands in.
  const QSize frame = isVisible() ? frameGeometry().size() : size();
  placedFrame_ = frame;
  move(zel::ui::PlaceInside(kWindowPosition, frame, screen->availableGeometry()));
}

void TForm1::Button1Click() {
  // Only reachable while idle; this guards a call made while a run is active.
  if (runActive_) return;
  AbortRequested.store(false);
  // Off 開始 before it is disabled: Qt would hand the focus on to 中止.
  ParkFocus();
  runNotes_.clear();
  directoryNote_.clear();
  missingFilesNote_ = zel::ui::MissingFilesWords(workDirectory_);
  ShowStatusNotes();
  ComboBox1->setToolTip(QString());
  Button1->setEnabled(false);
  Button2->setEnabled(true);
  CheckBox1->setEnabled(false);
  ComboBox1->setEnabled(false);

  zel::session::RunRequest request;
  request.port = "COM" + std::to_string(ComboBox1->currentIndex() + 1);
  request.zel7t = CheckBox1->isChecked();
  request.directory = workDirectory_;
  std::string reason;
  if (session_->Start(std::move(request), reason)) {
    runActive_ = true;
  } else {
    // No thread, so no run: back to idle at once.
    zel::platform::ReportNote(reason);
    Button3Click();
  }
}

void TForm1::Button2Click() {
  AbortRequested.store(true);
  ParkFocus();
  Button1->setEnabled(false);
  Button2->setEnabled(false);
}

void TForm1::Button3Click() {
  Button1->setEnabled(true);
  Button2->setEnabled(false);
  CheckBox1->setEnabled(true);
  ComboBox1->setEnabled(true);
  Button1->setFocus(Qt::OtherFocusReason);
}

bool TForm1::FormCloseQuery() const { return Button1->isEnabled(); }

void TForm1::CloseWhenIdle() {
  closeWhenIdle_ = true;
  if (!runActive_) {
    close();
  } else if (Button2->isEnabled()) {
    Button2Click();
  }
}

void TForm1::closeEvent(QCloseEvent* event) {
  event->setAccepted(FormCloseQuery());
  if (!event->isAccepted()) return;
  // The last runs to the fleet's server, for at most two seconds; what is
  // left stays queued for the next program, and is said.
  zel::session::RunRecords& records = ownServices_ ? ownServices_->records : *ownRecords_;
  if (const std::string left = records.SendQueuedBeforeExit(); !left.empty()) {
    SetStatusCaption(zel::ui::ReasonText(left).toStdString());
    zel::platform::ReportNote(left);
  }
}

void TForm1::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // A window manager frames the window after it shows; once the frame's
  // size is known (or changes), place the window again with it. A move by
  // the operator keeps the frame's size and stays where they put it.
  if (isVisible() && frameGeometry().size() != placedFrame_) KeepOnScreen();
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Now the frame around the client area is known.
  if (!event->spontaneous()) KeepOnScreen();
  // Some styles draw the focus only in a window that has seen a key move
  // it, and showing a window forgets that: the operator should see at once
  // where Enter goes.
  setAttribute(Qt::WA_KeyboardFocusChange);
  // Once the window is up, so that the message shows over it.
  if (!startupProblemsShown_) QMetaObject::invokeMethod(this, &TForm1::ShowStartupProblems, Qt::QueuedConnection);
}

void TForm1::SetStatusCaption(const std::string& text) {
  // The line shows its first few dozen characters; a progress text grows a
  // dot a block, and laying out all of it each time would slow the run.
  Label1->setText(QString::fromStdString(zel::platform::OneLine(zel::platform::FirstChars(text, kStatusCharsShown))));
}

void TForm1::SetVersionCaption(const std::string& text) {
  Label2->setText(QString::fromStdString(zel::platform::OneLine(text)));
  Label2->adjustSize();
  // A long version runs past the window's edge; the tooltip shows it whole.
  Label2->setToolTip(zel::ui::PlainToolTip(text));
}

void TForm1::ResetAfterRun(const zel::model::RunReport& report) {
  runActive_ = false;
  runNotes_.clear();
  if (report.outcome == zel::model::Outcome::PortNotOpened && !report.portFailure.empty()) {
    const QString why = QString::fromStdString(report.portName) + QStringLiteral(": ") + zel::ui::ReasonText(report.portFailure);
    runNotes_ << why;
    ComboBox1->setToolTip(zel::ui::PlainToolTip(why));
  }
  for (const zel::model::RecordFailure& failure : report.recordFailures) {
    zel::platform::ReportNote(failure.reason);
    runNotes_ << zel::ui::RecordLostWords(failure.reason);
  }
  if (!traceProblem_.empty()) runNotes_ << zel::ui::TraceLostWords(traceProblem_);
  missingFilesNote_ = zel::ui::MissingFilesWords(workDirectory_);
  ShowStatusNotes();
  Button3Click();
  if (closeWhenIdle_) QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void TForm1::OnRunBegan(const zel::session::RunBegan& began) {
  // Another window's run holds the work directory: this one works beside it.
  directoryNote_ = began.directoryNote.empty() ? QString() : zel::ui::ReasonText(began.directoryNote);
  if (!began.rulesNote.empty()) {
    directoryNote_ += (directoryNote_.isEmpty() ? QString() : QStringLiteral("\n")) + zel::ui::ReasonText(began.rulesNote);
    zel::platform::ReportNote(began.rulesNote);
  }
  if (!directoryNote_.isEmpty()) ShowStatusNotes();
}

void TForm1::OnRunRefused(const zel::session::RunRefused& refused) {
  runActive_ = false;
  const zel::rules::Decision& decision = refused.decision;
  zel::platform::ReportNote("refused by the station's rules (" + std::string(zel::rules::RuleName(decision.rule)) +
                            "): " + decision.reason);
  // The window's words first; what the rules said, and the history they
  // went by, as they said it.
  runNotes_.clear();
  runNotes_ << tr("ステーションのルールにより実行しませんでした (%1): %2")
                   .arg(QString::fromLatin1(zel::rules::RuleName(decision.rule)), zel::ui::ReasonText(decision.reason))
            << zel::ui::ReasonText(decision.history);
  if (!decision.fallback.empty()) runNotes_ << zel::ui::ReasonText(decision.fallback);
  if (!refused.eventFailure.empty()) runNotes_ << zel::ui::ReasonText(refused.eventFailure);
  ShowStatusNotes();
  Button3Click();
  if (closeWhenIdle_) QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void TForm1::OnStatus(const std::string& text, bool /*progress*/) { SetStatusCaption(text); }

void TForm1::OnVersion(const std::string& text) { SetVersionCaption(text); }

void TForm1::OnRunEnded(const zel::model::RunReport& report, bool /*last*/) { ResetAfterRun(report); }

void TForm1::WaitForRunToEnd() {
  if (!runActive_) return;
  // Normally the close query keeps the window up during a run; this is for
  // an application that quits regardless. The run blocks on this thread
  // for every hand-off, so serve them until its end has come.
  AbortRequested.store(true);
  while (runActive_) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
