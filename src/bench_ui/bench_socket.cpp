// A socket's controls, its runs' start, abort and end, and what the run
// hands the row on the UI thread.
#include "bench_ui/bench_socket.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QAction>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

#include "bench_ui/bench_port_box.h"
#include "bench_ui/bench_setting.h"
#include "bench_ui/repeat_dialog.h"
#include "bench_ui/retest_dialog.h"
#include "bench_ui/elided_label.h"
#include "bench_ui/fixture_check.h"
#include "bench_ui/socket_directory.h"
#include "bench_ui/step_names.h"
#include "identity/identity_text.h"
#include "platform/display_text.h"
#include "platform/diagnostics.h"
#include "platform/test_files.h"
#include "platform/work_directory.h"
#include "rules/rules_decision.h"
#include "ui_kit/port_list.h"
#include "ui_kit/reason_text.h"
#include "ui_kit/window_words.h"

namespace zel::bench_ui {

namespace {

// Shared by the status and result cells through OneLineText; the version cell does not use this
// limit.
constexpr size_t kStatusCharsShown = 200;  // more than the cell's width holds
// The bar counts in whole steps of a thousandth: a fraction of 0.25 is shown as 250.
constexpr int kProgressSteps = 1000;
constexpr int kResultIndent = 6;  // the result's colour shows left of its text

// Shows text as it is: a unit's reply must not format the window. A text
// that changes does not lay the window out again: the cell's width is its
// column's (bench_window.cpp), and what does not fit ends with "…".
ElidedLabel* NewCell(QWidget* parent, Qt::TextElideMode mode = Qt::ElideRight) {
  return new ElidedLabel(parent, mode);
}

// The text is cut to its first 200 characters before it is made one line, so a long reply is not
// worked through to its end for a cell that could not show it.
QString OneLineText(const std::string& text) {
  return QString::fromStdString(platform::OneLine(platform::FirstChars(text, kStatusCharsShown)));
}

QPushButton* RowButton(const QString& caption, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  // Return presses it, as Space does.
  button->setAutoDefault(true);
  // The caption's width plus 22 pixels, but at least 48: a caption 20 wide gives a button of 48,
  // one 40 wide gives 62.
  button->setFixedSize(std::max(48, button->fontMetrics().horizontalAdvance(caption) + 22), 25);
  return button;
}

// The status a run ended with, on one line; a run that had no work
// directory ends with the reason, in the window's words.
QString FinalStatusText(const model::RunReport& report) {
  if (report.outcome == model::Outcome::NoWorkDirectory) {
    return QString::fromStdString(platform::OneLine(ui::ReasonText(report.finalStatus).toStdString()));
  }
  return OneLineText(report.finalStatus);
}

bool AnyFailure(const identity::SoakTally& tally) {
  return tally.Count(model::Outcome::StepFailed) + tally.Count(model::Outcome::PortNotOpened) +
             tally.Count(model::Outcome::NoWorkDirectory) >
         0;
}

}  // namespace

QColor ResultColour(model::Outcome outcome) {
  switch (outcome) {
    case model::Outcome::Passed: return QColor(0x2e, 0x7d, 0x32);         // green
    case model::Outcome::StepFailed: return QColor(0xc6, 0x28, 0x28);     // red
    case model::Outcome::Aborted: return QColor(0xf9, 0xa8, 0x25);        // amber
    case model::Outcome::PortNotOpened: return QColor(0x6a, 0x1b, 0x9a);  // purple
    case model::Outcome::NoWorkDirectory: return QColor(0x6a, 0x1b, 0x9a);  // purple: nothing reached the unit
  }
  return QColor(Qt::gray);
}

uint32_t EndSound(model::Outcome outcome) {
  switch (outcome) {
    case model::Outcome::Passed: return platform::kBeepInformation;
    case model::Outcome::StepFailed:
    case model::Outcome::PortNotOpened:
    case model::Outcome::NoWorkDirectory: return platform::kBeepError;
    case model::Outcome::Aborted: break;
  }
  return platform::kBeepDefault;
}

// Part seconds are dropped and minutes are not carried into hours: 754999 ms is 754 s and gives
// "12:34", 3600000 ms gives "60:00".
QString BenchSocket::MinutesAndSeconds(qint64 ms) {
  const qint64 seconds = ms / 1000;
  return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

BenchSocket::BenchSocket(size_t socket, const std::string& port, std::string workdirRoot,
                         const BenchServices& services, session::RunRecords& records, platform::UiThread& uiThread,
                         Host host, QWidget* parent, QGridLayout* grid, int row)
    : socket_(socket),
      workdirRoot_(std::move(workdirRoot)),
      inputSources_{".", platform::SamplesDirectory()},
      services_(services.socket(socket)),
      bell_(services.beeper),
      rowBeeper_(services.beeper),
      records_(records),
      host_(std::move(host)),
      parent_(parent),
      session_(std::make_unique<session::RunSession>(
          session::SessionServices{services_.ports, services_.clock, rowBeeper_, uiThread})) {
  session_->AddListener(this);
  records_.AttachTo(*session_);
  const QString n = QString::number(socket + 1);

  NumberLabel = new QLabel(n, parent);
  NumberLabel->setObjectName(QStringLiteral("NumberLabel") + n);
  NumberLabel->setAlignment(Qt::AlignCenter);
  // Not a Tab stop; it holds the focus after a start, framed so that the
  // operator sees which row Escape aborts. Its context menu sets the
  // row's loop.
  NumberLabel->setFocusPolicy(Qt::ClickFocus);  // framed by its style (ShowNumber)
  auto* repeat = new QAction(tr("反復を設定… (F6)"), NumberLabel);
  QObject::connect(repeat, &QAction::triggered, parent, [this] { EditRepeat(); });
  NumberLabel->addAction(repeat);
  NumberLabel->setContextMenuPolicy(Qt::ActionsContextMenu);

  SerialField = new QLineEdit(parent);
  SerialField->setObjectName(QStringLiteral("SerialField") + n);
  SerialField->setMaxLength(256);  // longer than any serial: a refusal says so
  SerialField->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  SerialField->setMinimumWidth(60);
  SerialField->setToolTip(tr("この行のユニットのシリアル番号 (1〜64 文字)。読み取ったコードの後の Return で開始します"));
  QObject::connect(SerialField, &QLineEdit::textEdited, parent, [this](const QString& text) {
    ClearSerialMark();
    // A refused serial is replaced by the next one scanned or typed after
    // it, never joined to it; only a key that edits it (Backspace, a
    // character in its middle) keeps it to be mended.
    const QString refused = refusedSerial_;
    refusedSerial_.clear();
    if (!refused.isEmpty() && text.size() > refused.size() && text.startsWith(refused)) {
      SerialField->setText(text.mid(refused.size()));
    }
  });
  QObject::connect(SerialField, &QLineEdit::returnPressed, parent, [this] {
    if (Start() && host_.scanned) host_.scanned(socket_);
  });

  PortBox = new BenchPortBox(port, parent);
  PortBox->setObjectName(QStringLiteral("PortBox") + n);
  PortBox->setMinimumWidth(PortBox->fontMetrics().horizontalAdvance(QStringLiteral("COM99")) + 34);
  PortBox->Changed = [this] {
    ForgetLastRun();
    host_.say(socket_, QString());
    ShowFixtureHealth(stationPorts_);  // the new port's figures
  };
  PortBox->Refused = [this](const QString& why) { Refuse(why); };

  Zel7tBox = new QCheckBox(parent);
  Zel7tBox->setObjectName(QStringLiteral("Zel7tBox") + n);
  Zel7tBox->setAccessibleName(QStringLiteral("ZEL7T"));
  Zel7tBox->setToolTip(tr("ZEL7T: ユニットを制御線で動かす"));

  VersionLabel = NewCell(parent);
  VersionLabel->setObjectName(QStringLiteral("VersionLabel") + n);
  StatusLabel = NewCell(parent);
  StatusLabel->setObjectName(QStringLiteral("StatusLabel") + n);

  ProgressBar = new QProgressBar(parent);
  ProgressBar->setObjectName(QStringLiteral("ProgressBar") + n);
  ProgressBar->setRange(0, kProgressSteps);
  ProgressBar->setValue(0);
  ProgressBar->setTextVisible(false);
  ProgressBar->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  ProgressBar->setMinimumWidth(30);
  ProgressBar->setMaximumHeight(16);

  ElapsedLabel = new QLabel(parent);
  ElapsedLabel->setTextFormat(Qt::PlainText);
  ElapsedLabel->setObjectName(QStringLiteral("ElapsedLabel") + n);
  ElapsedLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  ElapsedLabel->setMinimumWidth(ElapsedLabel->fontMetrics().horizontalAdvance(QStringLiteral("59:59")) + 2);

  ResultCell = NewCell(parent);
  ResultCell->setObjectName(QStringLiteral("ResultCell") + n);
  // The start of a failure's message, with "…" where it goes on.
  ResultCell->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  ResultCell->setIndent(kResultIndent);
  ResultCell->setMinimumHeight(26);
  ResultCell->setAutoFillBackground(true);
  QFont resultFont = ResultCell->font();
  resultFont.setPixelSize(15);
  resultFont.setBold(true);
  ResultCell->setFont(resultFont);
  ClearResult();

  StartButton = RowButton(tr("開始"), parent);
  StartButton->setObjectName(QStringLiteral("StartButton") + n);
  QObject::connect(StartButton, &QPushButton::clicked, parent, [this] { Start(); });

  AbortButton = RowButton(tr("中止"), parent);
  AbortButton->setObjectName(QStringLiteral("AbortButton") + n);
  AbortButton->setEnabled(false);
  QObject::connect(AbortButton, &QPushButton::clicked, parent, [this] { Abort(); });

  AskForSerial(false);
  ShowNumber();
  int column = 0;
  for (QWidget* control : std::initializer_list<QWidget*>{NumberLabel, SerialField, PortBox, Zel7tBox, VersionLabel,
                                                          StatusLabel, ProgressBar, ElapsedLabel, ResultCell,
                                                          StartButton, AbortButton}) {
    grid->addWidget(control, row, column++);
  }
}

BenchSocket::~BenchSocket() {
  delete retestDialog_;  // asked for this row alone
  session_.reset();
}

std::string BenchSocket::Port() const { return PortBox->Port(); }

void BenchSocket::AskForSerial(bool ask) {
  askSerial_ = ask;
  // A Tab stop only where the bench asks for serials; elsewhere clicked
  // into, or reached with the arrow keys.
  SerialField->setFocusPolicy(ask ? Qt::StrongFocus : Qt::ClickFocus);
}

// A count out of range is brought into it, not refused: 0 becomes 1. A loop under way keeps its
// plan, since Start took a copy in loop_; the new values count from the next start.
void BenchSocket::SetRepeat(int runs, bool untilFail) {
  repeat_ = std::clamp(runs, 1, kMaxRowRepeat);
  untilFail_ = untilFail;
  ShowNumber();
}

void BenchSocket::ShowNumber() {
  const QString n = QString::number(socket_ + 1);
  const std::optional<identity::SoakPlan> plan = LoopPlan();
  QString text = n;
  QString tip = tr("F6: この行を繰り返し実行する");
  if (plan) {
    text += QStringLiteral("↻");
    const QString runs = plan->iterations ? tr("%1 回").arg(*plan->iterations) : tr("上限なし");
    tip = plan->untilFail ? tr("反復: %1、失敗まで (F6 で変更)").arg(runs) : tr("反復: %1 (F6 で変更)").arg(runs);
  }
  // A socket that fails good units, in red, before the next unit goes in.
  if (suspectPort_) {
    text += QStringLiteral("⚠");
    tip = SuspectPortLines(*suspectPort_).join(QLatin1Char('\n')) + QStringLiteral("\n\n") + tip;
  }
  NumberLabel->setText(text);
  NumberLabel->setToolTip(tip);
  NumberLabel->setStyleSheet(QStringLiteral("QLabel { border: 2px solid transparent; padding: 0 1px; %1}"
                                            "QLabel:focus { border-color: palette(highlight); }")
                                 .arg(suspectPort_ ? QStringLiteral("color: #c62828; font-weight: bold; ") : QString()));
}

void BenchSocket::ShowFixtureHealth(const std::vector<report::PortHealth>& ports) {
  stationPorts_ = ports;
  const std::string port = Port();
  std::optional<report::PortHealth> suspect;
  for (const report::PortHealth& p : stationPorts_) {
    if (p.suspect && p.port == port) suspect = p;
  }
  if (suspect == suspectPort_) return;
  suspectPort_ = std::move(suspect);
  ShowNumber();
  host_.detailsChanged(socket_);
}

void BenchSocket::EditRepeat() {
  if (session_->Active()) return;  // the run read it, as its port
  auto* dialog = new RepeatDialog(socket_, QString::fromStdString(Port()), repeat_, untilFail_, parent_->window());
  // The dialog deletes itself when closed, and open() returns at once, so nothing here may count
  // on its answer.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  QObject::connect(dialog, &QDialog::accepted, parent_, [this, dialog] {
    // A run may have begun while the dialog was open; the new loop is then dropped.
    if (!session_->Active()) SetRepeat(dialog->Runs(), dialog->UntilFail());
  });
  dialog->open();
}

