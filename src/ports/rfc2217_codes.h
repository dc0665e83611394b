// The Com Port Control Option (RFC 2217) as bytes and as words: its
// command codes and values, the port settings as those values, the
// commands as bytes on the wire, and the texts the wire trace and the
// operator read of the server's answers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/serial_device.h"

namespace zel::ports::comport {

// Command codes, client to server; the server's are 100 higher.
inline constexpr uint8_t kSetBaudRate = 1;
inline constexpr uint8_t kSetDataSize = 2;
inline constexpr uint8_t kSetParity = 3;
inline constexpr uint8_t kSetStopSize = 4;
inline constexpr uint8_t kSetControl = 5;
inline constexpr uint8_t kSetModemStateMask = 11;
inline constexpr uint8_t kPurgeData = 12;
inline constexpr uint8_t kServer = 100;
inline constexpr uint8_t kNotifyModemState = kServer + 7;
inline constexpr uint8_t kFlowControlSuspend = kServer + 8;
inline constexpr uint8_t kFlowControlResume = kServer + 9;

// SET-CONTROL values.
inline constexpr uint8_t kNoFlowControl = 1;
inline constexpr uint8_t kXonXoffFlowControl = 2;
inline constexpr uint8_t kHardwareFlowControl = 3;
inline constexpr uint8_t kBreakOn = 5;
inline constexpr uint8_t kBreakOff = 6;
inline constexpr uint8_t kDtrOn = 8;
inline constexpr uint8_t kDtrOff = 9;
inline constexpr uint8_t kRtsOn = 11;
inline constexpr uint8_t kRtsOff = 12;

// Modem state bits.
inline constexpr uint8_t kCts = 0x10;
inline constexpr uint8_t kDsr = 0x20;

// PURGE-DATA value.
inline constexpr uint8_t kPurgeBothBuffers = 3;

// The port settings as the option's values.
uint8_t ParityValue(platform::Parity parity);
uint8_t StopSizeValue(platform::StopBits stopBits);
// SET-CONTROL's flow control value for a settings' flags.
uint8_t FlowControlValue(uint32_t flags);

// IAC SB COM-PORT-OPTION command value IAC SE, appended to `out`.
void AppendCommand(uint8_t command, std::vector<uint8_t> value, std::vector<uint8_t>& out);

// A line setting (command 1 to 4) as an operator reads it: "19200 baud",
// "8 data bits", "even parity", "1.5 stop bits".
std::string SettingText(uint8_t command, uint32_t value);
// A command of the server by its name in RFC 2217, with its value bytes:
// "SIGNATURE 97 98", "command 250".
std::string ServerCommandText(const std::vector<uint8_t>& payload);
// "0x30 (CTS on, DSR on)".
std::string ModemStateText(uint8_t state);

}  // namespace zel::ports::comport
