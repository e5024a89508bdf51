/*
 * Tests how failed attempts are counted and turned into a timed lockout. A test saves a policy of
 * threshold and length, records failures, and moves the simulated clock to watch the remaining
 * time fall. Reaching the threshold sets the count back to 0, so the count and the remaining time
 * are checked together.
 */
#include <gtest/gtest.h>

#include "vault_store/vault_settings.h"
#include "vault_test_machine.h"

namespace vault_store {
namespace {

using namespace std::chrono_literals;

class LockoutTest : public vault_test::VaultMachineTest {
 protected:
  void set_policy(uint32_t failures, uint64_t seconds) {
    VaultSettings s;
    s.lock_after_failures = failures;
    s.lock_seconds = seconds;
    ASSERT_TRUE(save_vault_settings(s));
  }
  uint32_t count() { return failed_attempts_lock().state.count; }
  void fail(int times) {
    for (int i = 0; i < times; ++i) record_failed_attempt();
  }
};

TEST_F(LockoutTest, ThresholdStartsLockoutThatRunsOutOnTheClock) {
  set_policy(3, 60);
  fail(2);
  EXPECT_EQ(lockout_remaining_secs(), 0u);
  EXPECT_EQ(count(), 2u);

  fail(1);
  EXPECT_EQ(count(), 0u);
  EXPECT_EQ(lockout_remaining_secs(), 60u);
  EXPECT_EQ(vault_settings_json()["lockRemaining"], 60);

  clock_.advance(1ms);  // the fraction is dropped
  EXPECT_EQ(lockout_remaining_secs(), 59u);

  fail(5);  // not counted while it runs
  EXPECT_EQ(count(), 0u);

  // 60'000 - 1 - 59'499 leaves 500 ms. Dropping the fraction would give 0 while the lockout still
  // runs, so 1 is reported.
  clock_.advance(59'499ms);  // 0.5 s left
  EXPECT_EQ(lockout_remaining_secs(), 1u);
  clock_.advance(500ms);
  EXPECT_EQ(lockout_remaining_secs(), 0u);

  fail(1);  // counting resumes from 0
  EXPECT_EQ(count(), 1u);
  EXPECT_EQ(lockout_remaining_secs(), 0u);
}

TEST_F(LockoutTest, DefaultsLockAfterFiveForSixtySeconds) {
  fail(4);
  EXPECT_EQ(lockout_remaining_secs(), 0u);
  fail(1);
  EXPECT_EQ(lockout_remaining_secs(), 60u);
  EXPECT_EQ(lockout_message(lockout_remaining_secs()), "密码错误次数过多，请 60 秒后重试");
}

TEST_F(LockoutTest, ZeroThresholdNeverLocksAndLeavesTheCount) {
  set_policy(2, 60);
  fail(1);
  set_policy(0, 60);
  // With threshold 0 failures are not even counted, so the 1 from the earlier policy stays.
  fail(50);
  EXPECT_EQ(lockout_remaining_secs(), 0u);
  EXPECT_EQ(count(), 1u);
}

// Reaching the threshold still uses up the count, but a length of 0 starts no lockout.
TEST_F(LockoutTest, ZeroSecondsOnlyClearsTheCount) {
  set_policy(2, 0);
  fail(2);
  EXPECT_EQ(count(), 0u);
  EXPECT_EQ(lockout_remaining_secs(), 0u);
  fail(1);
  EXPECT_EQ(count(), 1u);
}

TEST_F(LockoutTest, PassedCheckEndsLockoutAtOnce) {
  set_policy(1, 600);
  fail(1);
  ASSERT_GT(lockout_remaining_secs(), 0u);
  reset_failed_attempts();
  EXPECT_EQ(lockout_remaining_secs(), 0u);
  EXPECT_EQ(count(), 0u);
}

TEST_F(LockoutTest, NewPolicyAppliesAtNextFailureAndRunningLockoutKeepsItsEnd) {
  set_policy(2, 100);
  fail(2);
  set_policy(2, 10);
  EXPECT_EQ(lockout_remaining_secs(), 100u);
  clock_.advance(100s);
  fail(2);
  EXPECT_EQ(lockout_remaining_secs(), 10u);
}

// The length is the largest 64-bit value, so adding it plainly to the current time would wrap. The
// lockout must stay very long and still count down.
TEST_F(LockoutTest, HandEditedHugeLengthDoesNotOverflow) {
  vault_test::VaultMachineTest::write(
      vault_settings_path(), R"({"lock_after_failures": 1, "lock_seconds": 18446744073709551615})");
  fail(1);
  uint64_t left = lockout_remaining_secs();
  EXPECT_GT(left, 1'000'000'000ull);
  clock_.advance(std::chrono::hours(24 * 365));
  EXPECT_GT(lockout_remaining_secs(), 0u);
  EXPECT_LT(lockout_remaining_secs(), left);
}

// Setting the wall clock back must neither lengthen nor end a lockout.
TEST_F(LockoutTest, WallClockChangesDoNotMatter) {
  set_policy(1, 60);
  fail(1);
  clock_.set_wall(0);
  EXPECT_EQ(lockout_remaining_secs(), 60u);
}

}  // namespace
}  // namespace vault_store
