// What every section of the bench is given.
#pragma once

#include "programs.h"
#include "report.h"
#include "workspace.h"

namespace zel::bench {

struct BenchSettings {
  ProgramPaths paths;
  int repeat = 3;      // runs of each measurement; the table gives medians
  bool quick = false;  // smaller files and fewer runs, for a first look
  const Workspace* workspace = nullptr;
};

// Each section adds its rows to the table; false, with the reason, when a
// run it measures did not pass (the figures would mean nothing).
bool LineRateSection(const BenchSettings& settings, Table& table, std::string& reason);
bool ScaleSection(const BenchSettings& settings, Table& table, std::string& reason);
bool ClockedSection(const BenchSettings& settings, Table& table, std::string& reason);
bool SeveralUnitsSection(const BenchSettings& settings, Table& table, std::string& reason);
bool RemotePortsSection(const BenchSettings& settings, Table& table, std::string& reason);
bool BenchWindowSection(const BenchSettings& settings, Table& table, std::string& reason);
bool LongRunsSection(const BenchSettings& settings, Table& table, std::string& reason);

// The waits a passing run spends by the sequence itself against a unit that
// takes the card at its `cardAfterMounts`-th mount request (3 or more) and
// answers FORMAT after `formatDelaySeconds`: one second after each refused
// mount in the card insertion test, the clock test's 31 pauses of 100 ms,
// the format's reply delay and the one-second pause after it, and the
// 100 ms break before binary mode.
double SequenceWaitSeconds(int cardAfterMounts, double formatDelaySeconds);

}  // namespace zel::bench