std::optional<identity::SoakPlan> BenchSocket::LoopPlan() const {
  const int runs = repeat_;
  const bool untilFail = untilFail_;
  // With 1 and no stop at a failure there is no loop. 5 gives five iterations, 5 with the stop
  // gives five at most, and 1 with the stop gives a plan without a count.
  if (runs <= 1 && !untilFail) return std::nullopt;
  identity::SoakPlan plan;
  // Until a failure with ×1: no bound, as zeltest-cli --until-fail alone.
  if (runs > 1) plan.iterations = runs;
  plan.untilFail = untilFail;
  return plan;
}

// Blanks alone count as no serial.
bool BenchSocket::HasSerialText() const { return !SerialField->text().trimmed().isEmpty(); }

void BenchSocket::MarkSerialMissing() {
  SerialField->setStyleSheet(QStringLiteral("QLineEdit { border: 2px solid #c62828; }"));
  Refuse(tr("シリアル番号がありません"));
}

void BenchSocket::ClearSerialMark() { SerialField->setStyleSheet(QString()); }

void BenchSocket::RefuseSerial(const QString& why) {
  Refuse(why);
  // It stays to be seen, selected, so that the next scan replaces it.
  refusedSerial_ = SerialField->text();
  SerialField->selectAll();
}

void BenchSocket::Refuse(const QString& why) {
  StatusLabel->setText(why);
  StatusLabel->setToolTip(ui::PlainToolTip(why.toStdString()));
  notes_ = {why.toStdString()};
  host_.say(socket_, QString::fromStdString(platform::NumberedPort(socket_ + 1, Port())) + QStringLiteral(": ") + why);
  host_.detailsChanged(socket_);
}

