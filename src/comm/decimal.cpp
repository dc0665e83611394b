/*
 * Turns digits from the unit's replies into ints, writing the output argument only on success. One
 * parser wants a signed number filling the whole trimmed string, the other an unsigned field at
 * its head.
 */
#include "comm/decimal.h"

namespace zel::comm {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool ParseDecimal(const std::string& text, int& value) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsSpace(text[begin])) ++begin;
  while (end > begin && IsSpace(text[end - 1])) --end;
  bool negative = false;
  if (begin < end && (text[begin] == '+' || text[begin] == '-')) {
    negative = text[begin] == '-';
    ++begin;
  }
  if (begin == end) return false;
  long long magnitude = 0;
  for (size_t i = begin; i < end; ++i) {
    if (!IsDigit(text[i])) return false;
    magnitude = magnitude * 10 + (text[i] - '0');
    // Checked at each digit, so a long digit run cannot overflow; 2147483648 passes here because
    // its negative fits an int, and the signed check below refuses the positive.
    if (magnitude > 2147483648LL) return false;
  }
  const long long signedValue = negative ? -magnitude : magnitude;
  if (signedValue > 2147483647LL || signedValue < -2147483648LL) return false;
  value = static_cast<int>(signedValue);
  return true;
}

bool ParseReadCount(const std::string& reply, int limit, int& count) {
  size_t i = 0;
  while (i < reply.size() && reply[i] == ' ') ++i;
  const size_t begin = i;
  int value = 0;
  for (; i < reply.size() && reply[i] != ' '; ++i) {
    if (!IsDigit(reply[i])) return false;
    value = value * 10 + (reply[i] - '0');
    // With a limit of 512, "5120" fails at its fourth digit.
    if (value > limit) return false;
  }
  // An empty or all-space reply must not pass as 0, which the text read would take for the end of
  // the file.
  if (i == begin) return false;
  count = value;
  return true;
}

}  // namespace zel::comm
