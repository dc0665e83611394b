// The mapping between the port settings of the device link and the Linux
// termios record, as pure functions: the serial device applies them, and
// tests can check every field without a port that takes it (a
// pseudo-terminal refuses parity, for one). DTR and RTS are modem lines,
// not termios fields, and stay outside.
#pragma once

#include <termios.h>

#include "platform/serial_device.h"

namespace zel::platform {

// `current` with the settings applied: raw, no echo or translation, the
// given rate, data bits, parity, stop bits and flow control, reads that
// never block in the driver (VMIN 1, VTIME 0; the device waits in poll()).
// False, `wanted` untouched, for a baud rate Linux has no code for.
bool TermiosForSettings(const PortSettings& settings, const termios& current, termios& wanted);

// The settings a termios record stands for. Linux has no text mode, so
// Binary is always set; DTR and RTS are left clear.
PortSettings SettingsForTermios(const termios& tio);

// How long one character takes on the line with these settings, in
// microseconds, rounded up: a start bit, the data bits, the parity bit if
// any and the stop bits, at the output rate. 0 for a rate this code does
// not know.
uint32_t CharacterMicros(const termios& tio);

}  // namespace zel::platform
