// The bench's look at its own ports' fixture health (report/fixture_health.h):
// the station's own store file asked, off the UI thread, which of the
// station's ports failed good units in the last 7 days, at start-up and
// after each run, so that a suspect socket's row is marked before the next
// unit goes in. A burst of runs ending makes at most two lookups.
#pragma once

#include <QObject>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

#include "report/fixture_health.h"

namespace zel::ui {
template <class Answer>
class BackgroundLookup;
}

namespace zel::bench_ui {

class FixtureCheck {
 public:
  // On the UI thread: what the rows do with the station's ports' figures
  // (none: the store could not be read, or has no run yet).
  using Apply = std::function<void(const std::vector<report::PortHealth>& ports)>;

  // The lookups are children of `parent` and go with it.
  FixtureCheck(QObject* parent, store::StoreSetting setting, std::string station, Apply apply);

  // From the UI thread.
  void Request();
  // A lookup is running or waiting, its answer not yet applied.
  bool Pending() const;

 private:
  store::StoreSetting setting_;
  std::string station_;
  Apply apply_;
  ui::BackgroundLookup<std::vector<report::PortHealth>>* lookup_;
};

// What the operator is told of a suspect port, a line each: that it fails
// good units, its figures against its station's other ports, what to do.
QStringList SuspectPortLines(const report::PortHealth& port);

}  // namespace zel::bench_ui
