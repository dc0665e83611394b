/*
 * Plays the far end of the line from a script of answers. One answer is held ready in next_;
 * OnByte counts the PC's bytes and gives it when its condition is met, then fetches the following
 * one. An RTS change or a closed port resets the line but not the place in the script.
 */
#include "fuzz/answer_peer.h"

namespace zel::fuzz {

AnswerPeer::AnswerPeer(std::span<const uint8_t> input, Operator& bench) : reader_(input), operator_(bench) {
  TakeNext();
}

void AnswerPeer::TakeNext() {
  haveNext_ = reader_.Next(next_);
  if (!haveNext_) operator_.NoteAnswersUsedUp();
}

void AnswerPeer::OnByte(uint8_t byte, sim::SimLine& line) {
  ++bytesSinceAnswer_;
  bool byteUsed = false;  // a byte sets off at most one answer that waits for it
  // One byte can release several answers in a row, as an answer with a count of 0 is due at once
  // after the reset.
  while (haveNext_) {
    if (next_.atByte) {
      if (byteUsed || byte != next_.byte) return;
    } else if (bytesSinceAnswer_ < next_.count) {
      return;
    }
    byteUsed = true;
    bytesSinceAnswer_ = 0;
    Give(next_, line);
    TakeNext();
  }
}

void AnswerPeer::Give(const Answer& answer, sim::SimLine& line) {
  using namespace AnswerFlag;
  // Levels and faults are set anew by each answer, so a flag it lacks ends the earlier effect.
  switch (answer.flags & CtsMask) {
    case CtsHeldOn: line.forcedCts = true; break;
    case CtsHeldOff: line.forcedCts = false; break;
    default: line.forcedCts.reset(); break;
  }
  line.dsrNever = (answer.flags & DsrNever) != 0;
  line.failReads = (answer.flags & ReadsFail) != 0;
  line.failWrites = (answer.flags & WritesFail) != 0;
  line.failSettingsWrite = (answer.flags & SettingsFail) != 0;
  // Milliseconds to microseconds, widened first so that the product cannot overflow 32 bits.
  if (!answer.bytes.empty()) line.Send(answer.bytes.data(), answer.bytes.size(), uint64_t{answer.delayMs} * 1000);
  if ((answer.flags & Quiet) != 0) line.SetListening(false);
  ++given_;
  if ((answer.flags & OperatorAborts) != 0) operator_.PressAbort();
}

void AnswerPeer::StartAfresh(sim::SimLine& line) {
  line.DropOutput();
  line.SetListening(true);
  line.dsrNever = false;
}

void AnswerPeer::OnRts(bool /*high*/, sim::SimLine& line) { StartAfresh(line); }

void AnswerPeer::OnPortClosed(sim::SimLine& line) { StartAfresh(line); }

}  // namespace zel::fuzz
