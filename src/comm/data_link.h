// The serial data lines at 19200 baud: a block moves in as few port calls
// as the port's timeouts allow, a text one byte per call.
#pragma once

#include "comm/link.h"

namespace zel::comm {

class DataLink final : public Link {
 public:
  using Link::Link;

  void SendBinarySwitch(const std::string& line) override;
  void SendLineWithData(const std::string& line, const uint8_t* data, int count) override;
  bool ReceiveDataAfterReply(uint8_t* buffer, int count, uint32_t limitMs) override;

 private:
  bool SendAttempt(const uint8_t* data, int count, int& moved) override;
  bool ReceiveAttempt(uint8_t* buffer, int count, int& moved) override;
  bool SendTextByte(uint8_t byte, bool& moved) override;
  bool ReceiveReplyByte(uint8_t& byte, bool& arrived) override;
};

}  // namespace zel::comm
