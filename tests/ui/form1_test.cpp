// The operator window: its layout, its states through real runs on a worker
// thread (ports that cannot be opened, and a simulated unit without a card
// that waits for the operator), the close query, and ending a run when the
// window goes; the keyboard focus through runs, driven by real key presses
// and clicks; the tooltips; and its place on a scaled screen. Every wait
// polls the event loop, which the runner's hand-offs need.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QTest>
#include <QTextDocument>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "comm/abort_flag.h"
#include "platform/directory_lock.h"
#include "platform/test_files.h"
#include "platform/work_directory.h"
#include "sim/sim_line.h"
#include "sim/sim_time.h"
#include "sim/sim_unit.h"
#include "ports/port_opener.h"
#include "support/captured_stderr.h"
#include "support/gate.h"
#include "support/line_opener.h"
#include "support/pseudo_terminal.h"
#include "support/recording_beeper.h"
#include "support/scoped_variable.h"
#include "support/temp_dir.h"
#include "support/watchdog.h"
#include "ui/main.h"

#ifdef ZEL_TEST_X11
#include <xcb/xcb.h>
#endif

using zel::platform::SerialDevice;
using zel::platform::SerialPortOpener;
using zel::testing::Gate;
using zel::testing::LineOpener;
using zel::testing::RecordingBeeper;
using zel::testing::ScopedVariable;

namespace {

constexpr int kWaitMs = 20000;  // generous: a loaded machine, sanitizers
constexpr uint32_t kBeepDefault = zel::platform::kBeepDefault;
constexpr uint32_t kBeepQuestion = zel::platform::kBeepQuestion;

// Remembers the names the runner asks for, then asks `inner`.
class RecordingOpener final : public SerialPortOpener {
 public:
  explicit RecordingOpener(SerialPortOpener& inner) : inner_(inner) {}
  std::unique_ptr<SerialDevice> Open(const std::string& name, std::string& reason) override {
    {
      const std::lock_guard lock(mutex_);
      names_.push_back(name);
    }
    return inner_.Open(name, reason);
  }
  std::vector<std::string> Names() {
    const std::lock_guard lock(mutex_);
    return names_;
  }

 private:
  SerialPortOpener& inner_;
  std::mutex mutex_;
  std::vector<std::string> names_;
};

// A unit with an empty card slot: it tells its version, and answers every
// other command with an error whose number is 2 (no card). A run with it
// asks the operator for the card and waits until it is aborted.
class CardlessUnit final : public zel::sim::SimPeer {
 public:
  explicit CardlessUnit(std::string version) : version_(std::move(version)) {}
  void OnByte(uint8_t byte, zel::sim::SimLine& line) override {
    if (byte != '\r') {
      command_.push_back(static_cast<char>(byte));
      return;
    }
    const std::string command = std::exchange(command_, {});
    if (command == "VERSION") {
      line.Send(version_ + "\r");
    } else if (command == "GETERR") {
      line.Send("2\r");
    } else {
      line.Send("ERROR\r");
    }
  }

 private:
  std::string version_;
  std::string command_;
};

// The window's state as its controls show it.
QString StateOf(const TForm1& form) {
  const bool start = form.Button1->isEnabled();
  const bool abort = form.Button2->isEnabled();
  const bool choices = form.CheckBox1->isEnabled();
  if (form.ComboBox1->isEnabled() == choices) {
    if (start && !abort && choices) return QStringLiteral("Idle");
    if (!start && abort && !choices) return QStringLiteral("Running");
    if (!start && !abort && !choices) return QStringLiteral("Aborting");
  }
  return QStringLiteral("mixed: start %1, abort %2, check box %3, port list %4")
      .arg(start)
      .arg(abort)
      .arg(choices)
      .arg(form.ComboBox1->isEnabled());
}

const QString kCardPrompt = QStringLiteral("カードを挿入してください");

// A key as the operator presses it: to the window, which hands it to the
// widget that has the keyboard focus.
void PressKey(TForm1& form, Qt::Key key) { QTest::keyClick(form.windowHandle(), key); }

void ShowActive(TForm1& form) {
  form.show();
  form.activateWindow();
  // Keys reach the focus widget through the window even where a platform
  // without a window manager will not activate it.
  (void)QTest::qWaitForWindowActive(&form, 2000);
}

// The text a tooltip shows: Qt renders one that looks like markup as rich text.
QString ShownToolTip(const QString& tip) {
  if (!Qt::mightBeRichText(tip)) return tip;
  QTextDocument document;
  document.setHtml(tip);
  return document.toPlainText();
}

QString ItemToolTip(const TForm1& form, int index) {
  return ShownToolTip(form.ComboBox1->itemData(index, Qt::ToolTipRole).toString());
}

QString FocusName(const TForm1& form) {
  const QWidget* focus = form.focusWidget();
  return focus == nullptr ? QStringLiteral("(none)") : focus->objectName();
}

// Runs in a scratch directory holding the run's input files.
class RunDirectory {
 public:
  RunDirectory() : previous_(QDir::currentPath()) {
    std::vector<uint8_t> text;
    const std::string line = "ZEL window run\r\n";
    while (text.size() < 700) text.insert(text.end(), line.begin(), line.end());
    dir_.Write("TEST.TXT", text);
    dir_.Write("TEST.BIN", zel::testing::Pattern(900));
    QDir::setCurrent(QString::fromStdString(dir_.Path()));
  }
  ~RunDirectory() { QDir::setCurrent(previous_); }
  RunDirectory(const RunDirectory&) = delete;
  RunDirectory& operator=(const RunDirectory&) = delete;

 private:
  zel::testing::TempDir dir_;
  QString previous_;
};

// Runs in a scratch directory that holds nothing.
class EmptyCurrentDirectory {
 public:
  EmptyCurrentDirectory() : previous_(QDir::currentPath()) { QDir::setCurrent(QString::fromStdString(dir_.Path())); }
  ~EmptyCurrentDirectory() { QDir::setCurrent(previous_); }
  EmptyCurrentDirectory(const EmptyCurrentDirectory&) = delete;
  EmptyCurrentDirectory& operator=(const EmptyCurrentDirectory&) = delete;
  const std::string& Path() const { return dir_.Path(); }

