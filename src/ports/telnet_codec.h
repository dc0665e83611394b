// The Telnet layer (RFC 854) under a remote serial port: the command
// bytes, a decoder that takes the received stream one byte at a time and
// says what each byte completed, the escaping of data and subnegotiations
// for sending, and the option negotiation without loops (RFC 1143, the
// part needed by a side that only ever enables options).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zel::ports::telnet {

inline constexpr uint8_t kIac = 255;   // interpret as command; twice in a row is a data byte 255
inline constexpr uint8_t kDont = 254;
inline constexpr uint8_t kDo = 253;
inline constexpr uint8_t kWont = 252;
inline constexpr uint8_t kWill = 251;
inline constexpr uint8_t kSb = 250;    // subnegotiation begins
inline constexpr uint8_t kSe = 240;    // subnegotiation ends

inline constexpr uint8_t kOptionBinary = 0;          // RFC 856: 8-bit data, no CR NUL
inline constexpr uint8_t kOptionEcho = 1;
inline constexpr uint8_t kOptionSuppressGoAhead = 3;  // RFC 858: full duplex
inline constexpr uint8_t kOptionComPort = 44;        // RFC 2217

// A subnegotiation longer than this is dropped (RFC 2217 needs at most a
// few bytes, a signature text a few dozen).
inline constexpr size_t kMaxSubnegotiation = 256;

class Decoder {
 public:
  enum class Result {
    NeedMore,        // the byte is part of something not yet complete
    Data,            // a data byte: Byte()
    Negotiation,     // DO, DONT, WILL or WONT: Verb() and Option()
    Subnegotiation,  // IAC SB ... IAC SE complete: Option() and Payload()
    Command,         // any other two-byte command (NOP, GA, ...): Verb()
    TooLong,         // a subnegotiation ran over kMaxSubnegotiation; dropped
  };

  Result Take(uint8_t byte);

  uint8_t Byte() const { return byte_; }
  uint8_t Verb() const { return verb_; }
  uint8_t Option() const { return option_; }
  // The subnegotiation's bytes after its option, IAC IAC undone.
  const std::vector<uint8_t>& Payload() const { return payload_; }

 private:
  enum class State { Data, Command, Option, SubOption, Sub, SubCommand, SubOverlong, SubOverlongCommand };
  Result AfterIac(uint8_t byte);

  State state_ = State::Data;
  uint8_t byte_ = 0;
  uint8_t verb_ = 0;
  uint8_t option_ = 0;
  std::vector<uint8_t> payload_;
};

// Appends `data` with every 255 doubled.
void AppendEscaped(const uint8_t* data, size_t count, std::vector<uint8_t>& out);
// IAC verb option.
void AppendNegotiation(uint8_t verb, uint8_t option, std::vector<uint8_t>& out);
// IAC SB option payload IAC SE, with 255 doubled in the payload.
void AppendSubnegotiation(uint8_t option, const std::vector<uint8_t>& payload, std::vector<uint8_t>& out);

// "DO COM-PORT-OPTION", "WONT option 24": a negotiation as a trace shows it.
std::string NegotiationText(uint8_t verb, uint8_t option);

// Which options are on at each side, and the answers that keep both sides
// agreed. "Local" options are the ones this side performs (WILL/WONT),
// "remote" ones the other side performs (DO/DONT). Options are only ever
// requested on, never off.
class Options {
 public:
  // The options this side agrees to: performing them itself (local), and
  // letting the other side perform them (remote). All others are refused.
  void Support(uint8_t option, bool local, bool remote);

  // Asks for an option on: appends WILL (local) or DO (remote) unless it is
  // on or asked for already.
  void RequestLocal(uint8_t option, std::vector<uint8_t>& out);
  void RequestRemote(uint8_t option, std::vector<uint8_t>& out);

  // Takes the other side's DO, DONT, WILL or WONT and appends the answer,
  // if one is due.
  void Receive(uint8_t verb, uint8_t option, std::vector<uint8_t>& out);

  bool LocalOn(uint8_t option) const { return local_[option] == State::On; }
  bool RemoteOn(uint8_t option) const { return remote_[option] == State::On; }
  // A request of ours that the other side has not answered yet.
  bool LocalPending(uint8_t option) const { return local_[option] == State::Requested; }
  bool RemotePending(uint8_t option) const { return remote_[option] == State::Requested; }

 private:
  enum class State : uint8_t { Off, Requested, On };
  // One side of one option: the other side asked for it on (`on` true) or
  // off; `supported` says whether this side agrees to have it on.
  static void Answer(State& state, bool supported, bool on, uint8_t agree, uint8_t refuse, uint8_t option,
                     std::vector<uint8_t>& out);

  State local_[256] = {};
  State remote_[256] = {};
  bool localSupported_[256] = {};
  bool remoteSupported_[256] = {};
};

}  // namespace zel::ports::telnet
