// The bench window's layout, the keys and buttons for all sockets, the
// summary, the details panel, the results file and the close query.
#include "bench_ui/bench_window.h"
#include "bench_ui/report_opener.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QShowEvent>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "bench_ui/bench_port_box.h"
#include "bench_ui/elided_label.h"
#include "bench_ui/fixture_check.h"
#include "identity/station.h"
#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "ui_kit/port_list.h"
#include "ui_kit/screen_fit.h"
#include "ui_kit/reason_text.h"
#include "ui_kit/window_common.h"
#include "ui_kit/window_language.h"
#include "ui_kit/window_words.h"
#include "platform/display_text.h"

namespace zel::bench_ui {

namespace {

// The timer that uses this interval runs only while some socket is active (UpdateControls), so an
// idle bench does no periodic work.
constexpr int kElapsedRefreshMs = 250;
// The width the rows are laid out for where the screen has it.
constexpr int kComfortableWidth = 1120;
constexpr int kDetailsHeight = 260;  // what the details panel adds to the window's height
// The shortcuts and the button tooltips both take their keys from these constants, so a key
// changed here changes in both places.
const QKeySequence kStartAllKey(Qt::Key_F5);
const QKeySequence kAbortAllKey(Qt::SHIFT | Qt::Key_F5);
const QKeySequence kReportKey(Qt::Key_F9);
const QKeySequence kDetailsKey(Qt::Key_F3);
const QKeySequence kDetailsAltKey(Qt::CTRL | Qt::Key_D);
const QKeySequence kRepeatKey(Qt::Key_F6);

QLabel* Heading(QWidget* parent, const QString& text) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  font.setBold(true);
  label->setFont(font);
  label->setMinimumWidth(0);
  return label;
}

QString KeyText(const QKeySequence& key) { return key.toString(QKeySequence::NativeText); }

}  // namespace

// Makes the services first and hands them to the private constructor, because records_ has to
// point into them before the rows are built.
BenchWindow::BenchWindow(const std::vector<std::string>& ports, const std::string& workdirRoot, QWidget* parent)
    : BenchWindow(ports, workdirRoot, std::make_unique<SystemBenchServices>(ports.size()), parent) {}

BenchWindow::BenchWindow(const std::vector<std::string>& ports, const std::string& workdirRoot,
                         std::unique_ptr<SystemBenchServices> own, QWidget* parent)
    : QWidget(parent), ownServices_(std::move(own)), records_(&ownServices_->Records()) {
  if (const std::string& problem = records_->TraceBudgetProblem(); !problem.empty()) platform::ReportNote(problem);
  if (const std::string& problem = records_->TraceProblem(); !problem.empty()) {
    platform::ReportNote(problem + "; runs go on without a trace");
    AddStartupProblem(ui::TraceProblemWords(problem).toStdString());
  }
  CreateComponents(ports, workdirRoot, ownServices_->Services());
}

BenchWindow::BenchWindow(const std::vector<std::string>& ports, const std::string& workdirRoot,
                         const BenchServices& services, QWidget* parent)
    : QWidget(parent) {
  session::RecordSettings settings = session::RecordSettingsFromEnvironment();
  settings.trace.reset();
  ownRecords_ = std::make_unique<session::RunRecords>(settings);
  records_ = ownRecords_.get();
  CreateComponents(ports, workdirRoot, services);
}

BenchWindow::~BenchWindow() {
  // Its question to the store goes first, joined: it asks the rules of the
  // records below, which go before the window's children do.
  delete stationLookup_;
  stationLookup_ = nullptr;
  QObject::disconnect(focusConnection_);
  WaitForRunsToEnd();
  sockets_.clear();
}

