/*
 * Builds the text commands as strings and computes the packet checksum. The command builders leave
 * the line unterminated; CommandLine adds the carriage return as a separate last step, so it must
 * be applied just once.
 */
#include "comm/protocol.h"

namespace zel::comm {
namespace {

std::string WithNumber(const char* command, int number) { return std::string(command) + " " + std::to_string(number); }

}  // namespace

std::string CommandLine(const std::string& command) { return command + static_cast<char>(kCarriageReturn); }

std::string SetTimeCommand(const platform::LocalTime& time) {
  // Numbers are not padded: a time of 09:07:03 goes out as "9:7:3".
  return std::string(kCommandSetTime) + " " + std::to_string(time.year) + "/" + std::to_string(time.month) + "/" +
         std::to_string(time.day) + " " + std::to_string(time.hour) + ":" + std::to_string(time.minute) + ":" +
         std::to_string(time.second);
}

std::string OpenCommand(std::string_view name, int mode) {
  return std::string(kCommandOpen) + " " + std::string(name) + " " + std::to_string(mode);
}

std::string WriteCommand(int file) { return WithNumber(kCommandWrite, file); }
std::string ReadCommand(int file, int count) { return WithNumber(kCommandRead, file) + " " + std::to_string(count); }
std::string CloseCommand(int file) { return WithNumber(kCommandClose, file); }

uint8_t PacketChecksum(const uint8_t* bytes, int count) {
  uint8_t sum = 0;
  // The sum wraps at 256: 0xF0 and 0x20 leave 0x10, so the result is 0xEF. With a count of 0 it is
  // 0xFF.
  for (int i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return static_cast<uint8_t>(0xFF - sum);
}

}  // namespace zel::comm