 private:
  zel::testing::TempDir dir_;
  QString previous_;
};

QByteArray FileBytes(const std::string& path) {
  QFile file(QString::fromStdString(path));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The message the window shows when it starts, once it has come up.
QString StartupMessage(const TForm1& form) {
  const auto* box = form.findChild<QMessageBox*>(QStringLiteral("StartupProblems"));
  return box == nullptr ? QString() : box->text();
}

#ifdef ZEL_TEST_X11
// Where the X server has the window and its window manager's frame, in the
// screen's own pixels, which a scale factor does not round.
struct X11Placement {
  bool managed = false;  // a window manager runs
  bool framed = false;   // it has told the frame's extents
  QRect frame;           // the window with its frame
  QRect screen;
};

std::optional<X11Placement> PlacementOnX11(const QWidget& window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (QGuiApplication::platformName() != QStringLiteral("xcb") || x11 == nullptr || x11->connection() == nullptr) {
    return std::nullopt;
  }
  xcb_connection_t* c = x11->connection();
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const auto id = static_cast<xcb_window_t>(window.winId());
  const auto atom = [c](const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply == nullptr ? xcb_atom_t(XCB_ATOM_NONE) : reply->atom;
    std::free(reply);
    return value;
  };
  const auto cardinals = [c](xcb_window_t on, xcb_atom_t property, xcb_atom_t type, uint32_t count) {
    std::vector<uint32_t> values;
    if (property == XCB_ATOM_NONE) return values;
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, on, property, type, 0, count), nullptr);
    if (reply != nullptr && reply->format == 32) {
      const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
      values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
  };
  X11Placement placement;
  placement.screen = QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
  placement.managed = !cardinals(screen->root, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 1).empty();
  const std::vector<uint32_t> extents = cardinals(id, atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 4);
  placement.framed = extents.size() == 4;
  xcb_translate_coordinates_reply_t* origin =
      xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, screen->root, 0, 0), nullptr);
  xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
  if (origin == nullptr || geometry == nullptr) {
    std::free(origin);
    std::free(geometry);
    return std::nullopt;
  }
  QRect frame(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
  std::free(origin);
  std::free(geometry);
  if (placement.framed) {
    frame.adjust(-static_cast<int>(extents[0]), -static_cast<int>(extents[2]), static_cast<int>(extents[1]),
                 static_cast<int>(extents[3]));
  }
  placement.frame = frame;
  return placement;
}
#endif

}  // namespace

class TForm1Test : public QObject {
  Q_OBJECT

 private slots:
  void controlsHaveTheirPlaceCaptionStateAndTabOrder();
  void windowSettings();
  void startShowsStartAndClearsVersion_closeRefusedUntilRunEnds();
  void portThatCannotBeOpened_EndsRunWithOneBeepAndIdle_data();
  void portThatCannotBeOpened_EndsRunWithOneBeepAndIdle();
  void runGoesIdleRunningAbortingIdle_data();
  void runGoesIdleRunningAbortingIdle();
  void destroyingWindowDuringRun_AbortsAndWaitsForRunner();
  void keysAfterAStartNeverAbort_TabToAbortThenSpaceDoes();
  void aKeyOnTheFocusedStartStartsARun_TheSameKeyAgainNeverAborts_data();
  void aKeyOnTheFocusedStartStartsARun_TheSameKeyAgainNeverAborts();
  void focusReturnsToStartAfterEveryKindOfEnd_data();
  void focusReturnsToStartAfterEveryKindOfEnd();
  void tooltipsTellWhyAPortDidNotOpenAndWhatEachPortMapsTo();
  void windowStaysOnTheScreen();
  void unitLostWhileWaitingForTheCard_WindowUsableAgain_RecordsWritten();
  void runsWorkInTheWorkDirectoryItsTooltipNames_AMissingInputIsSaidBeforeARun();
  void aWorkDirectoryAnotherRunHolds_IsLeftToIt_TheRunPassesBesideItAndSaysSo();
  void recordsThatCannotBeWrittenAreSaidAtTheStartAndAfterEveryRun_data();
  void recordsThatCannotBeWrittenAreSaidAtTheStartAndAfterEveryRun();
  void anEmptyResultsOrTraceVariableAsksForNoRecordsAndSaysNothing();
  void eachRunsTraceIsAppendedToTheTraceFile();
  void aStartWhileARunIsActiveNeitherStartsAnotherNorBlocks();
  void aProblemFoundOnceTheWindowIsUpIsSaidAtOnce_AWarningInPlainTextUnderTheWindowsTitle();
  void theUsersOwnWorkDirectoryIsMadeWithTheSamples_ElseTheWindowStaysInTheCurrentOneAndSaysWhy();
};

void TForm1Test::controlsHaveTheirPlaceCaptionStateAndTabOrder() {
  // The window and each control at 96 dpi, one row each.
  struct ControlLayout {
    const char* control;
    QRect geometry;  // the window's own row: its position and client size
    QString caption;
    bool enabled;
    bool visible;
    int tabOrder;  // -1: not in the tab order
  };
  const ControlLayout kLayout[] = {
      {"Form1", {192, 107, 506, 98}, QStringLiteral("ZEL テストプログラム"), true, true, -1},
      {"Label1", {8, 24, 489, 12}, QStringLiteral("開始ボタンを押してください"), true, true, -1},
      {"Label2", {8, 40, 4, 12}, QString(), true, true, -1},
      {"Button1", {336, 64, 75, 25}, QStringLiteral("開始"), true, true, 0},
      {"Button2", {416, 64, 75, 25}, QStringLiteral("中止"), false, true, 1},
      {"Button3", {376, 64, 75, 25}, QStringLiteral("Button3"), true, false, 2},
      {"CheckBox1", {104, 70, 65, 17}, QStringLiteral("ZEL7T"), true, true, 3},
      {"ComboBox1", {24, 68, 65, 20}, QStringLiteral("COM1"), true, true, 4},
  };
  LineOpener opener;  // refuses: no line
  zel::sim::VirtualClock clock;
  RecordingBeeper beeper;
  TForm1 form(opener, clock, beeper);
  form.show();

  QStringList tabOrder;
  for (QWidget* w = form.nextInFocusChain(); w != &form; w = w->nextInFocusChain()) {
    if (w->focusPolicy() != Qt::NoFocus) tabOrder << w->objectName();
  }
  for (const ControlLayout& r : kLayout) {
    const QString name = QString::fromLatin1(r.control);
    QWidget* widget = name == QStringLiteral("Form1") ? &form : form.findChild<QWidget*>(name);
    QVERIFY2(widget != nullptr, r.control);
    const QRect geometry = widget == &form ? QRect(form.pos(), form.size()) : widget->geometry();
    QVERIFY2(geometry == r.geometry, qPrintable(name + QStringLiteral(": geometry")));
    QString caption;
    if (widget == &form) {
      caption = form.windowTitle();
    } else if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
      caption = combo->currentText();
    } else {
      caption = widget->property("text").toString();
    }
    QVERIFY2(caption == r.caption, qPrintable(name + QStringLiteral(": caption ") + caption));
    QVERIFY2(widget->isEnabled() == r.enabled, qPrintable(name + QStringLiteral(": enabled")));
    QVERIFY2(widget->isVisible() == r.visible, qPrintable(name + QStringLiteral(": visible")));
    QVERIFY2(widget->font().pixelSize() == 12, qPrintable(name + QStringLiteral(": font height")));
    QVERIFY2(tabOrder.indexOf(name) == r.tabOrder,
             qPrintable(name + QStringLiteral(": tab order ") + tabOrder.join(QLatin1Char(' '))));
  }
}

