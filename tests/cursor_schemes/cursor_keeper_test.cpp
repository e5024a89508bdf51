// The keeper threads, run in place with a scripted clock: the test changes the machine between
// two checks and sees what the thread does about it.
#include "cursor_schemes/cursor_keeper.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "keeper_fixture.h"

namespace keeper_test {
namespace {

using cursor_schemes::CURSOR_APPLY_GENERATION;
using cursor_schemes::CursorValues;

constexpr uint32_t kArrow = platform::OCR_NORMAL;
// The tests compare the guard's report lines whole, so a change to its wording or counts has to be
// made here too. ok=1 fail=0 fits the fixture, where Arrow is the one role with a file.
constexpr std::string_view kResetLine = "cursor guard: 指针被重置为系统默认，已补回 ok=1 fail=0";
constexpr std::string_view kExternalLine = "cursor guard: 检测到外部方案切换，停止守护";
constexpr std::string_view kGiveUpLine =
    "cursor guard: 连续补写后仍对不上，停止守护，避免反复覆盖用户设置";

// Each test starts from a machine on which the scheme "Mine" has just been applied. The guard runs
// on the test's own thread, so a test acts on the machine through clock_.on_sleep, whose count
// starts at 1, and that hook must lead the guard to an end or guard() does not return.
class CursorKeeper : public KeeperMachineTest {
 protected:
  CursorKeeper() {
    scheme_dir_ = platform::join(cursors_dir(), "1700000000000");
    arrow_ = write_cur(scheme_dir_, "arrow.cur", 200, 30, 30);
    // Indexing the map creates an empty entry for every role, and the next line fills in just
    // Arrow. That is why applying these values reports ok as 1.
    for (const auto& role : cursor_schemes::CURSOR_ROLES) values_[std::string(role.name)];
    values_["Arrow"] = arrow_;
    // The scheme as an apply leaves it: registry values, scheme list and the system table.
    EXPECT_TRUE(platform::reg_set(platform::Hive::CurrentUser, kCursorsKey, "",
                                  platform::RegValue::sz("Before")));
    auto key = cursor_schemes::open_cursors_key(cursor_schemes::KEY_SET_VALUE);
    EXPECT_TRUE(key && cursor_schemes::write_cursor_values(*key, values_, "Mine"));
    EXPECT_TRUE(cursor_schemes::write_cursor_scheme("Mine", values_));
    // fetch_add returns the value before the addition, so the extra 1 makes generation_ the
    // current number: a counter at 7 moves to 8 and generation_ becomes 8.
    generation_ = CURSOR_APPLY_GENERATION.fetch_add(1) + 1;
    EXPECT_EQ(cursor_schemes::apply_system_cursors(values_).ok, 1u);
  }

  // Changes the registry value alone and leaves the system table as it is. Stored as expand_sz, a
  // text such as %SystemRoot% keeps its variable unexpanded in the registry.
  void set_arrow_value(std::string text) {
    ASSERT_TRUE(platform::reg_set(platform::Hive::CurrentUser, kCursorsKey, "Arrow",
                                  platform::RegValue::expand_sz(std::move(text))));
  }
  // Another look for the system arrow, registry untouched.
  void replace_arrow_look(uint8_t shade) {
    // The shade goes into both the file name and the picture's colour, so calls with different
    // shades give different files and different looks.
    std::string other =
        write_cur("C:\\Other", "look" + std::to_string(shade) + ".cur", 0, shade, 0);
    auto h = platform::LoadImageW(other, platform::IMAGE_CURSOR, 32, 32, platform::LR_LOADFROMFILE);
    ASSERT_TRUE(h);
    ASSERT_TRUE(platform::SetSystemCursor(*h, kArrow));
  }
  void guard() { cursor_schemes::cursor_guard(arrow_, "Mine", values_, generation_); }
  void next_generation() { CURSOR_APPLY_GENERATION.fetch_add(1); }

