#include "bench_ui/bench_services.h"


#include "ports/port_opener.h"
#include "bench_ui/desktop_sounds.h"

namespace zel::bench_ui {

std::unique_ptr<platform::SerialDevice> SocketPortOpener::Open(const std::string& name, std::string& reason) {
  // Socket 0 opening COM1 gets the prefix "1-COM1 ", counted from 1.
  ports::PortOpener opener(records_.TraceFor(std::to_string(socket_ + 1) + "-" + name + " "));
  return opener.Open(name, reason);
}

void SocketPortOpener::TraceNote(const std::string& name, const std::string& text) {
  ports::PortOpener opener(records_.TraceFor(std::to_string(socket_ + 1) + "-" + name + " "));
  opener.TraceNote(name, text);
}

std::string SocketPortOpener::DeviceFor(const std::string& name) { return ports::Resolve(name).resolved; }

struct SystemBenchServices::Own {
  // Declared before the openers, which keep a reference to it, so it is destroyed after them.
  session::RunRecords records{session::RecordSettingsFromEnvironment()};
  std::vector<std::unique_ptr<SocketPortOpener>> ports;
  platform::SystemClock clock;
  DesktopSounds beeper;
};

SystemBenchServices::SystemBenchServices(size_t sockets) : own_(std::make_unique<Own>()) {
  for (size_t i = 0; i < sockets; ++i) own_->ports.push_back(std::make_unique<SocketPortOpener>(i, own_->records));
}

SystemBenchServices::~SystemBenchServices() = default;

session::RunRecords& SystemBenchServices::Records() { return own_->records; }

BenchServices SystemBenchServices::Services() {
  Own* own = own_.get();
  // The function holds a plain pointer, so it must not be called once this object is gone. at()
  // throws for a socket number beyond those constructed.
  return BenchServices{[own](size_t socket) { return SocketServices{*own->ports.at(socket), own->clock}; },
                       own->beeper};
}

}  // namespace zel::bench_ui