bool BenchSocket::Start() { return StartRun(std::nullopt); }

bool BenchSocket::StartRetest(const std::string& reason) { return StartRun(reason); }

bool BenchSocket::StartRun(const std::optional<std::string>& retestReason) {
  if (session_->Active()) return false;
  if (PortBox->Editing()) return false;  // the name being typed is not the row's port yet
  std::optional<std::string> serial;
  std::string trimmed;
  std::string message;
  unsigned refused = 0;
  switch (identity::CheckSerial(SerialField->text().toStdString(), trimmed, message, &refused)) {
    case identity::IdentityRefusal::None: serial = trimmed; break;
    case identity::IdentityRefusal::Empty:
      if (askSerial_) {
        MarkSerialMissing();
        return false;
      }
      break;
    case identity::IdentityRefusal::TooLong:
      RefuseSerial(tr("シリアル番号が長すぎます (%1 文字まで)").arg(identity::kMaxIdentityChars));
      return false;
    case identity::IdentityRefusal::InvalidUtf8:
    case identity::IdentityRefusal::Surrogate:
    case identity::IdentityRefusal::ControlCharacter:
    case identity::IdentityRefusal::FormatCharacter:
    case identity::IdentityRefusal::LineSeparator:
      RefuseSerial(tr("シリアル番号に使えない文字があります (%1)")
                       .arg(QString::fromStdString(identity::CodePointName(refused))));
      return false;
  }
  if (serial && host_.serialInUse(socket_, *serial)) {
    RefuseSerial(tr("シリアル番号 %1 は別のソケットで実行中です").arg(QString::fromStdString(*serial)));
    return false;
  }
  if (serial) SerialField->setText(QString::fromStdString(*serial));
  refusedSerial_.clear();
  ClearSerialMark();
  host_.say(socket_, QString());
  for (QWidget* control : FocusControls()) ParkFocusIfOn(control);
  SetIdle(false);
  StatusLabel->setToolTip(QString());
  StatusLabel->setText(QString());
  ClearResult();
  progress_.reset();
  notes_.clear();
  refusal_.clear();
  rulesNote_.clear();
  missingFiles_.clear();
  directoryNote_.clear();
  ProgressBar->setValue(0);
  elapsed_.start();
  ElapsedLabel->setText(MinutesAndSeconds(0));
  runSerial_ = serial;
  loop_ = LoopPlan();
  iteration_ = 0;
  soakTally_ = identity::SoakTally();
  loopSummary_.clear();

  session::RunRequest request;
  request.port = Port();
  request.zel7t = Zel7tBox->isChecked();
  // Made on the run's own thread, never here.
  request.workdir = session::WorkdirPlan{workdirRoot_, socket_ + 1, inputSources_};
  request.identity.socket = static_cast<int>(socket_ + 1);
  request.identity.serial = serial;
  request.identity.retestReason = retestReason;
  request.loop = loop_;
  std::string reason;
  if (!session_->Start(std::move(request), reason)) {
    platform::ReportNote(reason);
    SetIdle(true);
    host_.stateChanged();
    return false;
  }
  host_.stateChanged();
  host_.detailsChanged(socket_);
  return true;
}

