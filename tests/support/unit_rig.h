// A TComm wired to the simulated unit on the virtual clock, working on the
// local files of a scratch directory.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "comm/abort_flag.h"
#include "sim/sim_unit.h"
#include "support/comm_rig.h"
#include "support/temp_dir.h"

namespace zel::testing {

struct UnitRig {
  explicit UnitRig(sim::SimUnitConfig config = Ready(), bool clocked = false, sim::LineCosts costs = {})
      : unit(std::make_shared<sim::SimUnit>(config)), rig(unit, clocked, Choice(dir), 0x10000, costs) {
    AbortRequested.store(false);
    rig.line->dsrNever = config.dsrNever;
  }
  ~UnitRig() { AbortRequested.store(false); }
  UnitRig(const UnitRig&) = delete;
  UnitRig& operator=(const UnitRig&) = delete;

  // A unit whose card is in from the start.
  static sim::SimUnitConfig Ready() {
    sim::SimUnitConfig config;
    config.cardInsertedAfterMounts = 0;
    return config;
  }

  // Opens the port and mounts the card, as the steps before the file steps leave it.
  bool OpenAndMount() {
    if (!rig.Open()) return false;
    std::string reply;
    const bool mounted = rig.comm.TextCommand("MOUNT", reply, true) == 0 && reply == "OK";
    commandsBefore = unit->CommandLines().size();
    return mounted;
  }

  // The text commands the unit received since OpenAndMount.
  std::vector<std::string> Commands() const {
    const auto& all = unit->CommandLines();
    return std::vector<std::string>(all.begin() + static_cast<long>(commandsBefore), all.end());
  }

  std::vector<uint8_t> CardFile(const std::string& name) const {
    const auto& files = unit->Files();
    const auto found = files.find(name);
    return found == files.end() ? std::vector<uint8_t>{} : found->second;
  }
  bool CardHas(const std::string& name) const { return unit->Files().count(name) != 0; }
  const std::string& LastStatus() const { return rig.window.statuses.back(); }

  TempDir dir;
  std::shared_ptr<sim::SimUnit> unit;
  CommRig rig;
  size_t commandsBefore = 0;

 private:
  static comm::RunChoice Choice(const TempDir& dir) {
    comm::RunChoice choice;
    choice.directory = dir.Path();
    return choice;
  }
};

}  // namespace zel::testing
