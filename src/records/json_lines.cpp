#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "records/records.h"

namespace zel::records {
namespace {

const char* OutcomeField(comm::Outcome outcome) {
  switch (outcome) {
    case comm::Outcome::Passed: return "passed";
    case comm::Outcome::StepFailed: return "failed";
    case comm::Outcome::PortNotOpened: return "port not opened";
    case comm::Outcome::Aborted: return "aborted";
  }
  return "failed";
}

const char* StepOutcome(const comm::StepResult& step) {
  if (step.passed) return "passed";
  return step.aborted ? "aborted" : "failed";
}

int OpenForAppending(const std::string& path, std::string& reason) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) reason = "cannot open " + path + ": " + std::strerror(errno);
  return fd;
}

}  // namespace

std::string JsonLine(const comm::RunReport& report) {
  using nlohmann::json;
  json steps = json::array();
  bool versionRead = false;
  for (const comm::StepResult& step : report.steps) {
    steps.push_back({{"step", comm::StepName(step.step)},
                     {"outcome", StepOutcome(step)},
                     {"duration_ms", step.durationMs},
                     {"status", step.status}});
    versionRead = versionRead || (step.step == comm::StepId::CheckVersion && step.passed);
  }
  json record = {
      {"started", report.startedAt},
      {"duration_ms", report.durationMs},
      {"port", report.portName},
      {"device", report.device},
      {"transport", report.zel7t ? "zel7t" : "port"},
      {"version", versionRead ? json(report.version) : json(nullptr)},
      {"steps", steps},
      {"status", report.finalStatus},
      {"outcome", OutcomeField(report.outcome)},
      {"failed_step", report.failedStep ? json(comm::StepName(*report.failedStep)) : json(nullptr)},
      {"port_failure", report.portFailure.empty() ? json(nullptr) : json(report.portFailure)},
  };
  // Text that is no valid UTF-8 is replaced rather than refused: a record
  // is never lost to a unit's odd bytes.
  return record.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool CanAppendTo(const std::string& path, std::string& reason) {
  const int fd = OpenForAppending(path, reason);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool AppendJsonLine(const std::string& path, const comm::RunReport& report, std::string& reason) {
  const std::string line = JsonLine(report) + "\n";
  const int fd = OpenForAppending(path, reason);
  if (fd < 0) return false;
  // One write of the whole line: O_APPEND puts it at the end as one piece.
  // The lock lets a write cut short (a full disk) be taken back whole,
  // with no other record appended behind it meanwhile.
  ::flock(fd, LOCK_EX);
  struct stat before {};
  const bool sized = ::fstat(fd, &before) == 0;
  ssize_t written = -1;
  do {
    written = ::write(fd, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  const int error = errno;
  const bool whole = written == static_cast<ssize_t>(line.size());
  if (!whole && written > 0 && sized) [[maybe_unused]] const int ignored = ::ftruncate(fd, before.st_size);
  ::flock(fd, LOCK_UN);
  ::close(fd);
  if (whole) return true;
  reason = "cannot append to " + path + ": " + (written < 0 ? std::strerror(error) : "no room for the record");
  return false;
}

}  // namespace zel::records
