// A serial port on a network device server, reached over TCP with the
// Telnet Com Port Control Option (RFC 2217), as ser2net and industrial
// device servers offer it.
//
// Opening connects, has the server agree to the option and to binary
// transmission both ways (and suppress go-ahead, which it may refuse), and
// asks it to notify CTS and DSR. The device's calls then become:
//   SetSettings     SET-BAUDRATE, -DATASIZE, -PARITY, -STOPSIZE, SET-CONTROL
//                   flow control, DTR and RTS: each one only when it changed.
//                   The server's answers to the rate, data size, parity and
//                   stop bits are awaited: a server that set something else,
//                   or did not answer, fails the call (FailureReason says
//                   what it did)
//   SetBreak/Clear  SET-CONTROL break on / off
//   Purge           PURGE-DATA of both server buffers, and what came here
//   GetModemStatus  CTS and DSR as the server last notified them (both off
//                   until it does)
//   Read/Write      the data, with every 255 doubled on the wire, within the
//                   port's timeouts as on a local port
// Commands travel in the data stream, so each acts after the data written
// before it. Only the line settings wait for the server's acknowledgement:
// servers differ in what else they acknowledge (ser2net on a
// pseudo-terminal leaves DTR and RTS unanswered). A server's
// FLOWCONTROL-SUSPEND holds back data (not commands) until its
// FLOWCONTROL-RESUME; a write meanwhile, or while the server reads nothing,
// returns at its timeout with what went, and the device link decides how
// long a unit may take no data.
//
// Every time limit runs on the clock the runs wait on, handed in. Once the
// run's abort flag is handed over (EndWaitsOn), every wait for the server
// ends within some 20 ms of the abort, and the call that waited fails, so
// that a server that holds the data back cannot hold an abort up.
//
// Whatever the server sends, the memory stays bounded: received data beyond
// 64 KiB is dropped, as a local port's buffer overruns; answers and
// commands waiting for a server that takes none are held up to 32 KiB, and
// past that the connection counts as failed.
//
// Once the server has closed the connection, or it counts as failed, every
// call that needs it fails at once, as on a local port that hung up; data
// received before that can still be read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/serial_device.h"
#include "ports/tcp_connection.h"

namespace zel::ports {

struct Rfc2217Limits {
  uint32_t connectMs = 5000;  // for the TCP connection
  uint32_t answerMs = 3000;   // for the server's answers: to the option negotiation, and to the line settings
  uint32_t commandMs = 2000;  // for the connection to take one command (settings, break, purge)
};

// Where the device tells what happens in the Telnet layer beneath the
// serial calls, one line each, for the wire trace: the negotiation, flow
// control, modem-state notifications, the server's answers, floods and why
// a connection was given up. A flood is told as counts, not line by line.
using Rfc2217Notes = std::function<void(const std::string& text)>;

// Null, with an operator's reason, when the server cannot be reached or
// does not agree: "connection refused", "no answer from HOST:PORT", "the
// server refused the serial port option", ... `clock` must outlive the
// device; the TCP connect itself waits in real time.
std::unique_ptr<platform::SerialDevice> OpenRfc2217Device(const std::string& host, uint16_t port,
                                                          platform::Clock& clock, std::string& reason,
                                                          const Rfc2217Limits& limits = {}, Rfc2217Notes notes = {});
// The same over a connection made already (a test's scripted server),
// `endpoint` ("HOST:PORT") naming the server in reasons.
std::unique_ptr<platform::SerialDevice> OpenRfc2217Device(std::unique_ptr<StreamConnection> connection,
                                                          const std::string& endpoint, platform::Clock& clock,
                                                          std::string& reason, const Rfc2217Limits& limits = {},
                                                          Rfc2217Notes notes = {});

}  // namespace zel::ports
