// The far end of a fuzzed run: it answers only from the input. Each answer
// comes when enough bytes, or a given byte, came from the PC since the one
// before, and sets the line's levels and faults from then on. Like the unit,
// it drops what it has not sent and raises DSR again whenever RTS changes or
// the port is closed. Once the answers are used up it says nothing more.
#pragma once

#include <cstdint>
#include <span>

#include "fuzz/answer_script.h"
#include "sim/sim_line.h"

namespace zel::fuzz {

// The operator at the bench, as far as the answers tell them to act.
class Operator {
 public:
  virtual ~Operator() = default;
  virtual void PressAbort() = 0;
  // The far end has no answers left: the operator will lose patience.
  virtual void NoteAnswersUsedUp() = 0;
};

class AnswerPeer final : public sim::SimPeer {
 public:
  // `input` is the whole fuzz input and must outlive the peer.
  AnswerPeer(std::span<const uint8_t> input, Operator& bench);

  void OnByte(uint8_t byte, sim::SimLine& line) override;
  void OnRts(bool high, sim::SimLine& line) override;
  void OnPortClosed(sim::SimLine& line) override;

  int AnswersGiven() const { return given_; }
  bool UsedUp() const { return !haveNext_; }

 private:
  void Give(const Answer& answer, sim::SimLine& line);
  void TakeNext();
  void StartAfresh(sim::SimLine& line);

  AnswerReader reader_;
  Operator& operator_;
  Answer next_;
  bool haveNext_ = false;
  uint32_t bytesSinceAnswer_ = 0;
  int given_ = 0;
};

}  // namespace zel::fuzz
