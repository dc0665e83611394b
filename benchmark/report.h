// The bench's table: sections of rows, each a measure with its value and,
// where there is one, its goal and whether the value meets it; plus the
// small helpers that turn repetitions into one figure.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace zel::bench {

enum class Verdict { None, Met, Missed };

class Table {
 public:
  void Section(const std::string& title, const std::string& note = "");
  void Row(const std::string& measure, const std::string& value, const std::string& goal = "",
           Verdict verdict = Verdict::None);
  // Writes the table; the columns are as wide as their widest cell.
  void Print(std::FILE* out) const;
  int Missed() const;

 private:
  struct Line {
    bool heading = false;
    std::string measure;  // or the section's title
    std::string value;    // or the section's note
    std::string goal;
    Verdict verdict = Verdict::None;
  };
  std::vector<Line> lines_;
};

inline Verdict MetIf(bool met) { return met ? Verdict::Met : Verdict::Missed; }

// The middle value (the mean of the two middle ones for an even count).
double Median(std::vector<double> values);
// `value` with `decimals` digits after the point.
std::string Fixed(double value, int decimals);
// Progress on standard error while the bench runs.
void Progress(const std::string& text);

}  // namespace zel::bench
