// What the bench window's runs use: each socket its own ports and clock
// (a run keeps its time on its own clock, so runs side by side never move
// each other's time), and one bell for all.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/beeper.h"
#include "platform/clock.h"
#include "platform/serial_device.h"
#include "session/run_records.h"

namespace zel::bench_ui {

struct SocketServices {
  platform::SerialPortOpener& ports;
  platform::Clock& clock;
};

// All must outlive the window.
struct BenchServices {
  std::function<SocketServices(size_t socket)> socket;  // socket: 0-based
  platform::Beeper& beeper;
};

// A socket's ports: every port it opens goes through the ports layer, and
// into the trace with the socket's number and the port in front of every
// line ("2-sim:card=in "), as the sockets share one trace.
class SocketPortOpener final : public platform::SerialPortOpener {
 public:
  // `records` must outlive the opener.
  SocketPortOpener(size_t socket, const session::RunRecords& records) : socket_(socket), records_(records) {}
  std::unique_ptr<platform::SerialDevice> Open(const std::string& name, std::string& reason) override;
  std::string DeviceFor(const std::string& name) override;
  void TraceNote(const std::string& name, const std::string& text) override;

 private:
  size_t socket_;
  const session::RunRecords& records_;
};

// The real ports (traced to the file in ZELTEST_TRACE when it is set), the
// system clock and the desktop's sounds (desktop_sounds.h), and the records
// of ZELTEST_RESULTS.
class SystemBenchServices {
 public:
  explicit SystemBenchServices(size_t sockets);
  ~SystemBenchServices();
  SystemBenchServices(const SystemBenchServices&) = delete;
  SystemBenchServices& operator=(const SystemBenchServices&) = delete;

  BenchServices Services();
  session::RunRecords& Records();

 private:
  struct Own;
  std::unique_ptr<Own> own_;
};

}  // namespace zel::bench_ui
