// What the windows say of the reasons the layers below give in English:
// each kind of reason in Japanese, made by the code that makes it where
// that is at hand, with what it quotes kept as it is; and what a port
// stands for, as its tooltip says it.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>
#include <cerrno>
#include <cstdlib>

#include "platform/open_failure.h"
#include "platform/work_directory.h"
#include "ports/port_listing.h"
#include "ports/port_names.h"
#include "ports/wire_trace.h"
#include "records/results_file.h"
#include "sim/sim_options.h"
#include "support/pseudo_terminal.h"
#include "support/scoped_variable.h"
#include "support/temp_dir.h"
#include "ui_kit/port_words.h"
#include "ui_kit/reason_text.h"

using zel::testing::ScopedVariable;

namespace {

std::string Shown(const std::string& reason) { return zel::ui::ReasonText(reason).toStdString(); }

// The English words left in `text` once what it quotes and the options'
// own syntax (KEY=VALUE, CMD:N[:TIMES], in, never, ...) are taken out.
std::string EnglishLeft(QString text, const std::vector<std::string>& quoted) {
  for (const std::string& value : quoted) text.remove(QString::fromStdString(value));
  text.remove(QRegularExpression(QStringLiteral("'[^']*'")));
  static const QRegularExpression syntax(QStringLiteral(
      "\\b(KEY|VALUE|CMD|TEXT|TIMES|BYTES|MS|CODE|HOST|PORT|N|K|R|S|in|never|after|stopped|running|normal|always|"
      "at-open|fault-rate|seed|rfc2217|ZEL7T|RFC|dialout|ZELTEST_COM\\d|FIFO|SQLite|XDG_DATA_HOME|HOME|"
      "ZELTEST_STORE|none)\\b"));
  text.remove(syntax);
  QStringList words;
  for (auto it = QRegularExpression(QStringLiteral("[A-Za-z]{2,}")).globalMatch(text); it.hasNext();) {
    words << it.next().captured();
  }
  return words.join(QLatin1Char(' ')).toStdString();
}

}  // namespace

