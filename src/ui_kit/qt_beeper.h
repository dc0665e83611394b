// The window's beeper: the desktop's bell. Qt's bell belongs to the UI
// thread, so a beep from a runner thread is queued there; the runner does not
// wait for it.
#pragma once

#include "platform/beeper.h"

namespace zel::ui {

class QtBeeper final : public platform::Beeper {
 public:
  // Every type sounds the same bell: the desktop offers only one.
  void Beep(uint32_t type) override;
};

}  // namespace zel::ui