void BenchWindow::CreateComponents(const std::vector<std::string>& ports, const std::string& workdirRoot,
                                   const BenchServices& services) {
  // Each run tries again: the file may become writable meanwhile.
  ui::UseWindowLanguage();
  if (const std::string& reason = records_->ResultsProblem(); !reason.empty()) {
    platform::ReportNote(reason + "; runs go on without their records");
    AddStartupProblem(ui::ResultsProblemWords(reason).toStdString());
  }
  if (const std::string& reason = records_->StoreProblem(); !reason.empty()) {
    platform::ReportNote(reason + "; the runs are kept in no store");
    AddStartupProblem(ui::StoreProblemWords(reason).toStdString());
  }
  setObjectName(QStringLiteral("BenchWindow"));
  setWindowTitle(tr("ZEL テストプログラム — ベンチ"));
  setWindowIcon(ui::WindowIcon());
  setFont(ui::WindowFont());

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(6, 6, 6, 6);
  column->setSpacing(4);

  // The rows, in an area that scrolls when they do not all fit.
  RowsArea = new QScrollArea(this);
  RowsArea->setObjectName(QStringLiteral("RowsArea"));
  RowsArea->setWidgetResizable(true);
  RowsArea->setFrameShape(QFrame::NoFrame);
  RowsArea->setFocusPolicy(Qt::NoFocus);
  rows_ = new QWidget(RowsArea);
  rows_->setObjectName(QStringLiteral("Rows"));
  auto* grid = new QGridLayout(rows_);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(4);
  grid->setVerticalSpacing(4);
  const QStringList headings{QStringLiteral("#"),  tr("シリアル番号"), tr("ポート"), QStringLiteral("ZEL7T"),
                             tr("バージョン"),     tr("状態"),        tr("進行"),   tr("経過"),
                             tr("結果")};
  for (int c = 0; c < headings.size(); ++c) grid->addWidget(Heading(rows_, headings[c]), 0, c);
  // No column has a minimum of its own beyond its controls' (a long port
  // or version is cut with "…"), so the rows fit a narrow screen; what
  // room there is goes mostly to the status and the result, and enough to
  // the version for a unit's usual one ("ZEL SIM 1.0").
  const int stretches[] = {0, 0, 1, 0, 4, 4, 1, 0, 4, 0, 0};
  for (int c = 0; c < 11; ++c) grid->setColumnStretch(c, stretches[c]);

  const BenchSocket::Host host{
      [this] { UpdateControls(); },
      [this](size_t socket, const model::RunReport& report) { RunEnded(socket, report); },
      [this](size_t /*socket*/, const QString& text) { Say(text); },
      [this](size_t socket, const std::string& serial) { return SerialInUse(socket, serial); },
      [this](size_t socket) { FocusNextSerialField(socket); },
      [this](size_t socket) {
        if (socket == selected_) RefreshDetails();
      },
      [this](size_t /*socket*/, const session::RunRefused& /*refused*/) { RefreshStationState(); }};
  for (size_t i = 0; i < ports.size(); ++i) {
    sockets_.push_back(std::make_unique<BenchSocket>(i, ports[i], workdirRoot, services, *records_, uiThread_, host,
                                                     rows_, grid, static_cast<int>(i) + 1));
  }
  grid->setRowStretch(static_cast<int>(ports.size()) + 1, 1);
  RowsArea->setWidget(rows_);

  // The details below the rows, as high as the operator sizes them, never
  // hiding more than half of the rows.
  Splitter = new QSplitter(Qt::Vertical, this);
  Splitter->setObjectName(QStringLiteral("DetailsSplitter"));
  Splitter->setChildrenCollapsible(false);
  Splitter->addWidget(RowsArea);
  column->addWidget(Splitter, 1);

  DetailsPanel = new QPlainTextEdit(this);
  DetailsPanel->setObjectName(QStringLiteral("DetailsPanel"));
  DetailsPanel->setReadOnly(true);
  DetailsPanel->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
  DetailsPanel->setTabChangesFocus(true);
  DetailsPanel->setLineWrapMode(QPlainTextEdit::NoWrap);
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setPixelSize(12);
  DetailsPanel->setFont(fixed);
  DetailsPanel->setMinimumHeight(60);
  DetailsPanel->installEventFilter(this);
  DetailsPanel->hide();
  Splitter->addWidget(DetailsPanel);
  // A window made taller or shorter changes the rows' share, not the
  // panel's height.
  Splitter->setStretchFactor(0, 1);
  Splitter->setStretchFactor(1, 0);
  Splitter->installEventFilter(this);
  connect(Splitter, &QSplitter::splitterMoved, this, [this] {
    if (DetailsPanel->isVisible()) detailsHeight_ = Splitter->sizes().value(1);
  });

  auto* statusLine = new QHBoxLayout();
  statusLine->setSpacing(8);
  StationState = new QLabel(this);
  StationState->setObjectName(QStringLiteral("StationState"));
  StationState->setTextFormat(Qt::PlainText);
  StationState->hide();
  statusLine->addWidget(StationState);
  WindowStatus = new ElidedLabel(this);
  WindowStatus->setObjectName(QStringLiteral("WindowStatus"));
  statusLine->addWidget(WindowStatus, 1);
  column->addLayout(statusLine);

  auto* bottom = new QHBoxLayout();
  bottom->setSpacing(6);
  SummaryLabel = new ElidedLabel(this);
  SummaryLabel->setObjectName(QStringLiteral("SummaryLabel"));
  QFont summaryFont = SummaryLabel->font();
  summaryFont.setPixelSize(14);
  SummaryLabel->setFont(summaryFont);
  SummaryLabel->setToolTip(
      tr("ウィンドウを開いてからの実行、合格、不合格の数と直行率: 最初の判定で合格したユニットの割合。"
         "同じシリアル番号のユニットのその後の実行は、どのソケットでも再試験として直行率に数えません。"
         "シリアル番号のない実行は、それぞれ別のユニットとして数えます。"
         "中断した実行と開けなかったポートには判定がありません。シリアル番号なし: シリアル番号のなかったユニットの数。"
         "反復: 繰り返し実行した行の各回の数と合格、不合格。実行、合格、不合格の数にも直行率にも数えません。"
         "検証: ステーションの検証用ユニットの実行。これも実行、合格、不合格の数にも直行率にも数えません。"));
  SummaryLabel->setText(QString::fromStdString(tally_.SummaryText()));
  bottom->addWidget(SummaryLabel, 1);

  DetailsButton = new QPushButton(tr("詳細"), this);
  DetailsButton->setObjectName(QStringLiteral("DetailsButton"));
  DetailsButton->setAutoDefault(true);
  DetailsButton->setToolTip(tr("選んだ行の手順、理由、通信トレースを表示 (%1, %2)")
                                .arg(KeyText(kDetailsKey), KeyText(kDetailsAltKey)));
  connect(DetailsButton, &QPushButton::clicked, this, &BenchWindow::ToggleDetails);
  bottom->addWidget(DetailsButton);

  StartAllButton = new QPushButton(tr("全て開始"), this);
  StartAllButton->setObjectName(QStringLiteral("StartAllButton"));
  StartAllButton->setAutoDefault(true);
  StartAllButton->setToolTip(tr("待機中のソケットを全て開始 (%1)").arg(KeyText(kStartAllKey)));
  connect(StartAllButton, &QPushButton::clicked, this, &BenchWindow::StartAll);
  bottom->addWidget(StartAllButton);

  AbortAllButton = new QPushButton(tr("全て中止"), this);
  AbortAllButton->setObjectName(QStringLiteral("AbortAllButton"));
  AbortAllButton->setAutoDefault(true);
  AbortAllButton->setToolTip(tr("実行中のソケットを全て中止 (%1)").arg(KeyText(kAbortAllKey)));
  connect(AbortAllButton, &QPushButton::clicked, this, &BenchWindow::AbortAll);
  bottom->addWidget(AbortAllButton);
  ReportButton = new QPushButton(tr("レポート"), this);
  ReportButton->setObjectName(QStringLiteral("ReportButton"));
  ReportButton->setAutoDefault(true);
  ReportButton->setToolTip(tr("この端末の今日のレポートをブラウザで開く (%1)").arg(KeyText(kReportKey)));
  connect(ReportButton, &QPushButton::clicked, this, &BenchWindow::OpenReport);
  bottom->addWidget(ReportButton);
  for (QPushButton* button : {DetailsButton, StartAllButton, AbortAllButton, ReportButton}) {
    button->setMinimumWidth(button->fontMetrics().horizontalAdvance(button->text()) + 24);
    button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
  }
  column->addLayout(bottom);

  auto* startAll = new QShortcut(kStartAllKey, this);
  connect(startAll, &QShortcut::activated, this, &BenchWindow::StartAll);
  auto* abortAll = new QShortcut(kAbortAllKey, this);
  connect(abortAll, &QShortcut::activated, this, &BenchWindow::AbortAll);
  auto* report = new QShortcut(kReportKey, this);
  connect(report, &QShortcut::activated, this, &BenchWindow::OpenReport);
  reportOpener_ = new ReportOpener([this](const QString& text) { Say(text); }, this);
  // The focused row's loop (the selected row's when no row has the focus).
  auto* repeat = new QShortcut(kRepeatKey, this);
  connect(repeat, &QShortcut::activated, this, [this] {
    const int row = RowOf(focusWidget());
    const size_t socket = row >= 0 ? static_cast<size_t>(row) : selected_;
    if (socket < sockets_.size()) sockets_[socket]->EditRepeat();
  });
  for (const QKeySequence& key : {kDetailsKey, kDetailsAltKey}) {
    auto* details = new QShortcut(key, this);
    connect(details, &QShortcut::activated, this, &BenchWindow::ToggleDetails);
  }

  // Row keys and clicks on a row's cells.
  for (const auto& socket : sockets_) {
    for (QWidget* control : socket->FocusControls()) control->installEventFilter(this);
    for (QWidget* cell : std::initializer_list<QWidget*>{socket->NumberLabel, socket->VersionLabel,
                                                         socket->StatusLabel, socket->ProgressBar,
                                                         socket->ElapsedLabel, socket->ResultCell}) {
      cell->installEventFilter(this);
    }
  }
  focusConnection_ = connect(qApp, &QApplication::focusChanged, this,
                             [this](QWidget* /*old*/, QWidget* now) { FocusChanged(now); });

  elapsedTimer_ = new QTimer(this);
  elapsedTimer_->setInterval(kElapsedRefreshMs);
  connect(elapsedTimer_, &QTimer::timeout, this, [this] {
    for (const auto& socket : sockets_) socket->ShowElapsed();
  });
  UpdateTabOrder();
  if (!sockets_.empty()) sockets_.front()->StartButton->setFocus(Qt::OtherFocusReason);
  UpdateControls();

  // Which of the station's ports fail good units, from its store: now, and
  // after each run.
  if (records_->HasStore()) {
    fixtureCheck_ = std::make_unique<FixtureCheck>(this, records_->StoreSettingUsed(), identity::DefaultStation(),
                                                   [this](const std::vector<report::PortHealth>& ports) {
                                                     for (const auto& socket : sockets_) socket->ShowFixtureHealth(ports);
                                                   });
    fixtureCheck_->Request();
  }
  // The station's state while it has [verify]: now, after every run and
  // refusal, when a verdict runs out, and once a minute besides.
  const session::StationRulesGate* gate = records_->Rules();
  if (gate != nullptr && gate->Rules().verify) {
    stationLookup_ = new StationStateLookup(this, &StationStateUnknown);
    stationTimer_ = new QTimer(this);
    stationTimer_->setSingleShot(true);
    connect(stationTimer_, &QTimer::timeout, this, &BenchWindow::RefreshStationState);
    StationState->setText(tr("ステーション: 確認中…"));
    StationState->show();
    RefreshStationState();
  }
}

