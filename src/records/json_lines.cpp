#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "platform/unique_fd.h"
#include "records/records.h"

namespace zel::records {
namespace {

using platform::UniqueFd;

// Non-blocking: a FIFO that nothing reads fails here instead of holding
// the program.
UniqueFd OpenForAppending(const std::string& path, std::string& reason) {
  UniqueFd fd = UniqueFd::Open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY);
  if (!fd.IsOpen()) reason = "cannot open " + path + ": " + std::strerror(errno);
  return fd;
}

// How much of a file of `size` bytes is whole lines, read from `fd`.
off_t WholeLinesLength(int fd, off_t size) {
  char block[4096];
  for (off_t end = size; end > 0;) {
    const off_t start = std::max<off_t>(0, end - static_cast<off_t>(sizeof block));
    const auto wanted = static_cast<size_t>(end - start);
    if (::pread(fd, block, wanted, start) != static_cast<ssize_t>(wanted)) return -1;
    for (size_t i = wanted; i > 0; --i) {
      if (block[i - 1] == '\n') return start + static_cast<off_t>(i);
    }
    end = start;
  }
  return 0;
}

// How much of the regular file `path`, open as `appending` with `size`
// bytes, is whole lines: up to its last line end, 0 when it has none; -1
// when it cannot be read.
off_t WholeLinesLength(const std::string& path, const struct stat& appending, off_t size) {
  const UniqueFd fd = UniqueFd::Open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd.IsOpen()) return -1;
  struct stat reading {};
  const bool same = ::fstat(fd.Get(), &reading) == 0 && reading.st_dev == appending.st_dev &&
                    reading.st_ino == appending.st_ino;
  return same ? WholeLinesLength(fd.Get(), size) : -1;
}

}  // namespace

std::string JsonLine(const model::RunReport& report) {
  using nlohmann::json;
  json steps = json::array();
  for (const model::StepResult& step : report.steps) {
    steps.push_back({{"step", model::StepName(step.step)},
                     {"outcome", model::StepOutcomeName(step)},
                     {"duration_ms", step.durationMs},
                     {"status", step.status}});
  }
  const model::RunIdentity& identity = report.identity;
  const auto optional = [](const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); };
  json record = {
      {"record_format", model::kRecordFormat},
      {"run_id", identity.runId},
      {"serial", optional(identity.serial)},
      {"station", identity.station},
      {"operator", identity.operatorName},
      {"socket", identity.socket},
      {"tool_version", identity.toolVersion},
      {"loop_id", optional(identity.loopId)},
      {"iteration", identity.iteration > 0 ? json(identity.iteration) : json(nullptr)},
      {"purpose", model::PurposeName(identity.purpose)},
      {"retest_reason", optional(identity.retestReason)},
      {"started", report.startedAt},
      {"started_unix_ms", report.startedUnixMs},
      {"duration_ms", report.durationMs},
      {"port", report.portName},
      {"device", report.device},
      {"transport", report.zel7t ? "zel7t" : "port"},
      {"version", model::VersionRead(report) ? json(report.version) : json(nullptr)},
      {"steps", steps},
      {"status", report.finalStatus},
      {"outcome", model::OutcomeName(report.outcome)},
      {"failed_step", report.failedStep ? json(model::StepName(*report.failedStep)) : json(nullptr)},
      {"port_failure", report.portFailure.empty() ? json(nullptr) : json(report.portFailure)},
      {"trace_file", optional(report.traceFile)},
      {"trace_lost", optional(report.traceLost)},
  };
  // Text that is no valid UTF-8 is replaced rather than refused: a record
  // is never lost to a unit's odd bytes.
  return record.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool CanAppendTo(const std::string& path, std::string& reason) { return OpenForAppending(path, reason).IsOpen(); }

bool AppendJsonLine(const std::string& path, const model::RunReport& report, std::string& reason) {
  std::string line = JsonLine(report) + "\n";
  const UniqueFd fd = OpenForAppending(path, reason);
  if (!fd.IsOpen()) return false;
  // One write of the whole line: O_APPEND puts it at the end as one piece.
  // The lock keeps other writers out while the file's end is mended and a
  // write cut short (a full disk, a file size limit) is taken back whole.
  const platform::ExclusiveFileLock lock(fd);
  struct stat status {};
  off_t end = -1;  // where the record starts: known for a regular file only
  if (::fstat(fd.Get(), &status) == 0 && S_ISREG(status.st_mode)) {
    end = status.st_size;
    // A writer killed during its write left a line without its end; a
    // record appended to it would spoil both. It is cut off.
    const off_t whole = WholeLinesLength(path, status, end);
    if (whole >= 0 && whole != end && ::ftruncate(fd.Get(), whole) == 0) {
      end = whole;
    } else if (whole != end) {
      line = "\n" + line;  // cannot cut: the record gets a line of its own at least
    }
  }
  ssize_t written = -1;
  do {
    written = ::write(fd.Get(), line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  const int error = errno;
  const bool complete = written == static_cast<ssize_t>(line.size());
  if (!complete && written > 0 && end >= 0) [[maybe_unused]] const int ignored = ::ftruncate(fd.Get(), end);
  if (complete) return true;
  reason = "cannot append to " + path + ": " + (written < 0 ? std::strerror(error) : "no room for the record");
  return false;
}

}  // namespace zel::records
