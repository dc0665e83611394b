// Fixture health for a terminal: one line a port, in columns, the suspect
// ports first and marked.
#include <algorithm>
#include <cstdio>

#include "platform/display_text.h"
#include "report/report_output.h"

namespace zel::report {
namespace {

// How many columns a text takes on a terminal: a character of the wide
// East Asian forms two, any other one (a column's width is counted so).
size_t Columns(const std::string& utf8) {
  size_t columns = 0;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length && i + k < utf8.size(); ++k) c = (c << 6) | (utf8[i + k] & 0x3F);
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
                      (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6);
    columns += wide ? 2 : 1;
    i += length;
  }
  return columns;
}

std::string Share(const std::optional<double>& share) {
  if (!share) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %%", *share * 100.0);
  return text;
}

}  // namespace

std::string PValueText(double p) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2g", p);
  return text;
}

std::string FixtureTableText(const std::vector<PortHealth>& ports) {
  std::vector<std::vector<std::string>> rows = {
      {"", "station", "port", "runs", "failures", "unconfirmed", "share", "others", "p", ""}};
  for (const PortHealth& p : ports) {
    rows.push_back({p.suspect ? "!" : "", platform::OneLineNoFormat(p.station), platform::OneLineNoFormat(p.port),
                    std::to_string(p.runs), std::to_string(p.failures), std::to_string(p.unconfirmed), Share(p.Share()),
                    Share(p.OthersShare()), PValueText(p.pValue), p.suspect ? "suspect" : "-"});
  }
  std::vector<size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows) {
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], Columns(row[c]));
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      // Names to the left, figures to the right.
      const std::string fill(widths[c] - Columns(row[c]), ' ');
      const bool figure = c >= 3 && c <= 8;
      line += (c == 0 ? "" : "  ") + (figure ? fill + row[c] : row[c] + fill);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

}  // namespace zel::report