void TForm1Test::windowSettings() {
  LineOpener opener;  // refuses: no line
  zel::sim::VirtualClock clock;
  RecordingBeeper beeper;
  TForm1 form(opener, clock, beeper);

  QCOMPARE(form.objectName(), QStringLiteral("Form1"));
  QCOMPARE(form.minimumSize(), QSize(506, 98));
  QCOMPARE(form.maximumSize(), QSize(506, 98));
  const Qt::WindowFlags flags = form.windowFlags();
  QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
  QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
  QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
  QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));

  // The face the window is drawn for comes first; the text must come out in
  // an installed Japanese gothic.
  QCOMPARE(form.font().families().value(0), QStringLiteral("ＭＳ Ｐゴシック"));
  QCOMPARE(form.font().pixelSize(), 12);
  const QStringList gothics{QStringLiteral("IPAPGothic"), QStringLiteral("Noto Sans CJK JP"),
                            QStringLiteral("IPAGothic")};
  const QString shownFamily = QFontInfo(form.Label1->font()).family();
  QVERIFY2(gothics.contains(shownFamily), qPrintable(shownFamily));

  // The installed icon, drawn at the sizes window managers ask for.
  const QList<QSize> iconSizes = form.windowIcon().availableSizes();
  for (const int size : {16, 32, 48, 256}) {
    QVERIFY2(iconSizes.contains(QSize(size, size)), qPrintable(QString::number(size)));
    QVERIFY(!form.windowIcon().pixmap(size, size).isNull());
  }

  QVERIFY(!form.ComboBox1->isEditable());
  QStringList items;
  for (int i = 0; i < form.ComboBox1->count(); ++i) items << form.ComboBox1->itemText(i);
  QCOMPARE(items, (QStringList{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9"}));
  QCOMPARE(form.ComboBox1->currentIndex(), 0);
  QVERIFY(!form.CheckBox1->isChecked());

  // Markup from a unit stays text, and the version line grows with it.
  QCOMPARE(form.Label1->textFormat(), Qt::PlainText);
  QCOMPARE(form.Label2->textFormat(), Qt::PlainText);
  const QString markup = QStringLiteral("<b>V</b><br>2");
  form.SetVersionCaption(markup.toStdString());
  QCOMPARE(form.Label2->text(), markup);
  QVERIFY(form.Label2->width() >= QFontMetrics(form.Label2->font()).horizontalAdvance(markup));
  QCOMPARE(ShownToolTip(form.Label2->toolTip()), markup);

  // A version too long for the window is cut at its edge; the tooltip has it whole.
  const QString longVersion = QStringLiteral("ZEL unit firmware 1.2.3 build ") + QString(120, QLatin1Char('7'));
  form.SetVersionCaption(longVersion.toStdString());
  QVERIFY(form.Label2->geometry().right() > form.width());
  QCOMPARE(ShownToolTip(form.Label2->toolTip()), longVersion);

  // A status from a unit keeps to its one line, drawn from the top left as
  // the version below it is.
  form.SetStatusCaption("<b>S</b>\r\nNEXT");
  QCOMPARE(form.Label1->text(), QStringLiteral("<b>S</b>\\x0D\\x0ANEXT"));
  for (const QLabel* label : {form.Label1, form.Label2}) {
    QCOMPARE(label->alignment(), Qt::AlignLeft | Qt::AlignTop);
  }
}

void TForm1Test::startShowsStartAndClearsVersion_closeRefusedUntilRunEnds() {
  // The runner held inside its open until the gate opens, then refused.
  auto gate = std::make_shared<Gate>();
  LineOpener opener;
  opener.HoldAt(gate);
  zel::sim::VirtualClock clock;
  RecordingBeeper beeper;
  TForm1 form(opener, clock, beeper);
  const auto releaseRunner = qScopeGuard([&] { gate->Open(); });  // before the window goes
  form.show();
  // What a previous run left.
  form.SetStatusCaption("完了");
  form.SetVersionCaption("V1.00");

  form.Button1Click();
  QCOMPARE(StateOf(form), QStringLiteral("Running"));
  QTRY_COMPARE_WITH_TIMEOUT(gate->Waiting(), 1, kWaitMs);
  QCOMPARE(form.Label1->text(), QStringLiteral("開始"));
  QCOMPARE(form.Label2->text(), QString());
  QVERIFY(!form.close());
  QVERIFY(form.isVisible());

  form.Button2Click();
  QCOMPARE(StateOf(form), QStringLiteral("Aborting"));
  QVERIFY(!form.close());
  QVERIFY(form.isVisible());

  gate->Open();
  QTRY_COMPARE_WITH_TIMEOUT(StateOf(form), QStringLiteral("Idle"), kWaitMs);
  QVERIFY(form.close());
  QVERIFY(!form.isVisible());
}

void TForm1Test::portThatCannotBeOpened_EndsRunWithOneBeepAndIdle_data() {
  QTest::addColumn<bool>("systemOpener");
  QTest::addColumn<int>("portIndex");
  QTest::newRow("opener refuses COM9") << false << 8;
  QTest::newRow("COM5 mapped to a missing device") << true << 4;
}

void TForm1Test::portThatCannotBeOpened_EndsRunWithOneBeepAndIdle() {
  QFETCH(bool, systemOpener);
  QFETCH(int, portIndex);
  const std::string portName = "COM" + std::to_string(portIndex + 1);
  // Never a real port: COM<n> names this path while the test runs.
  const ScopedVariable mapping("ZELTEST_" + portName, "/dev/nonexistent-zel");

  LineOpener refusing;  // no line
  zel::ports::PortOpener system;
  RecordingOpener opener(systemOpener ? static_cast<SerialPortOpener&>(system) : refusing);
  zel::sim::VirtualClock clock;
  RecordingBeeper beeper;
  TForm1 form(opener, clock, beeper);
  form.ComboBox1->setCurrentIndex(portIndex);

  form.Button1Click();
  QTRY_COMPARE_WITH_TIMEOUT(StateOf(form), QStringLiteral("Idle"), kWaitMs);
  QCOMPARE(form.Label1->text(), QStringLiteral("COMポートが開けません"));
  QCOMPARE(form.Label2->text(), QString());
  QCOMPARE(beeper.Types(), std::vector<uint32_t>{kBeepDefault});
  QCOMPARE(opener.Names(), std::vector<std::string>{portName});
}

void TForm1Test::runGoesIdleRunningAbortingIdle_data() {
  QTest::addColumn<int>("portIndex");
  QTest::addColumn<bool>("zel7t");
  QTest::newRow("COM2 on the data lines") << 1 << false;
  QTest::newRow("COM9 ZEL7T clocked") << 8 << true;
}

void TForm1Test::runGoesIdleRunningAbortingIdle() {
  QFETCH(int, portIndex);
  QFETCH(bool, zel7t);
  const QString version = QStringLiteral("<b>ZEL V1.2</b>");
  zel::sim::VirtualClock clock;
  auto line = std::make_shared<zel::sim::SimLine>(clock, std::make_shared<CardlessUnit>(version.toStdString()));
  LineOpener opener(line);
  RecordingBeeper beeper;
  TForm1 form(opener, clock, beeper);
  form.show();
  form.ComboBox1->setCurrentIndex(portIndex);
  form.CheckBox1->setChecked(zel7t);
  QCOMPARE(StateOf(form), QStringLiteral("Idle"));

  form.Button1Click();
  QCOMPARE(StateOf(form), QStringLiteral("Running"));
  QTRY_COMPARE_WITH_TIMEOUT(form.Label1->text(), kCardPrompt, kWaitMs);
  QCOMPARE(form.Label2->text(), version);
  QVERIFY(form.Label2->width() >= QFontMetrics(form.Label2->font()).horizontalAdvance(version));
  QCOMPARE(StateOf(form), QStringLiteral("Running"));

  form.Button2Click();
  QCOMPARE(StateOf(form), QStringLiteral("Aborting"));
  QTRY_COMPARE_WITH_TIMEOUT(StateOf(form), QStringLiteral("Idle"), kWaitMs);
  QCOMPARE(form.Label1->text(), QStringLiteral("中断されました"));
  QCOMPARE(form.Label2->text(), version);
  QCOMPARE(ShownToolTip(form.Label2->toolTip()), version);
  QCOMPARE(beeper.Types(), (std::vector<uint32_t>{kBeepQuestion, kBeepDefault}));
  QCOMPARE(opener.Names(), std::vector<std::string>{"COM" + std::to_string(portIndex + 1)});
  // Only the clocked transport reads the modem lines.
  QCOMPARE(line->modemReads > 0, zel7t);
  QVERIFY(!line->IsOpen());
  QVERIFY(form.close());
}

void TForm1Test::destroyingWindowDuringRun_AbortsAndWaitsForRunner() {
  zel::sim::VirtualClock clock;
  auto line = std::make_shared<zel::sim::SimLine>(clock, std::make_shared<CardlessUnit>("V1"));
  LineOpener opener(line);
  RecordingBeeper beeper;
  auto form = std::make_unique<TForm1>(opener, clock, beeper);
  form->show();

  form->Button1Click();
  QTRY_COMPARE_WITH_TIMEOUT(form->Label1->text(), kCardPrompt, kWaitMs);
  form.reset();  // returns only after the runner has ended and been joined
  QVERIFY(AbortRequested.load());
  QCOMPARE(beeper.Types(), (std::vector<uint32_t>{kBeepQuestion, kBeepDefault}));
  QVERIFY(!line->IsOpen());
}

void TForm1Test::keysAfterAStartNeverAbort_TabToAbortThenSpaceDoes() {
  zel::sim::VirtualClock clock;
  auto line = std::make_shared<zel::sim::SimLine>(clock, std::make_shared<CardlessUnit>("V1"));
  LineOpener opener(line);
  RecordingBeeper beeper;
  TForm1 form(opener, clock, beeper);
  ShowActive(form);
  QCOMPARE(FocusName(form), QStringLiteral("Button1"));

  PressKey(form, Qt::Key_Space);
  QCOMPARE(StateOf(form), QStringLiteral("Running"));
  QTRY_COMPARE_WITH_TIMEOUT(form.Label1->text(), kCardPrompt, kWaitMs);
  // The second Space of a double press, and Enter on a keyboard-driven bench.
  for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
    PressKey(form, key);
    QVERIFY2(FocusName(form) != QStringLiteral("Button2"), qPrintable(FocusName(form)));
  }
  QCOMPARE(StateOf(form), QStringLiteral("Running"));
  QVERIFY(!AbortRequested.load());

  // Aborting from the keyboard takes a move to 中止 first.
  PressKey(form, Qt::Key_Tab);
  QCOMPARE(FocusName(form), QStringLiteral("Button2"));
  PressKey(form, Qt::Key_Space);
  QCOMPARE(StateOf(form), QStringLiteral("Aborting"));
  QTRY_COMPARE_WITH_TIMEOUT(StateOf(form), QStringLiteral("Idle"), kWaitMs);
  QCOMPARE(form.Label1->text(), QStringLiteral("中断されました"));
  QCOMPARE(FocusName(form), QStringLiteral("Button1"));

  // After an abort the keyboard starts the next run at once.
  PressKey(form, Qt::Key_Space);
  QCOMPARE(StateOf(form), QStringLiteral("Running"));
  QTRY_COMPARE_WITH_TIMEOUT(form.Label1->text(), kCardPrompt, kWaitMs);
  PressKey(form, Qt::Key_Space);
  QCOMPARE(StateOf(form), QStringLiteral("Running"));
  QTest::mouseClick(form.Button2, Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(StateOf(form), QStringLiteral("Idle"), kWaitMs);
  QCOMPARE(FocusName(form), QStringLiteral("Button1"));
  QVERIFY(form.close());
}

void TForm1Test::aKeyOnTheFocusedStartStartsARun_TheSameKeyAgainNeverAborts_data() {
  QTest::addColumn<int>("key");
  QTest::newRow("Space") << static_cast<int>(Qt::Key_Space);
  QTest::newRow("Return") << static_cast<int>(Qt::Key_Return);
  QTest::newRow("Enter on the keypad") << static_cast<int>(Qt::Key_Enter);
}

void TForm1Test::aKeyOnTheFocusedStartStartsARun_TheSameKeyAgainNeverAborts() {
  QFETCH(int, key);
  const auto pressed = static_cast<Qt::Key>(key);
  zel::sim::VirtualClock clock;
  auto line = std::make_shared<zel::sim::SimLine>(clock, std::make_shared<CardlessUnit>("V1"));
  LineOpener opener(line);
  RecordingBeeper beeper;
  TForm1 form(opener, clock, beeper);
  ShowActive(form);
  QCOMPARE(FocusName(form), QStringLiteral("Button1"));

  // The focus on 開始 is drawn from the first start on, so the operator sees
  // where the key goes; styles that draw it only once a key has moved it
  // see the window's attribute.
  QVERIFY(form.testAttribute(Qt::WA_KeyboardFocusChange));
  const QImage focused = form.Button1->grab().toImage();
  form.setFocus();
  QVERIFY(form.Button1->grab().toImage() != focused);
  form.Button1->setFocus();

  PressKey(form, pressed);
  QCOMPARE(StateOf(form), QStringLiteral("Running"));
  QTRY_COMPARE_WITH_TIMEOUT(form.Label1->text(), kCardPrompt, kWaitMs);
  PressKey(form, pressed);
  PressKey(form, pressed);
  QCOMPARE(StateOf(form), QStringLiteral("Running"));
  QVERIFY(!AbortRequested.load());

  // On 中止, once the operator has moved there, the same key aborts.
  PressKey(form, Qt::Key_Tab);
  QCOMPARE(FocusName(form), QStringLiteral("Button2"));
  PressKey(form, pressed);
  QVERIFY(AbortRequested.load());
  QTRY_COMPARE_WITH_TIMEOUT(StateOf(form), QStringLiteral("Idle"), kWaitMs);
  QCOMPARE(form.Label1->text(), QStringLiteral("中断されました"));
  QCOMPARE(FocusName(form), QStringLiteral("Button1"));
  QVERIFY(form.testAttribute(Qt::WA_KeyboardFocusChange));
  QVERIFY(form.close());
}

void TForm1Test::focusReturnsToStartAfterEveryKindOfEnd_data() {
  QTest::addColumn<QString>("finalStatus");
  QTest::newRow("passed") << QStringLiteral("完了");
  QTest::newRow("step failed") << QStringLiteral("カードが既に挿入されています");
  QTest::newRow("port not opened") << QStringLiteral("COMポートが開けません");
  QTest::newRow("aborted") << QStringLiteral("中断されました");
}

void TForm1Test::focusReturnsToStartAfterEveryKindOfEnd() {
  QFETCH(QString, finalStatus);
  const QString end = QString::fromLatin1(QTest::currentDataTag());
  RunDirectory runDirectory;
  zel::sim::VirtualClock clock;
  zel::sim::SimUnitConfig config;
  if (end == QStringLiteral("step failed")) config.cardInsertedAfterMounts = 0;  // the card is in already
  std::shared_ptr<zel::sim::SimLine> line =
      end == QStringLiteral("aborted")
          ? std::make_shared<zel::sim::SimLine>(clock, std::make_shared<CardlessUnit>("V1"))
          : zel::sim::ConnectSimUnit(clock, config).line;
  LineOpener opener(end == QStringLiteral("port not opened") ? nullptr : line);
  RecordingBeeper beeper;
  TForm1 form(opener, clock, beeper);
  ShowActive(form);

  QTest::mouseClick(form.Button1, Qt::LeftButton);
  QVERIFY2(FocusName(form) != QStringLiteral("Button2"), qPrintable(FocusName(form)));
  if (end == QStringLiteral("aborted")) {
    QTRY_COMPARE_WITH_TIMEOUT(form.Label1->text(), kCardPrompt, kWaitMs);
    QTest::mouseClick(form.Button2, Qt::LeftButton);
  }
  QTRY_COMPARE_WITH_TIMEOUT(StateOf(form), QStringLiteral("Idle"), kWaitMs);
  QCOMPARE(form.Label1->text(), finalStatus);
  QCOMPARE(FocusName(form), QStringLiteral("Button1"));
  QVERIFY(form.close());
}

void TForm1Test::tooltipsTellWhyAPortDidNotOpenAndWhatEachPortMapsTo() {
  RunDirectory runDirectory;  // nothing missing to tell
  zel::testing::PseudoTerminal pty;
  QVERIFY(pty.Ok());
  zel::ports::PortOpener system;
  zel::sim::VirtualClock clock;
  RecordingBeeper beeper;
  TForm1 form(system, clock, beeper);
  ShowActive(form);

  // Mapped after the window was made: opening the list looks the ports up again.
  const ScopedVariable com3("ZELTEST_COM3", pty.Path());
  const ScopedVariable com4("ZELTEST_COM4", "sim:card=in");
  const ScopedVariable com5("ZELTEST_COM5", "/dev/nonexistent-zel");
  form.ComboBox1->showPopup();
  form.ComboBox1->hidePopup();
  // Looked up off the UI thread: set when the answer comes.
  QTRY_COMPARE_WITH_TIMEOUT(
      ItemToolTip(form, 2),
      QStringLiteral("COM3: %1 (ZELTEST_COM3 より): あり、使えます").arg(QString::fromStdString(pty.Path())), kWaitMs);
  QTRY_COMPARE_WITH_TIMEOUT(
      ItemToolTip(form, 3),
      QStringLiteral("COM4: sim:card=in (ZELTEST_COM4 より): あり、使えます — 内蔵のシミュレーションユニット"), kWaitMs);
  QTRY_COMPARE_WITH_TIMEOUT(
      ItemToolTip(form, 4), QStringLiteral("COM5: /dev/nonexistent-zel (ZELTEST_COM5 より): ありません: デバイスがありません"),
      kWaitMs);
  QVERIFY(!form.ComboBox1->ToolTipsPending());
  QVERIFY(form.Label1->toolTip().isEmpty());
  QVERIFY(form.ComboBox1->toolTip().isEmpty());

  form.ComboBox1->setCurrentIndex(4);
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(StateOf(form), QStringLiteral("Idle"), kWaitMs);
  QCOMPARE(form.Label1->text(), QStringLiteral("COMポートが開けません"));
  const QString why = QStringLiteral("COM5: /dev/nonexistent-zel: デバイスがありません");
  QCOMPARE(ShownToolTip(form.Label1->toolTip()), why);
  QCOMPARE(ShownToolTip(form.ComboBox1->toolTip()), why);

  // A run whose port opens leaves no reason behind.
  form.ComboBox1->setCurrentIndex(3);
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  QVERIFY(form.Label1->toolTip().isEmpty());
  QTRY_COMPARE_WITH_TIMEOUT(StateOf(form), QStringLiteral("Idle"), kWaitMs);
  QCOMPARE(form.Label1->text(), QStringLiteral("カードが既に挿入されています"));
  QVERIFY(form.Label1->toolTip().isEmpty());
  QVERIFY(form.ComboBox1->toolTip().isEmpty());
}

void TForm1Test::windowStaysOnTheScreen() {
  LineOpener opener;  // refuses: no line
  zel::sim::VirtualClock clock;
  RecordingBeeper beeper;
  TForm1 form(opener, clock, beeper);
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
#ifdef ZEL_TEST_X11
  // A window manager frames the window after it shows.
  std::optional<X11Placement> placed = PlacementOnX11(form);
  if (placed && placed->managed) {
    QTRY_VERIFY_WITH_TIMEOUT((placed = PlacementOnX11(form)) && placed->framed, kWaitMs);
  }
#endif
  const QRect available = form.screen()->availableGeometry();
  const auto frameText = [&form, &available] {
    const QRect frame = form.frameGeometry();
    return QStringLiteral("frame %1,%2 %3x%4 on %5x%6")
        .arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())
        .arg(available.width()).arg(available.height());
  };
  QTRY_VERIFY2_WITH_TIMEOUT(available.contains(form.frameGeometry()), qPrintable(frameText()), kWaitMs);
  const bool fixedFits = available.contains(QRect(QPoint(192, 107), form.frameGeometry().size()));
  // ctest runs this once more on a 1280-pixel screen scaled by 2, where it does not.
  if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) QVERIFY(!fixedFits);
  if (fixedFits) QCOMPARE(form.pos(), QPoint(192, 107));
  QCOMPARE(form.size(), QSize(506, 98));

#ifdef ZEL_TEST_X11
  // On X, in the screen's own pixels, where a scale factor may make the
  // frame's border half a pixel of the window's.
  if (!placed) return;  // another platform
  const auto placedText = [&placed] {
    if (!placed) return QStringLiteral("not known");
    const QRect& f = placed->frame;
    return QStringLiteral("frame %1,%2 %3x%4 on a %5x%6 screen, %7")
        .arg(f.x()).arg(f.y()).arg(f.width()).arg(f.height())
        .arg(placed->screen.width()).arg(placed->screen.height())
        .arg(placed->managed ? QStringLiteral("managed") : QStringLiteral("no window manager"));
  };
  QTRY_VERIFY2_WITH_TIMEOUT((placed = PlacementOnX11(form)) && placed->screen.contains(placed->frame),
                            qPrintable(placedText()), kWaitMs);
#endif
}

