// Asks the results store, off the UI thread, whether the station is
// verified by its rules' [verify], for the bench's status line: the store
// (and a fleet's server, up to the rules' deadline) must never hold the
// window up. A lookup as the port lists' (ui_kit/background_lookup.h): one
// question at a time on a thread of its own, one asked meanwhile waits and
// a newer one replaces it. A child of the window: it goes with it, joining
// a question still being asked.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "rules/rules_decision.h"
#include "ui_kit/background_lookup.h"

namespace zel::bench_ui {

// What the status line shows of the station.
struct StationStateAnswer {
  bool known = false;     // the rules could be applied at all
  rules::StationState state;
  int64_t asked = 0;      // when, in Unix milliseconds
  std::string problem;    // why not known
  std::string fallback;   // the rules went by this station's runs alone
};

// A question that fails answers nothing known, and why.
inline StationStateAnswer StationStateUnknown(const std::exception& error) {
  StationStateAnswer answer;
  answer.problem = error.what();
  return answer;
}

using StationStateLookup = ui::BackgroundLookup<StationStateAnswer>;

}  // namespace zel::bench_ui
