// Applying a cursor scheme: registry values and their types, the one-time backup, the system
// cursor table, the load size, refusals and the helpers the other cursor commands share.
#include "cursor_schemes/apply_scheme.h"

#include "apply_fixture.h"

namespace apply_test {
namespace {

using cursor_schemes::CURSOR_ROLES;
using platform::RegType;
using platform::RegValue;

class ApplySchemeTest : public ApplyMachineTest {
 protected:
  std::string scheme_file(std::string_view role, uint8_t r = 10) {
    return write_cur(
        platform::join(data_dir(), "cursors", "1700000000000", std::string(role) + ".cur"), r);
  }
};

TEST_F(ApplySchemeTest, WritesAllRoleValuesTheSchemeAndLoadsTheCursors) {
  seed_windows_scheme();
  std::string arrow = scheme_file("arrow"), wait = scheme_file("wait");
  auto r = call("apply_cursor_scheme", {{"scheme",
                                         {{"name", "  Mine "},
                                          {"paths",
                                           {{"arrow", arrow},
                                            {"wait", wait},
                                            {"Arrow", "X:\\no.cur"},
                                            {"crosshair", "X:\\no.cur"}}}}}});
  ASSERT_TRUE(r) << r.error();
  // 15 roles have files (Crosshair and IBeam stay built-in): all of them were loaded.
  EXPECT_EQ(*r, "15 个指针已生效");

  std::string joined;
  for (const auto& role : CURSOR_ROLES) {
    auto v = get(role.name);
    ASSERT_TRUE(v) << role.name;
    EXPECT_EQ(v->type, RegType::ExpandSz) << role.name;
    std::string want = role.name == "Arrow"  ? arrow
                       : role.name == "Wait" ? wait
                       : role.name == "Crosshair" || role.name == "IBeam"
                           ? ""
                           : "%SystemRoot%\\cursors\\" + std::string(role.name) + ".cur";
    EXPECT_EQ(v->str, want) << role.name;
    joined += (joined.empty() && role.name == "Arrow" ? "" : ",") + want;
  }
  EXPECT_EQ(get(""), RegValue::sz("  Mine "));
  EXPECT_EQ(get("Scheme Source"), RegValue::dword(2));
  EXPECT_EQ(get("  Mine ", "Control Panel\\Cursors\\Schemes"), RegValue::expand_sz(joined));

  auto info = platform::system_cursor_info(platform::OCR_NORMAL);
  EXPECT_EQ(info->source, arrow);
  EXPECT_EQ(info->size, 32u);
  EXPECT_EQ(platform::system_cursor_info(platform::OCR_HELP)->source,
            "C:\\Windows\\cursors\\Help.cur");
  EXPECT_TRUE(platform::system_cursor_info(platform::OCR_CROSS)->builtin);
}

TEST_F(ApplySchemeTest, BackupIsTakenOnceAndSkipsOurOwnFiles) {
  seed_windows_scheme();
  std::string ours = scheme_file("hand");
  set("Hand", RegValue::expand_sz(platform::to_upper(ours)));  // any letter case is ours
  ASSERT_TRUE(
      call("apply_cursor_scheme",
           {{"scheme", {{"name", "First"}, {"paths", {{"arrow", scheme_file("arrow")}}}}}}));
  EXPECT_EQ(get("Brindlecove.Bak.Scheme"), RegValue::sz("Windows 默认"));
  EXPECT_EQ(get("Brindlecove.Bak.Missing"), RegValue::sz("Crosshair,IBeam,Hand"));
  EXPECT_EQ(get("Brindlecove.Bak.Arrow"), RegValue::expand_sz("%SystemRoot%\\cursors\\Arrow.cur"));
  EXPECT_FALSE(get("Brindlecove.Bak.Hand"));
  EXPECT_FALSE(get("Brindlecove.Bak.IBeam"));

  // The second apply leaves the backup of the user's own scheme alone.
  ASSERT_TRUE(
      call("apply_cursor_scheme",
           {{"scheme", {{"name", "Second"}, {"paths", {{"arrow", scheme_file("wait")}}}}}}));
  EXPECT_EQ(get("Brindlecove.Bak.Scheme"), RegValue::sz("Windows 默认"));
  EXPECT_EQ(get("Brindlecove.Bak.Arrow"), RegValue::expand_sz("%SystemRoot%\\cursors\\Arrow.cur"));
  EXPECT_EQ(get(""), RegValue::sz("Second"));
}

TEST_F(ApplySchemeTest, BlankNamesAndAnEmptyPriorName) {
  seed_windows_scheme();
  ASSERT_TRUE(platform::reg_delete_value(platform::Hive::CurrentUser, kCursorsKey, ""));
  std::string arrow = scheme_file("arrow");
  ASSERT_TRUE(call("apply_cursor_scheme",
                   {{"scheme", nlohmann::json::array({" \t", {{"arrow", arrow}}})}}));
  EXPECT_EQ(get(""), RegValue::sz("Brindlecove"));
  // No prior name: the backup marker stays blank and the next apply backs up again, now listing
  // the arrow (ours) as missing.
  EXPECT_EQ(get("Brindlecove.Bak.Scheme"), RegValue::sz(""));
  ASSERT_TRUE(
      call("apply_cursor_scheme", {{"scheme", {{"name", "x"}, {"paths", {{"wait", arrow}}}}}}));
  EXPECT_EQ(get("Brindlecove.Bak.Missing"), RegValue::sz("Arrow,Crosshair,IBeam"));
  EXPECT_EQ(get("Brindlecove.Bak.Scheme"), RegValue::sz("Brindlecove"));
}

TEST_F(ApplySchemeTest, Refusals) {
  // No cursor key at all.
  ASSERT_TRUE(platform::reg_delete_tree(platform::Hive::CurrentUser, "Control Panel\\Cursors"));
  auto r = call("apply_cursor_scheme",
                {{"scheme", {{"name", "a"}, {"paths", nlohmann::json::object()}}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "打开注册表失败: 系统找不到指定的文件。 (os error 2)");

  // Every role with a path fails to load.
  for (const auto& role : CURSOR_ROLES) set(role.name, RegValue::expand_sz(""));
  ASSERT_TRUE(platform::write_file("C:\\Users\\tester\\bad.cur", "not a cursor"));
  r = call("apply_cursor_scheme",
           {{"scheme", {{"name", "a"}, {"paths", {{"text", "C:\\Users\\tester\\bad.cur"}}}}}});
  EXPECT_EQ(r.error(), "系统指针写入失败：load err -2147024883 数据无效。");
  EXPECT_EQ(get("IBeam"), RegValue::expand_sz("C:\\Users\\tester\\bad.cur"));  // written anyway

  // No role has a path.
  r = call("apply_cursor_scheme", {{"scheme", {{"name", "a"}, {"paths", {{"text", ""}}}}}});
  EXPECT_EQ(*r, "没有可写入的指针");

  r = call("apply_cursor_scheme", {{"scheme", {{"name", "a"}}}});
  EXPECT_EQ(r.error(),
            "invalid args `scheme` for command `apply_cursor_scheme`: missing field `paths`");

  // A cursor on a share or behind a device form is never written for the system to load.
  const auto ibeam = get("IBeam");
  for (const std::string path : {"\\\\srv\\s\\x.cur", "\\??\\UNC\\srv\\s\\x.cur",
                                 "\\\\.\\pipe\\x.cur", "C:\\Users\\COM\u00B9.cur"}) {
    for (const auto& scheme : {nlohmann::json{{"name", "a"}, {"paths", {{"text", path}}}},
                               nlohmann::json::array({"a", {{"text", path}}})}) {
      r = call("apply_cursor_scheme", {{"scheme", scheme}});
      ASSERT_FALSE(r) << path;
      EXPECT_EQ(r.error(),
                "invalid args `scheme` for command `apply_cursor_scheme`: "
                "不能使用网络路径或设备路径: " +
                    path);
    }
  }
  EXPECT_EQ(get("IBeam"), ibeam);
}

TEST_F(ApplySchemeTest, LoadSizeFromBaseSizeAndDpi) {
  struct Case {
    std::optional<RegValue> base, dpi;
    uint32_t size;
  } cases[] = {
      {RegValue::dword(48), RegValue::dword(144), 72},
      {RegValue::dword(52), RegValue::dword(96), 48},
      {RegValue::dword(256), RegValue::dword(480), 256},
      {std::nullopt, std::nullopt, 32},
      {RegValue::sz("64"), std::nullopt, 32},
      {RegValue::dword(8), RegValue::dword(20), 32},
  };
  std::string arrow = scheme_file("arrow");
  for (const auto& c : cases) {
    (void)platform::reg_delete_value(platform::Hive::CurrentUser, kCursorsKey, "CursorBaseSize");
    (void)platform::reg_delete_value(platform::Hive::CurrentUser, cursor_schemes::kWindowMetricsKey,
                                     "AppliedDPI");
    if (c.base) set("CursorBaseSize", *c.base);
    if (c.dpi) set("AppliedDPI", *c.dpi, cursor_schemes::kWindowMetricsKey);
    auto report = cursor_schemes::apply_system_cursors({{"Arrow", arrow}, {"Help", ""}});
    EXPECT_EQ(report.ok, 1u);
    EXPECT_EQ(report.fail, 0u);
    auto info = platform::system_cursor_info(platform::OCR_NORMAL);
    EXPECT_EQ(info->size, c.size);
    EXPECT_EQ(info->frames.at(0).width, c.size);
  }
}

TEST_F(ApplySchemeTest, ExpandEnvVars) {
  platform::set_env("BC_CURSOR_DIR", "D:\\cur");
  platform::unset_env("BC_NOT_SET");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\plain.cur", "C:\\plain.cur"},
      {"%BC_CURSOR_DIR%\\a.cur", "D:\\cur\\a.cur"},
      {"100%%", "100%"},
      {"%BC_NOT_SET%\\a.cur", "%BC_NOT_SET%\\a.cur"},
      {"a%BC_NOT_SET", "a%BC_NOT_SET%"},
      {"%BC_CURSOR_DIR%%BC_CURSOR_DIR%", "D:\\curD:\\cur"},
  };
  for (const auto& c : cases) EXPECT_EQ(cursor_schemes::expand_env_vars(c.in), c.out) << c.in;
}

TEST_F(ApplySchemeTest, RegistryHelpers) {
  set("Dword", RegValue::dword(7));
  set("Text", RegValue::sz("7"));
  auto read = cursor_schemes::open_cursors_key(cursor_schemes::KEY_QUERY_VALUE);
  ASSERT_TRUE(read);
  EXPECT_EQ(cursor_schemes::read_reg_dword(*read, "Dword"), 7u);
  EXPECT_EQ(cursor_schemes::read_reg_dword(*read, "Text").error().code, 222u);
  EXPECT_EQ(cursor_schemes::read_reg_dword(*read, "None").error().code, 2u);
  EXPECT_EQ(cursor_schemes::read_reg_string(*read, "Text"), "7");
  EXPECT_EQ(cursor_schemes::read_reg_string(*read, "None"), std::nullopt);
  EXPECT_EQ(cursor_schemes::reg_wide_bytes("a中"),
            (std::vector<uint8_t>{'a', 0, 0x2D, 0x4E, 0, 0}));
  // A key opened only for reading refuses writes, as Windows does.
  EXPECT_EQ(cursor_schemes::set_registry_value_or_error(*read, "Text", "x").error(),
            "写入 Text 失败: 拒绝访问。 (os error 5)");
  EXPECT_EQ(cursor_schemes::set_reg_expand_string(*read, "Arrow", "x").error(),
            "写入指针 Arrow 失败: 拒绝访问。 (os error 5)");
  EXPECT_EQ(cursor_schemes::write_cursor_values(*read, {}, "x").error(),
            "写入方案名失败: 拒绝访问。 (os error 5)");
  EXPECT_EQ(cursor_schemes::read_cursor_base_size(), 32u);
  ASSERT_TRUE(platform::reg_delete_tree(platform::Hive::CurrentUser, kCursorsKey));
  EXPECT_EQ(cursor_schemes::read_cursor_base_size().error(),
            "读取指针大小失败: 系统找不到指定的文件。 (os error 2)");
}

TEST_F(ApplySchemeTest, DefaultCursorValues) {
  // Without the system scheme: the built-in table, only files that exist.
  write_cur(system_cursor("aero_arrow.cur"), 1);
  write_cur(system_cursor("aero_busy.ani"), 1);
  auto values = cursor_schemes::default_cursor_values();
  EXPECT_EQ(values.size(), 17u);
  EXPECT_EQ(values["Arrow"], "C:\\Windows\\cursors\\aero_arrow.cur");
  EXPECT_EQ(values["Wait"], "C:\\Windows\\cursors\\aero_busy.ani");
  EXPECT_EQ(values["SizeNESW"], std::nullopt);
  EXPECT_EQ(values["Crosshair"], std::nullopt);

  // The system scheme: trimmed pieces in role order, more than 17 ignored.
  std::string text = " a.cur ,";
  for (int i = 2; i < 20; ++i) text += ",p" + std::to_string(i);
  ASSERT_TRUE(platform::reg_set(platform::Hive::LocalMachine, cursor_schemes::kSystemSchemesKey,
                                "Windows Aero", RegValue::expand_sz(text)));
  values = cursor_schemes::default_cursor_values();
  EXPECT_EQ(values.size(), 17u);
  EXPECT_EQ(values["Arrow"], "a.cur");
  EXPECT_EQ(values["Help"], std::nullopt);
  EXPECT_EQ(values["AppStarting"], "p2");
  EXPECT_EQ(values["Person"], "p16");
}

}  // namespace
}  // namespace apply_test
