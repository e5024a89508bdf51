#pragma once
// Calling a bound command as the page does, for the tests of a subsystem's command table.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/dispatcher.h"

namespace test_support {

// How a test expects a command to be bound: either way, or as a quick or a long command.
enum class Bound { Either, Sync, Long };

// Runs `name` from `table` with `args`, sent from `window` ("" when no window matters). A command
// that is not bound fails the test and answers "unbound <name>"; a command bound otherwise than
// `bound` says fails the test too, and still runs as it is bound.
inline core::CommandResult call_command(const core::CommandTable& table, const std::string& name,
                                        nlohmann::json args, Bound bound = Bound::Either,
                                        std::string window = {}) {
  const auto* entry = table.find(name);
  EXPECT_NE(entry, nullptr) << "unbound " << name;
  if (!entry) return std::unexpected("unbound " + name);
  if (bound == Bound::Sync) {
    EXPECT_FALSE(entry->is_long) << name << " is a long command";
  } else if (bound == Bound::Long) {
    EXPECT_TRUE(entry->is_long) << name << " is a quick command";
  }
  const core::Args call_args(name, std::move(args), std::move(window));
  return entry->is_long ? entry->long_run(call_args) : entry->sync(call_args);
}

}  // namespace test_support
