// The simulated line's data lines on a virtual clock: each byte takes its
// character time, the far end hears each at the time it arrives, and a
// write or a read waits once for all its bytes, not once for each.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/sim_line.h"
#include "sim/sim_time.h"

namespace {

using zel::sim::SimLine;

// A virtual clock that counts its waits.
class CountingTime final : public zel::sim::SimTime {
 public:
  uint64_t NowMicros() override { return micros; }
  void Pass(uint64_t passed) override {
    micros += passed;
    ++waits;
  }
  uint64_t micros = 1000000;
  int waits = 0;
};

// Takes down when each byte arrived, and answers a CR with `answer`, due
// `delayMicros` after it.
class TimingPeer final : public zel::sim::SimPeer {
 public:
  void OnByte(uint8_t byte, SimLine& line) override {
    arrivals.push_back(line.NowMicros());
    if (byte == '\r' && !answer.empty()) line.Send(answer, delayMicros);
  }
  std::vector<uint64_t> arrivals;
  std::string answer;
  uint64_t delayMicros = 0;
};

constexpr uint64_t kByteMicros = 521;

struct LineRig {
  LineRig() {
    line->Attach();
    zel::platform::PortTimeouts timeouts;
    timeouts.readTotalConstantMs = 1000;
    line->SetTimeouts(timeouts);
  }
  CountingTime time;
  std::shared_ptr<TimingPeer> peer = std::make_shared<TimingPeer>();
  std::shared_ptr<SimLine> line = std::make_shared<SimLine>(time, peer, zel::sim::LineCosts{0, kByteMicros});
};

}  // namespace

TEST(SimLine, AWriteHandsEachByteOverAtItsCharacterTimeAndWaitsOnceForThemAll) {
  LineRig rig;
  const uint64_t start = rig.time.micros;
  const std::string command = "VERSION\r";
  uint32_t written = 0;
  ASSERT_TRUE(rig.line->Write(reinterpret_cast<const uint8_t*>(command.data()), 8, written));
  EXPECT_EQ(written, 8u);
  ASSERT_EQ(rig.peer->arrivals.size(), 8u);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(rig.peer->arrivals[i], start + (i + 1) * kByteMicros) << i;
  EXPECT_EQ(rig.time.micros, start + 8 * kByteMicros);
  EXPECT_EQ(rig.time.waits, 1);
  // Once the write is over the line's time is the clock's again.
  EXPECT_EQ(rig.line->NowMicros(), rig.time.micros);
}

TEST(SimLine, AnAnswerIsDueFromTheArrivalOfTheByteItAnswersAndAReadWaitsOnceForItsLastByte) {
  LineRig rig;
  rig.peer->answer = "ZEL SIM 1.0\r";  // 12 bytes
  rig.peer->delayMicros = 10000;
  const uint64_t start = rig.time.micros;
  uint32_t moved = 0;
  const uint8_t cr = '\r';
  ASSERT_TRUE(rig.line->Write(&cr, 1, moved));
  const uint64_t firstDue = start + kByteMicros + 10000;
  rig.time.waits = 0;

  // Five bytes: back when the fifth is due, all five together.
  uint8_t buffer[64] = {};
  uint32_t got = 0;
  ASSERT_TRUE(rig.line->Read(buffer, 5, got));
  EXPECT_EQ(got, 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "ZEL S");
  EXPECT_EQ(rig.time.micros, firstDue + 4 * kByteMicros);
  EXPECT_EQ(rig.time.waits, 1);

  // More than will come: the read's time is up a second later, with the rest.
  const uint64_t asked = rig.time.micros;
  ASSERT_TRUE(rig.line->Read(buffer, 64, got));
  EXPECT_EQ(got, 7u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 7), "IM 1.0\r");
  EXPECT_EQ(rig.time.micros, asked + 1000000);
  EXPECT_EQ(rig.time.waits, 2);

  // Bytes already due are taken without a wait.
  ASSERT_TRUE(rig.line->Write(&cr, 1, moved));
  rig.time.Pass(10000 + 12 * kByteMicros);
  rig.time.waits = 0;
  ASSERT_TRUE(rig.line->Read(buffer, 12, got));
  EXPECT_EQ(got, 12u);
  EXPECT_EQ(rig.time.waits, 0);
}

TEST(SimLine, AReadWhoseLastByteIsDueAfterItsTimeEndsAtItsTimeWithTheBytesDueByThen) {
  LineRig rig;
  // 3000 bytes at 521 µs take 1.56 s: a one-second read gets the first 1920.
  const std::vector<uint8_t> flood(3000, 'A');
  const uint64_t start = rig.time.micros;
  rig.line->Send(flood.data(), flood.size());
  std::vector<uint8_t> buffer(flood.size());
  uint32_t got = 0;
  ASSERT_TRUE(rig.line->Read(buffer.data(), static_cast<uint32_t>(buffer.size()), got));
  EXPECT_EQ(rig.time.micros, start + 1000000);
  EXPECT_EQ(got, 1000000 / kByteMicros + 1);  // the first one is due at once
  EXPECT_EQ(rig.time.waits, 1);
}
