// An icon applied from the Explorer menu by the installed plug-in, then the program's own
// housekeeping and restore over the same folder: what the menu applies lasts as the program's own
// applies do.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "common/bytes.h"
#include "folder_icons/desktop_ini.h"
#include "folder_icons/icon_restore.h"
#include "folder_icons/store_maintenance.h"
#include "icons_fixture.h"
#include "tools/explorer_host/explorer_host.h"

namespace icons_test {
namespace {

using namespace folder_icons;
namespace fs = std::filesystem;

constexpr int64_t kEightDays = 8 * 86'400'000;
// The menu's category of free icons.
constexpr platform::GUID kFreeCategory{
    0xB5F4E3D2, 0x9A1C, 0x4F8E, {0xB7, 0xD6, 0x3A, 0x2E, 0x1F, 0x5C, 0x9D, 0x49}};

class MenuApply : public IconsTest {
 protected:
  void SetUp() override {
    IconsTest::SetUp();
    const std::string dir = "C:\\Program Files\\Brindlecove\\resources";
    ASSERT_TRUE(platform::create_dir_all(dir));
    fs::copy_file(fs::path(BC_BINARY_DIR) / "bin" / "libdunmere.so",
                  *platform::to_host(dir) / "libdunmere.so", fs::copy_options::overwrite_existing);
    auto loaded = explorer_host::load_plugin(platform::join(dir, "libdunmere.so"));
    ASSERT_TRUE(loaded) << loaded.error();
    plugin_ = std::move(*loaded);
  }
  // The menu offers one free icon, a file of the program's icon cache named as the page names it.
  std::string offer(std::string_view name) {
    const std::string icon =
        write(platform::join(data_dir_, "icon_cache", name), ico_bytes("FREE-ICON"));
    nlohmann::json config = {{"free", {{{"name", "猫"}, {"path", icon}}}}};
    write(platform::join(data_dir_, "shell_menu_config.json"), config.dump());
    return icon;
  }
  void choose(const std::string& folder) {
    auto hr = explorer_host::invoke(plugin_, kFreeCategory, "猫", {folder});
    ASSERT_TRUE(hr) << hr.error();
    EXPECT_EQ(*hr, platform::S_OK);
  }
  explorer_host::Plugin plugin_;
};

TEST_F(MenuApply, TheFolderKeepsItsIconAfterTheMaintenanceOfAWeekAndADayLater) {
  mkdir("D:\\Photos");
  const std::string offered = offer("icon_1_1700000000000.ico");
  choose("D:\\Photos");
  const auto icon = read_icon_resource("D:\\Photos");
  ASSERT_TRUE(icon);
  EXPECT_EQ(read(*icon), read(offered));

  // The next start of the program, eight days on by the files' own clock.
  const auto written = platform::stat_target(*icon);
  ASSERT_TRUE(written);
  clock_.set_wall(written->modified_unix_ms + kEightDays);
  clean_icon_caches();

  EXPECT_FALSE(platform::exists(offered)) << "the menu's own file was an old temporary icon";
  ASSERT_TRUE(platform::exists(*icon)) << *icon;
  // Explorer still draws that file's picture on the folder.
  auto shown = platform::shell_icon_location("D:\\Photos");
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->path, *icon);
  auto picture =
      icon_images::decode_image(common::byte_view(read(*icon)), icon_images::ImageFormat::Ico);
  EXPECT_TRUE(picture) << picture.error();
}

TEST_F(MenuApply, TheCopyIsTheProgramsOwnSoItsRestoreTakesItAway) {
  mkdir("D:\\Photos");
  offer("icon_1_1700000000000.ico");
  choose("D:\\Photos");
  choose("D:\\Photos");
  const auto icon = read_icon_resource("D:\\Photos");
  ASSERT_TRUE(icon);
  const std::string store = platform::join(data_dir_, "applied_icons");
  EXPECT_EQ(platform::parent(*icon), store);
  EXPECT_EQ(platform::file_name(*icon), short_hash(std::string_view("\\\\?\\D:\\Photos")) + "_" +
                                            short_hash(ico_bytes("FREE-ICON")) + ".ico");
  EXPECT_EQ(platform::list_dir(store).value_or(std::vector<platform::DirEntryInfo>{}).size(), 1u)
      << "applied twice, stored once";
  EXPECT_EQ(attrs(*icon), kExpectedHidden);

  auto restored = restore_folder_icon("D:\\Photos");
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_TRUE(restored->success);
  EXPECT_FALSE(platform::exists(*icon));
  EXPECT_FALSE(platform::exists("D:\\Photos\\desktop.ini"));
}

}  // namespace
}  // namespace icons_test
