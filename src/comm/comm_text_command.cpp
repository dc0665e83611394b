// Text command exchange: one command line, one reply line; "ERROR" makes the
// unit's error number be fetched with "GETERR"; error 9 (card must be
// mounted again) gets one "MOUNT" and one repeat of the command. In clocked
// mode RTS frames every exchange.
#include "comm/comm.h"
#include "comm/decimal.h"

namespace zel::comm {
namespace {

const std::string kGetErrorLine = std::string(kCommandGetError) + "\r";
const std::string kMountLine = std::string(kCommandMount) + "\r";

// The number in a "GETERR" reply. The unit answered the command with
// "ERROR", so neither a reply that is no number nor an error number of 0
// may pass for success: both count as "no error number".
int ErrorNumberFrom(const std::string& line) {
  int number = 0;
  if (!ParseDecimal(line, number) || number == 0) return kNoErrorNumber;
  return number;
}

}  // namespace

int TComm::TextCommand(const std::string& command, std::string& reply, bool release) {
  int result = kNoErrorNumber;
  std::string line;
  // One line out and its reply in. A line that did not go out (an abort
  // during a write that took nothing, a remote unit that took nothing for as
  // long as it has to answer, a failed port) has no reply to wait for: the
  // wait would only hold up the abort or the end of the run, and the
  // command ends with no error number.
  const auto exchange = [&](const std::string& out) {
    if (!SendText(out)) {
      if (ClockedMode) RtsOff();
      return false;
    }
    ReceiveLine(line);
    return true;
  };
  for (int attempt = 1; attempt <= kTextCommandAttempts; ++attempt) {
    if (ClockedMode) RtsOn();
    if (!exchange(command + "\r")) return kNoErrorNumber;
    if (ClockedMode && release) RtsOff();
    // A port that has failed gave no reply at all, which must not pass for
    // an empty one: the unit is gone, and no error number came.
    if (PortFailed()) return kNoErrorNumber;
    // A partial or empty line left by a time-out counts as a reply.
    if (line != kReplyError) {
      reply = line;
      return 0;
    }

    if (ClockedMode) {
      RtsOff();
      RtsOn();
    }
    if (!exchange(kGetErrorLine)) return kNoErrorNumber;
    if (ClockedMode) RtsOff();
    if (PortFailed()) return kNoErrorNumber;
    if (line == kReplyError) return result;
    result = ErrorNumberFrom(line);
    if (result != kErrorMountAgain) return result;
    if (attempt == kTextCommandAttempts) return kErrorMountAgain;

    if (ClockedMode) RtsOn();
    if (!exchange(kMountLine)) return kNoErrorNumber;
    if (ClockedMode) RtsOff();
    if (PortFailed()) return kNoErrorNumber;
    if (line == kReplyError) {
      if (ClockedMode) RtsOn();
      if (!exchange(kGetErrorLine)) return kNoErrorNumber;
      if (ClockedMode) RtsOff();
      if (PortFailed()) return kNoErrorNumber;
      if (line == kReplyError) return kErrorMountAgain;
      return ErrorNumberFrom(line);
    }
  }
  return result;
}

}  // namespace zel::comm
