// Windows command-line splitting (shell and C runtime) and quoting.
#include <gtest/gtest.h>

#include "platform/process.h"

namespace platform {
namespace {

using Args = std::vector<std::string>;

TEST(CommandLine, ShellSplitter) {
  const std::pair<const char*, Args> cases[] = {
      {"prog a b", {"prog", "a", "b"}},
      {"prog  a\t\tb  ", {"prog", "a", "b"}},
      {"\"C:\\Program Files\\x.exe\" a", {"C:\\Program Files\\x.exe", "a"}},
      {"\"C:\\dir\\\" a", {"C:\\dir\\", "a"}},  // no escapes in the program name
      {"\"a\"b c", {"a", "b", "c"}},            // program name ends at its closing quote
      {"p \"a b\" c", {"p", "a b", "c"}},
      {"p a\\\\b", {"p", "a\\\\b"}},         // backslashes alone are literal
      {"p a\\\\\\\"b", {"p", "a\\\"b"}},     // 2N+1 backslashes + quote
      {"p \"a\\\\\" b", {"p", "a\\", "b"}},  // 2N backslashes + quote
      {"p \\\"a\\\"", {"p", "\"a\""}},
      {"p \"\"", {"p", ""}},
      {"p \"a\"\"b c\"", {"p", "a\"b", "c"}},  // "" in quotes ends the quotes here
      {"p \"\"\"a\"\"\"", {"p", "\"a\""}},
      {"p a\"b c\"d", {"p", "ab cd"}},
  };
  for (auto& [line, want] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(command_line_to_argv(line), want);
  }
}

TEST(CommandLine, RuntimeSplitter) {
  const std::pair<const char*, Args> cases[] = {
      {"prog a b", {"prog", "a", "b"}},
      {"\"C:\\Program Files\\x.exe\" a", {"C:\\Program Files\\x.exe", "a"}},
      {"\"a\"b c", {"ab", "c"}},  // quotes only toggle in the name
      {"p a\\\\\\\"b", {"p", "a\\\"b"}},
      {"p \"a\\\\\" b", {"p", "a\\", "b"}},
      {"p \"\"", {"p", ""}},
      {"p \"a\"\"b c\"", {"p", "a\"b c"}},  // "" in quotes: a quote, still quoted
      {"p a\"b c\"d", {"p", "ab cd"}},
      {"p \\\\server\\share", {"p", "\\\\server\\share"}},
  };
  for (auto& [line, want] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(crt_split_args(line), want);
  }
}

TEST(CommandLine, QuotingRoundTripsThroughBothSplitters) {
  const Args nasty = {
      "",
      "plain",
      "two words",
      "tab\there",
      "quote\"inside",
      "\"",
      "\\",
      "\\\\",
      "trail\\",
      "trail with space\\",
      "a\\\"b",
      "\\\"",
      "\"\"",
      "x\"\"y z",
      "C:\\Program Files\\",
      "中文 路径",
      "--vault-open=D:\\A B\\",
      "\\\\?\\C:\\a b",
      "a\nb",
  };
  for (const auto& a : nasty) {
    SCOPED_TRACE(a);
    std::string line =
        join_command_line({"C:\\Program Files\\Brindlecove\\Brindlecove.exe", a, "z"});
    Args want = {"C:\\Program Files\\Brindlecove\\Brindlecove.exe", a, "z"};
    EXPECT_EQ(command_line_to_argv(line), want) << line;
    EXPECT_EQ(crt_split_args(line), want) << line;
  }
  EXPECT_EQ(quote_arg("plain"), "plain");
  EXPECT_EQ(quote_arg("a b"), "\"a b\"");
  EXPECT_EQ(quote_arg("a\\ b\\"), "\"a\\ b\\\\\"");
  EXPECT_EQ(quote_arg("a\"b"), "\"a\\\"b\"");
}

}  // namespace
}  // namespace platform
