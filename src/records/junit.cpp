#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/display_text.h"
#include "platform/fd_write.h"
#include "records/records.h"

namespace zel::records {
namespace {

// Text for an XML attribute or element: markup characters as entities, and
// what XML 1.0 cannot hold at all (most C0 controls) written visibly.
std::string Xml(const std::string& text) {
  std::string out;
  for (const char c : platform::OneLine(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Where the report goes: `path`, or the file a symbolic link there leads
// to, which must be a regular file or nothing yet. A directory, a FIFO or a
// device is left as it is, with a reason. `mode` gets the old file's
// permissions, or 0 when there is none.
bool ReportTarget(const std::string& path, std::string& target, mode_t& mode, std::string& reason) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    const int error = errno;
    struct stat link {};
    const bool dangling = error == ENOENT && ::lstat(path.c_str(), &link) == 0;
    if (error == ENOENT && !dangling) {
      target = path;  // nothing there yet
      return true;
    }
    reason = "cannot write " + path + ": " +
             (dangling ? std::string("a symbolic link that leads nowhere") : std::strerror(error));
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    reason = "cannot write " + path + ": not a regular file, left as it is";
    return false;
  }
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) {
    reason = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  target = real;
  std::free(real);
  mode = status.st_mode & 0777;
  return true;
}

std::string Seconds(uint32_t milliseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%u.%03u", milliseconds / 1000, milliseconds % 1000);
  return text;
}

// The steps that did not run.
int Skipped(const model::RunReport& report) { return model::kStepCount - static_cast<int>(report.steps.size()); }

}  // namespace

std::string JUnitSuite(const model::RunReport& report) {
  const bool portFailed = report.outcome == model::Outcome::PortNotOpened;
  int failures = 0;
  for (const model::StepResult& step : report.steps) failures += step.passed ? 0 : 1;
  const int tests = model::kStepCount + (portFailed ? 1 : 0);
  const int skipped = Skipped(report);
  // A soak loop's iterations are suites of their own, told apart by their
  // number: "sim iteration 3".
  const std::string name = report.identity.iteration > 0
                               ? report.portName + " iteration " + std::to_string(report.identity.iteration)
                               : report.portName;
  const std::string classname = "zeltest." + name;

  std::string xml = "  <testsuite name=\"" + Xml(name) + "\" tests=\"" + std::to_string(tests) +
                    "\" failures=\"" + std::to_string(failures) + "\" errors=\"" + (portFailed ? "1" : "0") +
                    "\" skipped=\"" + std::to_string(skipped) + "\" time=\"" + Seconds(report.durationMs) +
                    "\" timestamp=\"" + Xml(report.startedAt) + "\">\n";
  xml += "    <properties>\n";
  // The version only where it was read, as the record's is null otherwise.
  std::vector<std::pair<const char*, std::string>> properties{{"device", report.device},
                                                              {"transport", report.zel7t ? "zel7t" : "port"}};
  if (model::VersionRead(report)) properties.emplace_back("version", report.version);
  properties.emplace_back("status", report.finalStatus);
  properties.emplace_back("outcome", model::OutcomeName(report.outcome));
  // The run's identity under the record's names, the null ones left out.
  const model::RunIdentity& identity = report.identity;
  properties.emplace_back("run_id", identity.runId);
  if (identity.serial) properties.emplace_back("serial", *identity.serial);
  properties.emplace_back("station", identity.station);
  properties.emplace_back("operator", identity.operatorName);
  properties.emplace_back("socket", std::to_string(identity.socket));
  properties.emplace_back("tool_version", identity.toolVersion);
  if (identity.loopId) properties.emplace_back("loop_id", *identity.loopId);
  if (identity.iteration > 0) properties.emplace_back("iteration", std::to_string(identity.iteration));
  properties.emplace_back("purpose", model::PurposeName(identity.purpose));
  if (identity.retestReason) properties.emplace_back("retest_reason", *identity.retestReason);
  if (report.traceFile) properties.emplace_back("trace_file", *report.traceFile);
  if (report.traceLost) properties.emplace_back("trace_lost", *report.traceLost);
  for (const auto& [name, value] : properties) {
    xml += "      <property name=\"" + std::string(name) + "\" value=\"" + Xml(value) + "\"/>\n";
  }
  xml += "    </properties>\n";
  if (portFailed) {
    xml += "    <testcase classname=\"" + Xml(classname) + "\" name=\"OpenPort\" time=\"0.000\">\n";
    xml += "      <error message=\"" + Xml(report.finalStatus) + "\">" + Xml(report.portFailure) + "</error>\n";
    xml += "    </testcase>\n";
  }
  for (const model::StepInfo& info : model::kSteps) {
    const model::StepResult* ran = nullptr;
    for (const model::StepResult& step : report.steps) {
      if (step.step == info.id) ran = &step;
    }
    xml += "    <testcase classname=\"" + Xml(classname) + "\" name=\"" + info.name + "\" time=\"" +
           Seconds(ran ? ran->durationMs : 0) + "\"";
    if (ran != nullptr && ran->passed) {
      xml += "/>\n";
    } else if (ran != nullptr) {
      xml += ">\n      <failure type=\"" + std::string(model::StepOutcomeName(*ran)) + "\" message=\"" +
             Xml(ran->status) + "\">" + Xml(ran->status) + "</failure>\n    </testcase>\n";
    } else {
      xml += ">\n      <skipped/>\n    </testcase>\n";
    }
  }
  xml += "  </testsuite>\n";
  return xml;
}

void JUnitTotals::Add(const model::RunReport& report) {
  const bool portFailed = report.outcome == model::Outcome::PortNotOpened;
  tests += model::kStepCount + (portFailed ? 1 : 0);
  errors += portFailed ? 1 : 0;
  for (const model::StepResult& step : report.steps) failures += step.passed ? 0 : 1;
  skipped += Skipped(report);
  longest = std::max(longest, report.durationMs);  // the runs go at the same time
}

std::string JUnitHead(const JUnitTotals& totals) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"zeltest\" tests=\"" +
         std::to_string(totals.tests) + "\" failures=\"" + std::to_string(totals.failures) + "\" errors=\"" +
         std::to_string(totals.errors) + "\" skipped=\"" + std::to_string(totals.skipped) + "\" time=\"" +
         Seconds(totals.longest) + "\">\n";
}

const char* const kJUnitTail = "</testsuites>\n";

std::string JUnitXml(const std::vector<model::RunReport>& reports) {
  JUnitTotals totals;
  std::string suites;
  for (const model::RunReport& report : reports) {
    totals.Add(report);
    suites += JUnitSuite(report);
  }
  return JUnitHead(totals) + suites + kJUnitTail;
}

bool WriteJUnit(const std::string& path, const std::vector<model::RunReport>& reports, std::string& reason) {
  const std::string xml = JUnitXml(reports);
  return ReplaceJUnitFile(path, [&xml](int fd) { return platform::WriteFully(fd, xml.data(), xml.size()) == xml.size(); },
                          reason);
}

bool ReplaceJUnitFile(const std::string& path, const std::function<bool(int fd)>& write, std::string& reason) {
  std::string target;
  mode_t mode = 0;
  if (!ReportTarget(path, target, mode, reason)) return false;
  // A name of its own, made here and nowhere else (O_EXCL): nothing that
  // lies about under a like name is opened or replaced.
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temporary = target + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    reason = "cannot write " + temporary + ": " + std::strerror(errno);
    return false;
  }
  if (mode != 0) [[maybe_unused]] const int kept = ::fchmod(fd, mode);  // the report keeps the old file's permissions
  const bool done = write(fd);
  const int error = errno;
  const bool closed = ::close(fd) == 0;
  if (!done || !closed || ::rename(temporary.c_str(), target.c_str()) != 0) {
    reason = "cannot write " + path + ": " + std::strerror(!done ? error : errno);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace zel::records
