// Serves the simulated unit on a pseudo-terminal, in port mode and real
// time, so that any program that opens the slave side finds a unit there.
//
// Every session of the PC (from opening the slave to closing it) meets a
// fresh unit. An inotify watch on the slave reports its opens and closes in
// order, so a close followed at once by the next open still ends one
// session and starts another; after each batch of reports the master's
// hang-up state (set while no one has the slave open) settles what the
// reports cannot tell, such as opens merged into one report. The master is
// read only during a session: without a slave open it reports a hang-up
// without end. Nothing polls on a timer.
//
// Pseudo-terminals have no modem lines and carry no break: clocked mode is
// not available here, and "BIN" CR alone switches the unit to binary mode.
// A pseudo-terminal has no baud rate either; the server can pace the bytes
// like a real line. The note at a session's end on standard error counts
// the bytes that went each way. Whatever the PC writes, the memory stays
// bounded: the unit's answers it leaves unread are kept up to 64 KiB.
#pragma once

#include <memory>
#include <string>
#include <time.h>
#include <vector>

#include "sim/sim_unit.h"

namespace zel::zelsim {

// Real time for a paced line. The bytes of a burst -- those the PC wrote
// while the line was still busy with the ones before -- follow each other
// on a running schedule: each pass ends a fixed time after the one before
// it ended, not after it began, so the tens of microseconds each sleep
// overruns are made up by the next, and a burst keeps the line's rate to
// its last byte.
class PacedTime final : public sim::SimTime {
 public:
  uint64_t NowMicros() override { return real_.NowMicros(); }
  void Pass(uint64_t micros) override;
  // The line was idle: the schedule starts again from now.
  void StartBurst() { targetMicros_ = NowMicros(); }

 private:
  sim::RealTime real_;
  uint64_t targetMicros_ = 0;
};

class PtyUnitServer {
 public:
  // The unit's bytes the PC has not read are kept up to this many; beyond
  // that they are lost, as a serial port's receive buffer overruns, so
  // that a PC that writes and never reads cannot grow the memory.
  static constexpr size_t kMaxUnreadOutput = 64 * 1024;
  // The PC's bytes taken in one go, so that the unit's answers to them are
  // moved (or lost) before more comes in.
  static constexpr size_t kMaxInputPerTake = 16 * 1024;

  // `baud` 0 paces nothing: bytes pass as fast as the pseudo-terminal
  // takes them. Otherwise each byte takes its character time at that rate
  // (8N1, ten bits), both ways: the unit sends no faster and takes in what
  // the PC wrote no faster, as on a real line.
  explicit PtyUnitServer(sim::SimUnitConfig config, uint32_t baud = 0) : config_(std::move(config)), baud_(baud) {}
  ~PtyUnitServer();
  PtyUnitServer(const PtyUnitServer&) = delete;
  PtyUnitServer& operator=(const PtyUnitServer&) = delete;

  // Creates the pseudo-terminal, raw, and the watch on its slave. False
  // with a reason.
  bool Open(std::string& reason);
  const std::string& SlavePath() const { return slavePath_; }

  // Serves sessions until `stopFd` becomes readable. False with a reason on
  // a failure of the pseudo-terminal or the watch.
  bool Serve(int stopFd, std::string& reason);

 private:
  bool InSession() const { return line_ != nullptr; }
  void StartSession();
  void EndSession();
  // Follows the watch's reports of opens and closes; false when the watch failed.
  bool TakeWatchReports(std::string& reason);
  void Follow(int openDescriptors);
  bool SlaveHeld() const;
  // Feeds the PC's bytes to the unit; false once the master hung up.
  bool CarryInput();
  // Moves the unit's due bytes to the master.
  void CarryOutput();
  // Until the unit's next byte is due; null when none is queued.
  const timespec* TimeToNextOutput(timespec& left);

  sim::SimUnitConfig config_;
  uint64_t sessions_ = 0;  // the sessions started: the unit's openings
  uint32_t baud_;
  PacedTime time_;
  std::string slavePath_;
  int master_ = -1;
  int watch_ = -1;            // the inotify descriptor
  int openDescriptors_ = 0;   // on the slave, as the reports count them
  std::shared_ptr<sim::SimLine> line_;  // during a session
  bool masterHungUp_ = false;           // until the session ends
  std::vector<uint8_t> pendingOutput_;
  bool dropping_ = false;  // unread output is being lost, and it was noted
  uint64_t bytesFromPc_ = 0;  // in the session
  uint64_t bytesToPc_ = 0;
};

}  // namespace zel::zelsim