  std::string scheme_dir_, arrow_;
  CursorValues values_;
  uint64_t generation_ = 0;
};

TEST_F(CursorKeeper, GuardWritesTheSchemeBackAfterASystemResetAndStopsAtTheNextGeneration) {
  std::string arrow_during_settle, source_after_fix;
  // Sleep 1 is the 400 ms start delay, sleep 2 the wait before a check, sleep 3 the settle and
  // sleep 4 the wait before the following check. A reset made in sleep 2 is therefore found by the
  // check right after it.
  clock_.on_sleep = [&](size_t n) {
    if (n == 2) {
      // Windows goes back to its default scheme: registry and table.
      set_arrow_value("%SystemRoot%\\cursors\\aero_arrow.cur");
      ASSERT_TRUE(platform::reg_set(platform::Hive::CurrentUser, kCursorsKey, "",
                                    platform::RegValue::sz("Windows 默认")));
      ASSERT_TRUE(platform::SystemParametersInfoW(platform::SPI_SETCURSORS, 0, nullptr, 0));
      ASSERT_EQ(source_of(kArrow), "<built-in>");
    }
    if (n == 3) arrow_during_settle = source_of(kArrow);
    if (n == 4) {
      source_after_fix = source_of(kArrow);
      // The guard is still content with the scheme here, so moving the counter on is what ends it.
      next_generation();
    }
  };
  guard();

  EXPECT_EQ(clock_.sleeps, (std::vector<int64_t>{400, 1500, 1600, 1500}));
  // The values went back before the settle, the cursors were set after it.
  EXPECT_EQ(arrow_during_settle, "<built-in>");
  EXPECT_EQ(source_after_fix, arrow_);
  EXPECT_EQ(reg(kCursorsKey, "Arrow"), platform::RegValue::expand_sz(arrow_));
  EXPECT_EQ(reg(kCursorsKey, ""), platform::RegValue::sz("Mine"));
  EXPECT_EQ(reg(kCursorsKey, "Scheme Source"), platform::RegValue::dword(2));
  // One path and 16 commas make 17 slots, of which just the first is filled.
  EXPECT_EQ(reg("Control Panel\\Cursors\\Schemes", "Mine"),
            platform::RegValue::expand_sz(arrow_ + std::string(16, ',')));
  EXPECT_EQ(diag_starting("cursor guard:"), std::vector<std::string>{std::string(kResetLine)});
}

TEST_F(CursorKeeper, GuardCountsEmptyAndAeroValuesAsResets) {
  // The aero path lies outside the Windows folder and has another file name than aero_arrow.cur,
  // so the guard must accept more than the one exact default path as a reset.
  for (std::string reset : {"", "C:\\Themes\\aero_arrow_l.cur"}) {
    SCOPED_TRACE(reset);
    // Clearing the record restarts the count the hook receives, so both rounds can act at sleeps 2
    // and 4.
    clock_.sleeps.clear();
    clock_.on_sleep = [&](size_t n) {
      if (n == 2) set_arrow_value(reset);
      if (n == 4) next_generation();
    };
    guard();
    EXPECT_EQ(clock_.sleeps, (std::vector<int64_t>{400, 1500, 1600, 1500}));
    EXPECT_EQ(reg(kCursorsKey, "Arrow"), platform::RegValue::expand_sz(arrow_));
    // The round ended by moving the counter on, which made generation_ stale. The next guard needs
    // the current number, or it would count as outdated from its start.
    generation_ = CURSOR_APPLY_GENERATION.load();
  }
  EXPECT_EQ(diag_starting("cursor guard:").size(), 2u);
}

TEST_F(CursorKeeper, NewGenerationDuringTheSettleEndsTheGuardBeforeItSetsCursors) {
  clock_.on_sleep = [&](size_t n) {
    if (n == 2) {
      set_arrow_value("");
      ASSERT_TRUE(platform::SystemParametersInfoW(platform::SPI_SETCURSORS, 0, nullptr, 0));
    }
    // The guard must look at the generation again after the 1600 ms settle. Without that check it
    // would put the old scheme's cursor over whatever a newer apply had set, and the table would
    // no longer show the built-in arrow.
    if (n == 3) next_generation();
  };
  guard();
  EXPECT_EQ(clock_.sleeps, (std::vector<int64_t>{400, 1500, 1600}));
  EXPECT_EQ(source_of(kArrow), "<built-in>");
  EXPECT_TRUE(diag_starting("cursor guard:").empty());
}

TEST_F(CursorKeeper, GuardLeavesAnotherSchemeAloneAndEnds) {
  clock_.on_sleep = [&](size_t n) {
    if (n == 2) set_arrow_value("D:\\MyCursors\\arrow.cur");
  };
  guard();
  // There is no settle and no second wait: a single look at a foreign path is enough to end the
  // guard, and the value it found stays in place.
  EXPECT_EQ(clock_.sleeps, (std::vector<int64_t>{400, 1500}));
  EXPECT_EQ(reg(kCursorsKey, "Arrow"), platform::RegValue::expand_sz("D:\\MyCursors\\arrow.cur"));
  EXPECT_EQ(diag_starting("cursor guard:"), std::vector<std::string>{std::string(kExternalLine)});
}

TEST_F(CursorKeeper, GuardTakesOtherSpellingsOfItsOwnPathAsOurs) {
  // The data folder reached through %LOCALAPPDATA%, and the path in other letter case.
  const std::string suffix = arrow_.substr(platform::get_env("LOCALAPPDATA")->size());
  // The suffix begins right after the folder's own text, so putting the variable in front of it
  // gives the same path once expanded.
  for (const std::string& spelling :
       std::vector<std::string>{"%LOCALAPPDATA%" + suffix, common::ascii_lower(arrow_)}) {
    SCOPED_TRACE(spelling);
    set_arrow_value(spelling);
    clock_.sleeps.clear();
    clock_.on_sleep = [&](size_t n) {
      if (n == 3) next_generation();
    };
    guard();
    // The check after sleep 2 finds nothing to do and leads straight to another 1500 ms wait; a
    // correction of the registry would have shown up as a 1600 ms settle.
    EXPECT_EQ(clock_.sleeps, (std::vector<int64_t>{400, 1500, 1500}));
    EXPECT_EQ(reg(kCursorsKey, "Arrow"), platform::RegValue::expand_sz(spelling));
    generation_ = CURSOR_APPLY_GENERATION.load();
  }
  EXPECT_TRUE(diag_starting("cursor guard:").empty());
}

TEST_F(CursorKeeper, GuardGivesUpAfterThreeCorrectionsThatDoNotHold) {
  clock_.on_sleep = [&](size_t n) {
    // Sleeps 2, 3 and 4 give the shades 80, 120 and 160, so every check meets a look that differs
    // from the one just put back. The registry stays intact, which leaves the picture as the only
    // sign of the change.
    if (n >= 2) replace_arrow_look(uint8_t(40 * n));
  };
  guard();
  // A lost look with intact registry values is corrected without the 1600 ms settle. The third
  // correction ends the guard directly, with no further wait.
  EXPECT_EQ(clock_.sleeps, (std::vector<int64_t>{400, 1500, 1500, 1500}));
  EXPECT_EQ(diag_starting("cursor guard:"),
            (std::vector<std::string>{
                "cursor guard: 检测到指针被重置，已补写 ok=1 fail=0 (第1次)",
                "cursor guard: 检测到指针被重置，已补写 ok=1 fail=0 (第2次)",
                "cursor guard: 检测到指针被重置，已补写 ok=1 fail=0 (第3次)",
                std::string(kGiveUpLine),
            }));
  // The third correction is still carried out before the guard gives up, so the scheme's arrow is
  // what remains.
  EXPECT_EQ(source_of(kArrow), arrow_);
}

TEST_F(CursorKeeper, CorrectionThatHoldsResetsTheStreak) {
  // Two corrections, a quiet pass, then two more: never three in a row.
  clock_.on_sleep = [&](size_t n) {
    // Sleep 4 is left out so that the check after it finds the arrow unchanged. The counts then
    // run 1, 2, quiet, 1, 2; without the reset of the streak, the change in sleep 5 would be the
    // third correction and end the guard.
    if (n == 2 || n == 3 || n == 5 || n == 6) replace_arrow_look(uint8_t(40 * n));
    if (n == 7) next_generation();
  };
  guard();
  EXPECT_EQ(clock_.sleeps.size(), 7u);
  const auto lines = diag_starting("cursor guard:");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[2].ends_with("(第1次)")) << lines[2];
  EXPECT_TRUE(lines[3].ends_with("(第2次)")) << lines[3];
}

TEST_F(CursorKeeper, FollowupSetsTheCursorsThreeTimesAndWritesNoRegistry) {
  // The hook undoes the cursors in every wait, so each attempt has real work to do and the final
  // state can come only from the last one.
  clock_.on_sleep = [&](size_t) {
    // Something resets the table and the registry between attempts.
    ASSERT_TRUE(platform::SystemParametersInfoW(platform::SPI_SETCURSORS, 0, nullptr, 0));
    set_arrow_value("");
  };
  cursor_schemes::cursor_followup(values_, generation_);
  EXPECT_EQ(clock_.sleeps, (std::vector<int64_t>{900, 1700, 2600}));
  EXPECT_EQ(diag_starting("cursor followup"),
            (std::vector<std::string>{"cursor followup #1: ok=1 fail=0",
                                      "cursor followup #2: ok=1 fail=0",
                                      "cursor followup #3: ok=1 fail=0"}));
  EXPECT_EQ(source_of(kArrow), arrow_);
  // The empty text written in the last wait is still there, which shows that the follow-up repairs
  // the system table and leaves the registry alone.
  EXPECT_EQ(reg(kCursorsKey, "Arrow"), platform::RegValue::expand_sz(""));
}

TEST_F(CursorKeeper, FollowupEndsWhenANewerApplyCame) {
  clock_.on_sleep = [&](size_t n) {
    if (n == 2) next_generation();
  };
  cursor_schemes::cursor_followup(values_, generation_);
  // The second wait is completed, but the attempt after it is dropped: the generation is checked
  // between the sleep and the setting of the cursors.
  EXPECT_EQ(clock_.sleeps, (std::vector<int64_t>{900, 1700}));
  EXPECT_EQ(diag_starting("cursor followup"),
            std::vector<std::string>{"cursor followup #1: ok=1 fail=0"});
}

TEST_F(CursorKeeper, FingerprintFollowsTheLookOfTheSystemArrow) {
  // The handle is taken once and used throughout. Replacing the system arrow changes what this
  // same handle shows, so a fingerprint taken through it later sees the new look.
  auto arrow = platform::LoadCursorW(platform::IDC_ARROW);
  ASSERT_TRUE(arrow);
  auto first = cursor_schemes::arrow_fingerprint(*arrow);
  ASSERT_TRUE(first);
  EXPECT_EQ(cursor_schemes::arrow_fingerprint(*arrow), first);
  replace_arrow_look(90);
  auto changed = cursor_schemes::arrow_fingerprint(*arrow);
  ASSERT_TRUE(changed);
  EXPECT_NE(*changed, *first);
  ASSERT_EQ(cursor_schemes::apply_system_cursors(values_).ok, 1u);
  // Applying the scheme again brings back the first value, so the fingerprint depends on the look
  // and not on how often or when the cursor was set.
  EXPECT_EQ(cursor_schemes::arrow_fingerprint(*arrow), first);
}

}  // namespace
}  // namespace keeper_test
