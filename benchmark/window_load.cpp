// zelbench-window: the bench window with every socket running at once, as
// zelbench's section 6 measures it. Starts all sockets on the given ports
// (the real ports layer, as zeltest --bench opens them), and while they run
// asks the UI thread every few milliseconds to run a probe, timing how long
// each waits in the event queue: the delay a key press or a repaint would
// meet. Prints, once every run has ended, one "name value" line each:
//   probes, latency_p50_ms, latency_p99_ms, latency_max_ms
//   latency_max_at_seconds  when the longest wait began, from the start
//   wall_seconds        from the start of all runs to the end of the last
//   ui_cpu_seconds      the UI thread's processor time in that span
//   program_cpu_seconds the whole program's (every run's thread included),
//                       the probe's own thread left out
//   probe_cpu_seconds   the probe's own thread, for information
//   runs, passed
// Each socket works in runs/<n>-<port>/ under the current directory, given
// its TEST.TXT and TEST.BIN.
#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "bench_ui/bench_window.h"
#include "platform/memory_arenas.h"

namespace {

constexpr auto kProbeInterval = std::chrono::milliseconds(5);

double ThreadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double ProcessCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t rank = static_cast<size_t>(share * static_cast<double>(values.size()) + 0.999999);
  return values[std::min(values.size(), std::max<size_t>(rank, 1)) - 1];
}

using Clock = std::chrono::steady_clock;

}  // namespace

int main(int argc, char** argv) {
  // As zeltest sets itself up.
  zel::platform::KeepAllocatorArenasFew();
  QApplication application(argc, argv);
  std::vector<std::string> ports;
  for (const QString& argument : QCoreApplication::arguments().mid(1)) ports.push_back(argument.toStdString());
  if (ports.empty()) {
    std::fprintf(stderr, "usage: zelbench-window PORT...\n");
    return 2;
  }
  zel::bench_ui::BenchWindow window(ports, "runs");
  window.show();

  std::vector<double> latenciesMs;  // only touched on the UI thread
  double worstAtSeconds = 0;        // when the longest wait began, from the start
  std::atomic<double> probeCpu{0};  // the probe thread's, once it ends
  std::atomic<bool> probing{true};
  std::atomic<bool> outstanding{false};
  const Clock::time_point started = Clock::now();
  const double uiCpuAtStart = ThreadCpuSeconds();
  const double programCpuAtStart = ProcessCpuSeconds();
  window.StartAll();

  // One probe at a time: each measures one wait in the queue.
  std::thread prober([&] {
    while (probing.load()) {
      if (!outstanding.exchange(true)) {
        const Clock::time_point posted = Clock::now();
        QMetaObject::invokeMethod(
            &window,
            [&latenciesMs, &outstanding, &worstAtSeconds, &started, posted] {
              const double waited = std::chrono::duration<double, std::milli>(Clock::now() - posted).count();
              if (latenciesMs.empty() || waited > *std::max_element(latenciesMs.begin(), latenciesMs.end())) {
                worstAtSeconds = std::chrono::duration<double>(posted - started).count();
              }
              latenciesMs.push_back(waited);
              outstanding.store(false);
            },
            Qt::QueuedConnection);
      }
      std::this_thread::sleep_for(kProbeInterval);
      probeCpu.store(ThreadCpuSeconds());
    }
  });

  QTimer watch;
  watch.setInterval(50);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (window.AnyActive()) return;
    watch.stop();
    const double wall = std::chrono::duration<double>(Clock::now() - started).count();
    const double uiCpu = ThreadCpuSeconds() - uiCpuAtStart;
    const double probe = probeCpu.load();
    const double programCpu = ProcessCpuSeconds() - programCpuAtStart - probe;
    std::printf("probes %zu\n", latenciesMs.size());
    std::printf("latency_p50_ms %.3f\n", Percentile(latenciesMs, 0.50));
    std::printf("latency_p99_ms %.3f\n", Percentile(latenciesMs, 0.99));
    std::printf("latency_max_ms %.3f\n", Percentile(latenciesMs, 1.0));
    std::printf("latency_max_at_seconds %.3f\n", worstAtSeconds);
    std::printf("wall_seconds %.3f\n", wall);
    std::printf("ui_cpu_seconds %.4f\n", uiCpu);
    std::printf("program_cpu_seconds %.4f\n", programCpu);
    std::printf("probe_cpu_seconds %.4f\n", probe);
    std::printf("runs %d\npassed %d\n", window.Tally().Runs(), window.Tally().Passed());
    std::fflush(stdout);
    QApplication::quit();
  });
  watch.start();
  const int status = QApplication::exec();
  probing.store(false);
  prober.join();
  // Probes still queued run in no loop: drop them with the window.
  return status;
}