// Only asks the run to stop. The row stays active with both buttons off, so that neither a second
// abort nor a new start can be pressed, until OnRunEnded with `last` makes it idle.
void BenchSocket::Abort() {
  if (!session_->Active()) return;
  session_->Abort();
  ParkFocusIfOn(AbortButton);
  StartButton->setEnabled(false);
  AbortButton->setEnabled(false);
  host_.stateChanged();
}

// Switches between idle and running; the state between, with both buttons off, is set by Abort.
// NumberLabel itself stays enabled, since it has to hold the focus, and only its menu's actions go
// off.
void BenchSocket::SetIdle(bool idle) {
  StartButton->setEnabled(idle);
  AbortButton->setEnabled(!idle);
  SerialField->setEnabled(idle);
  PortBox->setEnabled(idle);
  Zel7tBox->setEnabled(idle);
  for (QAction* action : NumberLabel->actions()) action->setEnabled(idle);
}

// Controls that are off at the moment are in the list too; a caller that wants to focus one has to
// check.
std::vector<QWidget*> BenchSocket::FocusControls() const {
  return {SerialField, PortBox, Zel7tBox, StartButton, AbortButton};
}

// While an abort is under way both buttons are off, and the start button is returned.
QWidget* BenchSocket::MainAction() const { return AbortButton->isEnabled() ? AbortButton : StartButton; }

