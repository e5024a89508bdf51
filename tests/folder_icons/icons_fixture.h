#pragma once
// A stand-in machine with three drives, a driven clock and the program's data folder, for the
// folder-icon tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_shell/picked_paths.h"
#include "core/app_paths.h"
#include "core/database.h"
#include "folder_icons/explorer_refresh.h"
#include "icon_images/ico_writer.h"
#include "icon_images/image_codec.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/path.h"
#include "platform/shell.h"
#include "test_support/test_machine.h"

namespace icons_test {

// System + Hidden, the attributes the Shell expects on desktop.ini and the stored icons.
inline constexpr uint32_t kExpectedHidden = platform::kAttrSystem | platform::kAttrHidden;

inline constexpr std::string_view kBroadcastCall = "SendMessageTimeout";

// One journal record in a short readable form: "RENAMEFOLDER a -> b", "UPDATEITEM p",
// "UPDATEDIR p", "UPDATEIMAGE", "ASSOCCHANGED", "REFRESH", "BROADCAST", "SETTINGS p".
inline std::string describe(const nlohmann::json& r) {
  const std::string call = r.value("call", "");
  if (call == "SHChangeNotify") {
    const uint32_t ev = r.value("event", 0u);
    const std::string p1 = r.value("path1", ""), p2 = r.value("path2", "");
    switch (ev) {
      case platform::kShcneRenameFolder:
        return "RENAMEFOLDER " + p1 + " -> " + p2;
      case platform::kShcneUpdateItem:
        return "UPDATEITEM " + p1;
      case platform::kShcneUpdateDir:
        return "UPDATEDIR " + p1;
      case platform::kShcneUpdateImage:
        return "UPDATEIMAGE";
      case platform::kShcneAssocChanged:
        return "ASSOCCHANGED";
      default:
        return "NOTIFY " + std::to_string(ev);
    }
  }
  if (call == "RefreshExplorerWindows") return "REFRESH";
  if (call == kBroadcastCall) return "BROADCAST";
  if (call == "SHGetSetFolderCustomSettings") return "SETTINGS " + r.value("folder", "");
  return call;
}
inline uint32_t note_flags(const nlohmann::json& r) {
  return r.value("flags", 0u);
}

struct RecordRow {
  std::string folder_path, icon_id, icon_file;
  int64_t applied_at = 0;
};

class IconsTest : public ::testing::Test {
 protected:
  static platform::DriveConfig drive(char letter, platform::DriveType type, std::string label) {
    platform::DriveConfig d;
    d.letter = letter;
    d.type = type;
    d.label = std::move(label);
    return d;
  }
  IconsTest()
      : machine_({drive('D', platform::DriveType::Fixed, "Data"),
                  drive('E', platform::DriveType::Removable, "USB")}) {}

  void SetUp() override {
    platform::set_clock(&clock_);
    app_shell::PickedPaths::global().clear();
    data_dir_ = core::app_data_dir();
    ASSERT_TRUE(platform::create_dir_all(data_dir_));
    platform::clear_shell_journal();
  }
  void TearDown() override {
    EXPECT_TRUE(folder_icons::wait_refresh_idle());
    platform::set_clock(nullptr);
    app_shell::PickedPaths::global().clear();
  }

  std::string db_path() const { return platform::join(data_dir_, "brindlecove.db"); }
  // Creates brindlecove.db with the program's schema.
  void make_db() { ASSERT_TRUE(core::open_database(db_path()).has_value()); }
  core::SqlConnection db() {
    auto c = core::SqlConnection::open_existing(db_path());
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
  }
  std::vector<RecordRow> records() {
    std::vector<RecordRow> rows;
    auto c = db();
    auto st = c.prepare(
        "SELECT folder_path, icon_id, icon_file, applied_at FROM applied_records ORDER BY rowid");
    EXPECT_TRUE(st.has_value());
    while (st && st->step().value_or(false)) {
      rows.push_back(
          {st->column_text(0), st->column_text(1), st->column_text(2), st->column_int64(3)});
    }
    return rows;
  }

  static std::string mkdir(std::string_view path) {
    EXPECT_TRUE(platform::create_dir_all(path)) << path;
    return std::string(path);
  }
  static std::string write(std::string_view path, std::string_view bytes) {
    EXPECT_TRUE(platform::create_dir_all(platform::parent(path)));
    EXPECT_TRUE(platform::write_file(path, bytes)) << path;
    return std::string(path);
  }
  static std::string read(std::string_view path) { return platform::read_file(path).value_or(""); }
  static uint32_t attrs(std::string_view path) {
    return platform::get_attributes(path).value_or(platform::kInvalidFileAttributes);
  }
  // A small real icon whose picture holds `content` (so different texts give different icons).
  static std::string ico_bytes(std::string_view content = "ICON-A") {
    uint32_t side = 1;
    while (side * side * 4 < content.size()) ++side;
    std::vector<uint8_t> rgba(content.begin(), content.end());
    rgba.resize(size_t{side} * side * 4, 0xFF);
    auto png = icon_images::encode_png_rgba8(rgba, side, side);
    EXPECT_TRUE(png) << png.error();
    auto ico = icon_images::wrap_png_as_ico(side, png.value_or(std::vector<uint8_t>{}));
    EXPECT_TRUE(ico) << ico.error();
    return std::string(ico->begin(), ico->end());
  }
  // That icon as a file the user picked in a dialog this run (the apply commands take icons only
  // from the program's own folders or from what the user handed over).
  static std::string make_icon(std::string_view path, std::string_view content = "ICON-A") {
    write(path, ico_bytes(content));
    app_shell::PickedPaths::global().record(app_shell::Choice::OpenFile, path);
    return std::string(path);
  }

  // Journal records of one call kind, in order, after the refresh threads ended.
  std::vector<nlohmann::json> journal(std::string_view call = {}) {
    EXPECT_TRUE(folder_icons::wait_refresh_idle());
    std::vector<nlohmann::json> out;
    for (auto& r : platform::shell_journal()) {
      if (call.empty() || r.value("call", "") == call) out.push_back(r);
    }
    return out;
  }

  std::vector<nlohmann::json> journal_calls(std::string_view call) { return journal(call); }
  // The described SHChangeNotify records of one event, in order.
  std::vector<std::string> notes(uint32_t event) {
    std::vector<std::string> out;
    for (auto& r : journal("SHChangeNotify")) {
      if (r.value("event", 0u) == event) out.push_back(describe(r));
    }
    return out;
  }
  // The described records of the thread that sent the first pretend rename of `folder`.
  std::vector<std::string> worker_sequence(std::string_view folder) {
    auto all = journal();
    const std::string first = "RENAMEFOLDER " + std::string(folder) + " -> ";
    auto it = std::find_if(all.begin(), all.end(),
                           [&](auto& r) { return describe(r).starts_with(first); });
    std::vector<std::string> out;
    if (it == all.end()) return out;
    const auto thread = (*it)["thread"];
    for (; it != all.end(); ++it) {
      if ((*it)["thread"] == thread) out.push_back(describe(*it));
    }
    return out;
  }
  // Global broadcasts: each is one association-changed note and one WM_SETTINGCHANGE.
  int broadcast_count() {
    auto msgs = journal(kBroadcastCall);
    int assoc = 0;
    for (auto& r : journal("SHChangeNotify"))
      assoc += r.value("event", 0u) == platform::kShcneAssocChanged;
    EXPECT_EQ(assoc, static_cast<int>(msgs.size()));
    return static_cast<int>(msgs.size());
  }

  platform::ManualClock clock_;
  platform::TestMachine machine_;
  std::string data_dir_;
};

}  // namespace icons_test
