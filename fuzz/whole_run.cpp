#include "fuzz/whole_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "comm/abort_flag.h"
#include "comm/status_texts.h"
#include "fuzz/answer_peer.h"
#include "fuzz/run_rig.h"

namespace zel::fuzz {

using model::Outcome;
using model::RunReport;
using model::StepId;

namespace {

// From 65536 the 32-bit counter needs about 4.29 billion more ticks to wrap, some 49 days at 250
// ticks a quarter second.
constexpr uint32_t kUsualFirstTick = 0x10000;
constexpr uint32_t kQuarterSecondTicks = 250;

// The descriptor the next open gets: the lowest free one. A local file left
// open by a run takes it, so the number after the run differs.
int LowestFreeDescriptor() {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
  return fd;
}

// The result is false in every case, so a check can store its rule and fail in a single return
// statement.
bool Broke(std::string& reason, const std::string& rule) {
  reason = rule;
  return false;
}

bool StepsAreInOrder(const RunReport& report, std::string& reason) {
  for (size_t i = 0; i < report.steps.size(); ++i) {
    if (report.steps[i].step != static_cast<StepId>(i)) {
      return Broke(reason, std::string("step ") + std::to_string(i + 1) + " was " + model::StepName(report.steps[i].step));
    }
    if (!report.steps[i].passed && i + 1 != report.steps.size()) {
      return Broke(reason, std::string("the run went on after ") + model::StepName(report.steps[i].step) + " failed");
    }
  }
  return true;
}

bool OutcomeIsTold(const RunSetup& setup, const RunReport& report, const JudgedWindow& window, bool abortPressed,
                   std::string& reason) {
  const std::string outcome = model::OutcomeName(report.outcome);
  if (report.finalStatus != window.status) return Broke(reason, "the report's final status is not the status line");
  if ((report.outcome == Outcome::Passed) != (window.status == comm::text::kCompleted)) {
    return Broke(reason, "outcome " + outcome + " with the status line \"" + window.status + "\"");
  }
  if ((report.outcome == Outcome::PortNotOpened) != (setup.portFault != PortFault::None)) {
    return Broke(reason, "outcome " + outcome + " with the port " +
                             (setup.portFault == PortFault::None ? "opening" : "failing to open"));
  }
  if (report.outcome == Outcome::PortNotOpened) {
    if (!report.steps.empty()) return Broke(reason, "steps ran on a port that did not open");
    if (window.status != comm::text::kCannotOpenPort) return Broke(reason, "a port that did not open is not shown");
    return true;
  }
  if ((report.outcome == Outcome::Aborted || window.status == comm::text::kAborted) && !abortPressed) {
    return Broke(reason, "the run shows an abort that nobody asked for");
  }
  // An abort asked for while a step waited for the unit lets the step end
  // with its own message, and the run still counts as aborted; but a run
  // that shows the abort must count as aborted.
  if (window.status == comm::text::kAborted && report.outcome != Outcome::Aborted) {
    return Broke(reason, "outcome " + outcome + " with the status line \"" + window.status + "\"");
  }
  if (!StepsAreInOrder(report, reason)) return false;
  if (report.outcome == Outcome::Passed) {
    if (report.steps.size() != model::kStepCount || !report.steps.back().passed) {
      return Broke(reason, "passed with " + std::to_string(report.steps.size()) + " steps run");
    }
    return true;
  }
  if (report.steps.empty() || report.steps.back().passed || report.failedStep != report.steps.back().step) {
    return Broke(reason, "outcome " + outcome + " without the failed step recorded last");
  }
  return true;
}

bool FilesAreTrue(const RunSetup& setup, const RunReport& report, const std::string& folder, std::string& reason) {
  // The expected bytes are made again from the setup, so nothing the run did to the files on disk
  // can alter what they are compared with.
  const std::vector<uint8_t> text = SourceContents(setup.textFile, true);
  const std::vector<uint8_t> binary = SourceContents(setup.binaryFile, false);
  std::vector<uint8_t> contents;
  if (!ReadWholeFile(folder + "/TEST.TXT", contents) || contents != text) {
    return Broke(reason, "TEST.TXT was changed");
  }
  if (!ReadWholeFile(folder + "/TEST.BIN", contents) || contents != binary) {
    return Broke(reason, "TEST.BIN was changed");
  }
  // A run that did not pass may leave its copies partial or absent, so they are compared only
  // after a pass; the sources are compared after every outcome.
  if (report.outcome != Outcome::Passed) return true;
  if (!ReadWholeFile(folder + "/TEST.TXT.$$$", contents) || contents != text) {
    return Broke(reason, "passed with TEST.TXT.$$$ not equal to TEST.TXT");
  }
  if (!ReadWholeFile(folder + "/TEST.BIN.$$$", contents) || contents != binary) {
    return Broke(reason, "passed with TEST.BIN.$$$ not equal to TEST.BIN");
  }
  return true;
}

bool RunEndedProperly(const RunSetup& setup, RunRig& bench, const std::string& folder, std::string& reason) {
  const JudgedWindow& window = bench.window;
  if (window.resets != 1) return Broke(reason, "the window was reset " + std::to_string(window.resets) + " times");
  if (window.changesAfterReset != 0) return Broke(reason, "the window changed after its reset");
  if (bench.line->IsOpen() || bench.comm.PortHandle) return Broke(reason, "the port was left open");
  const std::vector<uint32_t> beeps = bench.beeper.Types();
  const bool lastWasDefault = !beeps.empty() && beeps.back() == platform::kBeepDefault;
  if (bench.beeper.CountOf(platform::kBeepDefault) != 1 || !lastWasDefault) {
    return Broke(reason, std::to_string(bench.beeper.CountOf(platform::kBeepDefault)) + " end beeps, the last beep " +
                             (lastWasDefault ? "one" : "not one"));
  }
  const RunReport& report = window.report;
  if (report.zel7t != setup.clocked) return Broke(reason, "the report has the other model");
  return OutcomeIsTold(setup, report, window, bench.clock.AbortPressedAt().has_value(), reason) &&
         FilesAreTrue(setup, report, folder, reason);
}

}  // namespace

uint32_t FirstTick(uint8_t wrapAfterQuarterSeconds) {
  if (wrapAfterQuarterSeconds == 0) return kUsualFirstTick;
  // Unsigned subtraction wraps by definition: for 4 quarter seconds it gives 0 - 1000 =
  // 4294966296, and the counter reaches 0 after 1000 ticks. The largest argument, 255, puts the
  // wrap 63750 ticks ahead.
  return 0u - uint32_t{wrapAfterQuarterSeconds} * kQuarterSecondTicks;
}

bool RunWholeRun(std::span<const uint8_t> input, LocalFiles& files, RunSummary& summary, std::string& reason) {
  summary = RunSummary{};
  summary.setup = ReadSetup(input);
  // A reference into the summary, so the caller has the setup even when the folder cannot be
  // prepared.
  const RunSetup& setup = summary.setup;
  const std::string folder = files.PrepareFolder(setup.textFile, setup.binaryFile, reason);
  if (folder.empty()) return false;

  // Taken before the rig exists and compared once it is gone, so descriptors the rig itself holds
  // during the run do not count.
  const int freeDescriptor = LowestFreeDescriptor();
  AbortRequested.store(false);
  bool ended = false;
  {
    // The patience goes from quarter seconds to microseconds: 8 becomes 2000000, two seconds. The
    // clock is declared before the peer and the rig because they are built on it, and so it is
    // destroyed after the rig.
    OperatorClock clock(FirstTick(setup.wrapAfterQuarterSeconds), uint64_t{setup.patienceQuarterSeconds} * 250000);
    const auto peer = std::make_shared<AnswerPeer>(input, clock);
    RunRig bench(clock, peer, setup.clocked, folder);
    // The fault has to be set before RunTests, which is where the port gets opened.
    switch (setup.portFault) {
      case PortFault::None: break;
      case PortFault::Refused: bench.opener.refuse = true; break;
      case PortFault::SettingsRefused: bench.line->failSettingsWrite = true; break;
      case PortFault::TimeoutsRefused: bench.line->failTimeouts = true; break;
    }
    bench.comm.RunTests();

    // Copied before the judging, so the summary is filled for a run that breaks a rule too, and
    // before the rig goes with this scope.
    summary.report = bench.window.report;
    summary.abortPressed = clock.AbortPressedAt().has_value();
    summary.answersGiven = peer->AnswersGiven();
    summary.answersUsedUp = peer->UsedUp();
    summary.virtualMicros = clock.NowMicros();
    ended = RunEndedProperly(setup, bench, folder, reason);
  }
  AbortRequested.store(false);
  // Checked only after a proper end, so an earlier broken rule is not overwritten in `reason`.
  if (ended && LowestFreeDescriptor() != freeDescriptor) return Broke(reason, "a local file was left open");
  return ended;
}

}  // namespace zel::fuzz