void BenchSocket::ParkFocusIfOn(QWidget* control) {
  // The window's own focus child: the one keys go to while it is active.
  const QWidget* focus = parent_->window()->focusWidget();
  // The focus may be in a child widget of the control, such as an editing field inside a box,
  // hence the test for an ancestor.
  if (focus != nullptr && (focus == control || control->isAncestorOf(focus))) {
    NumberLabel->setFocus(Qt::OtherFocusReason);
  }
}

// Does nothing once the run is over, so the final time that OnRunEnded wrote stays.
void BenchSocket::ShowElapsed() {
  if (session_->Active()) ElapsedLabel->setText(MinutesAndSeconds(elapsed_.elapsed()));
}

void BenchSocket::OnRunBegan(const session::RunBegan& began) {
  progress_.emplace(began.textBytes, began.binaryBytes);
  missingFiles_ = began.missingFiles.empty() ? std::string() : ui::MissingFilesWords(began.directory).toStdString();
  // The rules went by this station's runs alone: said with the run's notes.
  const std::string rulesNote = began.rulesNote.empty() ? std::string() : ui::ReasonText(began.rulesNote).toStdString();
  if (began.identity.iteration <= 1 && rulesNote_ != rulesNote) {
    rulesNote_ = rulesNote;
    if (!rulesNote_.empty()) {
      platform::ReportNote(began.rulesNote);
      StatusLabel->setToolTip(ui::PlainToolTip(rulesNote_));
    }
    host_.detailsChanged(socket_);
  }
  iteration_ = began.identity.iteration;
  const std::string directoryNote =
      began.directoryNote.empty() ? std::string() : ui::ReasonText(began.directoryNote).toStdString();
  if (directoryNote_ != directoryNote) {
    // Another run holds the row's directory: said while it runs and after.
    directoryNote_ = directoryNote;
    StatusLabel->setToolTip(directoryNote_.empty() ? QString() : ui::PlainToolTip(directoryNote_));
    host_.detailsChanged(socket_);
  }
  if (!loop_) return;
  // The next iteration starts from an empty bar; the last one's verdict
  // stays in the result cell until this one's comes.
  ProgressBar->setValue(0);
  StatusLabel->setText(IterationText());
  host_.detailsChanged(socket_);
}

