// Library loading, stack traces and Unicode character classes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/module.h"
#include "platform/stack_trace.h"
#include "platform/unicode.h"
#include "test_support/test_machine.h"

namespace platform {
namespace {

TEST(Libraries, LoadByNameAndByWindowsPath) {
  TestMachine machine;
  auto by_name = load_library("libm.so.6");
  ASSERT_TRUE(by_name) << by_name.error();
  using CosFn = double (*)(double);
  auto cos_fn = reinterpret_cast<CosFn>(library_symbol(*by_name, "cos"));
  ASSERT_NE(cos_fn, nullptr);
  EXPECT_EQ(cos_fn(0.0), 1.0);
  EXPECT_EQ(library_symbol(*by_name, "no_such_export_here"), nullptr);
  EXPECT_EQ(library_symbol(Library{}, "cos"), nullptr);

  // The same library by the Windows path of the module that holds `cos`.
  auto path = module_file_name(reinterpret_cast<const void*>(cos_fn));
  ASSERT_TRUE(path);
  auto by_path = load_library(*path);
  ASSERT_TRUE(by_path) << by_path.error();
  EXPECT_EQ(library_symbol(*by_path, "cos"), reinterpret_cast<void*>(cos_fn));
  free_library(*by_path);
  free_library(*by_name);
}

TEST(Libraries, WhatCannotBeLoadedSaysWhy) {
  TestMachine machine;
  ASSERT_TRUE(write_file("C:\\not_a_library.dll", std::string_view("not a library")));
  for (const char* name : {"C:\\not_a_library.dll", "C:\\missing\\x.dll", "no_such_library.so.9",
                           "Q:\\no_such_drive\\x.dll"}) {
    SCOPED_TRACE(name);
    auto lib = load_library(name);
    ASSERT_FALSE(lib);
    EXPECT_FALSE(lib.error().empty());
  }
}

[[gnu::noinline]] std::vector<std::string> trace_here(size_t skip) {
  auto frames = stack_trace(skip);
  asm volatile("" ::: "memory");  // keeps the call from becoming a tail call
  return frames;
}

TEST(StackTraces, StartAtTheCallerAndSkipOnRequest) {
  const auto all = trace_here(0);
  const auto fewer = trace_here(2);
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ(fewer.size() + 2, all.size());
  for (const auto& frame : all) EXPECT_NE(frame, "?");
  // Below the two left out both traces are the same frames, except the test body's own frame: it
  // is called from two places, and a build that keeps the tracer's inner frame (no inlining)
  // shows that call site as the first frame kept.
  EXPECT_EQ(std::vector<std::string>(all.begin() + 3, all.end()),
            std::vector<std::string>(fewer.begin() + 1, fewer.end()));
}

TEST(Unicode, LettersAndNumbersOfAnyScript) {
  struct Case {
    char32_t c;
    bool expected;
  } cases[] = {
      {U'A', true},     {U'z', true},      {U'\u00E9', true},  // é
      {U'\u0416', true},                                       // Ж
      {U'\u4E2D', true},                                       // 中
      {U'\u01C5', true},                                       // ǅ, title case
      {U'\u02B0', true},                                       // ʰ, modifier letter
      {U'7', true},     {U'\u0663', true},                     // Arabic-Indic three
      {U'\u216B', true},                                       // Ⅻ, letter number
      {U'\u00BD', true},                                       // ½, other number
      {U'\u2460', true},                                       // ①
      {U' ', false},    {U'-', false},     {U'_', false},      {U'.', false},
      {U'\u3002', false},                                      // 。
      {U'\u00A0', false},                                      // no-break space
      {U'\u0301', false},                                      // combining acute accent
      {U'\U0001F600', false},                                  // 😀
      {U'\0', false},
  };
  for (const auto& [c, expected] : cases)
    EXPECT_EQ(is_letter_or_number(c), expected) << std::hex << static_cast<uint32_t>(c);
}

}  // namespace
}  // namespace platform
