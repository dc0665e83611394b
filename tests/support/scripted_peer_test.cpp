// The scripted far ends are strict: a wrong byte, a line or byte after the
// script, and a script step never used each fail the test that meets them.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "sim/sim_time.h"
#include "support/scripted_peer.h"

using zel::testing::ScriptedBytesPeer;
using zel::testing::ScriptedPeer;

namespace {

// Declared first in a test, before the block whose failure is awaited, so the clock outlives the
// peer and the line made there.
struct Line {
  zel::sim::VirtualClock clock;
  template <typename Peer>
  std::shared_ptr<zel::sim::SimLine> For(std::shared_ptr<Peer> peer) {
    return std::make_shared<zel::sim::SimLine>(clock, std::move(peer));
  }
};

// How many bytes the line took is dropped; the tests judge by the peer alone.
void Write(zel::sim::SimLine& line, const std::vector<uint8_t>& bytes) {
  uint32_t written = 0;
  line.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), written);
}

}  // namespace

TEST(ScriptedBytesPeer, AWrongByteFailsWithItsOffsetAndBothBytes) {
  Line rig;
  // The macro wants exactly one failure, with this text in it. Step 1 takes offsets 0 and 1, 0x82
  // is byte 0 of step 2, and 0x7C differs at byte 1. The destructor adds no second failure for the
  // unfinished step, because the mismatch silences it.
  EXPECT_NONFATAL_FAILURE(
      {
        auto peer = std::make_shared<ScriptedBytesPeer>();
        auto line = rig.For(peer);
        peer->Expect({0x8F, 0x70}, {'p'});
        peer->Expect({0x82, 0x7D}, {'p'});
        Write(*line, {0x8F, 0x70, 0x82, 0x7C});
      },
      "at offset 3 (byte 1 of step 2) expected 0x7D, got 0x7C");
}

TEST(ScriptedBytesPeer, AByteAfterTheScriptFails) {
  Line rig;
  EXPECT_NONFATAL_FAILURE(
      {
        auto peer = std::make_shared<ScriptedBytesPeer>();
        auto line = rig.For(peer);
        peer->Expect({'p'}, {});
        Write(*line, {'p', 'q'});
      },
      "byte 0x71 at offset 1 came after the script ended");
}

TEST(ScriptedBytesPeer, AStepNeverUsedFailsWhenThePeerGoes) {
  Line rig;
  // The peer is made inside the block so that its destructor reports while failures are still
  // being caught. 'p' finishes the first step and 0x85 is one of the next step's three bytes.
  EXPECT_NONFATAL_FAILURE(
      {
        auto peer = std::make_shared<ScriptedBytesPeer>();
        auto line = rig.For(peer);
        peer->Expect({'p'}, {});
        peer->Expect({0x85, 0x01, 0x79}, {'p', 'p'});
        Write(*line, {'p', 0x85});
      },
      "1 step not used, the next expecting 3 bytes (1 of them came)");
}

TEST(ScriptedBytesPeer, AScriptMetExactlyPassesAndAnswersEachStep) {
  Line rig;
  auto peer = std::make_shared<ScriptedBytesPeer>();
  auto line = rig.For(peer);
  peer->Expect({0x8F, 0x70}, {'p', 'p'});
  Write(*line, {0x8F, 0x70});
  // Two bytes pending are the step's answer, sent once 0x70 completed it.
  EXPECT_EQ(line->PendingOutput(), 2u);
}

TEST(ScriptedPeer, ALineAfterTheScriptFails) {
  Line rig;
  EXPECT_NONFATAL_FAILURE(
      {
        auto peer = std::make_shared<ScriptedPeer>();
        auto line = rig.For(peer);
        peer->replies = {"OK"};
        Write(*line, {'M', '\r', 'X', '\r'});
      },
      "line 2 \"X\" came after the script ended");
}

TEST(ScriptedPeer, RepliesNeverAskedForFailWhenThePeerGoes) {
  Line rig;
  // "M" uses up "OK"; the "2" and the silence stay queued, and a silence counts as a reply too.
  EXPECT_NONFATAL_FAILURE(
      {
        auto peer = std::make_shared<ScriptedPeer>();
        auto line = rig.For(peer);
        peer->replies.push_back("OK");
        peer->replies.push_back("2");
        peer->replies.push_back(std::nullopt);
        Write(*line, {'M', '\r'});
      },
      "2 replies never asked for, the first \"2\"");
}
