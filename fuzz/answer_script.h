// The fuzzer's input: how a run is set up, then the far end's answers in the
// order it gives them. Every byte the PC receives comes from here, and so do
// the line's levels and faults.
//
//   byte 0   bit 0     clocked transport (ZEL7T) instead of port mode
//            bits 1-2  TEST.TXT: short, two blocks, exactly one block, empty
//            bits 3-4  TEST.BIN: the same sizes
//            bits 5-6  the port: opens; is refused; takes no settings; takes no timeouts
//   byte 1   where the 32-bit tick counter wraps: 0 not during the run,
//            otherwise after byte 1 times 250 ms
//   byte 2   the operator's patience once the far end has no answers left,
//            in quarter seconds
//   then answers, each:
//     2 bytes  when it comes (big-endian): below 0x8000, once that many bytes
//              came from the PC since the previous answer (0: together with
//              it); 0x8000 + B, at the next byte B from the PC
//     1 byte   line levels and faults from this answer on (AnswerFlag); the
//              DSR faults end with the exchange, when RTS changes
//     1 byte   how long after its moment it starts, in 100 ms
//     2 bytes  its length (big-endian), then its bytes; the end of the input
//              cuts it short
// A partial answer header at the end is ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zel::fuzz {

enum class FileSize : uint8_t { Short, TwoBlocks, OneBlock, Empty };
enum class PortFault : uint8_t { None, Refused, SettingsRefused, TimeoutsRefused };

struct RunSetup {
  bool clocked = false;
  FileSize textFile = FileSize::Short;
  FileSize binaryFile = FileSize::Short;
  PortFault portFault = PortFault::None;
  uint8_t wrapAfterQuarterSeconds = 0;  // 0: the tick counter does not wrap
  uint8_t patienceQuarterSeconds = 0;
};
inline constexpr size_t kSetupBytes = 3;

namespace AnswerFlag {
inline constexpr uint8_t Quiet = 0x01;        // DSR low after the answer until RTS changes (clocked)
inline constexpr uint8_t CtsMask = 0x06;      // CTS: 0 or 3 follows the bits sent
inline constexpr uint8_t CtsHeldOn = 0x02;
inline constexpr uint8_t CtsHeldOff = 0x04;
inline constexpr uint8_t DsrNever = 0x08;     // DSR not raised at all until RTS changes (clocked)
inline constexpr uint8_t ReadsFail = 0x10;    // the port's read calls fail
inline constexpr uint8_t WritesFail = 0x20;   // the port's write calls fail
inline constexpr uint8_t SettingsFail = 0x40; // settings writes fail: DTR and RTS stay as they are
inline constexpr uint8_t OperatorAborts = 0x80;
}  // namespace AnswerFlag

struct Answer {
  bool atByte = false;   // comes at the next `byte` from the PC, not after `count` bytes
  uint16_t count = 0;    // below 0x8000
  uint8_t byte = 0;
  uint8_t flags = 0;
  uint32_t delayMs = 0;  // a multiple of 100, at most 25500
  std::span<const uint8_t> bytes;
};

RunSetup ReadSetup(std::span<const uint8_t> input);

// The answers after the setup, one at a time.
class AnswerReader {
 public:
  explicit AnswerReader(std::span<const uint8_t> input);
  // False when no whole answer header is left.
  bool Next(Answer& answer);

 private:
  std::span<const uint8_t> input_;
  size_t offset_;
};

// The other way, for inputs made from recorded runs. False when the answer
// cannot be written (a count, delay or length out of range).
void AppendSetup(std::vector<uint8_t>& input, const RunSetup& setup);
bool AppendAnswer(std::vector<uint8_t>& input, const Answer& answer);

}  // namespace zel::fuzz
