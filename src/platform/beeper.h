// The system sounds a run makes: one default beep at its end, and the
// question sound when the operator has to act. A front end that tells a
// pass from a failure by ear (the bench window) sounds the information or
// the error sound at a run's end instead.
#pragma once

#include <cstdint>

namespace zel::platform {

inline constexpr uint32_t kBeepDefault = 0x00;
inline constexpr uint32_t kBeepError = 0x10;
inline constexpr uint32_t kBeepQuestion = 0x20;
inline constexpr uint32_t kBeepInformation = 0x40;

class Beeper {
 public:
  virtual ~Beeper() = default;
  virtual void Beep(uint32_t type) = 0;
};

// Rings the terminal bell on standard error when that is a terminal;
// silent otherwise. For the headless runner.
class TerminalBeeper final : public Beeper {
 public:
  void Beep(uint32_t type) override;
};

}  // namespace zel::platform
