#include "cli/port_labels.h"

#include <map>

namespace zel::cli {

std::vector<std::string> PortLabels(const std::vector<std::string>& ports) {
  std::vector<std::string> labels = ports;
  // Each round gives every label that is not yet unique its position, which
  // is unique; a name that happens to look like "sim#2" may take a second
  // round.
  for (bool clash = true; clash;) {
    std::map<std::string, int> uses;
    for (const std::string& label : labels) ++uses[label];
    clash = false;
    for (size_t i = 0; i < labels.size(); ++i) {
      if (uses[labels[i]] > 1) {
        labels[i] += "#" + std::to_string(i + 1);
        clash = true;
      }
    }
  }
  return labels;
}

}  // namespace zel::cli
