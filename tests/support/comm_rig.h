// A TComm wired to a simulated line on a virtual clock, with a window and a
// beeper that record what the run showed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "comm/comm.h"
#include "sim/sim_line.h"
#include "sim/sim_time.h"
#include "support/line_opener.h"
#include "support/recording_beeper.h"

namespace zel::testing {

class RecordingWindow final : public comm::RunnerWindow {
 public:
  void SetStatusCaption(const std::string& text) override { statuses.push_back(text); }
  void SetVersionCaption(const std::string& text) override { versions.push_back(text); }
  void ResetAfterRun(const model::RunReport& report) override {
    ++resets;
    reports.push_back(report);
  }
  std::string LastStatus() const { return statuses.empty() ? std::string() : statuses.back(); }

  std::vector<std::string> statuses;
  std::vector<std::string> versions;
  std::vector<model::RunReport> reports;
  int resets = 0;
};

// RTS frames on a line that recorded its events from a moment RTS was low:
// the rising edges of RTS. In clocked mode every exchange is one frame.
inline int RtsFrames(const sim::SimLine& line) {
  int frames = 0;
  bool rts = false;
  for (const sim::LineEvent& event : line.events) {
    if (event.rts && !rts) ++frames;
    rts = event.rts;
  }
  return frames;
}

struct CommRig {
  explicit CommRig(std::shared_ptr<sim::SimPeer> farEnd, bool clocked = false, comm::RunChoice choice = {},
                   uint32_t firstTick = 0x10000, sim::LineCosts costs = {})
      : clock(firstTick),
        peer(std::move(farEnd)),
        line(std::make_shared<sim::SimLine>(clock, peer, costs)),
        opener(line),
        comm(comm::CommServices{opener, clock, beeper, uiThread, window}, WithMode(std::move(choice), clocked)) {
    comm.ClockedMode = clocked;
  }

  // Opens the port as a run would; the rig's tests start from here.
  bool Open() { return comm.OpenPort("sim"); }
  uint32_t ElapsedMs(uint32_t since) { return clock.TickCount() - since; }

  sim::VirtualClock clock;
  RecordingBeeper beeper;
  platform::InlineUiThread uiThread;
  RecordingWindow window;
  std::shared_ptr<sim::SimPeer> peer;
  std::shared_ptr<sim::SimLine> line;
  LineOpener opener;
  comm::TComm comm;

 private:
  static comm::RunChoice WithMode(comm::RunChoice choice, bool clocked) {
    choice.zel7t = clocked;
    return choice;
  }
};

}  // namespace zel::testing
