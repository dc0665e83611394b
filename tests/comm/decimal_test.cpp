/*
 * Checks two decimal parsers: one takes a whole text as a signed int, the other reads a count from
 * the front of a reply and holds it to a block size.
 */
#include "comm/decimal.h"

#include <gtest/gtest.h>

using namespace zel::comm;
TEST(ParseDecimal, AcceptsSignedNumbersWithSurroundingSpace) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"0", 0}, {"2", 2}, {"  9 ", 9}, {"\n12", 12}, {"-1", -1}, {"+7", 7}, {"2147483647", 2147483647},
               {"-2147483648", -2147483647 - 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int value = 12345;
    ASSERT_TRUE(ParseDecimal(c.text, value));
    EXPECT_EQ(value, c.value);
  }
}

TEST(ParseDecimal, RejectsWhatIsNoNumberWithoutTouchingTheValue) {
  // 2147483648 and -2147483649 lie one past either end of a 32-bit int; the last text overflows 64
  // bits too.
  for (const char* text : {"", " ", "-", "ERROR", "12a", "1 2", "0x10", "2147483648", "-2147483649",
                           "99999999999999999999999"}) {
    SCOPED_TRACE(text);
    int value = 12345;
    EXPECT_FALSE(ParseDecimal(text, value));
    EXPECT_EQ(value, 12345);
  }
}

TEST(ParseReadCount, TakesTheFirstFieldAfterLeadingSpaces) {
  struct Case {
    const char* reply;
    // Leading zeros stay decimal: 00012 is 12, where octal would give 10.
    int count;
  } cases[] = {{"512", 512}, {"0", 0}, {"  37 xyz", 37}, {"37", 37}, {"00012", 12}, {"5 ", 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    int count = -5;
    ASSERT_TRUE(ParseReadCount(c.reply, 512, count));
    EXPECT_EQ(count, c.count);
  }
}

TEST(ParseReadCount, RejectsCountsOutsideTheBlockAndNonDigits) {
  // 513 is one over the limit passed in, and a leading newline, which ParseDecimal skips, is
  // refused here.
  for (const char* reply : {"", "   ", "513", "-1", "3x7", "99999999999999999999", "OK", "\n12"}) {
    SCOPED_TRACE(reply);
    int count = -5;
    EXPECT_FALSE(ParseReadCount(reply, 512, count));
  }
}
