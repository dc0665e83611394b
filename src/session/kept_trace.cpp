#include "session/kept_trace.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/fd_write.h"
#include "platform/unique_fd.h"
#include "platform/work_directory.h"

namespace zel::session {

std::unique_ptr<platform::SerialDevice> KeptTraceOpener::Open(const std::string& name, std::string& reason) {
  const ports::TraceOptions options{sink_, false, "", &clock_};
  // Taken before the attempt, so that a failed open is traced with the milliseconds it took: 2500
  // microseconds become 2.5.
  const uint64_t start = clock_.NowMicros();
  std::unique_ptr<platform::SerialDevice> device = inner_.Open(name, reason);
  if (!device) {
    ports::TraceOpenFailure(name, inner_.DeviceFor(name), reason, static_cast<double>(clock_.NowMicros() - start) / 1000.0,
                            options);
    return nullptr;
  }
  return ports::TraceDevice(std::move(device), name, inner_.DeviceFor(name), options);
}

std::string FailureTraceDirectory(const std::string& fallback) {
  const std::string own = platform::UserDataDirectory();
  return own.empty() ? fallback : own + "/traces";
}

std::string WriteFailureTrace(const std::string& directory, const model::RunReport& report, const std::string& text,
                              std::string& reason) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  // "20261219T101530-2-sim_card=in-1a2b3c4d.trace": sorted by time, told
  // apart by the run's id.
  std::string stamp;
  for (const char c : report.startedAt.substr(0, 19)) {
    if (c != '-' && c != ':') stamp += c;
  }
  const std::string path = directory + "/" + stamp + "-" +
                           platform::WorkdirName(static_cast<size_t>(report.identity.socket), report.portName) + "-" +
                           report.identity.runId.substr(0, 8) + ".trace";
  const platform::UniqueFd fd =
      platform::UniqueFd::Open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (!fd.IsOpen()) {
    reason = "the failed run's trace cannot be kept in " + path + ": " + std::strerror(errno);
    return {};
  }
  const bool whole = platform::WriteFully(fd.Get(), text.data(), text.size()) == text.size();
  const int writeError = errno;
  if (!whole) {
    reason = "the failed run's trace cannot be kept in " + path + ": " + std::strerror(writeError);
    return {};
  }
  return path;
}

}  // namespace zel::session
