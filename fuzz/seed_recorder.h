// Seeds for the fuzzer: whole conversations of passing runs against the
// simulated unit, recorded on the unit's side as an answers script. For
// each time the unit spoke (or fell quiet) the recorder notes what set it
// off - in text mode the CR or ETX that ended the PC's command, otherwise
// the number of bytes since its previous answer - and what it sent, so that
// AnswerPeer, replaying the script, holds the same conversation.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/answer_script.h"
#include "fuzz/local_files.h"
#include "sim/sim_unit.h"

namespace zel::fuzz {

// The simulated unit behind the recorder: what it says is noted down.
class RecordingPeer final : public sim::SimPeer {
 public:
  explicit RecordingPeer(sim::SimUnitConfig config);

  // Notes the unit's sends on `line`; call once the line exists.
  void Listen(sim::SimLine& line);

  void OnByte(uint8_t byte, sim::SimLine& line) override;
  void OnBreak(sim::SimLine& line) override { unit_.OnBreak(line); }
  void OnRts(bool high, sim::SimLine& line) override;
  void OnPortClosed(sim::SimLine& line) override;

  // The answers so far, encoded as in a fuzz input (without the setup).
  const std::vector<uint8_t>& Answers() const { return answers_; }
  // Why the conversation could not be written down, if it could not.
  const std::string& Problem() const { return problem_; }

 private:
  void NoteSend(const uint8_t* data, size_t count, uint64_t delayMicros);
  void Fail(const std::string& problem);

  sim::SimUnit unit_;
  std::vector<uint8_t> answers_;
  std::string problem_;
  uint32_t bytesSinceAnswer_ = 0;
  std::array<bool, 256> seenSinceAnswer_{};
  bool noting_ = false;
  std::vector<uint8_t> sent_;
  uint64_t sentDelayMicros_ = 0;
};

// Records a run of the simulated unit shaped by `unit` (by default the card
// goes in at the 5th mount request) with `setup`; the run must pass, and the
// input made of it must replay to a passing run. False with a reason
// otherwise.
bool RecordSeed(const RunSetup& setup, const sim::SimUnitConfig& unit, LocalFiles& files, std::vector<uint8_t>& input,
                std::string& reason);

}  // namespace zel::fuzz