// Also empty between Start and the first OnRunBegan, while iteration_ is still 0.
QString BenchSocket::IterationText() const {
  if (!loop_ || iteration_ <= 0) return QString();
  if (loop_->iterations) return tr("反復 %1/%2").arg(iteration_).arg(*loop_->iterations);
  return tr("反復 %1").arg(iteration_);
}

void BenchSocket::OnStatus(const std::string& text, bool /*progress*/) {
  const QString iteration = IterationText();
  // Only the unit's text is cut to length; the iteration stands before it, so it is the last thing
  // to be lost in a narrow cell.
  StatusLabel->setText(iteration.isEmpty() ? OneLineText(text) : iteration + QStringLiteral(" · ") + OneLineText(text));
}

void BenchSocket::OnStepBegan(model::StepId step) {
  if (!progress_) return;
  progress_->StepBegan(step);
  ShowProgress();
}

void BenchSocket::OnBlockMoved(model::StepId step, uint64_t blocks) {
  if (!progress_) return;
  progress_->BlockMoved(step, blocks);
  ShowProgress();
}

// Needs progress_ to hold a value, which both callers check. The cast rounds down, so 0.9996 gives
// 999, and block moves too small to change the step leave the bar alone.
void BenchSocket::ShowProgress() {
  const int value = static_cast<int>(progress_->Fraction() * kProgressSteps);
  if (value != ProgressBar->value()) ProgressBar->setValue(value);
}

// The cell has the text on one line; the tooltip keeps it whole.
void BenchSocket::OnVersion(const std::string& text) {
  VersionLabel->setText(QString::fromStdString(platform::OneLine(text)));
  VersionLabel->setToolTip(text.empty() ? QString() : ui::PlainToolTip(text));
}

void BenchSocket::ClearResult() {
  ResultCell->setText(QString());
  ResultCell->setToolTip(QString());
  // Takes back the verdict's colours by returning to the parent's palette.
  ResultCell->setPalette(parent_->palette());
}

void BenchSocket::ForgetLastRun() {
  if (session_->Active()) return;
  ClearResult();
  StatusLabel->setText(QString());
  StatusLabel->setToolTip(QString());
  VersionLabel->setText(QString());
  VersionLabel->setToolTip(QString());
  ProgressBar->setValue(0);
  ElapsedLabel->setText(QString());
  lastReport_.reset();
  notes_.clear();
  missingFiles_.clear();
  directoryNote_.clear();
  keptTrace_.reset();
  loopSummary_.clear();
  SerialField->setPlaceholderText(QString());
  host_.detailsChanged(socket_);
}