void BenchWindow::RefreshStationState() {
  session::StationRulesGate* gate = records_->Rules();
  if (stationLookup_ == nullptr || gate == nullptr) return;
  const std::string station = identity::DefaultStation();
  stationLookup_->Run(
      [gate, station] {
        StationStateAnswer answer;
        answer.asked = platform::UnixMillis(platform::SystemClock().Now());
        const rules::Decision decision =
            gate->Check(rules::RunQuestion{std::nullopt, station, answer.asked, std::nullopt});
        answer.known = decision.station.has_value();
        if (decision.station) answer.state = *decision.station;
        answer.problem = decision.reason;
        answer.fallback = decision.fallback;
        return answer;
      },
      [this](const StationStateAnswer& answer) { ShowStationState(answer); });
}

void BenchWindow::ShowStationState(const StationStateAnswer& answer) {
  const bool verified = answer.known && answer.state.verified;
  QString text;
  int64_t left = -1;
  if (verified) {
    left = answer.state.untilMs ? *answer.state.untilMs - answer.asked : -1;
    const QDateTime until = QDateTime::fromMSecsSinceEpoch(answer.asked + std::max<int64_t>(left, 0));
    text = tr("ステーション: 検証済み (%1 まで)").arg(until.toString(QStringLiteral("HH:mm")));
  } else if (answer.known) {
    text = tr("ステーション: 未検証");
  } else {
    text = tr("ステーション: ルールを適用できません");
  }
  StationState->setText(text);
  StationState->setStyleSheet(verified ? QStringLiteral("QLabel { color: #2e7d32; font-weight: bold; }")
                                       : QStringLiteral("QLabel { color: #c62828; font-weight: bold; }"));
  QString tip = ui::ReasonText(verified ? std::string() : answer.known ? answer.state.why : answer.problem);
  if (!answer.fallback.empty()) tip += (tip.isEmpty() ? QString() : QStringLiteral("\n")) + ui::ReasonText(answer.fallback);
  StationState->setToolTip(tip.isEmpty() ? QString() : ui::PlainToolTip(tip.toStdString()));
  // Again when the first verdict runs out, and at least once a minute.
  constexpr int64_t kMinute = 60000;
  stationTimer_->start(static_cast<int>(left >= 0 ? std::min(left + 1000, kMinute) : kMinute));
}

