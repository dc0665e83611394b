// A socket's controls, its runs' start, abort and end, and what the run
// hands the row on the UI thread.
#include "bench_ui/bench_socket.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <exception>
#include <filesystem>
#include <system_error>

#include "bench_ui/bench_port_box.h"
#include "bench_ui/socket_directory.h"
#include "platform/display_text.h"
#include "platform/diagnostics.h"
#include "platform/test_files.h"
#include "platform/work_directory.h"
#include "ui/port_list.h"

namespace zel::bench_ui {

namespace {

constexpr size_t kStatusCharsShown = 200;  // more than the cell's width holds
constexpr int kProgressSteps = 1000;

// Shows text as it is: a unit's reply must not format the window. A text
// that changes does not lay the window out again: the cell's width is its
// column's (bench_window.cpp).
QLabel* NewCell(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return label;
}

QString OneLineText(const std::string& text) {
  return QString::fromStdString(platform::OneLine(platform::FirstChars(text, kStatusCharsShown)));
}

}  // namespace

QColor ResultColour(comm::Outcome outcome) {
  switch (outcome) {
    case comm::Outcome::Passed: return QColor(0x2e, 0x7d, 0x32);         // green
    case comm::Outcome::StepFailed: return QColor(0xc6, 0x28, 0x28);     // red
    case comm::Outcome::Aborted: return QColor(0xf9, 0xa8, 0x25);        // amber
    case comm::Outcome::PortNotOpened: return QColor(0x6a, 0x1b, 0x9a);  // purple
    case comm::Outcome::NoWorkDirectory: return QColor(0x6a, 0x1b, 0x9a);  // purple: nothing reached the unit
  }
  return QColor(Qt::gray);
}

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
      records_(records),
      host_(std::move(host)),
      parent_(parent),
      session_(std::make_unique<session::RunSession>(
          session::SessionServices{services_.ports, services_.clock, services.beeper, uiThread})) {
  session_->AddListener(this);
  records_.AttachTo(*session_);
  const QString n = QString::number(socket + 1);
  PortBox = new BenchPortBox(port, parent);
  PortBox->setObjectName(QStringLiteral("PortBox") + n);

  Zel7tBox = new QCheckBox(QStringLiteral("ZEL7T"), parent);
  Zel7tBox->setObjectName(QStringLiteral("Zel7tBox") + n);

  VersionLabel = NewCell(parent);
  VersionLabel->setObjectName(QStringLiteral("VersionLabel") + n);
  StatusLabel = NewCell(parent);
  StatusLabel->setObjectName(QStringLiteral("StatusLabel") + n);

  ProgressBar = new QProgressBar(parent);
  ProgressBar->setObjectName(QStringLiteral("ProgressBar") + n);
  ProgressBar->setRange(0, kProgressSteps);
  ProgressBar->setValue(0);

  ElapsedLabel = NewCell(parent);
  ElapsedLabel->setObjectName(QStringLiteral("ElapsedLabel") + n);
  ElapsedLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  ResultCell = NewCell(parent);
  ResultCell->setObjectName(QStringLiteral("ResultCell") + n);
  ResultCell->setAlignment(Qt::AlignCenter);
  ResultCell->setMinimumHeight(26);
  ResultCell->setAutoFillBackground(true);
  QFont resultFont = ResultCell->font();
  resultFont.setPixelSize(15);
  resultFont.setBold(true);
  ResultCell->setFont(resultFont);
  ClearResult();

  StartButton = new QPushButton(QStringLiteral("開始"), parent);
  StartButton->setObjectName(QStringLiteral("StartButton") + n);
  StartButton->setFixedSize(75, 25);
  QObject::connect(StartButton, &QPushButton::clicked, parent, [this] { Start(); });

  AbortButton = new QPushButton(QStringLiteral("中止"), parent);
  AbortButton->setObjectName(QStringLiteral("AbortButton") + n);
  AbortButton->setFixedSize(75, 25);
  AbortButton->setEnabled(false);
  QObject::connect(AbortButton, &QPushButton::clicked, parent, [this] { Abort(); });

  int column = 0;
  for (QWidget* control : std::initializer_list<QWidget*>{PortBox, Zel7tBox, VersionLabel, StatusLabel, ProgressBar,
                                                          ElapsedLabel, ResultCell, StartButton, AbortButton}) {
    grid->addWidget(control, row, column++);
  }
}

BenchSocket::~BenchSocket() { session_.reset(); }

std::string BenchSocket::Port() const { return PortBox->Port(); }

void BenchSocket::Start() {
  if (session_->Active()) return;
  ParkFocusIfOn(StartButton);
  SetIdle(false);
  StatusLabel->setToolTip(QString());
  ClearResult();
  progress_.reset();
  ProgressBar->setValue(0);
  elapsed_.start();
  ElapsedLabel->setText(MinutesAndSeconds(0));

  session::RunRequest request;
  request.port = Port();
  request.zel7t = Zel7tBox->isChecked();
  // Made on the run's own thread, never here.
  request.workdir = session::WorkdirPlan{workdirRoot_, socket_ + 1, inputSources_};
  request.identity.socket = static_cast<int>(socket_ + 1);
  std::string reason;
  if (!session_->Start(std::move(request), reason)) {
    platform::ReportNote(reason);
    SetIdle(true);
  }
  host_.stateChanged();
}

void BenchSocket::Abort() {
  if (!session_->Active()) return;
  session_->Abort();
  ParkFocusIfOn(AbortButton);
  StartButton->setEnabled(false);
  AbortButton->setEnabled(false);
  host_.stateChanged();
}

void BenchSocket::SetIdle(bool idle) {
  if (!idle) {
    for (QWidget* control : std::initializer_list<QWidget*>{PortBox, Zel7tBox}) ParkFocusIfOn(control);
  }
  StartButton->setEnabled(idle);
  AbortButton->setEnabled(!idle);
  PortBox->setEnabled(idle);
  Zel7tBox->setEnabled(idle);
}

void BenchSocket::ParkFocusIfOn(QWidget* control) {
  // The window's own focus child: the one keys go to while it is active.
  const QWidget* focus = parent_->focusWidget();
  if (focus != nullptr && (focus == control || control->isAncestorOf(focus))) parent_->setFocus(Qt::OtherFocusReason);
}

void BenchSocket::ShowElapsed() {
  if (session_->Active()) ElapsedLabel->setText(MinutesAndSeconds(elapsed_.elapsed()));
}

void BenchSocket::OnRunBegan(const session::RunBegan& began) {
  progress_.emplace(began.textBytes, began.binaryBytes);
}

void BenchSocket::OnStatus(const std::string& text, bool /*progress*/) { StatusLabel->setText(OneLineText(text)); }

void BenchSocket::OnStepBegan(comm::StepId step) {
  if (!progress_) return;
  progress_->StepBegan(step);
  ShowProgress();
}

void BenchSocket::OnBlockMoved(comm::StepId step, uint64_t blocks) {
  if (!progress_) return;
  progress_->BlockMoved(step, blocks);
  ShowProgress();
}

void BenchSocket::ShowProgress() {
  const int value = static_cast<int>(progress_->Fraction() * kProgressSteps);
  if (value != ProgressBar->value()) ProgressBar->setValue(value);
}

void BenchSocket::OnVersion(const std::string& text) {
  VersionLabel->setText(QString::fromStdString(platform::OneLine(text)));
  VersionLabel->setToolTip(text.empty() ? QString() : ui::PlainToolTip(text));
}

void BenchSocket::ClearResult() {
  ResultCell->setText(QString());
  ResultCell->setToolTip(QString());
  ResultCell->setPalette(parent_->palette());
}

void BenchSocket::ShowResult(const comm::RunReport& report) {
  QPalette palette = ResultCell->palette();
  const QColor colour = ResultColour(report.outcome);
  palette.setColor(QPalette::Window, colour);
  palette.setColor(QPalette::WindowText, colour.lightness() > 140 ? Qt::black : Qt::white);
  ResultCell->setPalette(palette);
  ResultCell->setText(OneLineText(report.finalStatus));
  std::string why = report.finalStatus;
  if (report.outcome == comm::Outcome::PortNotOpened) {
    why = report.portName + ": " + report.portFailure;
  } else if (report.failedStep) {
    why = std::string(comm::StepName(*report.failedStep)) + ": " + report.finalStatus;
  }
  ResultCell->setToolTip(ui::PlainToolTip(why));
  // The status line's tooltip: what the run left to say besides its
  // verdict, a line each, in the one-unit window's words.
  std::string notes;
  if (report.outcome == comm::Outcome::PortNotOpened || report.outcome == comm::Outcome::NoWorkDirectory) {
    notes += why + "\n";
  }
  if (!report.recordFailure.empty()) {
    platform::ReportNotes(report.recordFailure);
    notes += "This run's record was not written: " + report.recordFailure + "\n";
  }
  if (!records_.TraceProblem().empty()) {
    notes += "This run's wire trace was not written: " + records_.TraceProblem() + "\n";
  }
  if (!notes.empty()) notes.pop_back();
  StatusLabel->setToolTip(notes.empty() ? QString() : ui::PlainToolTip(notes));
}

void BenchSocket::OnRunEnded(const comm::RunReport& report, bool last) {
  ElapsedLabel->setText(MinutesAndSeconds(report.durationMs));
  if (report.outcome == comm::Outcome::Passed) ProgressBar->setValue(kProgressSteps);
  ShowResult(report);
  if (report.outcome == comm::Outcome::NoWorkDirectory) {
    platform::ReportNote(report.finalStatus);
    StatusLabel->setText(OneLineText(report.finalStatus));
  }
  host_.ended(socket_, report);
  if (!last) return;
  PortBox->RefreshToolTips();
  SetIdle(true);
  host_.stateChanged();
}

}  // namespace zel::bench_ui