void TForm1Test::unitLostWhileWaitingForTheCard_WindowUsableAgain_RecordsWritten() {
  RunDirectory runDirectory;
  zel::testing::TempDir records;
  const ScopedVariable results("ZELTEST_RESULTS", records.File("r.jsonl"));
  zel::sim::VirtualClock clock;
  // The first unit never gets its card, and its cable comes out while the
  // operator is asked for it; its version says so on two lines.
  zel::sim::SimUnitConfig lost;
  lost.cardInsertedAfterMounts = zel::sim::kNeverInserted;
  lost.version = "LOST\nUNIT";
  auto pulledLine = std::make_shared<std::weak_ptr<zel::sim::SimLine>>();
  auto mounts = std::make_shared<int>(0);
  lost.onCommand = [pulledLine, mounts](const std::string& command) {
    if (command == "MOUNT" && ++*mounts == 6) {
      if (auto line = pulledLine->lock()) line->pulled = true;  // on the runner's thread
    }
  };
  const std::shared_ptr<zel::sim::SimLine> lostLine = zel::sim::ConnectSimUnit(clock, lost).line;
  LineOpener opener(lostLine);
  *pulledLine = lostLine;
  RecordingBeeper beeper;
  TForm1 form(opener, clock, beeper);
  ShowActive(form);

  QTest::keyClick(form.Button1, Qt::Key_Space);
  QTRY_COMPARE_WITH_TIMEOUT(StateOf(form), QStringLiteral("Idle"), kWaitMs);
  QCOMPARE(form.Label1->text(), QStringLiteral("通信エラー"));
  QCOMPARE(form.Label2->text(), QStringLiteral("LOST\\x0AUNIT"));
  QCOMPARE(FocusName(form), QStringLiteral("Button1"));
  QVERIFY(!lostLine->IsOpen());

  // The cable is back, with a unit that gets its card: the next run passes.
  zel::sim::SimUnitConfig good;
  good.cardInsertedAfterMounts = 3;
  good.formatDelayMs = 100;
  opener.Use(zel::sim::ConnectSimUnit(clock, good).line);
  QTest::keyClick(form.Button1, Qt::Key_Space);
  QTRY_COMPARE_WITH_TIMEOUT(StateOf(form), QStringLiteral("Idle"), kWaitMs);
  QCOMPARE(form.Label1->text(), QStringLiteral("完了"));

  // One record per run, the first failed at the card, the second passed.
  QFile file(QString::fromStdString(records.File("r.jsonl")));
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
  QCOMPARE(lines.size(), 2);
  QVERIFY2(lines[0].contains("\"outcome\":\"failed\"") && lines[0].contains("\"failed_step\":\"CheckCardInsertion\""),
           lines[0].constData());
  QVERIFY2(lines[1].contains("\"outcome\":\"passed\""), lines[1].constData());
}