bool BenchWindow::FixtureCheckPending() const { return fixtureCheck_ && fixtureCheck_->Pending(); }

void BenchWindow::UpdateTabOrder() {
  // Each row's serial field (a Tab stop only with serials asked for), then
  // its 開始 or 中止 (only one of them enabled); then the buttons below and
  // the details.
  QWidget* previous = nullptr;
  // Links each widget to the one chained before it, so the order of the calls below is the Tab
  // order. The first call has nothing to link to and only sets the start.
  auto chain = [&previous](QWidget* next) {
    if (previous != nullptr) QWidget::setTabOrder(previous, next);
    previous = next;
  };
  for (const auto& socket : sockets_) {
    chain(socket->NumberLabel);
    chain(socket->SerialField);
    chain(socket->PortBox);
    chain(socket->Zel7tBox);
    chain(socket->StartButton);
    chain(socket->AbortButton);
  }
  chain(DetailsButton);
  chain(StartAllButton);
  chain(AbortAllButton);
  chain(ReportButton);
  chain(DetailsPanel);
  // The port and the ZEL7T box are in the chain but take focus by click only, so Tab passes over
  // them. Left and Right still reach them, because RowKey sets the focus directly.
  for (const auto& socket : sockets_) {
    socket->PortBox->setFocusPolicy(Qt::ClickFocus);
    socket->Zel7tBox->setFocusPolicy(Qt::ClickFocus);
  }
}

