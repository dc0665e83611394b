#include "report/command_options.h"

#include <algorithm>

#include "platform/diagnostics.h"
#include "platform/display_text.h"
#include "report/report_options.h"

namespace zel::report {

bool ReadCommandOptions(const std::vector<std::string>& args, std::span<const CommandOption> known,
                        OptionValues& values, std::string& reason) {
  values.clear();
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    if (const size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const auto option =
        std::find_if(known.begin(), known.end(), [&name](const CommandOption& o) { return o.name == name; });
    if (option == known.end()) {
      reason = "unknown argument '" + args[i] + "'";
      return false;
    }
    if (!value) {
      if (i + 1 >= args.size()) {
        reason = "option '" + name + "' needs a value";
        return false;
      }
      value = args[++i];
    }
    if (option->once && values.contains(name)) {
      reason = "option '" + name + "' is given twice";
      return false;
    }
    if (option->fileName && value->empty()) {
      reason = "option '" + name + "' needs a file name";
      return false;
    }
    values[name] = *value;
  }
  return true;
}

std::optional<std::string> GivenValue(const OptionValues& values, std::string_view name) {
  const auto value = values.find(name);
  return value == values.end() ? std::nullopt : std::optional<std::string>(value->second);
}

bool ReadTimeRange(const OptionValues& values, int64_t nowMs, int64_t spanMs, int64_t& sinceMs, int64_t& untilMs,
                   std::string& reason) {
  untilMs = nowMs;
  if (const auto until = GivenValue(values, "--until"); until && !ParseLocalTime(*until, true, untilMs)) {
    reason = "--until '" + *until + "' is not an ISO 8601 date or time (e.g. 2026-03-02 or 2026-03-02T08:30)";
    return false;
  }
  sinceMs = untilMs - spanMs;
  if (const auto since = GivenValue(values, "--since"); since && !ParseLocalTime(*since, false, sinceMs)) {
    reason = "--since '" + *since + "' is not an ISO 8601 date or time (e.g. 2026-03-02 or 2026-03-02T08:30)";
    return false;
  }
  return true;
}

bool CheckRangeOrder(int64_t sinceMs, int64_t untilMs, std::string& reason) {
  if (sinceMs < untilMs) return true;
  reason = "--since (" + FormatLocalTime(sinceMs) + ") is not before --until (" + FormatLocalTime(untilMs) + ")";
  return false;
}

int CommandUsageError(const std::string& command, const std::string& reason) {
  platform::ReportNote(platform::OneLine(reason));
  platform::ReportDiagnostic("Try '" + platform::ProgramName() + " " + command + " --help' for more information.");
  return 2;
}

}  // namespace zel::report
