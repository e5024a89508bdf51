// Cursor size: the stored size, the rebuild of every stored cursor file and the one delayed
// reload of the system cursors.
#include "cursor_schemes/cursor_size.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/dispatcher.h"
#include "cursor_schemes/keeper_commands.h"
#include "keeper_fixture.h"
#include "test_support/commands.h"
#include "platform/shell.h"

namespace keeper_test {
namespace {

// Drives the stored cursor size through the real calls and checks what they leave in the registry,
// the cursor files and the shell journal. Each test first puts the simulated machine in a known
// state with the static helpers, then calls the size functions directly or through the command
// table. The reload runs on a detached thread, so its tests keep a strict order: install a
// GateClock, set the size, wait for the sleeper, open the gate, wait for the threads and put the
// fixture's clock back.
class CursorSize : public KeeperMachineTest {
 protected:
  static void make_cursors_key() {
    ASSERT_TRUE(platform::reg_set(platform::Hive::CurrentUser, kCursorsKey, "Scheme Source",
                                  platform::RegValue::dword(2)));
  }
  static std::string read(std::string_view path) {
    auto t = platform::read_file(path);
    return t ? *t : std::string("<missing>");
  }
  // Reads the little-endian image count at bytes 4 and 5 of the cursor header, so bytes 15 and 0
  // give 15. Content shorter than six bytes gives 0.
  static uint16_t image_count(std::string_view path) {
    std::string b = read(path);
    return b.size() >= 6 ? uint16_t(uint8_t(b[4]) | uint8_t(b[5]) << 8) : 0;
  }
  static void write_bytes(std::string_view path, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(platform::create_dir_all(platform::parent(path)));
    ASSERT_TRUE(platform::write_file(path, std::span<const uint8_t>(bytes)));
  }
  // A ".cur" file of the earlier pipeline: one 32 x 32 image.
  static void write_single_image_cur(std::string_view path) {
    auto dib = cursor_schemes::cursor_dib(solid(32, 10, 120, 10));
    // The six header bytes (reserved 0, type 2 for a cursor, one image) are followed by the start
    // of the only entry: 32 x 32, no palette, hotspot at 16, 16.
    std::vector<uint8_t> b = {0, 0, 2, 0, 1, 0, 32, 32, 0, 0, 16, 0, 16, 0};
    // The image data starts right after the 6-byte header and one 16-byte entry, hence 22.
    const uint32_t size = uint32_t(dib.size()), offset = 22;
    // Both numbers are appended low byte first, as the format wants: 22 becomes 16 00 00 00 in
    // hex.
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(size >> (8 * i)));
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(offset >> (8 * i)));
    b.insert(b.end(), dib.begin(), dib.end());
    write_bytes(path, b);
  }
  static size_t cursor_reload_broadcasts() {
    size_t n = 0;
    // The defaults let journal entries without these fields pass through uncounted.
    for (const auto& e : platform::shell_journal())
      if (e.value("call", "") == "SendMessageTimeout" && e.value("wparam", 0) == 0x57) ++n;
    return n;
  }
  // Under a GateClock the gate has to be open before this is called; a reload still blocked in its
  // sleep would keep the loop spinning forever.
  static void wait_for_reload_threads() {
    while (cursor_schemes::cursor_reloads_in_flight() != 0) std::this_thread::yield();
  }
};

TEST_F(CursorSize, StoredSizeIsClampedAndAnswered) {
  make_cursors_key();
  // Values below 32 rise to 32 and values above 256 drop to 256. 33 stays 33, so nothing in
  // between is rounded to a standard size.
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0, 32}, {32, 32}, {33, 33}, {48, 48}, {256, 256}, {257, 256}, {300, 256}, {UINT32_MAX, 256},
  };
  for (auto [asked, stored] : cases) {
    SCOPED_TRACE(asked);
    EXPECT_EQ(cursor_schemes::set_cursor_size(asked, false), stored);
    EXPECT_EQ(reg(kCursorsKey, "CursorBaseSize"), platform::RegValue::dword(stored));
    EXPECT_EQ(cursor_schemes::get_cursor_size(), stored);
  }
  // With the reload flag off, none of the eight calls may start a thread or send a broadcast.
  EXPECT_EQ(cursor_schemes::cursor_reloads_in_flight(), 0u);
  EXPECT_EQ(cursor_reload_broadcasts(), 0u);
}

