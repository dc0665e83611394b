// The device link's transport: what moves bytes between the runner and the
// unit. Two kinds, picked once when the port opens: the serial data lines
// (DataLink), or the ZEL7T's control lines clocked bit by bit (ClockedLink).
// Both work on the port the runner holds.
//
// The byte stream operations are written once, here: their time limits,
// pauses and ends. A link supplies the unit of work of one attempt, the
// framing of an exchange, and the few pieces of the sequence that go out
// differently on its lines.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "comm/held_port.h"
#include "platform/clock.h"

namespace zel::comm {

class Link {
 public:
  // `abortRequested` is the flag the run polls; a link looks at it only
  // where sending a text could otherwise hold an abort for long.
  Link(HeldPort& port, platform::Clock& clock, const std::atomic<bool>& abortRequested)
      : port_(port), clock_(clock), abortRequested_(abortRequested) {}
  virtual ~Link() = default;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // ---- Byte stream operations ----
  // Every one returns true when the whole job was done. False means its
  // time limit was reached, a port call failed, or (where it checks) the
  // port is not open; bytes received before that stay in the buffer. A
  // limit is looked at only between two attempts, so one slow attempt (a
  // 1000 ms port read, a 2000 ms port write, a 5000 ms DSR wait in clocked
  // mode) can overrun it. A port that has failed ends every operation.

  // All `count` bytes within 4000 ms from entry, one attempt after another.
  // A count of 0 or less is true without touching the port.
  bool SendBlock(const uint8_t* data, int count);
  // All `count` bytes within 5000 ms from entry; otherwise as SendBlock.
  bool ReceiveBlock(uint8_t* buffer, int count);
  // Every byte, one per attempt, with no time limit of its own: a byte the
  // port does not take is offered again. False for a closed port, when the
  // link gives the text up (SendTextByte), and when a byte is not taken
  // once an abort has been asked for, or on a remote port that has taken
  // nothing for `stallLimitMs`: a server can hold the data back for good,
  // and a remote unit that takes nothing for as long as it has to answer
  // does not answer.
  bool SendBytes(const uint8_t* data, int count, uint32_t stallLimitMs);
  // For a sending that has no stall limit.
  static constexpr uint32_t kNoStallLimitMs = UINT32_MAX;
  bool SendText(const std::string& text, uint32_t stallLimitMs);
  // The bytes up to the next carriage return (not stored), within
  // `limitMs` from entry, of which the first kMaxReplyLineBytes are kept.
  // False on the limit with what came in `line`; a closed port leaves
  // `line` untouched.
  bool ReceiveLine(std::string& line, uint32_t limitMs);
  // Exactly `count` bytes, one per attempt, within `limitMs` from entry. A
  // count of 0 or less is true at once on an open port.
  bool ReceiveCounted(uint8_t* buffer, int count, uint32_t limitMs);

  // ---- Exchanges ----
  // An exchange is one command and what answers it. The clocked link raises
  // RTS for it and lowers RTS after it; the data lines frame nothing. Use
  // ExchangeGuard rather than these where an exchange has a scope.
  virtual void BeginExchange() {}
  virtual void EndExchange() {}

  // ---- Pieces of the sequence that go out differently by transport ----
  // False for a transport that cannot work through a port on a network
  // server.
  virtual bool WorksOverNetwork() const { return true; }
  // The switch to binary mode, `line` being its command line; no reply is
  // read and there is no result.
  virtual void SendBinarySwitch(const std::string& line) = 0;
  // A command line with its data block attached (a text WRITE); the
  // results are not looked at, the reply decides.
  virtual void SendLineWithData(const std::string& line, const uint8_t* data, int count) = 0;
  // The `count` raw bytes that follow a reply line (a text READ).
  virtual bool ReceiveDataAfterReply(uint8_t* buffer, int count, uint32_t limitMs) = 0;

 protected:
  // One attempt of SendBlock or ReceiveBlock: moves what the transport moves
  // in one go, possibly nothing, and says how much in `moved`. False when
  // the operation must end at once (a port call or the port failed).
  virtual bool SendAttempt(const uint8_t* data, int count, int& moved) = 0;
  virtual bool ReceiveAttempt(uint8_t* buffer, int count, int& moved) = 0;
  // One attempt at one byte of a text: `moved` false offers the same byte
  // again. False gives the text up.
  virtual bool SendTextByte(uint8_t byte, bool& moved) = 0;
  // One attempt at one byte of a reply: `arrived` says whether a byte came.
  // False only when the port failed.
  virtual bool ReceiveReplyByte(uint8_t& byte, bool& arrived) = 0;

  HeldPort& port_;
  platform::Clock& clock_;
  const std::atomic<bool>& abortRequested_;
};

// Holds an exchange open for its scope: raises RTS in clocked mode when it
// is made, and lowers it when the exchange ends, by End() or on any way out
// of the scope. Two kinds of exchange outlive their scope, handed over with
// RTS left as it is: one whose reply is followed by raw data or a packet
// that the caller receives and then ends with Link::EndExchange(), and one
// that broke off on a packet never delivered.
class ExchangeGuard {
 public:
  explicit ExchangeGuard(Link& link) : link_(link) { link_.BeginExchange(); }
  ~ExchangeGuard() { End(); }
  ExchangeGuard(const ExchangeGuard&) = delete;
  ExchangeGuard& operator=(const ExchangeGuard&) = delete;

  void End() {
    if (!open_) return;
    open_ = false;
    link_.EndExchange();
  }
  // Ends this exchange and begins the next one under the same guard.
  void Restart() {
    End();
    link_.BeginExchange();
    open_ = true;
  }
  // Leaves RTS as it is when the guard goes.
  void HandOver() { open_ = false; }

 private:
  Link& link_;
  bool open_ = true;
};

}  // namespace zel::comm