// Passes the choice to the rows, then puts the focus where the operator begins: the first serial
// field when serials are asked for, otherwise the first start button. This replaces the focus set
// when the window was built.
void BenchWindow::AskForSerials(bool ask) {
  askSerial_ = ask;
  for (const auto& socket : sockets_) socket->AskForSerial(ask);
  if (!sockets_.empty()) {
    QWidget* first = ask ? static_cast<QWidget*>(sockets_.front()->SerialField) : sockets_.front()->StartButton;
    first->setFocus(Qt::OtherFocusReason);
  }
}

// An index without a row throws std::out_of_range, unlike ShowDetails, which takes the last row
// instead.
void BenchWindow::SetZel7t(size_t socket, bool zel7t) { sockets_.at(socket)->Zel7tBox->setChecked(zel7t); }

BenchSetting BenchWindow::Setting() const {
  BenchSetting setting;
  setting.askSerial = askSerial_;
  setting.detailsHeight = detailsHeight_;
  for (const auto& socket : sockets_) {
    setting.sockets.push_back(
        {socket->Port(), socket->Zel7tBox->isChecked(), socket->RepeatCount(), socket->RepeatsUntilFail()});
  }
  return setting;
}

void BenchWindow::StartAll() {
  // A socket already running ignores the start; with serials asked for, a
  // row without one is marked instead (BenchSocket::Start).
  for (const auto& socket : sockets_) {
    if (socket->Idle()) socket->Start();
  }
}

// Asks Running, as the button's enabled state does. Whether the window may close is decided by
// Active instead, so the two tests are not interchangeable.
void BenchWindow::AbortAll() {
  for (const auto& socket : sockets_) {
    if (socket->Running()) socket->Abort();
  }
}

bool BenchWindow::AnyActive() const {
  for (const auto& socket : sockets_) {
    if (socket->Active()) return true;
  }
  return false;
}

// Only other sockets with an active run count, so a serial is free again once its run has ended
// and a retest in a different socket is possible. The comparison is exact, including case and
// spaces.
bool BenchWindow::SerialInUse(size_t socket, const std::string& serial) const {
  for (size_t i = 0; i < sockets_.size(); ++i) {
    if (i != socket && sockets_[i]->Active() && sockets_[i]->RunSerial() == serial) return true;
  }
  return false;
}

// Searches forward from the row after `after` and wraps round: with four sockets and after = 2 it
// tries 3, 0 and 1. The row itself is not tried, and with no other row idle the focus stays where
// it is.
void BenchWindow::FocusNextSerialField(size_t after) {
  for (size_t step = 1; step < sockets_.size(); ++step) {
    BenchSocket& next = *sockets_[(after + step) % sockets_.size()];
    if (!next.Idle()) continue;
    next.SerialField->setFocus(Qt::OtherFocusReason);
    next.SerialField->selectAll();  // the next scan replaces what the last unit left
    return;
  }
}

bool BenchWindow::CloseQuery() const { return !AnyActive(); }

void BenchWindow::CloseWhenIdle() {
  // Set before the aborts, so that whichever UpdateControls call finds the last run ended will
  // queue the close. With nothing active, the window closes right here.
  closeWhenIdle_ = true;
  for (const auto& socket : sockets_) {
    if (socket->Active()) socket->Abort();
  }
  if (!AnyActive()) close();
}

void BenchWindow::closeEvent(QCloseEvent* event) {
  event->setAccepted(CloseQuery());
  if (!event->isAccepted()) {
    // Kept true as the rows end (UpdateControls).
    refusal_ = RefusedCloseText();
    Say(refusal_);
    return;
  }
  // The last runs to the fleet's server, for at most two seconds; what is
  // left stays queued for the next program, and is said.
  if (const std::string left = records_->SendQueuedBeforeExit(); !left.empty()) {
    Say(ui::ReasonText(left));
    platform::ReportNote(left);
  }
  if (portsSettingPath_.empty()) return;
  std::string reason;
  if (!SaveBenchSetting(portsSettingPath_, Setting(), reason)) platform::ReportNote(reason);
}

QString BenchWindow::RefusedCloseText() const {
  QStringList running;
  for (size_t i = 0; i < sockets_.size(); ++i) {
    if (sockets_[i]->Active()) running << QString::fromStdString(platform::NumberedPort(i + 1, sockets_[i]->Port()));
  }
  return tr("実行中のソケットがあるため閉じられません: %1。終わるまで待つか、中止してください。")
      .arg(running.join(tr("、")));
}

void BenchWindow::OpenReport() { reportOpener_->Open(); }

void BenchWindow::Say(const QString& text) {
  WindowStatus->setText(text);
  WindowStatus->setToolTip(text);
}

// Before the first show a problem is only collected. Afterwards the message is opened at once,
// with the whole list so far and not just the new entry.
void BenchWindow::AddStartupProblem(const std::string& problem) {
  startupProblems_.push_back(problem);
  if (startupProblemsShown_) ShowStartupProblems();
}

