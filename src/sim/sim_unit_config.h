// What a simulated unit is like: its card slot, clock, timing, and the
// faults it shows on demand. A default SimUnitConfig is the demo unit: the
// slot is empty at the start and the card goes in after the 5th mount
// request, and everything else works.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zel::sim {

// A flood answer queues this many bytes at a time, and no more while the PC
// has not taken them: a unit that never stops talking, in bounded memory.
inline constexpr size_t kFloodBytes = 64 * 1024;

// For `times` fields: the fault hits every matching command.
inline constexpr int kAlways = -1;
// For SimUnitConfig::cardInsertedAfterMounts.
inline constexpr int kNeverInserted = -1;

// A fault on text commands whose line starts with `command` ("OPEN",
// "READ 1", "" for every command). Each fault hits the next `times` matching
// commands; faults of different kinds combine.
struct TextFault {
  enum class Kind {
    Error,      // answered "ERROR" and not carried out; GETERR then gives `errorNumber`
    Reply,      // carried out, but the reply line is `replyText` (the data of a READ still follow)
    Silent,     // not carried out and not answered
    Cut,        // carried out; only the first `keepChars` characters of the reply go out, no CR
    Delay,      // the reply goes out `delayMs` after the command (FORMAT's own delay included)
    ReadShort,  // READ: the count is right but `withheldBytes` fewer data bytes follow
    Flood,      // not carried out; answered with bytes that never end a line (kFloodBytes at a time)
  };
  Kind kind = Kind::Error;
  std::string command;
  int errorNumber = 0;
  std::string replyText;
  size_t keepChars = 0;
  uint64_t delayMs = 0;
  size_t withheldBytes = 0;
  int times = kAlways;
};

// A fault on binary packets with command code `code` (0x82 to 0x8F), hitting
// the next `times` such packets that arrive with a right checksum.
struct BinaryFault {
  enum class Kind {
    Status,    // status byte 'e' and not carried out; BinGetError then gives `errorNumber`
    Silent,    // no byte at all, not even the handshake; not carried out
    Oversize,  // BinRead: the sized packet announces `announcedBytes` and carries that many
    Garbage,   // accepted, then answered with bytes of no meaning instead of a status; not carried out
  };
  Kind kind = Kind::Status;
  uint8_t code = 0;
  int errorNumber = 0;
  int announcedBytes = 0;
  int times = kAlways;
};

// Which openings of a unit meet its faults, for soak loops that look for
// what fails now and then: every opening (the default), only the Nth, or
// each with a chance drawn from a generator seeded by `seed` and the
// opening's number, so that the same seed fails the same openings.
struct FaultSchedule {
  int atOpening = 0;                  // only this opening, from 1; 0: not so
  std::optional<uint32_t> ratePpm;    // or each opening with this chance, in millionths
  std::optional<uint64_t> seed;       // the generator's seed (0 when not given)
  bool Scheduled() const { return atOpening > 0 || ratePpm.has_value(); }
};

struct SimUnitConfig {
  std::string version = "ZEL SIM 1.0";
  // Mount requests (text or binary) that find the slot empty before the
  // card goes in: 0 means it is in from the start.
  int cardInsertedAfterMounts = 5;
  bool clockStopped = false;
  // The unit never raises DSR (clocked mode); applied to the line.
  bool dsrNever = false;
  uint64_t formatDelayMs = 2000;
  // What the card holds, all files together.
  uint64_t cardBytes = 1024 * 1024;

  std::vector<TextFault> textFaults;
  std::vector<BinaryFault> binaryFaults;
  // The unit's own packets carry a wrong checksum on their first N transmissions.
  int badOwnChecksums = 0;
  // The next N packets from the PC are answered 'q' (or 'r'), whatever their checksum.
  int answerRetry = 0;
  int answerGiveUp = 0;  // or kAlways

  // When the options above but cardBytes and formatDelayMs apply (see
  // ApplyFaultSchedule in sim_options.h); the other openings meet a
  // default unit with this one's card size and FORMAT time.
  FaultSchedule faultSchedule;

  // Called with every text command line as it arrives (a WRITE line before
  // its data), and with "BIN:0x87" and the like for every binary command
  // accepted with a right checksum. Runs on the thread that drives the line.
  std::function<void(const std::string& command)> onCommand;
};

}  // namespace zel::sim
