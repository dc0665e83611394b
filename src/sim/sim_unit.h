// The simulated ZEL unit: the far end of a SimLine, speaking the unit's text
// command protocol and, after "BIN", its binary packet protocol, over a card
// slot (SimCard) and a real-time clock (SimRtc). Test fixture, demo and
// operator training aid; faults come on demand through SimUnitConfig.
//
// Text mode: a command is a line ended by CR (a LF before a command is
// dropped, so CR LF line ends work); the reply is one line ended by CR.
//   VERSION                the version text
//   MOUNT                  "OK" once a card is in (error 2 while the slot is empty)
//   SETTIME y/m/d h:m:s    "OK"; GETTIME  the clock as "2001/4/9 7:05:06"
//   FORMAT                 erases the card and unmounts it; "OK" after the format delay
//   OPEN name mode         mode 1 read, 2 write (create/truncate); the file number
//   WRITE h                data bytes up to ETX 0x03 (not stored) follow; "OK"
//   READ h n               a line with the count c <= n, then c raw bytes
//   CLOSE h                "OK"
//   GETERR                 the number of the last error, kept until the next (0 before any)
//   BIN                    binary mode from here on; no reply
// A failed command is answered "ERROR" and leaves its number for GETERR:
//   1 unknown command, 2 no card, 3 bad argument (syntax, range, open mode,
//   a line over 255 characters, a length over 512), 4 file not found,
//   5 bad file number (not open, or open in the other mode), 6 too many open
//   files (8), 7 card full (1 MiB unless configured otherwise), 9 the card
//   must be mounted again (file operations while the card is in but not
//   mounted, e.g. after FORMAT).
// The bytes after a WRITE line are always taken as data up to ETX, even
// when the line is bad, so the unit stays in step with the PC.
//
// Binary mode: packets are the payload and a checksum (0xFF minus the 8-bit
// sum). The unit answers 'p' for a right checksum, 'q' for a wrong one and
// 'r' for the third wrong one in a row, then a status byte ('p' done, 'e'
// failed), then for BinOpen the file number and for BinGetError the error
// number as 1-byte packets, and for BinRead a sized packet (length high,
// low, data, checksum over all). After each packet of its own it reads the
// PC's handshake: 'q' sends the packet again (three transmissions at most),
// 'p' or 'r' ends it; any other byte ends it and starts the PC's next
// packet. Bytes that cannot start a packet are dropped and counted as stray
// (StrayBytes). A BinWrite of more than 512 data bytes is refused with
// error 3 once it has come whole; its data are not kept. Card and files are
// shared with text mode.
//
// Line framing:
// - Clocked mode: RTS frames an exchange. When RTS changes the unit drops
//   its unsent output and forgets a partial line, WRITE block or packet.
//   When it gives no reply (a Silent or Cut fault, or a READ short of data)
//   it keeps DSR low (SetListening(false)) until RTS falls, so the PC's wait
//   for DSR times out rather than clocking in garbage.
// - Port mode: a break resets the input (a partial line, WRITE block or
//   packet) and returns a unit in binary mode to text mode. "BIN" CR enters
//   binary mode whether or not a break came first, as a pseudo-terminal
//   cannot carry a break.
// - The port being closed on the PC's side drops the unsent output and the
//   partial input; card, files, clock and mode stay as they are.
//
// Not thread-safe: everything runs on the thread that drives the line. Read
// the observation accessors after the run, or from onCommand.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/sim_card.h"
#include "sim/sim_line.h"
#include "sim/sim_packet_decoder.h"
#include "sim/sim_rtc.h"
#include "sim/sim_unit_config.h"

namespace zel::sim {

struct ReceivedPacket {
  std::vector<uint8_t> payload;
  bool checksumRight = false;
};

class SimUnit final : public SimPeer {
 public:
  explicit SimUnit(SimUnitConfig config = {});

  void OnByte(uint8_t byte, SimLine& line) override;
  void OnBreak(SimLine& line) override;
  void OnRts(bool high, SimLine& line) override;
  void OnPortClosed(SimLine& line) override;

