/*
 * Translates between the program's port settings and the numbers of the serial port option, and
 * words those numbers for people. It keeps no state. The device sends the values made here,
 * compares the server's answers with the same numbers, and passes both to SettingText when they
 * differ.
 */
#include "ports/rfc2217_codes.h"

#include <cstdio>

#include "ports/telnet_codec.h"

namespace zel::ports::comport {

using platform::PortFlag::CtsOutputFlow;
using platform::PortFlag::RtsControlHandshake;
using platform::PortFlag::XonXoffInput;
using platform::PortFlag::XonXoffOutput;

uint8_t ParityValue(platform::Parity parity) {
  switch (parity) {
    case platform::Parity::None: return 1;
    case platform::Parity::Odd: return 2;
    case platform::Parity::Even: return 3;
    case platform::Parity::Mark: return 4;
    case platform::Parity::Space: return 5;
  }
  // Reached only by a value outside the enumeration, which is sent as no parity.
  return 1;
}

uint8_t StopSizeValue(platform::StopBits stopBits) {
  switch (stopBits) {
    case platform::StopBits::One: return 1;
    case platform::StopBits::Two: return 2;
    case platform::StopBits::OnePointFive: return 3;
  }
  return 1;
}

uint8_t FlowControlValue(uint32_t flags) {
  // One value goes out for both directions, so a single flag of a pair is enough, and hardware
  // flow control wins when XON/XOFF is set too.
  if ((flags & (CtsOutputFlow | RtsControlHandshake)) != 0) return kHardwareFlowControl;
  if ((flags & (XonXoffOutput | XonXoffInput)) != 0) return kXonXoffFlowControl;
  return kNoFlowControl;
}

void AppendCommand(uint8_t command, std::vector<uint8_t> value, std::vector<uint8_t>& out) {
  // The command code must lead the payload; value is this function's own copy, so the caller's
  // bytes stay as they were.
  value.insert(value.begin(), command);
  telnet::AppendSubnegotiation(telnet::kOptionComPort, value, out);
}

std::string SettingText(uint8_t command, uint32_t value) {
  switch (command) {
    case kSetBaudRate:
      return std::to_string(value) + " baud";
    case kSetDataSize:
      return std::to_string(value) + " data bits";
    case kSetParity: {
      static const char* const kNames[] = {"no", "odd", "even", "mark", "space"};
      // Wire values start at 1 and the table at 0: 3 picks "even".
      return (value >= 1 && value <= 5 ? std::string(kNames[value - 1]) : "parity " + std::to_string(value)) +
             " parity";
    }
    case kSetStopSize:
      return value == 1 ? std::string("1 stop bit") : value == 3 ? std::string("1.5 stop bits")
                                                                 : std::to_string(value) + " stop bits";
    default:
      return std::to_string(value);
  }
}

std::string ServerCommandText(const std::vector<uint8_t>& payload) {
  static const char* const kNames[] = {"SIGNATURE",          "SET-BAUDRATE",        "SET-DATASIZE",
                                       "SET-PARITY",         "SET-STOPSIZE",        "SET-CONTROL",
                                       "NOTIFY-LINESTATE",   "NOTIFY-MODEMSTATE",   "FLOWCONTROL-SUSPEND",
                                       "FLOWCONTROL-RESUME", "SET-LINESTATE-MASK",  "SET-MODEMSTATE-MASK",
                                       "PURGE-DATA"};
  if (payload.empty()) return "command";
  // The subtraction is done in int, so a code below 100 turns negative and fails the range test
  // instead of wrapping. 107 gives 7, NOTIFY-MODEMSTATE; the table's order must follow the codes.
  const int index = payload[0] - kServer;
  std::string text = index >= 0 && index < 13 ? kNames[index] : "command " + std::to_string(payload[0]);
  // At most eight value bytes are shown, which keeps a long signature from filling the trace.
  for (size_t i = 1; i < payload.size() && i <= 8; ++i) text += " " + std::to_string(payload[i]);
  return text;
}

std::string ModemStateText(uint8_t state) {
  char text[64];
  // Only CTS and DSR are spelled out; other bits show in the hex alone. 0x10 reads "0x10 (CTS on,
  // DSR off)".
  std::snprintf(text, sizeof text, "0x%02X (CTS %s, DSR %s)", state, (state & kCts) != 0 ? "on" : "off",
                (state & kDsr) != 0 ? "on" : "off");
  return text;
}

}  // namespace zel::ports::comport
