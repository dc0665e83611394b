// Both windows as they close with runs still queued for a fleet server that
// does not answer: each tries for at most two seconds, then says on its
// status line how many runs stay queued for the next program.
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPushButton>
#include <QLabel>
#include <QTest>

#include <cstdlib>
#include <string>

#include "bench_ui/bench_window.h"
#include "bench_ui/elided_label.h"
#include "sample_runs.h"
#include "store/store_recorder.h"
#include "support/loopback_port.h"
#include "support/scoped_variable.h"
#include "support/temp_dir.h"
#include "ui/main.h"

class WindowStoreTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void eachWindowSaysWhatStaysQueuedWithinTwoSecondsOfItsClose();
  void theOneUnitWindowKeepsItsTextsAndSaysARefusalOfTheRulesInItsStatusLinesTooltip();

 private:
  zel::testing::TempDir home_;
};

void WindowStoreTest::init() {
  ::setenv("XDG_DATA_HOME", home_.Path().c_str(), 1);
  // Nothing listens there: the server refuses at once, every time.
  const std::string store =
      "host=127.0.0.1 port=" + std::to_string(zel::testing::UnusedLoopbackPort()) + " dbname=zel user=zel";
  ::setenv("ZELTEST_STORE", store.c_str(), 1);
  ::unsetenv("ZELTEST_RESULTS");
  ::unsetenv("ZELTEST_TRACE");
  zel::store::StoreSetting setting;
  std::string reason;
  QVERIFY2(zel::store::ResolveStoreSetting(std::nullopt, setting, reason), reason.c_str());
  zel::store::StoreRecorder recorder(setting);  // queues, sends nothing
  static int round = 0;  // each test's runs of their own, in the one home
  ++round;
  for (int n = 0; n < 2; ++n) {
    QVERIFY2(recorder.Record(zel::testing::SampleRun(zel::model::Outcome::Passed,
                                                     zel::testing::RunIdFor(80 + round, n), n),
                             reason),
             reason.c_str());
  }
}

void WindowStoreTest::cleanup() {
  ::unsetenv("ZELTEST_STORE");
  ::unsetenv("XDG_DATA_HOME");
}

void WindowStoreTest::eachWindowSaysWhatStaysQueuedWithinTwoSecondsOfItsClose() {
  // In the windows' words ("2 runs queued for the fleet store" on standard error).
  const QString said = QStringLiteral("2 件の実行がフリートのストアへの送信を待っています");
  {
    TForm1 form;
    form.show();
    QElapsedTimer closing;
    closing.start();
    QVERIFY(form.close());
    QVERIFY2(closing.elapsed() < 3000, qPrintable(QString::number(closing.elapsed())));
    QCOMPARE(form.Label1->text(), said);
  }
  {
    zel::bench_ui::BenchWindow window({"sim"}, home_.File("bench"));
    window.show();
    QElapsedTimer closing;
    closing.start();
    QVERIFY(window.close());
    QVERIFY2(closing.elapsed() < 3000, qPrintable(QString::number(closing.elapsed())));
    QCOMPARE(window.WindowStatus->text(), said);
  }
}

void WindowStoreTest::theOneUnitWindowKeepsItsTextsAndSaysARefusalOfTheRulesInItsStatusLinesTooltip() {
  using zel::testing::ScopedVariable;
  const std::string rules = "[verify]\nevery = \"8h\"\nknown_good = [\"GOLD-1\"]\n";
  home_.Write("station.toml", std::vector<uint8_t>(rules.begin(), rules.end()));
  const ScopedVariable store("ZELTEST_STORE", home_.File("station.sqlite3"));
  const ScopedVariable file("ZELTEST_RULES", home_.File("station.toml"));
  const ScopedVariable results("ZELTEST_RESULTS", home_.File("r.jsonl"));
  const ScopedVariable port("ZELTEST_COM1", "sim:card=in");  // were it to open
  TForm1 form;
  form.show();
  const QString before = form.Label1->text();
  form.Button1Click();
  // Refused before the port opened: back to idle, the status line as it
  // was, why in its tooltip; no record.
  QTRY_VERIFY_WITH_TIMEOUT(form.Button1->isEnabled(), 20000);
  QCOMPARE(form.Label1->text(), before);
  const QString tip = form.Label1->toolTip();
  QVERIFY2(tip.contains(QStringLiteral("ステーションのルールにより実行しませんでした (verify): station not verified since ")),
           qPrintable(tip));
  QVERIFY2(tip.contains(QStringLiteral("GOLD-1 has not run on this station since then")), qPrintable(tip));
  QCOMPARE(QFileInfo(QString::fromStdString(home_.File("r.jsonl"))).size(), 0);
  QVERIFY(form.close());
}

QTEST_MAIN(WindowStoreTest)
#include "window_store_test.moc"
