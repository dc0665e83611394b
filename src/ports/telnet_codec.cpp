/*
 * Splits a Telnet byte stream into data, commands, option negotiations and subnegotiations, builds
 * the outgoing sequences, and tracks which options are on for each side. The decoder takes one
 * byte per call and keeps its place between calls, so a sequence may be split across receives. A
 * result other than NeedMore tells the caller that something was completed or given up.
 * Negotiations it reports can go to the option table, which appends any reply to the caller's
 * buffer and sends nothing itself.
 */
#include "ports/telnet_codec.h"

namespace zel::ports::telnet {

// Handles the byte after an IAC, also when that IAC cut a subnegotiation short. The state goes
// back to Data first, so only the branches that need more bytes set another one.
Decoder::Result Decoder::AfterIac(uint8_t byte) {
  state_ = State::Data;
  switch (byte) {
    case kIac:
      byte_ = kIac;
      return Result::Data;
    case kDo:
    case kDont:
    case kWill:
    case kWont:
      verb_ = byte;
      state_ = State::Option;
      return Result::NeedMore;
    case kSb:
      state_ = State::SubOption;
      return Result::NeedMore;
    default:
      verb_ = byte;
      return Result::Command;
  }
}

Decoder::Result Decoder::Take(uint8_t byte) {
  switch (state_) {
    case State::Data:
      if (byte == kIac) {
        state_ = State::Command;
        return Result::NeedMore;
      }
      byte_ = byte;
      return Result::Data;
    case State::Command:
      return AfterIac(byte);
    case State::Option:
      option_ = byte;
      state_ = State::Data;
      return Result::Negotiation;
    case State::SubOption:
      option_ = byte;
      // Cleared here, not at the end, so a finished payload stays readable until the next
      // subnegotiation begins.
      payload_.clear();
      state_ = State::Sub;
      return Result::NeedMore;
    case State::Sub:
      if (byte == kIac) {
        state_ = State::SubCommand;
        return Result::NeedMore;
      }
      break;
    case State::SubCommand:
      if (byte == kSe) {
        state_ = State::Data;
        return Result::Subnegotiation;
      }
      // IAC and anything but IAC or SE: the subnegotiation was cut short
      // by a command, which is taken as such.
      if (byte != kIac) return AfterIac(byte);
      // IAC IAC stands for one payload byte 255, which the code below the switch appends.
      state_ = State::Sub;
      break;
    // The rest is swallowed, but IACs are still paired, so that IAC IAC SE inside it is not taken
    // for the end.
    case State::SubOverlong:
      if (byte == kIac) state_ = State::SubOverlongCommand;
      return Result::NeedMore;
    case State::SubOverlongCommand:
      if (byte == kSe) {
        state_ = State::Data;
        return Result::NeedMore;
      }
      if (byte != kIac) return AfterIac(byte);
      state_ = State::SubOverlong;
      return Result::NeedMore;
  }
  // A payload byte.
  if (payload_.size() == kMaxSubnegotiation) {
    // A payload of exactly the maximum passes; the next byte gives it up. TooLong is returned
    // once, then NeedMore until the sequence ends.
    payload_.clear();
    state_ = State::SubOverlong;
    return Result::TooLong;
  }
  payload_.push_back(byte);
  return Result::NeedMore;
}

void AppendEscaped(const uint8_t* data, size_t count, std::vector<uint8_t>& out) {
  for (size_t i = 0; i < count; ++i) {
    out.push_back(data[i]);
    if (data[i] == kIac) out.push_back(kIac);
  }
}

void AppendNegotiation(uint8_t verb, uint8_t option, std::vector<uint8_t>& out) {
  out.insert(out.end(), {kIac, verb, option});
}

void AppendSubnegotiation(uint8_t option, const std::vector<uint8_t>& payload, std::vector<uint8_t>& out) {
  out.insert(out.end(), {kIac, kSb, option});
  // Only the payload is doubled: {5, 255} goes out as IAC SB option 5 255 255 IAC SE.
  AppendEscaped(payload.data(), payload.size(), out);
  out.insert(out.end(), {kIac, kSe});
}

std::string NegotiationText(uint8_t verb, uint8_t option) {
  std::string text;
  switch (verb) {
    case kDo: text = "DO "; break;
    case kDont: text = "DONT "; break;
    case kWill: text = "WILL "; break;
    case kWont: text = "WONT "; break;
    default: text = "command " + std::to_string(verb) + " "; break;
  }
  switch (option) {
    case kOptionBinary: return text + "BINARY";
    case kOptionEcho: return text + "ECHO";
    case kOptionSuppressGoAhead: return text + "SUPPRESS-GO-AHEAD";
    case kOptionComPort: return text + "COM-PORT-OPTION";
    default: return text + "option " + std::to_string(option);
  }
}

// Decides only how the peer's own proposals are answered; requests made from here do not consult
// it.
void Options::Support(uint8_t option, bool local, bool remote) {
  localSupported_[option] = local;
  remoteSupported_[option] = remote;
}

void Options::RequestLocal(uint8_t option, std::vector<uint8_t>& out) {
  // A repeated request, or one for an option already on, sends nothing. After a refusal the state
  // is Off and it may be asked again.
  if (local_[option] != State::Off) return;
  local_[option] = State::Requested;
  AppendNegotiation(kWill, option, out);
}

void Options::RequestRemote(uint8_t option, std::vector<uint8_t>& out) {
  if (remote_[option] != State::Off) return;
  remote_[option] = State::Requested;
  AppendNegotiation(kDo, option, out);
}

// Moves one side of one option and replies only when the peer starts a change. After our WILL, a
// DO turns the option on silently; a later DONT turns it off and is answered WONT.
void Options::Answer(State& state, bool supported, bool on, uint8_t agree, uint8_t refuse, uint8_t option,
                     std::vector<uint8_t>& out) {
  if (on) {
    switch (state) {
      case State::On:
        return;  // already so: answering would start a loop
      case State::Requested:
        state = State::On;  // the answer to our request
        return;
      case State::Off:
        if (supported) state = State::On;
        AppendNegotiation(supported ? agree : refuse, option, out);
        return;
    }
  }
  switch (state) {
    case State::Off:
      return;
    case State::Requested:
      state = State::Off;  // our request refused
      return;
    case State::On:
      state = State::Off;
      AppendNegotiation(refuse, option, out);
      return;
  }
}

void Options::Receive(uint8_t verb, uint8_t option, std::vector<uint8_t>& out) {
  switch (verb) {
    case kDo:
    case kDont:
      // DO and DONT concern our side, so the reply is WILL or WONT; the peer's WILL and WONT below
      // mirror this.
      Answer(local_[option], localSupported_[option], verb == kDo, kWill, kWont, option, out);
      return;
    case kWill:
    case kWont:
      Answer(remote_[option], remoteSupported_[option], verb == kWill, kDo, kDont, option, out);
      return;
    default:
      return;
  }
}

}  // namespace zel::ports::telnet
