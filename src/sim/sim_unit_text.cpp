// SimUnit in text mode: command lines ended by CR, WRITE blocks ended by
// ETX, one reply line per command (READ adds its raw data), and the text
// faults applied around each command.
#include <algorithm>
#include <map>

#include "sim/sim_unit.h"

namespace zel::sim {

using namespace unit_error;

namespace {

constexpr uint8_t kCarriageReturn = 0x0D;
constexpr uint8_t kLineFeed = 0x0A;
constexpr uint8_t kEtx = 0x03;
constexpr size_t kMaxLineChars = 255;
constexpr const char* kOk = "OK";

// Splits at spaces only and treats a run of them as one, so " OPEN  A 1 " gives OPEN, A and 1.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t begin = 0;
  while (begin < line.size()) {
    while (begin < line.size() && line[begin] == ' ') ++begin;
    size_t end = begin;
    while (end < line.size() && line[end] != ' ') ++end;
    if (end > begin) words.push_back(line.substr(begin, end - begin));
    begin = end;
  }
  return words;
}

// Plain decimal digits, as the PC writes numbers into commands.
bool Number(const std::string& word, int& value) {
  // Nine digits reach 999999999 at most, which fits an int, so the loop needs no overflow check.
  if (word.empty() || word.size() > 9) return false;
  value = 0;
  for (const char c : word) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// Looks at the first word alone, so "WRITE" without a file number still has its data block taken,
// while "WRITEX 1" does not.
bool IsWriteLine(const std::string& line) {
  const std::vector<std::string> words = Words(line);
  return !words.empty() && words.front() == "WRITE";
}

}  // namespace

void SimUnit::TakeTextByte(uint8_t byte, SimLine& line) {
  if (inWriteData_) {
    if (byte != kEtx) {
      // Past the card's capacity the block cannot be stored anyway.
      if (writeData_.size() <= card_.CapacityBytes()) writeData_.push_back(byte);
      return;
    }
    // The block state is cleared before the command runs, so the next byte starts a new command
    // line whatever the outcome.
    inWriteData_ = false;
    std::vector<uint8_t> data;
    data.swap(writeData_);
    if (keepHistory_) writeBlocks_.push_back(data);
    const std::string commandLine = std::move(writeLine_);
    RunTextCommand(commandLine, &data, line);
    return;
  }
  // Only a LF at the start of a line is dropped; one inside a line is kept as a character of it.
  if (byte == kLineFeed && partialLine_.empty()) return;
  if (byte != kCarriageReturn) {
    // One character past the limit is kept, to tell a line that is too long.
    if (partialLine_.size() <= kMaxLineChars) partialLine_.push_back(static_cast<char>(byte));
    return;
  }
  std::string commandLine;
  // The line moves to a local, so it outlives the ResetInput that BIN calls while the command is
  // still running.
  commandLine.swap(partialLine_);
  if (keepHistory_) commandLines_.push_back(commandLine);
  // The hook runs before any fault is looked up, so a fault it adds can already hit this command.
  Notify(commandLine);
  if (IsWriteLine(commandLine)) {
    inWriteData_ = true;
    // Nothing is carried out or answered yet: the line waits here until ETX, and its faults are
    // looked up only then.
    writeLine_ = commandLine;
    return;
  }
  RunTextCommand(commandLine, nullptr, line);
}

// Applies the faults in a fixed order around the command. Silent and Flood end it before Execute,
// so the card is untouched and later kinds lose no hits. Error takes the place of Execute, while
// the remaining kinds only change how the finished reply is sent.
void SimUnit::RunTextCommand(const std::string& commandLine, const std::vector<uint8_t>* data, SimLine& line) {
  using Kind = TextFault::Kind;
  const TextFault* fault = nullptr;
  if (TakeFault(Kind::Silent, commandLine, fault)) {
    GoQuiet(line);
    return;
  }
  if (TakeFault(Kind::Flood, commandLine, fault)) {
    Flood(line);
    return;
  }
  TextReply reply = TakeFault(Kind::Error, commandLine, fault) ? Fail(fault->errorNumber)
                                                               : Execute(commandLine, data, line.NowMicros());
  // A successful BIN leaves here, so Reply, Delay and Cut faults that match it are not used up.
  // BIN with arguments fails and is answered like other commands.
  if (reply.none) return;
  if (TakeFault(Kind::Reply, commandLine, fault)) reply.line = fault->replyText;
  // Replaces the command's own delay rather than adding to it: FORMAT with 2000 ms and a fault of
  // 500 answers after 500.
  if (TakeFault(Kind::Delay, commandLine, fault)) reply.delayMs = fault->delayMs;

  std::string bytes = reply.line;
  bool quietAfter = false;
  if (TakeFault(Kind::Cut, commandLine, fault)) {
    // Works on the text a Reply fault may have put in: "12345" with keepChars 2 goes out as "12".
    // Without the min, a larger keepChars would pad the reply with zero bytes.
    bytes.resize(std::min(bytes.size(), fault->keepChars));
    quietAfter = true;
  } else {
    bytes.push_back(static_cast<char>(kCarriageReturn));
    size_t dataBytes = reply.data.size();
    // The size test comes first, so a reply without data uses up no hit. With 100 bytes read and
    // 30 withheld, the line still says 100 but 70 follow; the min keeps the subtraction from
    // wrapping below zero.
    if (dataBytes > 0 && TakeFault(Kind::ReadShort, commandLine, fault)) {
      dataBytes -= std::min(dataBytes, fault->withheldBytes);
      quietAfter = true;
    }
    bytes.append(reply.data.begin(), reply.data.begin() + static_cast<std::ptrdiff_t>(dataBytes));
  }
  line.Send(bytes, reply.delayMs * 1000);
  // The PC waits for more than it will get: in clocked mode it must time
  // out on DSR instead of clocking in garbage.
  if (quietAfter) GoQuiet(line);
}

SimUnit::TextReply SimUnit::Reply(std::string line) {
  TextReply reply;
  reply.line = std::move(line);
  return reply;
}

SimUnit::TextReply SimUnit::Fail(int error) {
  lastError_ = error;
  return Reply("ERROR");
}

SimUnit::TextReply SimUnit::Execute(const std::string& commandLine, const std::vector<uint8_t>* data,
                                    uint64_t nowMicros) {
  using Handler = TextReply (SimUnit::*)(const CommandContext&);
  static const std::map<std::string, Handler> kHandlers = {
      {"VERSION", &SimUnit::Version}, {"MOUNT", &SimUnit::Mount},   {"SETTIME", &SimUnit::SetTime},
      {"GETTIME", &SimUnit::GetTime}, {"FORMAT", &SimUnit::Format}, {"OPEN", &SimUnit::Open},
      {"WRITE", &SimUnit::Write},     {"READ", &SimUnit::Read},     {"CLOSE", &SimUnit::Close},
      {"GETERR", &SimUnit::GetError}, {"BIN", &SimUnit::EnterBinary},
  };
  // TakeTextByte stores at most 256 characters, so a line of 300 arrives here as 256 and is still
  // recognised as too long. This comes before the lookup, so even an unknown command gets
  // kBadArgument.
  if (commandLine.size() > kMaxLineChars) return Fail(kBadArgument);
  std::vector<std::string> words = Words(commandLine);
  // A blank line has no first word to look up and is answered as an unknown command.
  const auto handler = words.empty() ? kHandlers.end() : kHandlers.find(words.front());
  if (handler == kHandlers.end()) return Fail(kUnknownCommand);
  CommandContext context{std::vector<std::string>(words.begin() + 1, words.end()), data, nowMicros};
  return (this->*(handler->second))(context);
}

SimUnit::TextReply SimUnit::Version(const CommandContext& context) {
  if (!context.args.empty()) return Fail(kBadArgument);
  return Reply(config_.version);
}

SimUnit::TextReply SimUnit::Mount(const CommandContext& context) {
  // Refused before MountRequest, so a malformed MOUNT does not count towards the card going in.
  if (!context.args.empty()) return Fail(kBadArgument);
  if (const int error = MountRequest(); error != kNone) return Fail(error);
  return Reply(kOk);
}

SimUnit::TextReply SimUnit::SetTime(const CommandContext& context) {
  if (context.args.size() != 2 || !rtc_.Set(context.args[0], context.args[1], context.nowMicros)) {
    return Fail(kBadArgument);
  }
  return Reply(kOk);
}

SimUnit::TextReply SimUnit::GetTime(const CommandContext& context) {
  if (!context.args.empty()) return Fail(kBadArgument);
  return Reply(rtc_.Read(context.nowMicros));
}

SimUnit::TextReply SimUnit::Format(const CommandContext& context) {
  if (!context.args.empty()) return Fail(kBadArgument);
  // The card is formatted at once; the delay only holds back the "OK".
  if (const int error = card_.Format(); error != kNone) return Fail(error);
  TextReply reply = Reply(kOk);
  reply.delayMs = config_.formatDelayMs;
  return reply;
}

SimUnit::TextReply SimUnit::Open(const CommandContext& context) {
  int mode = 0;
  if (context.args.size() != 2 || !Number(context.args[1], mode)) return Fail(kBadArgument);
  int fileNumber = 0;
  if (const int error = card_.Open(context.args[0], mode, fileNumber); error != kNone) return Fail(error);
  return Reply(std::to_string(fileNumber));
}

SimUnit::TextReply SimUnit::Write(const CommandContext& context) {
  int fileNumber = 0;
  // Only a command that came with a block has data; the null test guards the dereference below.
  if (context.args.size() != 1 || !Number(context.args[0], fileNumber) || context.data == nullptr) {
    return Fail(kBadArgument);
  }
  if (const int error = card_.Write(fileNumber, *context.data); error != kNone) return Fail(error);
  return Reply(kOk);
}

SimUnit::TextReply SimUnit::Read(const CommandContext& context) {
  int fileNumber = 0;
  int wanted = 0;
  // Number accepts no sign, so wanted cannot be negative and the cast to size_t keeps its value.
  if (context.args.size() != 2 || !Number(context.args[0], fileNumber) || !Number(context.args[1], wanted) ||
      static_cast<size_t>(wanted) > kMaxBlockBytes) {
    return Fail(kBadArgument);
  }
  TextReply reply;
  if (const int error = card_.Read(fileNumber, static_cast<size_t>(wanted), reply.data); error != kNone) {
    return Fail(error);
  }
  // Reports what was read, not what was asked for: if the card returns 10 bytes for a wanted 512,
  // the line is "10".
  reply.line = std::to_string(reply.data.size());
  return reply;
}

SimUnit::TextReply SimUnit::Close(const CommandContext& context) {
  int fileNumber = 0;
  if (context.args.size() != 1 || !Number(context.args[0], fileNumber)) return Fail(kBadArgument);
  if (const int error = card_.Close(fileNumber); error != kNone) return Fail(error);
  return Reply(kOk);
}

SimUnit::TextReply SimUnit::GetError(const CommandContext& context) {
  if (!context.args.empty()) return Fail(kBadArgument);
  // Reading the number does not clear it, but a GETERR with arguments fails and overwrites it.
  return Reply(std::to_string(lastError_));
}

SimUnit::TextReply SimUnit::EnterBinary(const CommandContext& context) {
  if (!context.args.empty()) return Fail(kBadArgument);
  // From the next byte on, OnByte feeds the binary decoder, which the reset below starts afresh.
  binaryMode_ = true;
  ResetInput();
  TextReply reply;
  reply.none = true;
  return reply;
}

}  // namespace zel::sim