void BenchWindow::ShowStartupProblems() {
  startupProblemsShown_ = true;
  ui::OpenStartupProblems(this, startupProblems_);
}

void BenchWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Fitted at the first show only, so that hiding and showing the window again keeps the size and
  // place the user gave it.
  if (!fitted_) {
    fitted_ = true;
    FitToScreen();
    // Again once the window manager has framed it: the frame is known then.
    QTimer::singleShot(100, this, &BenchWindow::FitToScreen);
  }
  // Once the window is up, so that the message shows over it.
  if (!startupProblemsShown_) {
    QMetaObject::invokeMethod(this, &BenchWindow::ShowStartupProblems, Qt::QueuedConnection);
  }
}

void BenchWindow::FitToScreen() {
  ++fits_;
  const QScreen* screen = this->screen();
  if (screen == nullptr || isMaximized() || isFullScreen()) return;
  const QRect available = screen->availableGeometry();
  // The frame the window manager adds, once known; a guess before.
  QSize frame = frameGeometry().size() - geometry().size();
  if (frame.width() <= 0 && frame.height() <= 0) frame = QSize(8, 32);
  const QSize room = available.size() - frame;
  // The rows whole where they fit, with the parts below them, and the
  // details when they are open.
  const int below = layout()->sizeHint().height() - Splitter->sizeHint().height();
  const int details = DetailsShown() ? DetailsHeight() + Splitter->handleWidth() : 0;
  QSize wanted(std::max(kComfortableWidth, rows_->sizeHint().width() + 16),
               rows_->sizeHint().height() + below + 8 + details);
  wanted = wanted.boundedTo(room).expandedTo(minimumSizeHint().boundedTo(room));
  if (size() != wanted) resize(wanted);
  const QPoint placed = ui::PlaceInside(frameGeometry().topLeft(), size() + frame, available);
  if (placed != frameGeometry().topLeft()) move(placed);
}

void BenchWindow::UpdateControls() {
  bool anyIdle = false;
  bool anyRunning = false;
  for (const auto& socket : sockets_) {
    anyIdle = anyIdle || socket->Idle();
    anyRunning = anyRunning || socket->Running();
  }
  StartAllButton->setEnabled(anyIdle);
  AbortAllButton->setEnabled(anyRunning);
  if (closeWhenIdle_ && !AnyActive()) QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
  if (AnyActive() != elapsedTimer_->isActive()) AnyActive() ? elapsedTimer_->start() : elapsedTimer_->stop();
  // A refused close names the rows still running until they have all
  // ended, unless something else has been said since.
  if (!refusal_.isEmpty() && WindowStatus->text() == refusal_) {
    refusal_ = AnyActive() ? RefusedCloseText() : QString();
    Say(refusal_);
  }
}

void BenchWindow::RunEnded(size_t /*socket*/, const model::RunReport& report) {
  // A soak loop's iterations are the same unit again and again, and a known
  // unit's runs prove the station: counted apart, never toward the yield.
  if (report.identity.purpose == model::RunPurpose::Verification) {
    tally_.AddVerification(report.outcome);
  } else if (report.identity.loopId) {
    tally_.AddSoakIteration(report.outcome);
  } else {
    tally_.Add(report.identity.serial, report.outcome);
  }
  SummaryLabel->setText(QString::fromStdString(tally_.SummaryText()));
  // The run is in the store by now: it was kept before its end came here.
  if (fixtureCheck_) fixtureCheck_->Request();
  RefreshStationState();
}

// ---- The details panel ----

bool BenchWindow::DetailsShown() const { return DetailsPanel->isVisible(); }

void BenchWindow::ShowDetails(size_t socket) {
  selected_ = std::min(socket, sockets_.size() - 1);
  if (!DetailsPanel->isVisible()) {
    // Half of the rows, as far as the screen has room for them beside the
    // smallest panel and the parts below.
    int rowsMinimum = HalfTheRowsHeight();
    if (const QScreen* screen = this->screen(); screen != nullptr) {
      const int frame = frameGeometry().height() - height();
      const int below = height() - Splitter->height();
      rowsMinimum = std::min(rowsMinimum, screen->availableGeometry().height() - frame - below -
                                              DetailsPanel->minimumHeight() - Splitter->handleWidth());
    }
    RowsArea->setMinimumHeight(std::max(0, rowsMinimum));
    const int rowsHeight = RowsArea->height();
    DetailsPanel->show();
    grownForDetails_ = 0;
    // Room for the details below the rows, where the screen has it,
    // moved up as far as it takes to stay on the screen; what the window
    // grows by it gives back when they close.
    if (const QScreen* screen = this->screen(); screen != nullptr && !isMaximized() && !isFullScreen()) {
      const QRect available = screen->availableGeometry();
      const QSize frame = frameGeometry().size() - size();
      const int wanted = std::min(height() + DetailsHeight() + Splitter->handleWidth(),
                                  available.height() - frame.height());
      if (wanted > height()) {
        grownForDetails_ = wanted - height();
        resize(width(), wanted);
        const QPoint placed = ui::PlaceInside(frameGeometry().topLeft(), size() + frame, available);
        if (placed != frameGeometry().topLeft()) move(placed);
      }
    }
    // The rows keep what they had where the window could grow for the panel.
    const int total = std::max(0, Splitter->height() - Splitter->handleWidth());
    Splitter->setSizes({std::max(rowsHeight, total - DetailsHeight()), DetailsHeight()});
    FitDetails();
  }
  RefreshDetails();
}

