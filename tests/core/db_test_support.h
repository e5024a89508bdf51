#pragma once
// Shared fixture of the database and log tests: a stand-in machine with the data folder made.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/app_paths.h"
#include "core/sqlite.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/path.h"
#include "test_support/test_machine.h"

namespace core_test {

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_clock(&clock_);
    ASSERT_TRUE(platform::create_dir_all(core::app_data_dir()));
  }
  void TearDown() override { platform::set_clock(nullptr); }

  std::string data_dir() const { return core::app_data_dir(); }
  std::string db_path() const { return platform::join(data_dir(), "brindlecove.db"); }
  std::filesystem::path host(const std::string& win) const { return *platform::to_host(win); }

  platform::TestMachine machine_;
  platform::ManualClock clock_{1'767'225'600'000};  // 2026-01-01 00:00:00 UTC
};

// Column names of a table, in order.
inline std::vector<std::string> columns_of(core::SqlConnection& c, const std::string& table) {
  std::vector<std::string> out;
  auto st = c.prepare("PRAGMA table_info(" + table + ")");
  EXPECT_TRUE(st.has_value());
  if (!st) return out;
  while (st->step().value_or(false)) out.push_back(st->column_text(1));
  return out;
}

}  // namespace core_test
