#!/bin/sh
# Makes docs/report.png: a results store with two days of runs on two
# stations by four operators, some of the first day's failed units
# retested on the second (SQL inserts into an SQLite file of the store's
# schema), the second day's report page against a target of 95 %
# (zeltest-report-dev ... --html), and headless Chromium's picture of it
# in a window 1280 pixels wide.
set -eu
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
scripts/setup.sh
[ -x "$BUILD_DIR/zeltest-report-dev" ] || { BUILD_DIR="$BUILD_DIR" scripts/build.sh >/dev/null; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export TZ=Asia/Tokyo

python3 - "$work/store.sqlite" <<'PY'
import random, sqlite3, sys, uuid
db = sqlite3.connect(sys.argv[1])
db.executescript("""
CREATE TABLE zel_schema (version INTEGER NOT NULL); INSERT INTO zel_schema VALUES (1);
CREATE TABLE runs (run_id TEXT PRIMARY KEY, record_format INTEGER NOT NULL, started TEXT NOT NULL,
  started_ms BIGINT NOT NULL, duration_ms BIGINT NOT NULL, station TEXT NOT NULL, operator TEXT NOT NULL,
  serial TEXT, socket INTEGER NOT NULL, port TEXT NOT NULL, device TEXT NOT NULL, transport TEXT NOT NULL,
  version TEXT, status TEXT NOT NULL, outcome TEXT NOT NULL, failed_step TEXT, port_failure TEXT,
  tool_version TEXT NOT NULL, loop_id TEXT, iteration INTEGER, trace_file TEXT);
CREATE TABLE steps (run_id TEXT NOT NULL REFERENCES runs(run_id) ON DELETE CASCADE, position INTEGER NOT NULL,
  step TEXT NOT NULL, outcome TEXT NOT NULL, duration_ms BIGINT NOT NULL, status TEXT NOT NULL,
  PRIMARY KEY (run_id, position));
CREATE INDEX runs_by_time ON runs (started_ms);
CREATE INDEX runs_by_serial ON runs (serial, started_ms);
CREATE INDEX runs_by_station ON runs (station, started_ms);
""")
steps = ["CheckVersion", "CheckCardInsertion", "CheckClock", "FormatCard", "TextWriteTest", "TextReadTest",
         "TextCompareTest", "BinaryWriteTest", "BinaryReadTest", "BinaryCompareTest"]
base = [300, 5200, 3300, 3100, 2400, 2300, 150, 9800, 9500, 200]
failures = [("CheckClock", "時計がずれています"), ("CheckCardInsertion", "カードが挿入されていません"),
            ("BinaryReadTest", "バイナリ受信タイムアウト"), ("TextCompareTest", "テキストファイルが一致しません")]
random.seed(7)
serial = 0
retest_next = []  # failed units retested the next day: carried over into it
for day, count in ((1772290800000, 120), (1772377200000, 160)):  # 2026-03-01 and 03-02, 00:00+09:00
    retest, retest_next = retest_next, []
    for i in range(count):
        started = day + 8 * 3600000 + i * 225000 + random.randrange(60000)
        station = "ライン1" if i % 2 else "ライン2"
        operator = ("山田" if i % 2 else "佐藤") if i < count // 2 else ("鈴木" if i % 2 else "高橋")
        socket = random.randrange(4) + 1
        if retest and random.random() < 0.6:
            unit = retest.pop(0)
        else:
            serial += 1
            unit = "ZEL-%05d" % serial
        outcome, failed, status = "passed", None, "完了"
        if random.random() < 0.12:
            outcome = "failed"
            failed, status = random.choices(failures, weights=[5, 3, 2, 1])[0]
            (retest if random.random() < 0.7 else retest_next).append(unit)
        if i in (40, 111):
            outcome, status = "aborted", "中断しました"
        run = str(uuid.UUID(int=random.getrandbits(128), version=4))
        ran = steps if outcome == "passed" else steps[: (steps.index(failed) + 1) if failed else 4]
        total = 0
        for k, step in enumerate(ran):
            ms = int(base[steps.index(step)] * random.uniform(0.9, 1.15))
            total += ms
            step_outcome = "failed" if step == failed else ("aborted" if outcome == "aborted" and k == len(ran) - 1 else "passed")
            db.execute("INSERT INTO steps VALUES (?,?,?,?,?,?)", (run, k, step, step_outcome, ms, status if step == failed else step))
        db.execute("INSERT INTO runs VALUES (?,2,?,?,?,?,?,?,?,?,?,?,?,?,?,?,NULL,'1.0',NULL,NULL,NULL)",
                   (run, "2026-03-02T00:00:00+09:00", started, total + 2000, station, operator, unit, socket,
                    "COM%d" % socket, "/dev/ttyUSB%d" % (socket - 1), "port", "ZEL 2.10", status, outcome, failed))
db.commit()
PY

"$BUILD_DIR/zeltest-report-dev" "$work/store.sqlite" --since 2026-03-02 --until 2026-03-02 --target 95 \
  --html "$work/report.html"
sandbox=""
[ "$(id -u)" -eq 0 ] && sandbox="--no-sandbox"
timeout 120 /usr/bin/chromium --headless --disable-gpu --no-first-run --disable-background-networking \
  --disable-component-update --disable-sync --proxy-server=127.0.0.1:9 --hide-scrollbars $sandbox \
  --user-data-dir="$work/profile" --window-size=1280,1500 --screenshot="$work/report.png" \
  "file://$work/report.html" 2>/dev/null
cp "$work/report.png" docs/report.png
echo "docs/report.png"