TEST_F(CursorSize, GetAnswersTheStoredValueUnchangedOr32) {
  make_cursors_key();
  EXPECT_EQ(cursor_schemes::get_cursor_size(), 32u);  // missing
  // Reading does not clamp as writing does: 512 and 8 come back as stored. A string "48" has the
  // wrong type and counts as missing, so the answer is 32 and not 48.
  const std::pair<platform::RegValue, uint32_t> cases[] = {
      {platform::RegValue::dword(512), 512},
      {platform::RegValue::dword(8), 8},
      {platform::RegValue::sz("48"), 32},
  };
  for (const auto& [value, answer] : cases) {
    ASSERT_TRUE(
        platform::reg_set(platform::Hive::CurrentUser, kCursorsKey, "CursorBaseSize", value));
    EXPECT_EQ(cursor_schemes::get_cursor_size(), answer);
  }
}

TEST_F(CursorSize, MissingCursorKeyRefusesWithTheSystemText) {
  ASSERT_TRUE(platform::reg_delete_tree(platform::Hive::CurrentUser, "Control Panel\\Cursors"));
  // A missing key is an error, unlike a missing value under an existing key, which reads as 32.
  EXPECT_EQ(cursor_schemes::get_cursor_size(),
            std::unexpected("读取指针大小失败: " + std::string(kNoFile)));
  // The reload is asked for here, yet the failed store must return before one is started.
  EXPECT_EQ(cursor_schemes::set_cursor_size(48, true),
            std::unexpected("打开注册表失败: " + std::string(kNoFile)));
  EXPECT_EQ(cursor_schemes::cursor_reloads_in_flight(), 0u);
}

TEST_F(CursorSize, EveryStoredCursorFileIsBroughtUpToDate) {
  const std::string scheme = platform::join(cursors_dir(), "1700000000001");
  // An old single-image ".cur" without source pictures: rebuilt from its own image.
  const std::string old_cur = platform::join(scheme, "arrow.cur");
  write_single_image_cur(old_cur);
  // A full ".cur" whose source picture differs: left alone, the keep-full flag is on.
  const std::string full_cur = write_cur(scheme, "hand.cur", 200, 0, 0);
  // Blue, while hand.cur is written in red: a rebuild from this picture would change the file's
  // bytes and show up in the comparison below.
  auto png = cursor_schemes::encode_png(solid(64, 0, 0, 200));
  ASSERT_TRUE(png);
  write_bytes(platform::join(scheme, "src", "hand.png"), *png);
  const std::string full_before = read(full_cur);
  // A stale ".ani" two folders down with its frames: rebuilt.
  const std::string deep = platform::join(cursors_dir(), "sub", "deeper");
  const std::string ani = platform::join(deep, "wait.ani");
  // Three bytes that are no animation at all, so a RIFF header afterwards can only come from the
  // rebuild.
  write_bytes(ani, {'o', 'l', 'd'});
  write_bytes(platform::join(deep, "src", "frames", "wait_00.png"), *png);
  write_bytes(platform::join(deep, "src", "frames", "wait_01.png"), *png);
  // Anything else is not touched.
  const std::string notes = platform::join(scheme, "notes.txt");
  write_bytes(notes, {'h', 'i'});

  // The rebuild comes first: it happens even when the size cannot be stored.
  ASSERT_TRUE(platform::reg_delete_tree(platform::Hive::CurrentUser, "Control Panel\\Cursors"));
  // The call reports failure because the key is gone, but the file checks that follow still expect
  // finished rebuilds.
  ASSERT_FALSE(cursor_schemes::set_cursor_size(64, false));
  // The file started with one image, so 15 proves it was written anew.
  EXPECT_EQ(image_count(old_cur), 15u);
  EXPECT_EQ(read(full_cur), full_before);
  EXPECT_TRUE(read(ani).starts_with("RIFF")) << read(ani).substr(0, 8);
  EXPECT_EQ(read(notes), "hi");
}

