#pragma once
// BC_TRY(expr): evaluates a std::expected; on failure returns its error from the enclosing
// function (which must return a std::expected with a compatible error type), otherwise yields
// the expression's value (nothing for std::expected<void, E>). A GCC statement expression, so
// the happy path reads straight down:
//   auto file = BC_TRY(platform::File::open(path, platform::OpenMode::Read));
#include <expected>
#include <utility>

#define BC_TRY(...)                                                                           \
  ({                                                                                          \
    auto&& bc_try_result_ = (__VA_ARGS__);                                                    \
    if (!bc_try_result_)                                                                      \
      return std::unexpected(std::forward<decltype(bc_try_result_)>(bc_try_result_).error()); \
    std::forward<decltype(bc_try_result_)>(bc_try_result_).value();                           \
  })
