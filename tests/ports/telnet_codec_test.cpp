// The Telnet layer under a remote serial port: what the decoder makes of a
// stream, the escaping of data and subnegotiations, and option
// negotiation that answers what it must and never loops.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ports/telnet_codec.h"

using namespace zel::ports::telnet;
using Bytes = std::vector<uint8_t>;

namespace {

std::string Hex(uint8_t byte) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", byte);
  return text;
}

// What the decoder reported for each byte that completed something:
// "D41" data, "N FD 2C" negotiation, "S 2C: 6B 30" subnegotiation, "C F9"
// command, "L" a subnegotiation dropped as too long.
std::vector<std::string> Decode(const Bytes& stream) {
  Decoder decoder;
  std::vector<std::string> events;
  for (const uint8_t byte : stream) {
    switch (decoder.Take(byte)) {
      case Decoder::Result::NeedMore:
        break;
      case Decoder::Result::Data:
        events.push_back("D" + Hex(decoder.Byte()));
        break;
      case Decoder::Result::Negotiation:
        events.push_back("N " + Hex(decoder.Verb()) + " " + Hex(decoder.Option()));
        break;
      case Decoder::Result::Subnegotiation: {
        std::string text = "S " + Hex(decoder.Option()) + ":";
        for (const uint8_t value : decoder.Payload()) text += " " + Hex(value);
        events.push_back(text);
        break;
      }
      case Decoder::Result::Command:
        events.push_back("C " + Hex(decoder.Verb()));
        break;
      case Decoder::Result::TooLong:
        events.push_back("L");
        break;
    }
  }
  return events;
}

}  // namespace

