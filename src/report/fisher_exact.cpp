#include "report/fisher_exact.h"

#include <algorithm>
#include <cmath>

namespace zel::report {
namespace {

// log C(n, k), for 0 <= k <= n.
double LogChoose(int64_t n, int64_t k) {
  return std::lgamma(static_cast<double>(n) + 1.0) - std::lgamma(static_cast<double>(k) + 1.0) -
         std::lgamma(static_cast<double>(n - k) + 1.0);
}

}  // namespace

double FisherGreaterP(int64_t a, int64_t b, int64_t c, int64_t d) {
  if (a < 0 || b < 0 || c < 0 || d < 0) return 1.0;
  const int64_t row = a + b, counted = a + c, all = a + b + c + d;
  if (row == 0 || counted == 0) return 1.0;
  // P(X = x) = C(counted, x) C(all - counted, row - x) / C(all, row), for x
  // from a (or the least the first row can hold) up to the most it can
  // hold. The terms are summed scaled by the largest, so that none
  // underflows before it is added.
  const int64_t first = std::max(a, row + counted - all), last = std::min(row, counted);
  if (first > last) return 0.0;
  const double whole = LogChoose(all, row);
  const auto logTerm = [&](int64_t x) { return LogChoose(counted, x) + LogChoose(all - counted, row - x) - whole; };
  double peak = -INFINITY;
  for (int64_t x = first; x <= last; ++x) peak = std::max(peak, logTerm(x));
  double sum = 0.0;
  for (int64_t x = first; x <= last; ++x) sum += std::exp(logTerm(x) - peak);
  return std::min(1.0, std::exp(peak) * sum);
}

}  // namespace zel::report