TEST(ReasonText, EachKindOfReasonTheWindowsShowIsInJapanese_WhatItQuotesAsItIs) {
  zel::testing::TempDir dir;
  dir.Write("file", {'x'});
  const ScopedVariable com2("ZELTEST_COM2", "");
  std::string results;
  EXPECT_FALSE(zel::records::ResultsFile(dir.File("missing/r.jsonl")).CanAppend(results));
  std::string trace;
  EXPECT_EQ(zel::ports::TraceSink::ToFile(dir.File("missing/trace"), true, trace), nullptr);
  std::string workdir;
  EXPECT_FALSE(zel::platform::PrepareWorkDirectory(dir.File("file/work"), "", workdir));
  const std::string none = "そのようなファイルやディレクトリはありません";
  struct Case {
    std::string reason;
    std::string shown;
  } cases[] = {
      {zel::platform::OpenFailureText(ENOENT), "デバイスがありません"},
      {zel::platform::OpenFailureText(EACCES), "使う権限がありません: dialout グループに入ってください"},
      {zel::platform::OpenFailureText(EBUSY), "別のプログラムが使っています"},
      {zel::platform::OpenFailureText(ENOTTY), "シリアルデバイスではありません"},
      {"/dev/ttyUSB0: " + zel::platform::OpenFailureText(EBUSY), "/dev/ttyUSB0: 別のプログラムが使っています"},
      {zel::ports::UnmappedReason("COM2"), "ZELTEST_COM2 が空です"},
      {"ZEL7T needs a local serial port", "ZEL7T には、この PC のシリアルポートが必要です"},
      {"the server set 9600 baud, not 19200 baud", "サーバーの設定が 19200 baud ではなく 9600 baud です"},
      {"no answer from 127.0.0.1:3001", "127.0.0.1:3001 から応答がありません"},
      {"connection refused", "接続を拒否されました"},
      {"the server closed the connection", "サーバーが接続を閉じました"},
      {"2 runs queued for the fleet store", "2 件の実行がフリートのストアへの送信を待っています"},
      // What the bench's レポート meets most.
      {"unknown station 'bench-3': the store has no run of it", "結果ストアに端末 'bench-3' の実行がありません"},
      {"cannot open /x/results.sqlite3: unable to open database file",
       "/x/results.sqlite3 を開けません: データベースファイルを開けません"},
      {results, dir.File("missing/r.jsonl") + " を開けません: " + none},
      {trace, "トレースファイル " + dir.File("missing/trace") + " を開けません: " + none},
      {workdir, "ディレクトリ " + dir.File("file/work") + " を作れません: ディレクトリではありません"},
      // A quoted name is kept even where it reads like a reason.
      {"cannot open no such device: Permission denied", "no such device を開けません: 権限がありません"},
      {"cannot open /x%2y: Permission denied", "/x%2y を開けません: 権限がありません"},
      // Each line on its own; a reason of a kind not known here as it came.
      {"the record was not kept\nrefused by the test", "記録は残せませんでした\nrefused by the test"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(Shown(c.reason), c.shown);
  }
}

TEST(ReasonText, EveryWayASimulatedUnitsOptionsAreRefusedIsInJapanese) {
  const char* const refused[] = {
      "sim:frobnicate=1", "sim:noequals",     "sim:card=sometimes", "sim:clock=slow",        "sim:dsr=x",
      "sim:card-size=x",  "sim:format-delay=x", "sim:error=OPEN",   "sim:reply=READ",         "sim:cut=VERSION:x",
      "sim:delay=FORMAT", "sim:silent",       "sim:read-short=0",   "sim:bin-error=zz",       "sim:bin-oversize=1",
      "sim:bin-q=x",      "sim:bin-r=x",      "sim:at-open=0",      "sim:fault-rate=2",       "sim:seed=x",
      "sim:seed=3",       "sim:at-open=2,fault-rate=0.5",
  };
  for (const char* options : refused) {
    SCOPED_TRACE(options);
    zel::sim::SimUnitConfig config;
    std::string reason;
    ASSERT_FALSE(zel::sim::ParseSimOptions(options, config, reason));
    const QString shown = zel::ui::ReasonText(reason);
    EXPECT_NE(shown.toStdString(), reason);
    EXPECT_EQ(EnglishLeft(shown, {}), "") << shown.toStdString();
  }
}

TEST(PortWords, TellWhatAPortNameStandsForAndWhetherItCanBeOpened) {
  zel::testing::PseudoTerminal pty;
  ASSERT_TRUE(pty.Ok());
  const ScopedVariable com1("ZELTEST_COM1", pty.Path().c_str());
  const ScopedVariable com2("ZELTEST_COM2", "");
  const ScopedVariable com3("ZELTEST_COM3", "sim:card=in");
  const zel::ports::DeviceTree system;
  struct Case {
    std::string name;
    std::string words;
  } cases[] = {
      {"COM1", "COM1: " + pty.Path() + " (ZELTEST_COM1 より): あり、使えます"},
      {"COM2", "COM2: \"\" (ZELTEST_COM2 より): ありません: ZELTEST_COM2 が空です"},
      {"COM3", "COM3: sim:card=in (ZELTEST_COM3 より): あり、使えます — 内蔵のシミュレーションユニット"},
      {pty.Path(), pty.Path() + ": あり、使えます"},
      {"sim:card=in", "sim:card=in: あり、使えます — 内蔵のシミュレーションユニット"},
      {"sim:frob=1",
       "sim:frob=1: ありますが、使えません: シミュレーションユニットのオプション 'frob=1': そのようなオプションはありません — "
       "内蔵のシミュレーションユニット"},
      {"/dev/nonexistent-zel", "/dev/nonexistent-zel: ありません: デバイスがありません"},
      {"rfc2217://127.0.0.1:3001", "rfc2217://127.0.0.1:3001: ネットワーク上のデバイスサーバーのポート (実行の始めに接続します)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zel::ui::PortWords(zel::ui::LookAtPort(system, c.name)).toStdString(), c.words);
  }
}
