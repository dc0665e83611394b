// What the PC side knows of the unit's protocols, each fact in one place:
// the text command words and lines, the replies, the files on the card, the
// error numbers with a meaning to the run, the retry counts, the block size,
// and the binary packet bytes with their checksum.
//
// The simulated unit (src/sim) keeps its own copies of these on purpose: a
// fixture built from the tool's own definitions could not catch a fault in
// them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace zel::comm {

// ---- Both protocols ----

// Data moves in blocks of this many bytes in both directions; a shorter
// block is the last of a file.
inline constexpr int kBlockSize = 512;
using Block = std::array<uint8_t, kBlockSize>;

// Command results: 0 success, the unit's error number, or this when no
// error number was obtained.
inline constexpr int kNoErrorNumber = -1;
// Open modes of a file on the card, in text and binary commands alike.
inline constexpr uint8_t kOpenRead = 1;
inline constexpr uint8_t kOpenWrite = 2;

// The files on the card: the text file's name differs from the local
// source's in its third letter.
inline constexpr std::string_view kCardTextFile = "TEXT.TXT";
inline constexpr std::string_view kCardBinaryFile = "TEST.BIN";

// The unit's error numbers that the run acts on.
inline constexpr int kErrorNoCard = 2;      // the card slot is empty
inline constexpr int kErrorMountAgain = 9;  // the card must be mounted again

// ---- Text commands ----

inline constexpr uint8_t kCarriageReturn = 0x0D;  // ends every line, both ways
inline constexpr uint8_t kEtx = 0x03;             // ends a WRITE data block

// A reply line is kept up to this many bytes and the rest of it dropped: no
// reply the run relies on comes near it, and a unit that floods the line
// without ending it must not fill the memory. A cut line is a garbled reply.
inline constexpr size_t kMaxReplyLineBytes = 1024;

inline constexpr const char* kReplyOk = "OK";
// A reply of exactly this (case and length) means the command failed.
inline constexpr const char* kReplyError = "ERROR";

// The command words, sent in upper case; arguments follow after a space.
inline constexpr const char* kCommandVersion = "VERSION";
inline constexpr const char* kCommandMount = "MOUNT";
inline constexpr const char* kCommandSetTime = "SETTIME";
inline constexpr const char* kCommandGetTime = "GETTIME";
inline constexpr const char* kCommandFormat = "FORMAT";
inline constexpr const char* kCommandOpen = "OPEN";
inline constexpr const char* kCommandWrite = "WRITE";
inline constexpr const char* kCommandRead = "READ";
inline constexpr const char* kCommandClose = "CLOSE";
inline constexpr const char* kCommandGetError = "GETERR";
// The switch to binary mode; no reply is read.
inline constexpr const char* kCommandBinary = "BIN";

// A command as it goes on the wire: its text and one carriage return.
std::string CommandLine(const std::string& command);
// The commands with arguments (without the carriage return), numbers in
// plain decimal without leading zeros:
//   SETTIME year/month/day hour:minute:second
std::string SetTimeCommand(const platform::LocalTime& time);
//   OPEN name mode
std::string OpenCommand(std::string_view name, int mode);
//   WRITE file, READ file count, CLOSE file
std::string WriteCommand(int file);
std::string ReadCommand(int file, int count);
std::string CloseCommand(int file);

// A command is sent at most twice: once, and once more after a re-mount
// when the unit reported kErrorMountAgain.
inline constexpr int kTextCommandAttempts = 2;
// A WRITE block is offered this many times before its error is fetched.
inline constexpr int kTextWriteTries = 3;

// ---- Binary packets ----

// On the data lines the switch to binary mode is preceded by a break this long.
inline constexpr uint32_t kBinarySwitchBreakMs = 100;

namespace packet {

// Handshake bytes; 'p' is also the status byte of a command that succeeded.
inline constexpr uint8_t kAccepted = 'p';
inline constexpr uint8_t kRetry = 'q';
inline constexpr uint8_t kGivenUp = 'r';

// Command codes (first payload byte).
inline constexpr uint8_t kBinMount = 0x82;
inline constexpr uint8_t kBinOpen = 0x84;
inline constexpr uint8_t kBinClose = 0x85;
inline constexpr uint8_t kBinRead = 0x86;
inline constexpr uint8_t kBinWrite = 0x87;
inline constexpr uint8_t kBinGetError = 0x8F;

// Transmissions of one packet before it is given up, in both directions.
inline constexpr int kTries = 3;

}  // namespace packet

// The checksum byte that follows a packet: 0xFF minus the 8-bit sum of the
// bytes it covers (the payload; for a sized packet the two length bytes and
// the data). A receiver accepts a packet whose checksum byte equals this.
uint8_t PacketChecksum(const uint8_t* bytes, int count);

}  // namespace zel::comm
