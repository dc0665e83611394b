// A far end that answers each line the PC sends (ended by CR) with the next
// scripted reply, and records what it received. It stands in for the unit
// where a test needs exact control of every reply.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "sim/sim_line.h"

namespace zel::testing {

class ScriptedPeer final : public sim::SimPeer {
 public:
  // A reply is sent with a CR appended; nullopt sends nothing. When the
  // script has run out, lines go unanswered.
  std::deque<std::optional<std::string>> replies;
  std::vector<std::string> lines;
  uint64_t replyDelayMicros = 0;

  void OnByte(uint8_t byte, sim::SimLine& line) override {
    if (byte != '\r') {
      partial_.push_back(static_cast<char>(byte));
      return;
    }
    lines.push_back(partial_);
    partial_.clear();
    // Clocked: after a whole line the unit only answers (or stays silent)
    // until the exchange ends.
    line.SetListening(false);
    if (replies.empty()) return;
    const std::optional<std::string> reply = replies.front();
    replies.pop_front();
    if (reply) line.Send(*reply + "\r", replyDelayMicros);
  }

  // The end of a clocked exchange drops what the PC did not take.
  void OnRts(bool high, sim::SimLine& line) override {
    if (!high) {
      line.DropOutput();
      line.SetListening(true);
      partial_.clear();
    }
  }

 private:
  std::string partial_;
};

// A far end that only collects bytes; a test queues its output directly.
class SilentPeer final : public sim::SimPeer {
 public:
  void OnByte(uint8_t byte, sim::SimLine& /*line*/) override { bytes.push_back(byte); }
  std::vector<uint8_t> bytes;
};

}  // namespace zel::testing
