/*
 * Translates between the fuzzer's raw bytes and the setup and answers, in both directions.
 * ReadSetup and AnswerReader both take the whole input, since the reader skips the setup bytes
 * itself. Reading accepts whatever bytes it gets, while writing refuses an answer the format
 * cannot hold. Nothing in the bytes marks where a part begins, so AppendSetup must come before the
 * first AppendAnswer.
 */
#include "fuzz/answer_script.h"

#include <algorithm>

namespace zel::fuzz {
namespace {

constexpr size_t kAnswerHeaderBytes = 6;
constexpr uint16_t kAtByte = 0x8000;
constexpr uint32_t kDelayUnitMs = 100;

uint16_t Word(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

void AppendWord(std::vector<uint8_t>& out, uint16_t word) {
  out.push_back(static_cast<uint8_t>(word >> 8));
  out.push_back(static_cast<uint8_t>(word & 0xFF));
}

}  // namespace

RunSetup ReadSetup(std::span<const uint8_t> input) {
  RunSetup setup;
  // A shorter input keeps every default, and the reader then finds no answers either.
  if (input.size() < kSetupBytes) return setup;
  setup.clocked = (input[0] & 0x01) != 0;
  // Two bits give 0 to 3, and each is an enumerator. 0x2B reads as clocked, TwoBlocks, TwoBlocks,
  // Refused.
  setup.textFile = static_cast<FileSize>((input[0] >> 1) & 0x03);
  setup.binaryFile = static_cast<FileSize>((input[0] >> 3) & 0x03);
  setup.portFault = static_cast<PortFault>((input[0] >> 5) & 0x03);
  setup.wrapAfterQuarterSeconds = input[1];
  setup.patienceQuarterSeconds = input[2];
  return setup;
}

// The clamp keeps offset_ within the input, so the unsigned subtractions in Next cannot wrap.
AnswerReader::AnswerReader(std::span<const uint8_t> input)
    : input_(input), offset_(std::min(input.size(), kSetupBytes)) {}

bool AnswerReader::Next(Answer& answer) {
  if (input_.size() - offset_ < kAnswerHeaderBytes) return false;
  const uint16_t when = Word(input_, offset_);
  answer.atByte = (when & kAtByte) != 0;
  answer.count = answer.atByte ? 0 : when;
  answer.byte = static_cast<uint8_t>(when & 0xFF);
  answer.flags = input_[offset_ + 2];
  answer.delayMs = input_[offset_ + 3] * kDelayUnitMs;
  const size_t length = Word(input_, offset_ + 4);
  offset_ += kAnswerHeaderBytes;
  // A length of 10 with 4 bytes left yields those 4, and the next call returns false.
  const size_t taken = std::min(length, input_.size() - offset_);
  // A view, not a copy: the input must outlive the answer.
  answer.bytes = input_.subspan(offset_, taken);
  offset_ += taken;
  return true;
}

void AppendSetup(std::vector<uint8_t>& input, const RunSetup& setup) {
  input.push_back(static_cast<uint8_t>((setup.clocked ? 0x01 : 0x00) | static_cast<uint8_t>(setup.textFile) << 1 |
                                       static_cast<uint8_t>(setup.binaryFile) << 3 |
                                       static_cast<uint8_t>(setup.portFault) << 5));
  input.push_back(setup.wrapAfterQuarterSeconds);
  input.push_back(setup.patienceQuarterSeconds);
}

bool AppendAnswer(std::vector<uint8_t>& input, const Answer& answer) {
  // All checks come before the first append, so a refused answer leaves the input unchanged.
  if (!answer.atByte && answer.count >= kAtByte) return false;
  // 25500 ms is stored as 255; 150 and 25600 are refused.
  if (answer.delayMs % kDelayUnitMs != 0 || answer.delayMs / kDelayUnitMs > 0xFF) return false;
  if (answer.bytes.size() > 0xFFFF) return false;
  AppendWord(input, answer.atByte ? static_cast<uint16_t>(kAtByte | answer.byte) : answer.count);
  input.push_back(answer.flags);
  input.push_back(static_cast<uint8_t>(answer.delayMs / kDelayUnitMs));
  AppendWord(input, static_cast<uint16_t>(answer.bytes.size()));
  input.insert(input.end(), answer.bytes.begin(), answer.bytes.end());
  return true;
}

}  // namespace zel::fuzz