void TForm1Test::runsWorkInTheWorkDirectoryItsTooltipNames_AMissingInputIsSaidBeforeARun() {
  const EmptyCurrentDirectory current;
  zel::testing::TempDir work;
  std::vector<uint8_t> text;
  for (const char c : std::string("ZEL work directory\r\n")) text.push_back(static_cast<uint8_t>(c));
  work.Write("TEST.TXT", text);
  zel::sim::VirtualClock clock;
  zel::sim::SimUnitConfig unit;
  unit.cardInsertedAfterMounts = 3;
  unit.formatDelayMs = 100;
  LineOpener opener;
  RecordingBeeper beeper;
  TForm1 form(opener, clock, beeper);
  const QString here = QString::fromStdString(current.Path());
  const QString there = QString::fromStdString(work.Path());

  // Made in the current directory, which holds neither input.
  QCOMPARE(ShownToolTip(form.toolTip()), QStringLiteral("作業ディレクトリ: ") + here);
  QCOMPARE(ShownToolTip(form.Label1->toolTip()),
           QStringLiteral("TEST.TXT と TEST.BIN が %1 にありません: 実行はテキスト書き込みで失敗します").arg(here));

  form.SetWorkDirectory(work.Path());
  QCOMPARE(ShownToolTip(form.toolTip()), QStringLiteral("作業ディレクトリ: ") + there);
  QCOMPARE(ShownToolTip(form.Label1->toolTip()),
           QStringLiteral("TEST.BIN が %1 にありません: 実行はバイナリ書き込みで失敗します").arg(there));

  // The start looks again: the file put in place meanwhile is there, and the
  // run passes with its copies in the work directory.
  work.Write("TEST.BIN", zel::testing::Pattern(700));
  opener.Use(zel::sim::ConnectSimUnit(clock, unit).line);
  form.Button1Click();
  QCOMPARE(form.Label1->toolTip(), QString());
  QTRY_COMPARE_WITH_TIMEOUT(StateOf(form), QStringLiteral("Idle"), kWaitMs);
  QCOMPARE(form.Label1->text(), QStringLiteral("完了"));
  QCOMPARE(form.Label1->toolTip(), QString());
  QVERIFY(work.Exists("TEST.TXT.$$$") && work.Exists("TEST.BIN.$$$"));
  QVERIFY(QDir(here).entryList(QDir::Files).isEmpty());

  // Gone before the next start: said at the start and still after the run.
  QVERIFY(QFile::remove(there + QStringLiteral("/TEST.BIN")));
  const QString binaryMissing = QStringLiteral("TEST.BIN が %1 にありません: 実行はバイナリ書き込みで失敗します").arg(there);
  opener.Use(zel::sim::ConnectSimUnit(clock, unit).line);
  form.Button1Click();
  QCOMPARE(ShownToolTip(form.Label1->toolTip()), binaryMissing);
  QTRY_COMPARE_WITH_TIMEOUT(StateOf(form), QStringLiteral("Idle"), kWaitMs);
  QVERIFY2(form.Label1->text().contains(QStringLiteral("FILE NOT EXIST")), qPrintable(form.Label1->text()));
  QCOMPARE(ShownToolTip(form.Label1->toolTip()), binaryMissing);

  // Not while a run is active: it reads its directory at its start. A file
  // gone during the run is said at its end.
  opener.Use(std::make_shared<zel::sim::SimLine>(clock, std::make_shared<CardlessUnit>("V1")));
  form.Button1Click();
  form.SetWorkDirectory(current.Path());
  QCOMPARE(form.WorkDirectory(), work.Path());
  QVERIFY(QFile::remove(there + QStringLiteral("/TEST.TXT")));
  form.Button2Click();
  QTRY_COMPARE_WITH_TIMEOUT(StateOf(form), QStringLiteral("Idle"), kWaitMs);
  QCOMPARE(ShownToolTip(form.Label1->toolTip()),
           QStringLiteral("TEST.TXT と TEST.BIN が %1 にありません: 実行はテキスト書き込みで失敗します").arg(there));
}