TEST_F(CursorSize, ReloadRunsOnceAfter600MsWithTheNewSize) {
  GateClock gate;
  platform::set_clock(&gate);
  const std::string arrow =
      write_cur(platform::join(cursors_dir(), "1700000000002"), "arrow.cur", 0, 0, 220);
  make_cursors_key();
  ASSERT_TRUE(platform::reg_set(platform::Hive::CurrentUser, kCursorsKey, "Arrow",
                                platform::RegValue::expand_sz(arrow)));
  ASSERT_TRUE(platform::reg_set(platform::Hive::CurrentUser, kCursorsKey, "",
                                platform::RegValue::sz("Mine")));

  // The call answers at once while the reload is still asleep on its own thread.
  EXPECT_EQ(cursor_schemes::set_cursor_size(48, true), 48u);
  // This wait must come before open_all, which releases only the sleeps already requested. A gate
  // opened too early would leave the later sleeper blocked.
  EXPECT_EQ(gate.wait_for_sleepers(1), std::vector<int64_t>{600});
  // Until the delay has passed, nothing is broadcast and the arrow is still the built-in one.
  EXPECT_EQ(cursor_reload_broadcasts(), 0u);
  EXPECT_EQ(source_of(platform::OCR_NORMAL), "<built-in>");
  gate.open_all();
  wait_for_reload_threads();

  EXPECT_EQ(cursor_reload_broadcasts(), 1u);
  auto info = platform::system_cursor_info(platform::OCR_NORMAL);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->source, arrow);
  EXPECT_EQ(info->size, 48u);
  // The reload leaves the scheme name in the key's default value alone.
  EXPECT_EQ(reg(kCursorsKey, ""), platform::RegValue::sz("Mine"));
  // The gate is a local object, so the machine must stop pointing at it before the test returns.
  platform::set_clock(&clock_);
}

TEST_F(CursorSize, ReloadStartsWithoutASchemeNameAndWritesNone) {
  GateClock gate;
  platform::set_clock(&gate);
  make_cursors_key();
  EXPECT_EQ(cursor_schemes::set_cursor_size(40, true), 40u);
  EXPECT_EQ(gate.wait_for_sleepers(1), std::vector<int64_t>{600});
  gate.open_all();
  wait_for_reload_threads();
  EXPECT_EQ(cursor_reload_broadcasts(), 1u);
  // The absent scheme name stays absent; the reload must not create an empty one.
  EXPECT_EQ(reg(kCursorsKey, ""), std::nullopt);
  platform::set_clock(&clock_);
}

TEST_F(CursorSize, CommandsReadTheirArguments) {
  make_cursors_key();
  core::CommandTable table;
  cursor_schemes::bind_keeper_commands(table);
  auto call = [&](const std::string& name, nlohmann::json args) {
    return test_support::call_command(table, name, std::move(args), test_support::Bound::Sync);
  };
  // The clamp holds through the command too: 300 is answered, and then read back, as 256.
  EXPECT_EQ(call("set_cursor_size", {{"size", 300}, {"reloadSystem", false}}), nlohmann::json(256));
  EXPECT_EQ(call("get_cursor_size", nlohmann::json::object()), nlohmann::json(256));
  EXPECT_EQ(call("set_cursor_size", {{"size", 40}}),
            std::unexpected(std::string("invalid args `reloadSystem` for command "
                                        "`set_cursor_size`: command set_cursor_size missing "
                                        "required key reloadSystem")));
  // A negative size is refused while the arguments are read, so it never reaches the clamp that
  // would turn a small value into 32.
  EXPECT_EQ(call("set_cursor_size", {{"size", -1}, {"reloadSystem", false}}),
            std::unexpected(std::string("invalid args `size` for command `set_cursor_size`: "
                                        "invalid value: integer `-1`, expected u32")));
}

}  // namespace
}  // namespace keeper_test