void BenchSocket::ShowResult(const model::RunReport& report) {
  QPalette palette = ResultCell->palette();
  const QColor colour = ResultColour(report.outcome);
  palette.setColor(QPalette::Window, colour);
  palette.setColor(QPalette::WindowText, colour.lightness() > 140 ? Qt::black : Qt::white);
  ResultCell->setPalette(palette);
  // Where the whole status does not fit: the failed step's name, as short
  // as it takes, or the outcome's.
  const QString status = FinalStatusText(report);
  QStringList shorter;
  if (report.outcome == model::Outcome::StepFailed && report.failedStep) {
    shorter << OperatorStepName(*report.failedStep) << ShortStepName(*report.failedStep);
  } else {
    shorter << ShortOutcomeName(report.outcome);
  }
  ResultCell->SetText(status, shorter);
  QString why = status;
  if (report.outcome == model::Outcome::PortNotOpened) {
    why = QString::fromStdString(report.portName) + QStringLiteral(": ") + ui::ReasonText(report.portFailure);
  } else if (report.failedStep) {
    why = OperatorStepName(*report.failedStep) + QStringLiteral(": ") + status;
  }
  // At a loop's end, its summary below the last iteration's verdict.
  ResultCell->setToolTip(
      ui::PlainToolTip(loopSummary_.empty() ? why : why + QLatin1Char('\n') + QString::fromStdString(loopSummary_)));
  // The status line's tooltip (and the details panel): what the run left
  // to say besides its verdict, a line each.
  notes_.clear();
  if (report.outcome == model::Outcome::PortNotOpened || report.outcome == model::Outcome::NoWorkDirectory) {
    notes_.push_back(why.toStdString());
  }
  if (!directoryNote_.empty()) notes_.push_back(directoryNote_);
  if (!rulesNote_.empty()) notes_.push_back(rulesNote_);
  for (const model::RecordFailure& failure : report.recordFailures) {
    platform::ReportNote(failure.reason);
    notes_.push_back(ui::RecordLostWords(failure.reason).toStdString());
  }
  if (!records_.TraceProblem().empty()) notes_.push_back(ui::TraceLostWords(records_.TraceProblem()).toStdString());
  std::string notes;
  for (const std::string& note : notes_) notes += (notes.empty() ? "" : "\n") + note;
  StatusLabel->setToolTip(notes.empty() ? QString() : ui::PlainToolTip(notes));
}

void BenchSocket::OnRunEnded(const model::RunReport& report, bool last) {
  // A loop's elapsed time is the whole loop's: it ticks on through the
  // iterations and stays at the loop's end.
  if (!loop_) {
    ElapsedLabel->setText(MinutesAndSeconds(report.durationMs));
  } else if (last) {
    ElapsedLabel->setText(MinutesAndSeconds(elapsed_.elapsed()));
  }
  if (report.outcome == model::Outcome::Passed) ProgressBar->setValue(kProgressSteps);
  lastReport_ = report;
  keptTrace_ = session_->KeptTraceRing();
  if (loop_) soakTally_.Add(report);
  if (loop_ && last) {
    loopSummary_ =
        LoopSummaryWords(QString::fromStdString(platform::NumberedPort(socket_ + 1, report.portName)), soakTally_)
            .toStdString();
  }
  ShowResult(report);
  if (report.outcome == model::Outcome::NoWorkDirectory) {
    platform::ReportNote(report.finalStatus);
    StatusLabel->setText(FinalStatusText(report));
  }
  // A loop sounds once, at its end: a failure if any iteration failed.
  if (!loop_) {
    bell_.Beep(EndSound(report.outcome));
  } else if (last) {
    bell_.Beep(AnyFailure(soakTally_) ? platform::kBeepError : EndSound(report.outcome));
  }
  host_.ended(socket_, report);
  if (!last) {
    host_.detailsChanged(socket_);
    return;
  }
  // A scanned serial serves one run (or one loop): the next run of the row
  // needs a new scan, and a start without one is a run without a serial.
  // The last one stays to be seen, grey, and in the details.
  SerialField->clear();
  SerialField->setPlaceholderText(report.identity.serial ? QString::fromStdString(*report.identity.serial)
                                                         : QString());
  refusedSerial_.clear();
  // The port's device may have changed during the run (the list's items
  // are looked up when it opens).
  PortBox->RefreshPortToolTip();
  const bool focusHere = parent_->window()->focusWidget() == NumberLabel;
  SetIdle(true);
  if (focusHere) StartButton->setFocus(Qt::OtherFocusReason);
  host_.stateChanged();
  host_.detailsChanged(socket_);
}