void TForm1Test::aWorkDirectoryAnotherRunHolds_IsLeftToIt_TheRunPassesBesideItAndSaysSo() {
  // As a second window on the user's own directory meets the first's run.
  zel::testing::TempDir home;
  QDir().mkpath(QString::fromStdString(home.File("work")));
  home.Write("work/TEST.TXT", std::vector<uint8_t>(300, 't'));
  home.Write("work/TEST.BIN", zel::testing::Pattern(300));
  const std::string work = home.File("work");
  zel::platform::DirectoryLock other;
  std::string why;
  QCOMPARE(other.TryTake(work, why), zel::platform::DirectoryLock::Result::Held);
  zel::sim::VirtualClock clock;
  zel::sim::SimUnitConfig unit;
  unit.cardInsertedAfterMounts = 3;
  unit.formatDelayMs = 100;
  LineOpener opener(zel::sim::ConnectSimUnit(clock, unit).line);
  RecordingBeeper beeper;
  TForm1 form(opener, clock, beeper);
  form.SetWorkDirectory(work);
  form.Button1Click();
  QTRY_COMPARE_WITH_TIMEOUT(StateOf(form), QStringLiteral("Idle"), kWaitMs);
  QCOMPARE(form.Label1->text(), QStringLiteral("完了"));
  const QString there = QString::fromStdString(work);
  const QString said = ShownToolTip(form.Label1->toolTip());
  QVERIFY2(said.startsWith(there + QStringLiteral(" は別の実行 (プロセス ")), qPrintable(said));
  QVERIFY2(said.endsWith(QStringLiteral("が使っています。この実行は ") + there + QStringLiteral(".2 で作業します")),
           qPrintable(said));
  QVERIFY(QFile::exists(there + QStringLiteral(".2/TEST.BIN.$$$")));
  QVERIFY(!home.Exists("work/TEST.BIN.$$$"));
}

