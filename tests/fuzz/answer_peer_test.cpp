// The fuzz input's far end on a line of its own: when each answer comes,
// what it sets on the line, and what RTS and the end of the answers do.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/answer_peer.h"
#include "fuzz/answer_script.h"
#include "sim/sim_time.h"

using namespace zel;
using namespace zel::fuzz;

namespace {

// Counts the calls the peer makes on the operator, so that a test can tell one call from none or
// from several.
class NotingOperator final : public Operator {
 public:
  void PressAbort() override { ++aborts; }
  void NoteAnswersUsedUp() override { ++usedUp; }
  int aborts = 0;
  int usedUp = 0;
};

// Builds an answer that is set off once `count` bytes have arrived since the previous answer; a
// count of 0 makes it come together with that one.
Answer AfterBytes(uint16_t count, const std::string& bytes, uint8_t flags = 0) {
  // An answer holds only a pointer and a length, so its text must outlive this call. A deque does
  // not move its elements on push_back; a vector could, and would leave the pointers of earlier
  // answers dangling when several are built for one Input call.
  static std::deque<std::string> kept;  // the answer's bytes stay in place until appended
  kept.push_back(bytes);
  Answer answer;
  answer.count = count;
  answer.flags = flags;
  answer.bytes = {reinterpret_cast<const uint8_t*>(kept.back().data()), kept.back().size()};
  return answer;
}

Answer AtByte(uint8_t byte, const std::string& bytes, uint8_t flags = 0) {
  // AfterBytes is used for its storage of the text; the count of 0 plays no part once atByte is
  // set.
  Answer answer = AfterBytes(0, bytes, flags);
  answer.atByte = true;
  answer.byte = byte;
  return answer;
}

// Puts a default setup in front of the answers, since the reader expects the setup first. A
// refused answer fails the test but does not stop the building.
std::vector<uint8_t> Input(const std::vector<Answer>& answers) {
  std::vector<uint8_t> input;
  AppendSetup(input, RunSetup{});
  for (const Answer& answer : answers) EXPECT_TRUE(AppendAnswer(input, answer));
  return input;
}

// A port-mode line whose far end answers from `input`.
struct PeerLine {
  explicit PeerLine(std::vector<uint8_t> answers)
      : input(std::move(answers)),
        peer(std::make_shared<AnswerPeer>(input, person)),
        line(std::make_shared<sim::SimLine>(clock, peer)) {
    std::string reason;
    port = sim::OpenSimDevice(line, reason);
    platform::PortTimeouts timeouts;
    // Received asks for 256 bytes, more than the answers here hold, so a read needs a limit on how
    // long it waits for the rest.
    timeouts.readTotalConstantMs = 1000;
    port->SetTimeouts(timeouts);
  }

  // The result and the written count are ignored on purpose of simplicity: tests judge a send by
  // what it sets off.
  void Send(const std::string& bytes) {
    uint32_t written = 0;
    port->Write(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()), written);
  }
  std::string Received() {
    uint8_t buffer[256];
    uint32_t got = 0;
    port->Read(buffer, sizeof buffer, got);
    return std::string(buffer, buffer + got);
  }

  // The order of these members matters. They are initialised from top to bottom, and the peer is
  // built from input and person, the line from clock and peer. They are destroyed in reverse, so
  // the port goes before everything it works on.
  sim::VirtualClock clock;
  NotingOperator person;
  std::vector<uint8_t> input;
  std::shared_ptr<AnswerPeer> peer;
  std::shared_ptr<sim::SimLine> line;
  std::unique_ptr<platform::SerialDevice> port;
};

}  // namespace

TEST(AnswerPeer, AnswersComeAfterTheirCountOrAtTheFirstOfTheirByteSinceThePreviousAnswer) {
  PeerLine bench(Input({AfterBytes(3, "a"), AtByte('\r', "b"), AfterBytes(0, "c"), AtByte('\r', "d")}));
  bench.Send("xy");
  // Two bytes are one short of the count of 3, so nothing comes yet.
  EXPECT_EQ(bench.Received(), "");
  // The third byte sets off "a"; its CR counts for nothing after that.
  bench.Send("\r");
  EXPECT_EQ(bench.Received(), "a");
  // The next CR sets off "b", and "c" comes with it; "d" waits for another.
  bench.Send("zz\r");
  EXPECT_EQ(bench.Received(), "bc");
  // "d" is still waiting, so the operator must not have been told that the answers are used up.
  EXPECT_EQ(bench.person.usedUp, 0);
  bench.Send("\r");
  EXPECT_EQ(bench.Received(), "d");
  EXPECT_EQ(bench.person.usedUp, 1);
  EXPECT_EQ(bench.peer->AnswersGiven(), 4);
}

