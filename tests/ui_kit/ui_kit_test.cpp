// What both windows share: the hand-off of a runner's work to the UI
// thread, the lookups a window makes off that thread, and the place a
// window takes on a screen that is smaller than it asks for. Every wait
// polls the event loop, which the hand-offs need.
#include <QCoreApplication>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/gate.h"
#include "support/waits.h"
#include "ui_kit/background_lookup.h"
#include "ui_kit/port_words.h"
#include "ui_kit/qt_ui_thread.h"
#include "ui_kit/screen_fit.h"

using zel::testing::Gate;

namespace {

constexpr int kWaitMs = 20000;  // generous: a loaded machine, sanitizers

// A lookup's answer that names `name`.
std::vector<zel::ui::PortLook> Answer(const char* name) {
  zel::ui::PortLook look;
  look.name = name;
  return {look};
}

}  // namespace

class UiKitTest : public QObject {
  Q_OBJECT

 private slots:
  void uiThreadHandOffRunsWorkOnUiThreadAndWaits();
  void aBackgroundLookupRunsOffTheUiThread_ItsAnswerOnIt_TheNewestWaitingOneOnly();
  void aLookupThatThrowsAnswersItsFailureAnswer();
  void placeInsideKeepsTheFixedPositionOrMovesAsLittleAsNeeded();
};

void UiKitTest::uiThreadHandOffRunsWorkOnUiThreadAndWaits() {
  zel::ui::QtUiThread uiThread;
  QThread* const ui = QThread::currentThread();
  bool ranOnUi = false;
  uiThread.RunAndWait([&] { ranOnUi = QThread::currentThread() == ui; });
  QVERIFY(ranOnUi);  // inline on the UI thread itself, no deadlock

  std::atomic<bool> workerRanOnUi{false};
  std::atomic<bool> workDoneBeforeReturn{false};
  std::atomic<bool> returned{false};
  std::jthread worker([&] {
    bool done = false;
    uiThread.RunAndWait([&] {
      workerRanOnUi = QThread::currentThread() == ui;
      done = true;
    });
    workDoneBeforeReturn = done;
    returned = true;
  });
  QTRY_VERIFY_WITH_TIMEOUT(returned.load(), kWaitMs);
  QVERIFY(workerRanOnUi.load());
  QVERIFY(workDoneBeforeReturn.load());
}

void UiKitTest::aBackgroundLookupRunsOffTheUiThread_ItsAnswerOnIt_TheNewestWaitingOneOnly() {
  using BackgroundLookup = zel::ui::BackgroundLookup<std::vector<zel::ui::PortLook>>;
  const std::thread::id uiThread = std::this_thread::get_id();
  const pid_t uiThreadId = zel::testing::ThisThreadId();
  // A lookup is held at its gate until the test opens it (one on the UI
  // thread would hold the test itself: it says so and goes on).
  std::atomic<bool> workedOnUiThread{false};
  const auto held = [&](const std::shared_ptr<Gate>& gate, const char* answer) {
    return [&, gate, answer] {
      if (std::this_thread::get_id() == uiThread) {
        workedOnUiThread = true;
      } else {
        gate->Pass();
      }
      return Answer(answer);
    };
  };
  QStringList applied;
  const auto apply = [&applied](const std::vector<zel::ui::PortLook>& answer) {
    applied << QString::fromStdString(answer.empty() ? std::string("-") : answer.front().name);
  };
  const auto first = std::make_shared<Gate>();
  const auto late = std::make_shared<Gate>();
  std::thread releaser;
  {
    QObject owner;
    auto* lookup = new BackgroundLookup(&owner);
    lookup->Run(held(first, "first"), apply);
    // Asked for while the first runs: they wait, the newer replacing the older.
    lookup->Run([] { return Answer("second"); }, apply);
    lookup->Run([] { return Answer("third"); }, apply);
    QVERIFY(lookup->Busy());
    QCoreApplication::processEvents();
    QVERIFY(applied.isEmpty());  // applied only once its answer came
    first->Open();
    QTRY_VERIFY_WITH_TIMEOUT(!lookup->Busy(), kWaitMs);
    QCOMPARE(applied, (QStringList{"first", "third"}));
    QVERIFY(!workedOnUiThread);

    // One still running when its owner goes: joined, never applied. Let go
    // once the UI thread waits in the owner's end for it.
    lookup->Run(held(late, "late"), apply);
    releaser = std::thread([&late, uiThreadId] {
      late->WaitForArrivals(1);
      zel::testing::WaitUntil([uiThreadId] { return zel::testing::WaitsOnFutex(uiThreadId); });
      late->Open();
    });
  }
  releaser.join();
  QCoreApplication::processEvents();
  QCOMPARE(applied, (QStringList{"first", "third"}));
}

void UiKitTest::aLookupThatThrowsAnswersItsFailureAnswer() {
  // Nothing escapes the lookup's thread: by default a failed lookup answers
  // nothing, or what its owner makes of the failure.
  QObject owner;
  auto* ports = new zel::ui::BackgroundLookup<std::vector<zel::ui::PortLook>>(&owner);
  std::optional<size_t> looks;
  ports->Run([]() -> std::vector<zel::ui::PortLook> { throw std::runtime_error("no sysfs"); },
             [&looks](const std::vector<zel::ui::PortLook>& answer) { looks = answer.size(); });
  auto* said = new zel::ui::BackgroundLookup<std::string>(
      &owner, [](const std::exception& error) { return "failed: " + std::string(error.what()); });
  std::optional<std::string> text;
  said->Run([]() -> std::string { throw std::runtime_error("store away"); },
            [&text](const std::string& answer) { text = answer; });
  QTRY_VERIFY_WITH_TIMEOUT(!ports->Busy() && !said->Busy(), kWaitMs);
  QCOMPARE(looks, std::optional<size_t>(0));
  QCOMPARE(text, std::optional<std::string>("failed: store away"));
}

void UiKitTest::placeInsideKeepsTheFixedPositionOrMovesAsLittleAsNeeded() {
  const QPoint fixed(192, 107);
  const QSize window(506, 98);
  const struct {
    const char* name;
    QPoint wanted;
    QSize frame;
    QRect available;
    QPoint placed;
  } cases[] = {
      {"fits on a 1280 x 1024 screen: kept", fixed, window, {0, 0, 1280, 1024}, fixed},
      {"fits exactly", fixed, window, {0, 0, 698, 205}, fixed},
      {"scale 2 on 1280 x 1024 (640 x 512): moved left just enough", fixed, window, {0, 0, 640, 512}, {134, 107}},
      {"a frame too tall for the space below: moved up", fixed, {506, 130}, {0, 0, 640, 200}, {134, 70}},
      {"panels at the left and top", {10, 10}, window, {48, 32, 1232, 992}, {48, 32}},
      {"a second screen on the right", {1300, 107}, window, {1280, 0, 640, 512}, {1300, 107}},
      {"wider than the screen: at its left edge", fixed, window, {0, 0, 400, 300}, {0, 107}},
      {"no screen known: kept", fixed, window, QRect(), fixed},
  };
  for (const auto& c : cases) {
    const QPoint placed = zel::ui::PlaceInside(c.wanted, c.frame, c.available);
    QVERIFY2(placed == c.placed, qPrintable(QStringLiteral("%1: (%2, %3)").arg(QLatin1String(c.name)).arg(placed.x()).arg(placed.y())));
  }
}

QTEST_MAIN(UiKitTest)
#include "ui_kit_test.moc"