TEST(TelnetDecoder, SaysWhatEachByteCompleted) {
  Bytes overlong = {0xFF, 0xFA, 0x2C};
  overlong.insert(overlong.end(), kMaxSubnegotiation + 1, 0x41);
  overlong.insert(overlong.end(), {0xFF, 0xFF, 0x41, 0xFF, 0xF0, 0x42, 0xFF, 0xFA, 0x2C, 0x6B, 0x20, 0xFF, 0xF0});
  Bytes overlongCut = {0xFF, 0xFA, 0x2C};
  overlongCut.insert(overlongCut.end(), kMaxSubnegotiation + 1, 0x41);
  overlongCut.insert(overlongCut.end(), {0xFF, 0xFD, 0x03, 0x42});  // DO SUPPRESS-GO-AHEAD, then data
  struct Case {
    const char* name;
    Bytes stream;
    std::vector<std::string> events;
  } cases[] = {
      {"data, carriage return and NUL as they are", {0x41, 0x0D, 0x00, 0x0A}, {"D41", "D0D", "D00", "D0A"}},
      {"a doubled 255 is one data byte 255", {0xFF, 0xFF, 0x41, 0xFF, 0xFF}, {"DFF", "D41", "DFF"}},
      {"negotiation", {0xFF, 0xFD, 0x2C, 0xFF, 0xFC, 0x01}, {"N FD 2C", "N FC 01"}},
      // IAC SB COM-PORT-OPTION 101 (baud rate acknowledged) 00 00 FF FF ... IAC SE
      {"subnegotiation with a doubled 255 in it",
       {0xFF, 0xFA, 0x2C, 0x65, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0xF0},
       {"S 2C: 65 00 00 FF 00"}},
      {"go-ahead and no-operation between data", {0x41, 0xFF, 0xF9, 0xFF, 0xF1, 0x42}, {"D41", "C F9", "C F1", "D42"}},
      {"a subnegotiation cut short by a command is dropped, the command taken",
       {0xFF, 0xFA, 0x2C, 0x6B, 0xFF, 0xFD, 0x03, 0x41},
       {"N FD 03", "D41"}},
      {"a stray end of subnegotiation", {0xFF, 0xF0, 0x41}, {"C F0", "D41"}},
      {"an overlong subnegotiation is dropped to its end, then all is as before",
       overlong,
       {"L", "D42", "S 2C: 6B 20"}},
      {"a command inside an overlong subnegotiation ends it and is taken, and the data after it too",
       overlongCut,
       {"L", "N FD 03", "D42"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode(c.stream), c.events);
  }
}

TEST(TelnetNames, ANegotiationReadsAsItsVerbAndOption) {
  EXPECT_EQ(NegotiationText(kDo, kOptionComPort), "DO COM-PORT-OPTION");
  EXPECT_EQ(NegotiationText(kWont, kOptionBinary), "WONT BINARY");
  EXPECT_EQ(NegotiationText(kWill, kOptionSuppressGoAhead), "WILL SUPPRESS-GO-AHEAD");
  EXPECT_EQ(NegotiationText(kDont, 24), "DONT option 24");
  EXPECT_EQ(NegotiationText(241, kOptionEcho), "command 241 ECHO");
}

TEST(TelnetEncoding, DoublesEvery255InDataAndInSubnegotiations) {
  Bytes data;
  AppendEscaped(Bytes{0x41, 0xFF, 0x42, 0xFF, 0xFF}.data(), 5, data);
  EXPECT_EQ(data, (Bytes{0x41, 0xFF, 0xFF, 0x42, 0xFF, 0xFF, 0xFF, 0xFF}));

  // SET-BAUDRATE 65280 (00 00 FF 00): a 255 in a parameter would otherwise
  // end the subnegotiation early.
  Bytes command;
  AppendSubnegotiation(kOptionComPort, {0x01, 0x00, 0x00, 0xFF, 0x00}, command);
  EXPECT_EQ(command, (Bytes{0xFF, 0xFA, 0x2C, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0xF0}));
  EXPECT_EQ(Decode(command), std::vector<std::string>{"S 2C: 01 00 00 FF 00"});
}

TEST(TelnetEncoding, EveryByteValueComesThroughTheDecoderUnchanged) {
  Bytes all;
  for (int value = 0; value < 256; ++value) all.push_back(static_cast<uint8_t>(value));
  Bytes wire;
  AppendEscaped(all.data(), all.size(), wire);
  EXPECT_EQ(wire.size(), 257u);
  Decoder decoder;
  Bytes back;
  for (const uint8_t byte : wire) {
    if (decoder.Take(byte) == Decoder::Result::Data) back.push_back(decoder.Byte());
  }
  EXPECT_EQ(back, all);
}

// Binary both ways, suppress go-ahead both ways, the serial port option
// performed here: as a remote serial port supports them.
class TelnetOptions : public ::testing::Test {
 protected:
  TelnetOptions() {
    options.Support(kOptionComPort, true, false);
    options.Support(kOptionBinary, true, true);
    options.Support(kOptionSuppressGoAhead, true, true);
  }
  // The answer to one received negotiation.
  Bytes Receive(uint8_t verb, uint8_t option) {
    Bytes out;
    options.Receive(verb, option, out);
    return out;
  }
  Options options;
};

TEST_F(TelnetOptions, ARequestIsSentOnceAndItsAnswerNotAnswered) {
  Bytes out;
  options.RequestLocal(kOptionComPort, out);
  options.RequestLocal(kOptionComPort, out);
  options.RequestRemote(kOptionBinary, out);
  EXPECT_EQ(out, (Bytes{0xFF, 0xFB, 0x2C, 0xFF, 0xFD, 0x00}));  // WILL COM-PORT-OPTION, DO BINARY
  EXPECT_TRUE(options.LocalPending(kOptionComPort));

  EXPECT_EQ(Receive(kDo, kOptionComPort), Bytes{});
  EXPECT_TRUE(options.LocalOn(kOptionComPort));
  EXPECT_FALSE(options.LocalPending(kOptionComPort));
  // Said again (ser2net repeats itself): already so, no answer.
  EXPECT_EQ(Receive(kDo, kOptionComPort), Bytes{});

  EXPECT_EQ(Receive(kWont, kOptionBinary), Bytes{});  // refused
  EXPECT_FALSE(options.RemoteOn(kOptionBinary));
  EXPECT_FALSE(options.RemotePending(kOptionBinary));
}

TEST_F(TelnetOptions, TheOtherSidesOffersAreAgreedOrRefusedOnce) {
  struct Case {
    const char* name;
    uint8_t verb;
    uint8_t option;
    Bytes firstAnswer;
  } cases[] = {
      {"WILL SUPPRESS-GO-AHEAD agreed", kWill, kOptionSuppressGoAhead, {0xFF, 0xFD, 0x03}},
      {"DO BINARY agreed", kDo, kOptionBinary, {0xFF, 0xFB, 0x00}},
      {"WILL ECHO refused", kWill, kOptionEcho, {0xFF, 0xFE, 0x01}},
      {"DO ECHO refused", kDo, kOptionEcho, {0xFF, 0xFC, 0x01}},
      {"WILL COM-PORT-OPTION refused: only the client performs it", kWill, kOptionComPort, {0xFF, 0xFE, 0x2C}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    options = Options();
    options.Support(kOptionComPort, true, false);
    options.Support(kOptionBinary, true, true);
    options.Support(kOptionSuppressGoAhead, true, true);
    EXPECT_EQ(Receive(c.verb, c.option), c.firstAnswer);
    const bool agreed = c.firstAnswer[1] == kDo || c.firstAnswer[1] == kWill;
    // An agreed offer made again is no change; a refused one is refused again.
    EXPECT_EQ(Receive(c.verb, c.option), agreed ? Bytes{} : c.firstAnswer);
  }
}

TEST_F(TelnetOptions, AnOptionTurnedOffIsConfirmedOnlyWhenItWasOn) {
  EXPECT_EQ(Receive(kDont, kOptionEcho), Bytes{});  // off already
  EXPECT_EQ(Receive(kWont, kOptionEcho), Bytes{});
  ASSERT_EQ(Receive(kDo, kOptionBinary), (Bytes{0xFF, 0xFB, 0x00}));
  EXPECT_EQ(Receive(kDont, kOptionBinary), (Bytes{0xFF, 0xFC, 0x00}));  // WONT BINARY
  EXPECT_FALSE(options.LocalOn(kOptionBinary));
  EXPECT_EQ(Receive(kDont, kOptionBinary), Bytes{});
}
