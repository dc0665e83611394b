// A serial port on a network device server, reached over TCP with the
// Telnet Com Port Control Option (RFC 2217), as ser2net and industrial
// device servers offer it.
//
// Opening connects, has the server agree to the option and to binary
// transmission both ways (and suppress go-ahead, which it may refuse), and
// asks it to notify CTS and DSR. The device's calls then become:
//   SetSettings     SET-BAUDRATE, -DATASIZE, -PARITY, -STOPSIZE, SET-CONTROL
//                   flow control, DTR and RTS: each one only when it changed
//   SetBreak/Clear  SET-CONTROL break on / off
//   Purge           PURGE-DATA of both server buffers, and what came here
//   GetModemStatus  CTS and DSR as the server last notified them (both off
//                   until it does)
//   Read/Write      the data, with every 255 doubled on the wire, within the
//                   port's timeouts as on a local port
// Commands travel in the data stream, so each acts after the data written
// before it. None waits for the server's acknowledgement: servers differ in
// what they acknowledge (ser2net on a pseudo-terminal leaves DTR and RTS
// unanswered). A server's FLOWCONTROL-SUSPEND holds back data (not
// commands) until its FLOWCONTROL-RESUME.
//
// Once the server has closed the connection, every call that needs it
// fails at once, as on a local port that hung up; data received before
// that can still be read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/serial_device.h"

namespace zel::ports {

struct Rfc2217Limits {
  uint32_t connectMs = 5000;  // for the TCP connection
  uint32_t answerMs = 3000;   // for the server's answers to the option negotiation
  uint32_t commandMs = 2000;  // for the connection to take one command (settings, break, purge)
};

// Null, with an operator's reason, when the server cannot be reached or
// does not agree: "connection refused", "no answer from HOST:PORT", "the
// server refused the serial port option", ...
std::unique_ptr<platform::SerialDevice> OpenRfc2217Device(const std::string& host, uint16_t port,
                                                          std::string& reason, const Rfc2217Limits& limits = {});

}  // namespace zel::ports