void BenchWindow::HideDetails() {
  const bool focused = DetailsPanel->hasFocus();
  DetailsPanel->hide();
  RowsArea->setMinimumHeight(0);
  // Back to the size it had before the panel made it taller.
  if (grownForDetails_ > 0 && !isMaximized() && !isFullScreen()) {
    resize(width(), std::max(minimumSizeHint().height(), height() - grownForDetails_));
  }
  grownForDetails_ = 0;
  if (focused && selected_ < sockets_.size()) sockets_[selected_]->MainAction()->setFocus(Qt::OtherFocusReason);
}

int BenchWindow::DetailsHeight() const { return detailsHeight_ > 0 ? detailsHeight_ : kDetailsHeight; }

void BenchWindow::SetDetailsHeight(int height) {
  detailsHeight_ = std::clamp(height, 0, kMaxDetailsHeight);
  if (DetailsPanel->isVisible()) FitDetails();
}

int BenchWindow::HalfTheRowsHeight() const {
  if (sockets_.empty()) return 0;
  // The heading and the first half of the rows (the half rounded up), as
  // laid out; a window not laid out yet counts by the rows' size hints.
  const size_t half = (sockets_.size() + 1) / 2;
  const BenchSocket& last = *sockets_[half - 1];
  int bottom = 0;
  for (const QWidget* cell : std::initializer_list<const QWidget*>{last.ResultCell, last.StartButton, last.PortBox,
                                                                  last.SerialField}) {
    bottom = std::max(bottom, cell->geometry().bottom() + 1);
  }
  if (bottom <= 1) {
    const int row = last.ResultCell->sizeHint().height() + 4;
    bottom = row * static_cast<int>(half + 1);
  }
  return std::min(bottom + 2, rows_->sizeHint().height());
}

void BenchWindow::FitDetails() {
  // The operator's height, short of what would hide more than half of
  // the rows.
  const QList<int> sizes = Splitter->sizes();
  if (sizes.size() < 2) return;
  const int total = sizes[0] + sizes[1];
  const int panel = std::max(DetailsPanel->minimumHeight(), std::min(DetailsHeight(), total - RowsArea->minimumHeight()));
  if (panel != sizes[1]) Splitter->setSizes({total - panel, panel});
}

void BenchWindow::ToggleDetails() {
  if (DetailsShown()) {
    HideDetails();
    return;
  }
  // Read before the panel takes the focus, which would lose the row. With the focus outside the
  // rows, the row selected last is shown.
  const int row = RowOf(focusWidget());
  ShowDetails(row >= 0 ? static_cast<size_t>(row) : selected_);
  DetailsPanel->setFocus(Qt::ShortcutFocusReason);
}

void BenchWindow::RefreshDetails() {
  if (!DetailsPanel->isVisible() || selected_ >= sockets_.size()) return;
  const QString text = RunDetailsText(sockets_[selected_]->Details());
  // Setting the same text again would throw away the reader's scroll position and selection, so an
  // unchanged text is left alone.
  if (DetailsPanel->toPlainText() == text) return;
  // From its heading: the verdict and the steps first, the trace's last
  // lines below them.
  DetailsPanel->setPlainText(text);
}

// Selection follows the focus, but only into a row. When the focus goes to the details, to a
// button below or out of the application (now is null then), the selected row stays, so the panel
// keeps showing the run being read.
void BenchWindow::FocusChanged(QWidget* now) {
  const int row = RowOf(now);
  if (row < 0) return;
  RowsArea->ensureWidgetVisible(now, 4, 4);
  if (static_cast<size_t>(row) != selected_) {
    selected_ = static_cast<size_t>(row);
    RefreshDetails();
  }
}

// Matches the controls themselves and anything inside them, so an editor nested in the port box
// counts as its row. Widgets outside the rows, and null, give -1, which the callers take as "no
// row".
int BenchWindow::RowOf(const QObject* widget) const {
  if (widget == nullptr) return -1;
  for (size_t i = 0; i < sockets_.size(); ++i) {
    const BenchSocket& socket = *sockets_[i];
    for (const QObject* control :
         std::initializer_list<const QObject*>{socket.NumberLabel, socket.SerialField, socket.PortBox, socket.Zel7tBox,
                                               socket.VersionLabel, socket.StatusLabel, socket.ProgressBar,
                                               socket.ElapsedLabel, socket.ResultCell, socket.StartButton,
                                               socket.AbortButton}) {
      if (widget == control || (control->isWidgetType() && static_cast<const QWidget*>(control)->isAncestorOf(
                                                              static_cast<const QWidget*>(widget)))) {
        return static_cast<int>(i);
      }
    }
  }
  return -1;
}