void TForm1Test::recordsThatCannotBeWrittenAreSaidAtTheStartAndAfterEveryRun_data() {
  QTest::addColumn<QByteArray>("variable");
  QTest::addColumn<QString>("atStart");
  QTest::addColumn<QString>("afterRun");
  const QString path = QStringLiteral("/nonexistent-zel-dir/records");
  QTest::newRow("results") << QByteArray("ZELTEST_RESULTS")
                           << QStringLiteral("結果ファイルを書き込めません: %1 を開けません: そのようなファイルやディレクトリは"
                                             "ありません。記録なしで実行を続けます。").arg(path)
                           << QStringLiteral("この実行の記録は書き込まれませんでした: %1 を開けません: そのようなファイルや"
                                             "ディレクトリはありません").arg(path);
  QTest::newRow("trace") << QByteArray("ZELTEST_TRACE")
                         << QStringLiteral("通信トレースを書き込めません: トレースファイル %1 を開けません: そのようなファイルや"
                                           "ディレクトリはありません。トレースなしで実行を続けます。").arg(path)
                         << QStringLiteral("この実行の通信トレースは書き込まれませんでした: トレースファイル %1 を開けません: "
                                           "そのようなファイルやディレクトリはありません").arg(path);

}

void TForm1Test::recordsThatCannotBeWrittenAreSaidAtTheStartAndAfterEveryRun() {
  QFETCH(QByteArray, variable);
  QFETCH(QString, atStart);
  QFETCH(QString, afterRun);
  RunDirectory runDirectory;  // nothing missing to tell
  const ScopedVariable records(variable.constData(), "/nonexistent-zel-dir/records");
  // The window's own services (the trace is theirs), with COM1 on a device
  // that is not there: never a real port.
  const ScopedVariable com1("ZELTEST_COM1", "/dev/nonexistent-zel");
  const zel::testing::CapturedStandardError standardError;
  TForm1 form;
  QCOMPARE(StartupMessage(form), QString());  // not before the window shows
  ShowActive(form);
  QTRY_COMPARE_WITH_TIMEOUT(StartupMessage(form), atStart, kWaitMs);
  form.findChild<QMessageBox*>(QStringLiteral("StartupProblems"))->accept();

  for (int run = 1; run <= 2; ++run) {
    form.Button1Click();
    QTRY_COMPARE_WITH_TIMEOUT(StateOf(form), QStringLiteral("Idle"), kWaitMs);
    QCOMPARE(ShownToolTip(form.Label1->toolTip()),
             QStringLiteral("COM1: /dev/nonexistent-zel: デバイスがありません\n") + afterRun);
  }
  QTRY_VERIFY_WITH_TIMEOUT(form.findChild<QMessageBox*>() == nullptr, kWaitMs);  // said once

  // A record lost is said on standard error too, each run's own, in the
  // program's name.
  const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName() + QStringLiteral(": ");
  const QStringList lines = standardError.Lines();
  if (variable == QByteArray("ZELTEST_RESULTS")) {
    const QString lost = program + QStringLiteral("cannot open /nonexistent-zel-dir/records: No such file or directory");
    QCOMPARE(lines.count(lost), 2);
  }
  for (const QString& line : lines) QVERIFY2(line.startsWith(program), qPrintable(line));
}

void TForm1Test::eachRunsTraceIsAppendedToTheTraceFile() {
  RunDirectory runDirectory;
  zel::testing::TempDir traces;
  traces.Write("trace.txt", {'e', 'a', 'r', 'l', 'i', 'e', 'r', '\n'});
  const ScopedVariable trace("ZELTEST_TRACE", traces.File("trace.txt"));
  const ScopedVariable com1("ZELTEST_COM1", "/dev/nonexistent-zel");  // never a real port
  TForm1 form;
  for (int run = 1; run <= 2; ++run) {
    form.Button1Click();
    QTRY_COMPARE_WITH_TIMEOUT(StateOf(form), QStringLiteral("Idle"), kWaitMs);
  }
  const std::vector<uint8_t> bytes = traces.Read("trace.txt");
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  QVERIFY2(text.startsWith(QStringLiteral("earlier\n# trace of COM1 (/dev/nonexistent-zel)")), qPrintable(text));
  QCOMPARE(text.count(QStringLiteral("# trace of COM1")), 2);
}

