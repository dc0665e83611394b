// The bench window's sounds: the desktop's sound theme (the freedesktop
// sound events, played by libcanberra), so that a pass and a failure
// sound different: "complete" for a pass, "dialog-error" for a failure or
// a port that did not open, "dialog-question" when the operator must act,
// "bell" otherwise. Where there is no canberra, no sound server or no such
// sound, the desktop's bell, as the one-unit window's beep.
#pragma once

#include <QObject>
#include <cstdint>

#include "platform/beeper.h"

namespace zel::bench_ui {

// The sound event a beep type plays.
const char* SoundEventFor(uint32_t type);

class DesktopSounds final : public platform::Beeper {
 public:
  DesktopSounds();
  ~DesktopSounds() override;
  DesktopSounds(const DesktopSounds&) = delete;
  DesktopSounds& operator=(const DesktopSounds&) = delete;

  // From any thread; played on the UI thread, without waiting for it.
  void Beep(uint32_t type) override;

 private:
  void Play(uint32_t type);
  struct Context;
  Context* context_ = nullptr;  // made at the first sound, on the UI thread
  bool unavailable_ = false;
  // What a sound from another thread is queued to: the queued sounds go
  // with it.
  QObject uiThreadSide_;
};

}  // namespace zel::bench_ui
