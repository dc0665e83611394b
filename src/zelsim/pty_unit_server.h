// Serves the simulated unit on a pseudo-terminal, in port mode and real
// time, so that any program that opens the slave side finds a unit there.
//
// Every session of the PC (from opening the slave to closing it) meets a
// fresh unit. Between sessions the server holds the slave open itself, which
// keeps its raw settings and keeps the master from reporting a hang-up, and
// waits on an inotify watch for the next open; during a session the master's
// hang-up tells that the PC closed the slave. Nothing polls on a timer.
//
// Pseudo-terminals have no modem lines and carry no break: clocked mode is
// not available here, and "BIN" CR alone switches the unit to binary mode.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/sim_unit.h"

namespace zel::zelsim {

class PtyUnitServer {
 public:
  explicit PtyUnitServer(sim::SimUnitConfig config) : config_(std::move(config)) {}
  ~PtyUnitServer();
  PtyUnitServer(const PtyUnitServer&) = delete;
  PtyUnitServer& operator=(const PtyUnitServer&) = delete;

  // Creates the pseudo-terminal. False with a reason.
  bool Open(std::string& error);
  const std::string& SlavePath() const { return slavePath_; }

  // Serves sessions until `stopFd` becomes readable. False with a reason on
  // a failure of the pseudo-terminal itself.
  bool Serve(int stopFd, std::string& error);

 private:
  bool HoldSlave(std::string& error);  // between sessions
  void StartSession();
  void EndSession();
  bool WatchForOpen(std::string& error);
  // Reads what the inotify watch reported; true when the slave was opened.
  bool SlaveWasOpened();
  // Feeds the PC's bytes to the unit. False when the PC hung up.
  bool CarryInput();
  // Moves the unit's due bytes to the master. False when the PC hung up.
  bool CarryOutput();
  int MillisecondsToNextOutput();

  sim::SimUnitConfig config_;
  sim::RealTime time_;
  std::string slavePath_;
  int master_ = -1;
  int ownSlave_ = -1;  // held between sessions
  int inotify_ = -1;
  int watch_ = -1;
  std::shared_ptr<sim::SimLine> line_;  // during a session
  std::vector<uint8_t> pendingOutput_;
};

}  // namespace zel::zelsim
