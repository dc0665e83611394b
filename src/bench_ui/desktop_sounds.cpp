/*
 * Maps a beep type to a sound event and plays it on the application's thread, with
 * QApplication::beep() as the fallback when canberra is not built in or does not accept the sound.
 * Beep hands over to Play, which alone creates context_ and sets unavailable_, so neither needs a
 * lock.
 */
#include "bench_ui/desktop_sounds.h"

#include <QApplication>
#include <QThread>

#ifdef ZEL_HAVE_CANBERRA
#include <canberra.h>
#endif

namespace zel::bench_ui {

const char* SoundEventFor(uint32_t type) {
  switch (type) {
    case platform::kBeepInformation: return "complete";
    case platform::kBeepError: return "dialog-error";
    case platform::kBeepQuestion: return "dialog-question";
    default: return "bell";
  }
}

struct DesktopSounds::Context {
#ifdef ZEL_HAVE_CANBERRA
  ca_context* canberra = nullptr;
#endif
};

DesktopSounds::DesktopSounds() = default;

DesktopSounds::~DesktopSounds() {
#ifdef ZEL_HAVE_CANBERRA
  if (context_ != nullptr && context_->canberra != nullptr) ca_context_destroy(context_->canberra);
#endif
  delete context_;
}

void DesktopSounds::Beep(uint32_t type) {
  QCoreApplication* const app = QCoreApplication::instance();
  // Without an application object there is no UI thread to play on, so the beep is dropped.
  if (app == nullptr) return;
  if (QThread::currentThread() == app->thread()) {
    Play(type);
  } else {
    // The queued call runs in the thread uiThreadSide_ lives in, so this object must be created on
    // the UI thread.
    QMetaObject::invokeMethod(&uiThreadSide_, [this, type] { Play(type); }, Qt::QueuedConnection);
  }
}

void DesktopSounds::Play(uint32_t type) {
#ifdef ZEL_HAVE_CANBERRA
  // Setup is tried once: a failed create or open sets unavailable_ for good, and later sounds go
  // straight to the bell.
  if (!unavailable_ && context_ == nullptr) {
    context_ = new Context;
    if (ca_context_create(&context_->canberra) != CA_SUCCESS) {
      context_->canberra = nullptr;
      unavailable_ = true;
    } else {
      // The sound server only: without one the ALSA driver would write its
      // own complaints to standard error, in no program's name.
      ca_context_set_driver(context_->canberra, "pulse");
      ca_context_change_props(context_->canberra, CA_PROP_APPLICATION_NAME, "zeltest", CA_PROP_APPLICATION_ID,
                              "zeltest", nullptr);
      if (ca_context_open(context_->canberra) != CA_SUCCESS) unavailable_ = true;
    }
  }
  if (!unavailable_ &&
      ca_context_play(context_->canberra, 0, CA_PROP_EVENT_ID, SoundEventFor(type), CA_PROP_EVENT_DESCRIPTION,
                      "zeltest bench", nullptr) == CA_SUCCESS) {
    return;
  }
#else
  (void)type;
#endif
  QApplication::beep();
}

}  // namespace zel::bench_ui
