// The bytes of an RFC 2217 opening as tests script them for a scripted
// server: what the client asks for as soon as it is connected, a server
// agreeing, the unit's line settings with the server's answers, the purge.
#pragma once

#include <cstdint>
#include <vector>

#include "support/scripted_telnet_server.h"

namespace zel::testing {

// What the device asks for as soon as it is connected.
inline const Bytes kOffers = {
    0xFF, 0xFB, 0x2C,  // WILL COM-PORT-OPTION
    0xFF, 0xFD, 0x00,  // DO BINARY
    0xFF, 0xFB, 0x00,  // WILL BINARY
    0xFF, 0xFD, 0x03,  // DO SUPPRESS-GO-AHEAD
    0xFF, 0xFB, 0x03,  // WILL SUPPRESS-GO-AHEAD
};
// A server agreeing to all of it.
inline const Bytes kAgreed = {
    0xFF, 0xFD, 0x2C,  // DO COM-PORT-OPTION
    0xFF, 0xFB, 0x00,  // WILL BINARY
    0xFF, 0xFD, 0x00,  // DO BINARY
    0xFF, 0xFB, 0x03,  // WILL SUPPRESS-GO-AHEAD
    0xFF, 0xFD, 0x03,  // DO SUPPRESS-GO-AHEAD
};
// SET-MODEMSTATE-MASK (11) CTS 0x10 | DSR 0x20: the last thing an open sends.
inline const Bytes kModemStateMask = {0xFF, 0xFA, 0x2C, 0x0B, 0x30, 0xFF, 0xF0};

// The unit's settings with both lines low, as the run's open sends them.
inline const Bytes kUnitSettings = {
    0xFF, 0xFA, 0x2C, 0x01, 0x00, 0x00, 0x4B, 0x00, 0xFF, 0xF0,  // SET-BAUDRATE 19200
    0xFF, 0xFA, 0x2C, 0x02, 0x08, 0xFF, 0xF0,                    // SET-DATASIZE 8
    0xFF, 0xFA, 0x2C, 0x03, 0x01, 0xFF, 0xF0,                    // SET-PARITY NONE
    0xFF, 0xFA, 0x2C, 0x04, 0x01, 0xFF, 0xF0,                    // SET-STOPSIZE 1
    0xFF, 0xFA, 0x2C, 0x05, 0x01, 0xFF, 0xF0,                    // SET-CONTROL no flow control
    0xFF, 0xFA, 0x2C, 0x05, 0x09, 0xFF, 0xF0,                    // SET-CONTROL DTR OFF
    0xFF, 0xFA, 0x2C, 0x05, 0x0C, 0xFF, 0xF0,                    // SET-CONTROL RTS OFF
};
// PURGE-DATA both buffers: the open's last command.
inline const Bytes kPurge = {0xFF, 0xFA, 0x2C, 0x0C, 0x03, 0xFF, 0xF0};

// FLOWCONTROL-SUSPEND (108) and -RESUME (109).
inline const Bytes kSuspend = {0xFF, 0xFA, 0x2C, 0x6C, 0xFF, 0xF0};
inline const Bytes kResume = {0xFF, 0xFA, 0x2C, 0x6D, 0xFF, 0xF0};

// The server's answers to SET-BAUDRATE, -DATASIZE, -PARITY and -STOPSIZE
// (101 to 104): what it set.
inline Bytes SettingsSet(uint32_t baud, uint8_t dataBits, uint8_t parity, uint8_t stopSize) {
  Bytes bytes = {0xFF, 0xFA, 0x2C, 0x65};
  for (const int shift : {24, 16, 8, 0}) {
    bytes.push_back(static_cast<uint8_t>(baud >> shift));
    if (bytes.back() == 0xFF) bytes.push_back(0xFF);
  }
  const Bytes rest = {0xFF, 0xF0, 0xFF, 0xFA, 0x2C, 0x66, dataBits, 0xFF, 0xF0, 0xFF, 0xFA, 0x2C, 0x67,
                      parity, 0xFF, 0xF0, 0xFF, 0xFA, 0x2C, 0x68, stopSize, 0xFF, 0xF0};
  bytes.insert(bytes.end(), rest.begin(), rest.end());
  return bytes;
}

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The device's open: the requests, the server agreeing, the modem-state mask.
// For the loopback server and the virtual one alike.
template <typename Server>
Server& Opening(Server& server) {
  return server.Expect(kOffers).Send(kAgreed).Expect(kModemStateMask);
}

// A run's open: the device's, then the unit's settings, confirmed, and the purge.
template <typename Server>
Server& RunOpening(Server& server) {
  return Opening(server).Expect(kUnitSettings).Send(SettingsSet(19200, 8, 1, 1)).Expect(kPurge);
}

}  // namespace zel::testing