void TForm1Test::anEmptyResultsOrTraceVariableAsksForNoRecordsAndSaysNothing() {
  RunDirectory runDirectory;  // nothing missing to tell
  const ScopedVariable results("ZELTEST_RESULTS", "");
  const ScopedVariable trace("ZELTEST_TRACE", "");
  const ScopedVariable com1("ZELTEST_COM1", "/dev/nonexistent-zel");
  TForm1 form;
  ShowActive(form);
  QCoreApplication::processEvents();
  form.Button1Click();
  QTRY_COMPARE_WITH_TIMEOUT(StateOf(form), QStringLiteral("Idle"), kWaitMs);
  QCOMPARE(ShownToolTip(form.Label1->toolTip()), QStringLiteral("COM1: /dev/nonexistent-zel: デバイスがありません"));
  QCOMPARE(StartupMessage(form), QString());
}

void TForm1Test::aStartWhileARunIsActiveNeitherStartsAnotherNorBlocks() {
  // A start that reached the window while its run held the port (a click
  // queued behind the one that started it) must not wait on that run.
  // Past this bound the window blocked on its runner.
  const zel::testing::Watchdog bound(std::chrono::seconds(15), QTest::currentTestFunction(), "the window blocked");
  // The runner held inside its open until the gate opens, then refused.
  auto gate = std::make_shared<Gate>();
  LineOpener opener;
  opener.HoldAt(gate);
  zel::sim::VirtualClock clock;
  RecordingBeeper beeper;
  TForm1 form(opener, clock, beeper);
  const auto releaseRunner = qScopeGuard([&] { gate->Open(); });  // before the window goes
  form.show();

  form.Button1Click();
  QTRY_COMPARE_WITH_TIMEOUT(gate->Waiting(), 1, kWaitMs);
  form.Button1Click();
  QCOMPARE(StateOf(form), QStringLiteral("Running"));
  form.Button2Click();
  form.Button1Click();
  QCOMPARE(StateOf(form), QStringLiteral("Aborting"));
  QVERIFY(AbortRequested.load());

  gate->Open();
  QTRY_COMPARE_WITH_TIMEOUT(StateOf(form), QStringLiteral("Idle"), kWaitMs);
  QCOMPARE(beeper.Types(), std::vector<uint32_t>{kBeepDefault});  // one run, one end
}

void TForm1Test::aProblemFoundOnceTheWindowIsUpIsSaidAtOnce_AWarningInPlainTextUnderTheWindowsTitle() {
  LineOpener opener;  // refuses: no line
  zel::sim::VirtualClock clock;
  RecordingBeeper beeper;
  TForm1 form(opener, clock, beeper);
  ShowActive(form);
  QCoreApplication::processEvents();
  QCOMPARE(StartupMessage(form), QString());  // nothing to say yet

  const QString markup = QStringLiteral("The results file <b>r.jsonl</b> cannot be written.");
  form.AddStartupProblem(markup.toStdString());
  QTRY_COMPARE_WITH_TIMEOUT(StartupMessage(form), markup, kWaitMs);
  auto* box = form.findChild<QMessageBox*>(QStringLiteral("StartupProblems"));
  QCOMPARE(box->textFormat(), Qt::PlainText);
  QCOMPARE(box->icon(), QMessageBox::Warning);
  QCOMPARE(box->windowTitle(), QStringLiteral("ZEL テストプログラム"));
  box->accept();
  QTRY_VERIFY_WITH_TIMEOUT(form.findChild<QMessageBox*>() == nullptr, kWaitMs);

  // The next one alone: what was said once is not said again.
  form.AddStartupProblem("The wire trace cannot be written.");
  QTRY_COMPARE_WITH_TIMEOUT(StartupMessage(form), QStringLiteral("The wire trace cannot be written."), kWaitMs);
}

void TForm1Test::theUsersOwnWorkDirectoryIsMadeWithTheSamples_ElseTheWindowStaysInTheCurrentOneAndSaysWhy() {
  const EmptyCurrentDirectory current;
  zel::testing::TempDir data;
  LineOpener opener;  // refuses: no line
  zel::sim::VirtualClock clock;
  RecordingBeeper beeper;
  const std::string samples = zel::platform::SamplesDirectory();
  QVERIFY(!samples.empty());
  {
    const ScopedVariable xdg("XDG_DATA_HOME", data.Path());
    TForm1 form(opener, clock, beeper);
    form.UseUserWorkDirectory();
    const std::string own = data.Path() + "/zeltest/work";
    QCOMPARE(form.WorkDirectory(), own);
    QCOMPARE(ShownToolTip(form.toolTip()), QStringLiteral("作業ディレクトリ: ") + QString::fromStdString(own));
    QCOMPARE(form.Label1->toolTip(), QString());  // neither input missing
    for (const char* name : zel::platform::kSourceFiles) {
      const QByteArray sample = FileBytes(samples + "/" + name);
      QVERIFY2(!sample.isEmpty(), name);
      QCOMPARE(FileBytes(own + "/" + name), sample);
    }
    ShowActive(form);
    QCoreApplication::processEvents();
    QCOMPARE(StartupMessage(form), QString());
  }
  {
    // Beneath a regular file no directory can be made.
    data.Write("file", {'x'});
    const ScopedVariable xdg("XDG_DATA_HOME", data.File("file"));
    const zel::testing::CapturedStandardError standardError;
    TForm1 form(opener, clock, beeper);
    form.UseUserWorkDirectory();
    QCOMPARE(form.WorkDirectory(), current.Path());
    ShowActive(form);
    QTRY_VERIFY_WITH_TIMEOUT(!StartupMessage(form).isEmpty(), kWaitMs);
    const QString message = StartupMessage(form);
    QCOMPARE(message, QStringLiteral("作業ディレクトリを作れません: ディレクトリ %1/zeltest/work を作れません: "
                                     "ディレクトリではありません。カレントディレクトリで作業します。")
                          .arg(QString::fromStdString(data.File("file"))));
    const QStringList lines = standardError.Lines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].endsWith(QStringLiteral("; the window works in the current directory")), qPrintable(lines[0]));
  }
  {
    // Neither a directory of the user's own nor a place for the store.
    const QByteArray home = qgetenv("HOME");
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    const auto restore = qScopeGuard([&] {
      qputenv("HOME", home);
      dataHome.isNull() ? qunsetenv("XDG_DATA_HOME") : qputenv("XDG_DATA_HOME", dataHome);
    });
    qunsetenv("HOME");
    qunsetenv("XDG_DATA_HOME");
    TForm1 form(opener, clock, beeper);
    form.UseUserWorkDirectory();
    ShowActive(form);
    QTRY_COMPARE_WITH_TIMEOUT(
        StartupMessage(form),
        QStringLiteral("結果ストアを使えません: 結果ストアの置き場所がありません: XDG_DATA_HOME も HOME も設定されていません "
                       "(ZELTEST_STORE でファイルか none を指定してください)。実行は結果ストアに残りません。\n\n"
                       "作業ディレクトリを作れません: ユーザー自身の作業ディレクトリがありません: XDG_DATA_HOME も HOME も"
                       "設定されていません。カレントディレクトリで作業します。"),
        kWaitMs);
  }
}

QTEST_MAIN(TForm1Test)
#include "form1_test.moc"
