#include "report/fixtures_command.h"

#include <chrono>

#include "platform/diagnostics.h"
#include "platform/display_text.h"
#include "report/command_options.h"
#include "report/fixture_health.h"
#include "report/report_options.h"
#include "report/report_output.h"
#include "report/store_source.h"

namespace zel::report {

bool ParseFixturesOptions(const std::vector<std::string>& args, int64_t nowMs, FixturesOptions& options,
                          std::string& reason) {
  options = FixturesOptions{};
  // One range and one station: a second would leave it unclear which is meant.
  static constexpr CommandOption kOptions[] = {
      {.name = "--since", .once = true}, {.name = "--until", .once = true}, {.name = "--station", .once = true}};
  OptionValues values;
  if (!ReadCommandOptions(args, kOptions, values, reason)) return false;
  options.station = GivenValue(values, "--station");
  return ReadTimeRange(values, nowMs, kFixtureDaysMs, options.sinceMs, options.untilMs, reason) &&
         CheckRangeOrder(options.sinceMs, options.untilMs, reason);
}

int FixturesCommand(ReportSource& source, const FixturesOptions& options, std::string& reason, std::FILE* out) {
  const Selection selection{options.sinceMs, options.untilMs, options.station, std::nullopt};
  if (!CheckStore(source, selection, reason)) return 1;
  std::vector<PortHealth> ports;
  if (!ComputeFixtureHealth(source, selection, ports, reason)) {
    reason = "the store's query failed: " + reason;
    return 1;
  }
  std::string text = "range: " + FormatLocalTime(options.sinceMs) + " to " + FormatLocalTime(options.untilMs) +
                     "; station: " + (options.station ? platform::OneLineNoFormat(*options.station) : "all") + "\n";
  if (ports.empty()) {
    text += "no runs with a verdict of units with a serial in this range\n";
  } else {
    size_t suspect = 0;
    for (const PortHealth& p : ports) suspect += p.suspect ? 1 : 0;
    text += std::to_string(suspect) + (suspect == 1 ? " suspect port" : " suspect ports") + " of " +
            std::to_string(ports.size()) +
            "; unconfirmed: failed, and the unit's next run passed at another port; a suspect has at least " +
            std::to_string(kSuspectUnconfirmed) +
            " and a share above its station's other ports' at p < 0.01 (one-sided Fisher exact test)\n";
    text += FixtureTableText(ports);
  }
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
  return 0;
}

int FixturesMain(const store::StoreSetting& setting, const std::vector<std::string>& args) {
  const int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
  FixturesOptions options;
  std::string reason;
  if (!ParseFixturesOptions(args, nowMs, options, reason)) return CommandUsageError("fixtures", reason);
  auto source = OpenStoreSource(setting, reason);
  if (!source || FixturesCommand(*source, options, reason) != 0) {
    platform::ReportNote(store::WithoutPassword(reason, setting.serverConninfo));
    return 1;
  }
  return 0;
}

}  // namespace zel::report
