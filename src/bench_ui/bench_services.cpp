#include "bench_ui/bench_services.h"

#include <cstdlib>

#include "ports/port_opener.h"
#include "ui/qt_beeper.h"

namespace zel::bench_ui {

std::unique_ptr<platform::SerialDevice> SocketPortOpener::Open(const std::string& name, std::string& reason) {
  ports::PortOpener opener(ports::TraceOptions{trace_, false, std::to_string(socket_ + 1) + "-" + name + " "});
  return opener.Open(name, reason);
}

std::string SocketPortOpener::DeviceFor(const std::string& name) { return ports::Resolve(name).resolved; }

namespace {

// The trace to the file in ZELTEST_TRACE when it is set; `problem` says
// why there is none when the file cannot be written.
std::shared_ptr<ports::TraceSink> TraceFromEnvironment(std::string& problem) {
  const char* path = std::getenv("ZELTEST_TRACE");
  if (path == nullptr || *path == '\0') return nullptr;
  auto sink = ports::TraceSink::ToFile(path, true, problem);
  if (sink) problem.clear();
  return sink;
}

}  // namespace

struct SystemBenchServices::Own {
  std::string traceProblem;
  std::vector<std::unique_ptr<SocketPortOpener>> ports;
  platform::SystemClock clock;
  ui::QtBeeper beeper;
};

SystemBenchServices::SystemBenchServices(size_t sockets) : own_(std::make_unique<Own>()) {
  const std::shared_ptr<ports::TraceSink> trace = TraceFromEnvironment(own_->traceProblem);
  for (size_t i = 0; i < sockets; ++i) own_->ports.push_back(std::make_unique<SocketPortOpener>(i, trace));
}

SystemBenchServices::~SystemBenchServices() = default;

const std::string& SystemBenchServices::TraceProblem() const { return own_->traceProblem; }

BenchServices SystemBenchServices::Services() {
  Own* own = own_.get();
  return BenchServices{[own](size_t socket) { return SocketServices{*own->ports.at(socket), own->clock}; },
                       own->beeper};
}

}  // namespace zel::bench_ui