  // ---- Observation ----
  // Whether the unit keeps what it was sent (the lines, blocks and packets
  // below) for a test to look at; a long-lived unit that serves any PC
  // (zelsim) keeps none, so that its memory does not grow with its input.
  void KeepHistory(bool keep) { keepHistory_ = keep; }
  // Text command lines in arrival order, without CR (a WRITE line without its data).
  const std::vector<std::string>& CommandLines() const { return commandLines_; }
  // The data of every WRITE block, without the ETX, whether stored or not.
  const std::vector<std::vector<uint8_t>>& WriteBlocks() const { return writeBlocks_; }
  // Every complete binary packet, right checksum or not.
  const std::vector<ReceivedPacket>& Packets() const { return packets_; }
  // Bytes of the PC's in binary mode that were neither part of a packet nor
  // a handshake the unit waited for. A PC in step with the unit sends none.
  uint64_t StrayBytes() const { return decoder_.StrayBytes(); }
  const std::map<std::string, std::vector<uint8_t>>& Files() const { return card_.Files(); }
  bool CardInserted() const { return card_.Inserted(); }
  bool CardMounted() const { return card_.Mounted(); }
  bool BinaryMode() const { return binaryMode_; }
  int LastError() const { return lastError_; }
  // The unit's settings, faults included; a test may add faults or a hook
  // between steps. Counts of faults already hit are kept in place.
  SimUnitConfig& Config() { return config_; }

 private:
  // What the unit sends back for one text command.
  struct TextReply {
    std::string line;             // without CR
    std::vector<uint8_t> data;    // raw bytes after the line (READ)
    uint64_t delayMs = 0;
    bool none = false;            // no reply at all (BIN)
  };
  struct CommandContext {
    std::vector<std::string> args;  // the words after the command
    const std::vector<uint8_t>* data;  // WRITE: the block
    uint64_t nowMicros;
  };
  // What the unit sends back for one binary command.
  struct BinaryAnswer {
    bool failed = false;          // status 'e' instead of 'p'
    int error = unit_error::kNone;
    std::vector<uint8_t> packet;  // payload of the packet after a 'p' status, if any
  };

  void ResetInput();
  void Notify(const std::string& command);
  // Stays silent until RTS falls (clocked mode).
  static void GoQuiet(SimLine& line) { line.SetListening(false); }
  // Sends kFloodBytes without a line end, unless as many are still unsent.
  static void Flood(SimLine& line);
  // One mount request, text or binary; the card goes in after the configured number.
  int MountRequest();
  bool TakeFault(TextFault::Kind kind, const std::string& commandLine, const TextFault*& fault);
  bool TakeFault(BinaryFault::Kind kind, uint8_t code, const BinaryFault*& fault);

  // ---- Text mode (sim_unit_text.cpp) ----
  void TakeTextByte(uint8_t byte, SimLine& line);
  void RunTextCommand(const std::string& commandLine, const std::vector<uint8_t>* data, SimLine& line);
  TextReply Execute(const std::string& commandLine, const std::vector<uint8_t>* data, uint64_t nowMicros);
  static TextReply Reply(std::string line);
  TextReply Fail(int error);
  TextReply Version(const CommandContext& context);
  TextReply Mount(const CommandContext& context);
  TextReply SetTime(const CommandContext& context);
  TextReply GetTime(const CommandContext& context);
  TextReply Format(const CommandContext& context);
  TextReply Open(const CommandContext& context);
  TextReply Write(const CommandContext& context);
  TextReply Read(const CommandContext& context);
  TextReply Close(const CommandContext& context);
  TextReply GetError(const CommandContext& context);
  TextReply EnterBinary(const CommandContext& context);

  // ---- Binary mode (sim_unit_binary.cpp) ----
  void TakeBinaryByte(uint8_t byte, SimLine& line);
  void TakePacket(bool checksumRight, SimLine& line);
  void RunBinaryCommand(const std::vector<uint8_t>& payload, SimLine& line);
  BinaryAnswer ExecuteBinary(const std::vector<uint8_t>& payload);
  void SendOwnPacket(SimLine& line);

  SimUnitConfig config_;
  SimCard card_;
  SimRtc rtc_;
  int lastError_ = unit_error::kNone;
  int mountRequests_ = 0;
  bool binaryMode_ = false;

  // Text input
  std::string partialLine_;
  bool lineTooLong_ = false;
  bool inWriteData_ = false;
  std::string writeLine_;
  std::vector<uint8_t> writeData_;

  // Binary input and the unit's own packet awaiting the PC's handshake
  PacketDecoder decoder_;
  int badPacketsInARow_ = 0;
  bool awaitingHandshake_ = false;
  std::vector<uint8_t> ownPacket_;  // payload; the checksum is added on every transmission
  int ownTransmissions_ = 0;

  // Observation
  bool keepHistory_ = true;
  std::vector<std::string> commandLines_;
  std::vector<std::vector<uint8_t>> writeBlocks_;
  std::vector<ReceivedPacket> packets_;
};

// A fresh unit on a fresh line, with the line-level options of `config`
// (dsrNever) applied. The line holds the unit; `unit` is for observation.
struct SimUnitOnLine {
  std::shared_ptr<SimUnit> unit;
  std::shared_ptr<SimLine> line;
};
SimUnitOnLine ConnectSimUnit(SimTime& time, SimUnitConfig config, LineCosts costs = {});

}  // namespace zel::sim
