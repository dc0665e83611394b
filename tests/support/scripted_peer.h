// Scripted far ends for tests that need exact control of every reply. They
// are strict: a byte or line the script does not expect fails the test at
// once, and a script not used up by the end of the test fails it too.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/sim_line.h"

namespace zel::testing {

// Answers each line the PC sends (ended by CR) with the next scripted reply,
// and records what it received.
class ScriptedPeer final : public sim::SimPeer {
 public:
  ~ScriptedPeer() override {
    if (!replies.empty()) {
      ADD_FAILURE() << "scripted far end: " << replies.size() << " repl" << (replies.size() == 1 ? "y" : "ies")
                    << " never asked for, the first "
                    << (replies.front() ? "\"" + *replies.front() + "\"" : std::string("(silence)"));
    }
  }

  // One per line the PC will send, in order: the reply (a CR is appended),
  // or nullopt for a line the unit does not answer.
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
    if (replies.empty()) {
      ADD_FAILURE() << "scripted far end: line " << lines.size() << " \"" << lines.back()
                    << "\" came after the script ended";
      return;
    }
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

// A far end for the packet protocol: each step names the exact bytes it
// expects from the PC, and the far end's answer once they have all come.
class ScriptedBytesPeer final : public sim::SimPeer {
 public:
  ~ScriptedBytesPeer() override {
    if (!steps_.empty() && !mismatched_) {
      ADD_FAILURE() << "scripted far end: " << steps_.size() << " step" << (steps_.size() == 1 ? "" : "s")
                    << " not used, the next expecting " << steps_.front().expect.size() << " bytes ("
                    << taken_ << " of them came)";
    }
  }

  void Expect(std::vector<uint8_t> bytes, std::vector<uint8_t> answer) {
    steps_.push_back({std::move(bytes), std::move(answer)});
  }
  // The far end's first bytes, before the PC sends anything.
  void SendNow(sim::SimLine& line, const std::vector<uint8_t>& bytes) { line.Send(bytes.data(), bytes.size()); }

  void OnByte(uint8_t byte, sim::SimLine& line) override {
    bytes.push_back(byte);
    if (mismatched_) return;  // the first difference is the one that tells
    const size_t offset = bytes.size() - 1;
    if (steps_.empty()) {
      mismatched_ = true;
      ADD_FAILURE() << "scripted far end: byte " << Hex(byte) << " at offset " << offset
                    << " came after the script ended";
      return;
    }
    const Step& step = steps_.front();
    if (byte != step.expect[taken_]) {
      mismatched_ = true;
      ADD_FAILURE() << "scripted far end: at offset " << offset << " (byte " << taken_ << " of step "
                    << stepsDone_ + 1 << ") expected " << Hex(step.expect[taken_]) << ", got " << Hex(byte);
      return;
    }
    if (++taken_ < step.expect.size()) return;
    const std::vector<uint8_t> answer = step.send;
    steps_.pop_front();
    taken_ = 0;
    ++stepsDone_;
    line.Send(answer.data(), answer.size());
  }

  std::vector<uint8_t> bytes;  // everything the PC sent

 private:
  struct Step {
    std::vector<uint8_t> expect;  // bytes from the PC that complete this step
    std::vector<uint8_t> send;    // the far end's answer
  };
  static std::string Hex(uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
  }

  std::deque<Step> steps_;
  size_t taken_ = 0;
  size_t stepsDone_ = 0;
  bool mismatched_ = false;
};

}  // namespace zel::testing
