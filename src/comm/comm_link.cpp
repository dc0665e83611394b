// TComm's line, clocked and stream operations: each forwards to the port it
// holds or to the link picked when the port opened. The line operations act
// on whatever PortHandle holds; on a closed port they do nothing.
#include "comm/comm.h"

namespace zel::comm {

void TComm::SetBreak() { port_.SetBreak(); }
void TComm::ClearBreak() { port_.ClearBreak(); }
void TComm::DtrOn() { port_.SetDtr(true); }
void TComm::DtrOff() { port_.SetDtr(false); }
void TComm::RtsOn() { port_.SetRts(true); }
void TComm::RtsOff() { port_.SetRts(false); }
bool TComm::CtsIsOff() { return port_.CtsIsOff(); }
bool TComm::DsrIsOff() { return port_.DsrIsOff(); }

bool TComm::ClockOutByte(uint8_t b) { return clockedLink_.ClockOutByte(b); }
bool TComm::ClockInByte(uint8_t& b) { return clockedLink_.ClockInByte(b); }

bool TComm::SendBlock(const uint8_t* data, int count) { return link_->SendBlock(data, count); }
bool TComm::ReceiveBlock(uint8_t* buffer, int count) { return link_->ReceiveBlock(buffer, count); }
bool TComm::SendText(const std::string& text) { return link_->SendText(text, ReplyTimeout); }
bool TComm::SendBytes(const uint8_t* data, int count) { return link_->SendBytes(data, count, ReplyTimeout); }
bool TComm::ReceiveLine(std::string& line) { return link_->ReceiveLine(line, ReplyTimeout); }
bool TComm::ReceiveCounted(uint8_t* buffer, int count) { return link_->ReceiveCounted(buffer, count, ReplyTimeout); }

}  // namespace zel::comm
