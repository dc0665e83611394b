// The mapping from port settings to termios flags and back, as a pure
// function: every parity, data size, stop bit and flow control setting,
// which a pseudo-terminal could not take.
#include <gtest/gtest.h>

#include "platform/posix_serial_settings.h"

using namespace zel::platform;

namespace {

termios Cooked() {
  termios tio{};
  tio.c_iflag = ICRNL | IXON | ISTRIP;
  tio.c_oflag = OPOST | ONLCR;
  tio.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
  tio.c_cflag = CS7 | PARENB | CSTOPB | CRTSCTS;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 10;
  cfsetispeed(&tio, B9600);
  cfsetospeed(&tio, B9600);
  return tio;
}

}  // namespace

TEST(TermiosForSettings, MapsEachSettingToItsFlags) {
  struct Case {
    const char* name;
    PortSettings settings;
    speed_t speed;
    tcflag_t cflagBits;  // of CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS
    tcflag_t iflagBits;  // of INPCK | IGNPAR | IXON | IXOFF
  } cases[] = {
      {"the unit's 19200 8N1, binary only", {19200, 8, Parity::None, StopBits::One, PortFlag::Binary}, B19200, CS8,
       IGNPAR},
      {"7 data bits, even parity checked", {9600, 7, Parity::Even, StopBits::One, PortFlag::ParityCheck}, B9600,
       CS7 | PARENB, INPCK},
      {"odd parity, not checked", {9600, 8, Parity::Odd, StopBits::One, 0}, B9600, CS8 | PARENB | PARODD, IGNPAR},
      {"mark parity", {9600, 8, Parity::Mark, StopBits::One, 0}, B9600, CS8 | PARENB | PARODD | CMSPAR, IGNPAR},
      {"space parity", {9600, 8, Parity::Space, StopBits::One, 0}, B9600, CS8 | PARENB | CMSPAR, IGNPAR},
      {"5 data bits, two stop bits", {1200, 5, Parity::None, StopBits::Two, 0}, B1200, CS5 | CSTOPB, IGNPAR},
      {"6 data bits", {115200, 6, Parity::None, StopBits::One, 0}, B115200, CS6, IGNPAR},
      {"CTS output flow control", {19200, 8, Parity::None, StopBits::One, PortFlag::CtsOutputFlow}, B19200,
       CS8 | CRTSCTS, IGNPAR},
      {"XON/XOFF both ways",
       {19200, 8, Parity::None, StopBits::One, PortFlag::XonXoffOutput | PortFlag::XonXoffInput}, B19200, CS8,
       IGNPAR | IXON | IXOFF},
  };
  const tcflag_t cflagMask = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
  const tcflag_t iflagMask = INPCK | IGNPAR | IXON | IXOFF;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    termios wanted{};
    ASSERT_TRUE(TermiosForSettings(c.settings, Cooked(), wanted));
    EXPECT_EQ(cfgetospeed(&wanted), c.speed);
    EXPECT_EQ(cfgetispeed(&wanted), c.speed);
    EXPECT_EQ(wanted.c_cflag & cflagMask, c.cflagBits);
    EXPECT_EQ(wanted.c_iflag & iflagMask, c.iflagBits);
    // Always raw, with the receiver on and the modem lines ignored for
    // reading; DTR and RTS drop when the port is closed.
    EXPECT_EQ(wanted.c_cflag & (CREAD | CLOCAL | HUPCL), tcflag_t(CREAD | CLOCAL | HUPCL));
    EXPECT_EQ(wanted.c_iflag & (ICRNL | ISTRIP), 0u);
    EXPECT_EQ(wanted.c_oflag, 0u);
    EXPECT_EQ(wanted.c_lflag, 0u);
    EXPECT_EQ(wanted.c_cc[VMIN], 1);
    EXPECT_EQ(wanted.c_cc[VTIME], 0);

    // And back: the same settings, Binary always on.
    const PortSettings back = SettingsForTermios(wanted);
    EXPECT_EQ(back.baudRate, c.settings.baudRate);
    EXPECT_EQ(back.dataBits, c.settings.dataBits);
    EXPECT_EQ(back.parity, c.settings.parity);
    EXPECT_EQ(back.stopBits, c.settings.stopBits);
    const uint32_t flowAndParity = PortFlag::ParityCheck | PortFlag::CtsOutputFlow | PortFlag::XonXoffOutput |
                                   PortFlag::XonXoffInput;
    EXPECT_EQ(back.flags & flowAndParity, c.settings.flags & flowAndParity);
    EXPECT_NE(back.flags & PortFlag::Binary, 0u);
  }
}

TEST(TermiosForSettings, ARateWithoutALinuxCodeIsRefusedAndChangesNothing) {
  for (const uint32_t rate : {0u, 12345u, 19201u}) {
    SCOPED_TRACE(rate);
    termios wanted = Cooked();
    const termios before = wanted;
    EXPECT_FALSE(TermiosForSettings({rate, 8, Parity::None, StopBits::One, PortFlag::Binary}, Cooked(), wanted));
    EXPECT_EQ(wanted.c_cflag, before.c_cflag);
    EXPECT_EQ(wanted.c_lflag, before.c_lflag);
  }
}

TEST(CharacterMicros, IsOneCharacterWithItsFramingBitsAtTheRateRoundedUp) {
  // A start bit, the data bits, a parity bit if any, the stop bits.
  struct Case {
    PortSettings settings;
    uint32_t micros;
  } cases[] = {
      {{19200, 8, Parity::None, StopBits::One, PortFlag::Binary}, 521},     // 10 bits: 520.8 us
      {{9600, 7, Parity::Even, StopBits::Two, PortFlag::Binary}, 1146},     // 11 bits: 1145.8 us
      {{115200, 8, Parity::None, StopBits::One, PortFlag::Binary}, 87},     // 10 bits: 86.8 us
      {{1200, 5, Parity::Odd, StopBits::One, PortFlag::Binary}, 6667},      // 8 bits: 6666.7 us
      {{230400, 6, Parity::Mark, StopBits::One, PortFlag::Binary}, 40},     // 9 bits: 39.1 us
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings.baudRate);
    termios tio{};
    ASSERT_TRUE(TermiosForSettings(c.settings, Cooked(), tio));
    EXPECT_EQ(CharacterMicros(tio), c.micros);
  }
  termios unknownRate = Cooked();
  cfsetospeed(&unknownRate, B50);
  EXPECT_EQ(CharacterMicros(unknownRate), 0u);
}
