/*
 * Collects headings and rows in the order they are added and prints them only at the end, when the
 * widest cell of each column over the whole table is known. Headings and rows share one record
 * type, a flag telling them apart. The helpers beside it reduce repeated timings to one figure and
 * format it, and progress goes to standard error so that it does not mix with a table on standard
 * output.
 */
#include "report.h"

#include <algorithm>

namespace zel::bench {
namespace {

// Display width in columns: one per code point (the table is ASCII but for
// a few symbols).
size_t Width(const std::string& text) {
  size_t width = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and add nothing: "µs" is three bytes but two
  // columns.
  for (const char c : text) width += (static_cast<unsigned char>(c) & 0xC0) == 0x80 ? 0 : 1;
  return width;
}

std::string Padded(const std::string& text, size_t width, bool right) {
  // The comparison comes first because the subtraction is unsigned and would wrap for a text wider
  // than the column.
  const size_t pad = width > Width(text) ? width - Width(text) : 0;
  return right ? std::string(pad, ' ') + text : text + std::string(pad, ' ');
}

}  // namespace

void Table::Section(const std::string& title, const std::string& note) {
  lines_.push_back(Line{true, title, note, "", Verdict::None});
}

void Table::Row(const std::string& measure, const std::string& value, const std::string& goal, Verdict verdict) {
  lines_.push_back(Line{false, measure, value, goal, verdict});
}

int Table::Missed() const {
  // Headings carry Verdict::None, so they never count.
  return static_cast<int>(std::count_if(lines_.begin(), lines_.end(),
                                         [](const Line& line) { return line.verdict == Verdict::Missed; }));
}

void Table::Print(std::FILE* out) const {
  size_t measureWidth = 0;
  size_t valueWidth = 0;
  size_t goalWidth = 0;
  for (const Line& line : lines_) {
    // Long titles and notes must not stretch the columns.
    if (line.heading) continue;
    measureWidth = std::max(measureWidth, Width(line.measure));
    valueWidth = std::max(valueWidth, Width(line.value));
    goalWidth = std::max(goalWidth, Width(line.goal));
  }
  for (const Line& line : lines_) {
    if (line.heading) {
      std::fprintf(out, "\n%s\n", line.measure.c_str());
      if (!line.value.empty()) std::fprintf(out, "  %s\n", line.value.c_str());
      continue;
    }
    const char* verdict = line.verdict == Verdict::Met ? "met" : line.verdict == Verdict::Missed ? "MISSED" : "";
    std::string text = "  " + Padded(line.measure, measureWidth, false) + "  " + Padded(line.value, valueWidth, true);
    if (!line.goal.empty() || line.verdict != Verdict::None) {
      text += "  " + Padded(line.goal, goalWidth, false) + "  " + verdict;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    std::fprintf(out, "%s\n", text.c_str());
  }
}

double Median(std::vector<double> values) {
  // Without this an empty list would be indexed out of range below.
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

void Progress(const std::string& text) {
  std::fprintf(stderr, "zelbench: %s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace zel::bench
