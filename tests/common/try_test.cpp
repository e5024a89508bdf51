/*
 * Checks BC_TRY, which yields the value of a std::expected or makes the enclosing function return
 * its error. Small helpers use it as an initializer, as a bare statement and inside a return
 * expression, and the test reads their results.
 */
#include "common/try.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

std::expected<int, std::string> parse_digit(char c) {
  if (c < '0' || c > '9') return std::unexpected(std::string("not a digit: ") + c);
  return c - '0';
}

std::expected<void, std::string> check_even(int v) {
  if (v % 2) return std::unexpected("odd");
  return {};
}

// "24x6" ends at 'x' with the parser's error, so the 6 is not reached; "243" parses fully but
// fails the even check on 3.
std::expected<int, std::string> sum_of_even_digits(std::string_view s) {
  int sum = 0;
  for (char c : s) {
    const int d = BC_TRY(parse_digit(c));
    BC_TRY(check_even(d));
    sum += d;
  }
  return sum;
}

std::expected<std::unique_ptr<int>, std::string> boxed(int v) {
  if (v < 0) return std::unexpected("negative");
  return std::make_unique<int>(v);
}

std::expected<int, std::string> unbox(int v) {
  std::unique_ptr<int> p = BC_TRY(boxed(v));  // move-only values come out
  return *p;
}

std::expected<int, std::string> from_lvalue(const std::expected<int, std::string>& held) {
  return BC_TRY(held) + 1;  // a named result is copied, not emptied
}

TEST(BcTry, ValueOrFirstError) {
  EXPECT_EQ(sum_of_even_digits("2468").value(), 20);
  EXPECT_EQ(sum_of_even_digits("24x6").error(), "not a digit: x");
  EXPECT_EQ(sum_of_even_digits("243").error(), "odd");
  EXPECT_EQ(unbox(5).value(), 5);
  EXPECT_EQ(unbox(-1).error(), "negative");
  const std::expected<int, std::string> held = 41;
  EXPECT_EQ(from_lvalue(held).value(), 42);
  // Still 41 after the call, so the macro did not move from the held result.
  EXPECT_EQ(held.value(), 41);
  const std::expected<int, std::string> bad = std::unexpected("kept");
  EXPECT_EQ(from_lvalue(bad).error(), "kept");
}

}  // namespace