TEST(AnswerPeer, AnAnswerSetsTheLinesLevelsAndFaultsAndMayPressAbort) {
  using namespace AnswerFlag;
  // The second answer has a count of 0 and so follows the first at once. The third waits for a
  // byte that is never sent, so the checks below are made with an answer still outstanding.
  PeerLine bench(Input({AfterBytes(1, "", CtsHeldOff | DsrNever | ReadsFail | WritesFail | SettingsFail),
                        AfterBytes(0, "", CtsHeldOn | OperatorAborts), AfterBytes(1, "")}));
  bench.Send("x");
  // The second answer came with the first: CTS held on, the rest as before it.
  EXPECT_EQ(bench.line->forcedCts, std::optional<bool>(true));
  // Flags do not add up from answer to answer: DsrNever and ReadsFail came with the first and are
  // gone because the second lacks them.
  EXPECT_FALSE(bench.line->dsrNever);
  EXPECT_FALSE(bench.line->failReads);
  EXPECT_EQ(bench.person.aborts, 1);

  // The same faults with no answer after them, so they stay in force and can be checked one by
  // one.
  PeerLine faulty(Input({AfterBytes(1, "", CtsHeldOff | DsrNever | ReadsFail | WritesFail | SettingsFail)}));
  faulty.Send("x");
  // Held off is a stored false; an optional without a value would not compare equal to it.
  EXPECT_EQ(faulty.line->forcedCts, std::optional<bool>(false));
  EXPECT_TRUE(faulty.line->dsrNever);
  EXPECT_TRUE(faulty.line->failReads);
  EXPECT_TRUE(faulty.line->failWrites);
  EXPECT_TRUE(faulty.line->failSettingsWrite);
  EXPECT_EQ(faulty.person.aborts, 0);
}

TEST(AnswerPeer, AChangeOfRtsDropsTheUnsentAnswerAndEndsTheDsrFaults) {
  PeerLine bench(Input({AfterBytes(1, "late", AnswerFlag::Quiet | AnswerFlag::DsrNever)}));
  bench.Send("x");
  EXPECT_FALSE(bench.line->Listening());
  // All four bytes of "late" are waiting, because nothing has read them.
  EXPECT_EQ(bench.line->PendingOutput(), 4u);
  platform::PortSettings settings;
  // The current settings are read first so that writing them back changes RTS and nothing else.
  bench.port->GetSettings(settings);
  settings.flags &= ~platform::PortFlag::RtsControlEnable;  // raised when the port opened
  bench.port->SetSettings(settings);
  EXPECT_EQ(bench.line->PendingOutput(), 0u);
  EXPECT_TRUE(bench.line->Listening());
  EXPECT_FALSE(bench.line->dsrNever);
}

TEST(AnswerScript, ReadsBackWhatWasWrittenCutsAnAnswerAtTheEndAndIgnoresAPartialHeader) {
  RunSetup setup;
  setup.clocked = true;
  setup.textFile = FileSize::TwoBlocks;
  setup.binaryFile = FileSize::Empty;
  setup.portFault = PortFault::TimeoutsRefused;
  setup.wrapAfterQuarterSeconds = 7;
  setup.patienceQuarterSeconds = 200;
  std::vector<uint8_t> input;
  AppendSetup(input, setup);
  Answer first = AtByte(0x03, "OK\r", AnswerFlag::Quiet);
  // This is 255 times 100 ms, and it must read back exactly; 25600 is refused in the next test.
  first.delayMs = 25500;
  ASSERT_TRUE(AppendAnswer(input, first));
  std::vector<uint8_t> withPartialHeader = input;
  // Five bytes are too few for an answer's header. They go into a copy taken before the second
  // answer is added, so that copy holds one whole answer and the fragment.
  withPartialHeader.insert(withPartialHeader.end(), {0x00, 0x01, 0x00, 0x00, 0x00});
  // 0x7FFF is the largest count that can be stored; 0x8000 is refused.
  ASSERT_TRUE(AppendAnswer(input, AfterBytes(0x7FFF, "0123456789")));
  input.resize(input.size() - 4);  // the second answer loses its last four bytes

  const RunSetup read = ReadSetup(input);
  EXPECT_TRUE(read.clocked);
  EXPECT_EQ(read.textFile, FileSize::TwoBlocks);
  EXPECT_EQ(read.binaryFile, FileSize::Empty);
  EXPECT_EQ(read.portFault, PortFault::TimeoutsRefused);
  EXPECT_EQ(read.wrapAfterQuarterSeconds, 7);
  EXPECT_EQ(read.patienceQuarterSeconds, 200);

  AnswerReader reader(input);
  Answer answer;
  ASSERT_TRUE(reader.Next(answer));
  EXPECT_TRUE(answer.atByte);
  EXPECT_EQ(answer.byte, 0x03);
  EXPECT_EQ(answer.flags, AnswerFlag::Quiet);
  EXPECT_EQ(answer.delayMs, 25500u);
  EXPECT_EQ(std::string(answer.bytes.begin(), answer.bytes.end()), "OK\r");
  ASSERT_TRUE(reader.Next(answer));
  EXPECT_FALSE(answer.atByte);
  EXPECT_EQ(answer.count, 0x7FFF);
  // Ten bytes less four leave "012345". An answer whose text is cut off is still given with what
  // remains, and only the next call reports the end.
  EXPECT_EQ(std::string(answer.bytes.begin(), answer.bytes.end()), "012345");
  EXPECT_FALSE(reader.Next(answer));

  AnswerReader partial(withPartialHeader);
  ASSERT_TRUE(partial.Next(answer));
  EXPECT_FALSE(partial.Next(answer));
}

TEST(AnswerScript, RefusesAnswersItCannotHold) {
  std::vector<uint8_t> input;
  Answer tooMany = AfterBytes(0x8000, "");
  EXPECT_FALSE(AppendAnswer(input, tooMany));
  Answer oddDelay = AfterBytes(1, "");
  // Delays must be whole multiples of 100 ms, so 150 is refused rather than rounded.
  oddDelay.delayMs = 150;
  EXPECT_FALSE(AppendAnswer(input, oddDelay));
  Answer longDelay = AfterBytes(1, "");
  longDelay.delayMs = 25600;
  EXPECT_FALSE(AppendAnswer(input, longDelay));
  // A refusal must leave the input untouched, since half an answer would shift everything appended
  // after it.
  EXPECT_TRUE(input.empty());
}
