// Fisher's exact test of a 2×2 table, one-sided: how likely a row's count
// is this high or higher when both rows share one rate, the margins fixed.
#pragma once

#include <cstdint>

namespace zel::report {

// The table     counted   not counted
//   this row       a          b
//   the others     c          d
// P(X >= a), X the hypergeometric count of the first row's cell: of the
// a + c counted among all a + b + c + d, how many fall in the a + b of the
// first row. 1 where the first row is empty or the table has no counted
// one; each term from log-factorials (lgamma), so that tables of millions
// stay exact to many digits and never overflow.
double FisherGreaterP(int64_t a, int64_t b, int64_t c, int64_t d);

}  // namespace zel::report