bool BenchWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Splitter) {
    if (event->type() == QEvent::Resize && DetailsPanel->isVisible()) {
      QMetaObject::invokeMethod(this, &BenchWindow::FitDetails, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
  }
  if (watched == DetailsPanel && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    HideDetails();
    return true;
  }
  const int row = RowOf(watched);
  if (row < 0) return QWidget::eventFilter(watched, event);
  if (event->type() == QEvent::MouseButtonPress && !sockets_[row]->FocusControls().empty() &&
      watched->isWidgetType() && !std::ranges::count(sockets_[row]->FocusControls(), watched)) {
    ShowDetails(static_cast<size_t>(row));  // a click on a row's cells
  } else if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier) {
      if (RowKey(row, static_cast<QWidget*>(watched), key->key())) return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// True means the key is used up. A move with nowhere to go also returns true, so that Qt's own
// arrow-key focus handling does not jump to some other widget.
bool BenchWindow::RowKey(int row, QWidget* control, int key) {
  BenchSocket& socket = *sockets_[static_cast<size_t>(row)];
  // While a port name is being edited, Escape and the arrows belong to the editor; otherwise
  // Escape would abort the run instead of giving the old name back.
  if (socket.PortBox->Editing() && (control == socket.PortBox || socket.PortBox->isAncestorOf(control))) return false;
  const std::vector<QWidget*> controls = socket.FocusControls();
  const auto enabled = [](QWidget* widget) { return widget->isEnabled() && widget->isVisible(); };
  switch (key) {
    case Qt::Key_Escape:
      if (socket.Active()) socket.Abort();
      return true;
    case Qt::Key_Left:
    case Qt::Key_Right: {
      if (control == socket.SerialField) return false;  // the cursor's keys there
      auto at = std::ranges::find(controls, control);
      // The control is not one of the row's focus controls. Only Right from the number label moves
      // from here, to the first control that can take the focus; other cases stay put.
      if (at == controls.end()) {
        if (control != socket.NumberLabel || key == Qt::Key_Left) return true;
        // From the number: the first on its right.
        for (auto it = controls.begin(); it != controls.end(); ++it) {
          if (enabled(*it)) {
            (*it)->setFocus(Qt::TabFocusReason);
            return true;
          }
        }
        return true;
      }
      if (key == Qt::Key_Right) {
        // Disabled and hidden controls are stepped over, so whichever of the start and abort
        // buttons is disabled is not a stop. There is no wrap at either end of the row.
        for (auto it = at + 1; it != controls.end(); ++it) {
          if (enabled(*it)) {
            (*it)->setFocus(Qt::TabFocusReason);
            return true;
          }
        }
      } else {
        // Steps back before looking, so the control itself is not tried and the iterator does not
        // go below begin().
        for (auto it = at; it != controls.begin();) {
          --it;
          if (enabled(*it)) {
            (*it)->setFocus(Qt::TabFocusReason);
            return true;
          }
        }
      }
      return true;
    }
    case Qt::Key_Up:
    case Qt::Key_Down: {
      const int next = row + (key == Qt::Key_Down ? 1 : -1);
      // No wrap from the last row to the first; the key is used up and the focus stays.
      if (next < 0 || next >= static_cast<int>(sockets_.size())) return true;
      BenchSocket& other = *sockets_[static_cast<size_t>(next)];
      const auto at = std::ranges::find(controls, control);
      QWidget* target = other.MainAction();
      if (at != controls.end()) {
        // Takes the control at the same position in the other row, which relies on FocusControls
        // listing the same controls in the same order for all rows. From a start button to a row
        // where that button is disabled, the target stays that row's main action, and failing that
        // its number label.
        QWidget* same = other.FocusControls()[static_cast<size_t>(at - controls.begin())];
        if (enabled(same)) target = same;
      }
      if (!enabled(target)) target = other.NumberLabel;
      target->setFocus(Qt::TabFocusReason);
      return true;
    }
    default: return false;
  }
}

// Called from the destructor, on the window's thread. Waiting without serving events would
// deadlock with the runners' hand-offs; the loop below sleeps until an event arrives and checks
// again after it.
void BenchWindow::WaitForRunsToEnd() {
  if (!AnyActive()) return;
  // Normally the close query keeps the window up during runs; this is for
  // an application that quits regardless. Every runner blocks on this
  // thread for its hand-offs, so serve them until each has handed back the
  // end of its run.
  for (const auto& socket : sockets_) {
    if (socket->Active()) socket->Abort();
  }
  while (AnyActive()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

}  // namespace zel::bench_ui
