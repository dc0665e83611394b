// Text command exchange: one command line, one reply line; a failure reply
// makes the unit's error number be fetched; error 9 (card must be mounted
// again) gets one re-mount and one repeat of the command. In clocked mode RTS
// frames every exchange.
#include "comm/comm.h"
#include "comm/decimal.h"

namespace zel::comm {
namespace {

// The number in an error fetch's reply. The unit answered the command with
// failure, so neither a reply that is no number nor an error number of 0
// may pass for success: both count as "no error number".
int ErrorNumberFrom(const std::string& line) {
  int number = 0;
  if (!ParseDecimal(line, number) || number == 0) return kNoErrorNumber;
  return number;
}

}  // namespace

// A line that did not go out (an abort during a write that took nothing, a
// remote unit that took nothing for as long as it has to answer, a failed
// port) has no reply to wait for: the wait would only hold up the abort or
// the end of the run. The guard ends the exchange on every way out.
bool TComm::ExchangeLine(const std::string& commandLine, std::string& line) {
  const ExchangeGuard exchange(*link_);
  if (!SendText(commandLine)) return false;
  ReceiveLine(line);
  return true;
}

int TComm::TextCommand(const std::string& command, std::string& reply, bool release) {
  int result = kNoErrorNumber;
  std::string line;
  for (int attempt = 1; attempt <= kTextCommandAttempts; ++attempt) {
    {
      ExchangeGuard exchange(*link_);
      // A command that did not go out ends with no error number.
      if (!SendText(CommandLine(command))) return kNoErrorNumber;
      ReceiveLine(line);
      if (release) exchange.End();
      // Without release a reply is followed by what the caller receives
      // before it ends the exchange itself.
      if (PortFailed() || line != kReplyError) exchange.HandOver();
    }
    // A port that has failed gave no reply at all, which must not pass for
    // an empty one: the unit is gone, and no error number came.
    if (PortFailed()) return kNoErrorNumber;
    // A partial or empty line left by a time-out counts as a reply.
    if (line != kReplyError) {
      reply = line;
      return 0;
    }

    if (!ExchangeLine(CommandLine(kCommandGetError), line)) return kNoErrorNumber;
    if (PortFailed()) return kNoErrorNumber;
    if (line == kReplyError) return result;
    result = ErrorNumberFrom(line);
    if (result != kErrorMountAgain) return result;
    if (attempt == kTextCommandAttempts) return kErrorMountAgain;

    if (!ExchangeLine(CommandLine(kCommandMount), line)) return kNoErrorNumber;
    if (PortFailed()) return kNoErrorNumber;
    if (line == kReplyError) {
      if (!ExchangeLine(CommandLine(kCommandGetError), line)) return kNoErrorNumber;
      if (PortFailed()) return kNoErrorNumber;
      if (line == kReplyError) return kErrorMountAgain;
      return ErrorNumberFrom(line);
    }
  }
  return result;
}

}  // namespace zel::comm
