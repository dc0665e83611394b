// A far end that answers each line the PC sends (ended by CR) with the next
// scripted reply, and records what it received. It stands in for the unit
// where a test needs exact control of every reply.
#pragma once

#include <deque>
#include <functional>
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
  std::vector<uint64_t> lineMicros;  // when each line was complete
  uint64_t replyDelayMicros = 0;
  // Called with each complete line before it is answered.
  std::function<void(const std::string&)> onLine;

  void OnByte(uint8_t byte, sim::SimLine& line) override {
    if (byte != '\r') {
      partial_.push_back(static_cast<char>(byte));
      return;
    }
    lines.push_back(partial_);
    lineMicros.push_back(line.NowMicros());
    partial_.clear();
    if (onLine) onLine(lines.back());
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

// A far end for the packet protocol: each step waits for a number of bytes
// from the PC and then sends its response bytes.
class ScriptedBytesPeer final : public sim::SimPeer {
 public:
  struct Step {
    size_t expect;              // bytes from the PC that complete this step
    std::vector<uint8_t> send;  // the far end's answer
  };

  void Expect(size_t count, std::vector<uint8_t> answer) { steps_.push_back({count, std::move(answer)}); }
  // The far end's first bytes, before the PC sends anything.
  void SendNow(sim::SimLine& line, const std::vector<uint8_t>& bytes) { line.Send(bytes.data(), bytes.size()); }

  void OnByte(uint8_t byte, sim::SimLine& line) override {
    bytes.push_back(byte);
    if (steps_.empty()) return;
    if (++taken_ < steps_.front().expect) return;
    const Step step = steps_.front();
    steps_.pop_front();
    taken_ = 0;
    line.Send(step.send.data(), step.send.size());
  }

  bool AllStepsDone() const { return steps_.empty(); }
  std::vector<uint8_t> bytes;

 private:
  std::deque<Step> steps_;
  size_t taken_ = 0;
};

}  // namespace zel::testing
