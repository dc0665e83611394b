#include "comm/data_link.h"

#include "comm/protocol.h"

namespace zel::comm {

// A break tells the unit to listen; the switch itself follows as a block.
void DataLink::SendBinarySwitch(const std::string& line) {
  port_.SetBreak();
  clock_.Sleep(kBinarySwitchBreakMs);
  port_.ClearBreak();
  SendBlock(reinterpret_cast<const uint8_t*>(line.data()), static_cast<int>(line.size()));
}

void DataLink::SendLineWithData(const std::string& line, const uint8_t* data, int count) {
  SendBlock(reinterpret_cast<const uint8_t*>(line.data()), static_cast<int>(line.size()));
  SendBlock(data, count);
}

bool DataLink::ReceiveDataAfterReply(uint8_t* buffer, int count, uint32_t /*limitMs*/) {
  return ReceiveBlock(buffer, count);
}

// All remaining bytes in one write call; the call's count is what went.
bool DataLink::SendAttempt(const uint8_t* data, int count, int& moved) {
  platform::SerialDevice* device = port_.Device();
  uint32_t written = 0;
  if (device == nullptr || !device->Write(data, static_cast<uint32_t>(count), written)) return false;
  moved = static_cast<int>(written);
  return true;
}

// All remaining bytes in one read call, which may bring fewer, or none.
bool DataLink::ReceiveAttempt(uint8_t* buffer, int count, int& moved) {
  platform::SerialDevice* device = port_.Device();
  uint32_t got = 0;
  if (device == nullptr || !device->Read(buffer, static_cast<uint32_t>(count), got)) return false;
  moved = static_cast<int>(got);
  return true;
}

// A byte the port does not take is offered again: there is no time limit.
bool DataLink::SendTextByte(uint8_t byte, bool& moved) {
  uint32_t written = 0;
  if (!port_.Device()->Write(&byte, 1, written)) return false;
  moved = written == 1;
  return true;
}

bool DataLink::ReceiveReplyByte(uint8_t& byte, bool& arrived) {
  uint32_t got = 0;
  if (!port_.Device()->Read(&byte, 1, got)) return false;
  arrived = got == 1;
  return true;
}

}  // namespace zel::comm