namespace {

// The rule's reason as a row's status cell says it, short.
QString RefusalText(const rules::Decision& decision) {
  switch (decision.rule) {
    case rules::RuleId::RefusePassed: return BenchSocket::tr("合格済み: 再試験には理由が必要です");
    case rules::RuleId::MaxFailures: return BenchSocket::tr("修理へ (修理後の不合格 %1 回)").arg(decision.failures);
    case rules::RuleId::Verify: return BenchSocket::tr("ステーション未検証: 検証用ユニットを先に試験してください");
    case rules::RuleId::History:
    case rules::RuleId::None: break;
  }
  return BenchSocket::tr("ステーションのルールを適用できません");
}

}  // namespace

void BenchSocket::OnRunRefused(const session::RunRefused& refused) {
  const rules::Decision& decision = refused.decision;
  ElapsedLabel->setText(QString());
  ProgressBar->setValue(0);
  // A red frame round the unit refused, the rule's reason in the row, and
  // why in full (with the history) in its tooltip and the details.
  SerialField->setStyleSheet(QStringLiteral("QLineEdit { border: 2px solid #c62828; }"));
  const QString text = RefusalText(decision);
  StatusLabel->setText(text);
  const auto words = [](const std::string& reason) { return ui::ReasonText(reason).toStdString(); };
  refusal_ = {std::string("(") + rules::RuleName(decision.rule) + ") " + words(decision.reason), words(decision.history)};
  if (!decision.fallback.empty()) refusal_.push_back(words(decision.fallback));
  if (!refused.eventFailure.empty()) refusal_.push_back(words(refused.eventFailure));
  std::string tip;
  for (const std::string& line : refusal_) tip += (tip.empty() ? "" : "\n") + line;
  StatusLabel->setToolTip(ui::PlainToolTip(tip));
  keptTrace_ = session_->KeptTraceRing();
  platform::ReportNote(refused.port + ": refused by the station's rules (" + rules::RuleName(decision.rule) +
                       "): " + decision.reason);
  bell_.Beep(platform::kBeepError);
  // The unit was not tested: its serial stays, selected, for the next scan
  // to replace (or for its retest).
  refusedSerial_ = SerialField->text();
  const bool focusHere = parent_->window()->focusWidget() == NumberLabel;
  SetIdle(true);
  if (focusHere) (askSerial_ ? static_cast<QWidget*>(SerialField) : StartButton)->setFocus(Qt::OtherFocusReason);
  SerialField->selectAll();
  host_.say(socket_, QStringLiteral("#%1: %2").arg(socket_ + 1).arg(text));
  if (host_.refused) host_.refused(socket_, refused);
  host_.stateChanged();
  host_.detailsChanged(socket_);
  if (decision.RetestLetsGo()) AskRetest(refused);
}

void BenchSocket::AskRetest(const session::RunRefused& refused) {
  if (retestDialog_ != nullptr) return;
  const rules::Decision& decision = refused.decision;
  QString passed;
  if (decision.passed) {
    passed = tr("%1 で %2").arg(QString::fromStdString(platform::OneLine(decision.passed->station)),
                               QString::fromStdString(platform::OneLine(decision.passed->started)));
  }
  auto* dialog = new RetestDialog(socket_, QString::fromStdString(refused.identity.serial.value_or("")), passed,
                                  parent_->window());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  retestDialog_ = dialog;
  QObject::connect(dialog, &QObject::destroyed, parent_, [this] { retestDialog_ = nullptr; });
  QObject::connect(dialog, &QDialog::accepted, parent_, [this, dialog] {
    const std::string reason = dialog->Reason();
    if (!session_->Active()) StartRetest(reason);
  });
  dialog->open();
}

RowDetails BenchSocket::Details() const {
  RowDetails details;
  details.socket = socket_;
  details.port = Port();
  details.running = session_->Active();
  details.report = lastReport_;
  details.missingFiles = missingFiles_;
  details.notes = notes_;
  if (session_->Active() && !directoryNote_.empty()) details.notes.push_back(directoryNote_);
  if (session_->Active() && !rulesNote_.empty()) details.notes.push_back(rulesNote_);
  details.refusal = refusal_;
  details.trace = keptTrace_ ? keptTrace_->Format() : std::string();
  if (session_->Active()) details.iteration = IterationText().toStdString();
  details.loopSummary = loopSummary_;
  details.suspectPort = suspectPort_;
  return details;
}

}  // namespace zel::bench_ui
