// The menu model: titles, tool tips, icons, states, flags and submenus of every command.
#include "explorer_menu/menu_commands.h"
#include "explorer_menu/com_server.h"
#include "explorer_menu/extension_paths.h"
#include "menu_test_support.h"
#include "platform/env.h"
#include "platform/path.h"
#include "platform/shell_items.h"

using namespace platform;
using explorer_host::MenuEntry;
using menu_test::class_id;
using menu_test::Ref;
using menu_test::take;

namespace {

class MenuCommandsTest : public menu_test::MenuTest {
 protected:
  // Takes the COM route to a command: class object, then factory, then instance. The argument is
  // the last byte of the class id, and the returned holder owns the reference.
  Ref<IExplorerCommand> make(uint8_t last) {
    Ref<IClassFactory> f;
    EXPECT_EQ(explorer_menu::DllGetClassObject(class_id(last), IID_IClassFactory, f.put_void()),
              S_OK);
    Ref<IExplorerCommand> c;
    EXPECT_EQ(f->CreateInstance(nullptr, IID_IExplorerCommand, c.put_void()), S_OK);
    return c;
  }
  // Builds a new command and a one-folder selection on each call, so a configuration or
  // environment change made by a test shows in its next call.
  MenuEntry entry(uint8_t last) {
    auto c = make(last);
    Ref<IShellItemArray> items(create_shell_item_array_from_paths({"C:\\Users"}));
    return explorer_host::describe(c.p, items.p);
  }
  // A null title becomes "<null>", so separators keep their place when a whole submenu is
  // compared.
  static std::vector<std::string> titles(const MenuEntry& e) {
    std::vector<std::string> out;
    for (auto& c : e.children) out.push_back(c.title.value_or("<null>"));
    return out;
  }
  // An icon location is a file and an index after a comma; ",0" is the first icon in the running
  // executable.
  std::string app_icon() { return current_exe() + ",0"; }
  // A file of the program's icon cache (the menu takes icons only from its folders), and the same
  // path as JSON writes it.
  std::string at(const std::string& name) const { return join(data_dir(), "icon_cache", name); }
  std::string json_at(const std::string& name) const { return menu_test::json_escaped(at(name)); }
};

TEST_F(MenuCommandsTest, WithoutConfigurationOnlyTheFreeCategoryShows) {
  struct Case {
    uint8_t last;
    const char* title;
    const char* tooltip;
    uint32_t state;
  };
  const Case cases[] = {
      {0x48, "Brindlecove", "替换文件夹图标", ECS_HIDDEN},
      {0x49, "免费图标", "使用图标库的 12 款免费图标", ECS_ENABLED},
      {0x4A, "限量图标", "使用盲盒抽到的限量款图标", ECS_HIDDEN},
      {0x4B, "自定义图标", "使用自定义导入的图标", ECS_HIDDEN},
      {0x4C, "自定义分类1", "你的第 1 个自定义分类", ECS_HIDDEN},
      {0x55, "自定义分类10", "你的第 10 个自定义分类", ECS_HIDDEN},
      {0x56, "恢复默认图标", "恢复文件夹默认图标", ECS_ENABLED},
      {0x57, "更多图标……", "打开 Brindlecove 浏览完整图库", ECS_ENABLED},
      {0x58, "加密此文件夹", "用密码箱加密此文件夹", ECS_ENABLED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    auto e = entry(c.last);
    EXPECT_EQ(e.title, c.title);
    EXPECT_EQ(e.tooltip, c.tooltip);
    EXPECT_EQ(e.state, c.state);
    // 0x49 to 0x55 are the three fixed categories and the ten user ones. Those hand out an
    // enumerator; the top entry 0x48 and the three commands refuse with E_NOINTERFACE.
    bool category = c.last >= 0x49 && c.last <= 0x55;
    EXPECT_EQ(e.enum_result, category ? S_OK : E_NOINTERFACE);
  }
  // With no icons listed, the submenu holds just the two common commands, and the category's own
  // icon falls back to the program's.
  auto free = entry(0x49);
  EXPECT_EQ(free.icon, app_icon());
  EXPECT_EQ(titles(free), (std::vector<std::string>{"恢复默认图标", "更多图标……"}));
  EXPECT_EQ(entry(0x57).icon, app_icon());
  EXPECT_EQ(entry(0x48).icon, app_icon());
}

TEST_F(MenuCommandsTest, StatesFollowTheConfiguration) {
  // The file has to exist for the last check: an icon that can't be resolved would give the
  // program's icon instead.
  cache_icon("v.ico");
  write_config(
      R"({"free":[],"vip":[{"name":"v","path":")" + json_at("v.ico") + R"("}],)" +
      R"("custom":[{"name":"c","path":")" + json_at("v.ico") + R"("}],"categories":[)" +
      R"({"name":"a","icons":[]},{"name":"b"},{"name":""},{"name":"  "},{"name":" 旅行 照片 "}]})");
  struct Case {
    uint8_t last;
    const char* title;
    uint32_t state;
  };
  // User category i has the class byte 0x4C + i. The fifth name, index 4, is therefore found at
  // 0x50, while 0x51 lies past the five configured ones and shows its numbered default title.
  const Case cases[] = {
      {0x4A, "限量图标", ECS_ENABLED},   // one icon
      {0x4B, "自定义图标", ECS_HIDDEN},  // whatever its list holds
      {0x4C, "a", ECS_ENABLED},          // a name and no icons
      {0x4E, "自定义分类3", ECS_HIDDEN},  {0x4F, "自定义分类4", ECS_HIDDEN},  // two blanks
      {0x50, " 旅行 照片 ", ECS_ENABLED},  // blanks kept in the title
      {0x51, "自定义分类6", ECS_HIDDEN},   // a filled entry
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    auto e = entry(c.last);
    EXPECT_EQ(e.title, c.title);
    EXPECT_EQ(e.state, c.state);
  }
  EXPECT_EQ(entry(0x4A).icon, at("v.ico") + ",0");
}

TEST_F(MenuCommandsTest, SubmenuShapes) {
  // Holds sixteen icons, n0 to n15, one more than the menu takes, so n15 must be missing from the
  // submenu.
  std::string fifteen;
  for (int i = 0; i < 16; ++i)
    fifteen += std::string(i ? "," : "") + "{\"name\":\"n" + std::to_string(i) + "\",\"path\":\"" +
               json_at(std::to_string(i) + ".ico") + "\"}";
  write_config("{\"free\":[" + fifteen + "],\"categories\":[{\"name\":\"空\"}]}");

  auto free = entry(0x49);
  // 15 icons, 1 separator and the 2 common commands make 18, which puts the separator at index 15.
  ASSERT_EQ(free.children.size(), 18u);
  EXPECT_EQ(free.children[14].title, "n14");
  EXPECT_EQ(free.children[15].title, std::nullopt);
  EXPECT_EQ(free.children[15].flags, ECF_SEPARATORAFTER);
  EXPECT_EQ(free.children[15].canonical_name, "{A0000000-0000-0000-0000-000000000000}");
  EXPECT_EQ(free.children[16].title, "恢复默认图标");
  EXPECT_EQ(free.children[17].title, "更多图标……");

  // A named user category without icons leads with a disabled hint. The separator follows it,
  // unlike in an empty fixed category.
  auto user = entry(0x4C);
  EXPECT_EQ(titles(user), (std::vector<std::string>{"这个分类还没有图标", "<null>", "恢复默认图标",
                                                    "更多图标……"}));
  const auto& msg = user.children[0];
  EXPECT_EQ(msg.state, ECS_DISABLED);
  EXPECT_EQ(msg.tooltip, "在 Brindlecove「个人中心 → 右键菜单分类」里给它加图标");
  EXPECT_EQ(msg.canonical_name, "{E4000000-0000-0000-0000-000000000010}");
  EXPECT_EQ(msg.icon, app_icon());
  // Empty fixed categories have no separator.
  EXPECT_EQ(titles(entry(0x4A)), (std::vector<std::string>{"恢复默认图标", "更多图标……"}));
}

TEST_F(MenuCommandsTest, IconItems) {
  // Only this file is created; "gone.ico" stays absent to drive the fallback to the program's
  // icon.
  cache_icon("猫 拷贝 (1).ico");
  write_config(R"j({"free":[{"name":"猫 拷贝 (1)","path":")j" + json_at("猫 拷贝 (1).ico") +
               R"j("},)j" + R"j({"name":"gone","path":")j" + json_at("gone.ico") + R"j("}]})j");
  auto free = entry(0x49);
  // Two icons, a separator and two commands. The icon whose file is missing is still listed.
  ASSERT_EQ(free.children.size(), 5u);
  const auto& cat = free.children[0];
  // Both suffixes go, first " (1)" and then " 拷贝", and the tool tip is built from the shortened
  // name. The log lines below keep the name as configured.
  EXPECT_EQ(cat.title, "猫");
  EXPECT_EQ(cat.tooltip, "替换为猫");
  EXPECT_EQ(cat.icon, at("猫 拷贝 (1).ico") + ",0");
  EXPECT_EQ(cat.state, ECS_ENABLED);
  EXPECT_EQ(cat.flags, ECF_DEFAULT);
  EXPECT_EQ(cat.enum_result, E_NOINTERFACE);
  EXPECT_EQ(free.children[1].icon, app_icon());
  EXPECT_EQ(free.icon, at("猫 拷贝 (1).ico") + ",0") << "the category shows its first icon";

  // Read after the entry was described, since the queries made by describe are what write these
  // lines.
  auto lines = log_lines();
  auto has = [&](const std::string& l) {
    return std::find(lines.begin(), lines.end(), l) != lines.end();
  };
  EXPECT_TRUE(has("VipIconSubCommand::GetTitle name=猫 拷贝 (1)"));
  EXPECT_TRUE(has("VipIconSubCommand::GetIcon name=gone, path=" + at("gone.ico")));
  EXPECT_TRUE(has("VipIconSubCommand::GetIcon resolve failed, fallback to app icon"));
  EXPECT_TRUE(has("VipIconSubCommand::GetState -> ECS_ENABLED"));
  EXPECT_TRUE(has("VipIconSubCommand::GetFlags -> ECF_DEFAULT"));
}

TEST_F(MenuCommandsTest, StripCopySuffixes) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Suffixes may be stacked: "report 2 (3)" loses " (3)" and then " 2". The number in parentheses
  // is a single digit, so " (10)" stays, and a name made of nothing but a suffix becomes empty.
  const Case cases[] = {
      {"猫 拷贝 (1)", "猫"},
      {"猫 (2) 2", "猫"},
      {"猫 拷贝 拷贝", "猫"},
      {"猫 拷贝 2", "猫"},
      {" 拷贝", ""},
      {" (9)", ""},
      {"猫(2)", "猫(2)"},  // the suffixes begin with a blank
      {"猫 (10)", "猫 (10)"},
      {"  猫  ", "猫"},
      {"猫\u3000 (1)", "猫"},  // white space of any kind before a suffix
      {"report 2 (3)", "report"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(explorer_menu::strip_copy_suffixes(c.in), c.out) << c.in;
}

// The hash starts at 0 and takes h * 31 + byte. For "abc" that runs 97, 3105, 96354, which is
// 0x17862 in the last digits of the GUID.
TEST_F(MenuCommandsTest, IconCanonicalNameHashesThePath) {
  EXPECT_EQ(guid_text(explorer_menu::icon_item_canonical_name("abc")),
            "{E3000000-0000-0000-0000-000000017862}");
  EXPECT_EQ(guid_text(explorer_menu::icon_item_canonical_name("")),
            "{E3000000-0000-0000-0000-000000000000}");
  // Masked to 28 bits after every step.
  std::string long_path(200, 'z');
  // Two hundred bytes run far past 28 bits, so this path exercises the mask, which "abc" is too
  // short to reach.
  uint32_t h = 0;
  for (unsigned char b : long_path) h = (h * 31 + b) & 0x0FFFFFFF;
  GUID g = explorer_menu::icon_item_canonical_name(long_path);
  // The hash fills the last four bytes of Data4, highest byte first. With 28 bits in use, the
  // upper half of Data4[4] stays zero.
  EXPECT_EQ((uint32_t(g.Data4[4]) << 24) | (g.Data4[5] << 16) | (g.Data4[6] << 8) | g.Data4[7], h);
  EXPECT_EQ(g.Data4[4] & 0xF0, 0);
}

TEST_F(MenuCommandsTest, EnumeratorNextSkipResetClone) {
  using explorer_menu::SubMenuItem;
  using T = SubMenuItem::Type;
  // The separator comes first because its null title makes position 0 easy to tell from the two
  // commands.
  auto three = [] {
    return std::vector<SubMenuItem>{SubMenuItem::of(T::Separator), SubMenuItem::of(T::Restore),
                                    SubMenuItem::of(T::MoreIcons)};
  };
  // Uses up the caller's reference: the command is released here and must not be touched
  // afterwards.
  auto title_of = [](IExplorerCommand* c) {
    WCHAR* t = nullptr;
    c->GetTitle(nullptr, &t);
    c->Release();
    return take(t).value_or("<null>");
  };
  // A script of calls on one enumerator: operation, HRESULT, titles fetched.
  Ref<IEnumExplorerCommand> en(explorer_menu::create_sub_command_enumerator(three()));
  struct Step {
    const char* op;
    ULONG n;
    HRESULT hr;
    std::vector<std::string> got;
  };
  // The cursor carries over from step to step. After a reset, next 2 takes positions 0 and 1, so
  // next 5 finds one item and answers S_FALSE with a count of 1. Skipping past the end still gives
  // S_OK, and asking for 0 items succeeds without moving the cursor.
  const Step steps[] = {
      {"next", 1, S_OK, {"<null>"}},
      {"next", 1, S_OK, {"恢复默认图标"}},
      {"next", 1, S_OK, {"更多图标……"}},
      {"next", 1, S_FALSE, {}},
      {"reset", 0, S_OK, {}},
      {"next", 2, S_OK, {"<null>", "恢复默认图标"}},
      {"next", 5, S_FALSE, {"更多图标……"}},
      {"reset", 0, S_OK, {}},
      {"skip", 10, S_OK, {}},
      {"next", 1, S_FALSE, {}},
      {"reset", 0, S_OK, {}},
      {"next", 0, S_OK, {}},
      {"skip", 2, S_OK, {}},
      {"next", 1, S_OK, {"更多图标……"}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.op) + " " + std::to_string(s.n));
    std::string op = s.op;
    if (op == "reset") {
      EXPECT_EQ(en->Reset(), s.hr);
    } else if (op == "skip") {
      EXPECT_EQ(en->Skip(s.n), s.hr);
    } else {
      // One slot more than requested, so that next 0 still passes a real array; an empty vector's
      // data() may be null.
      std::vector<IExplorerCommand*> slots(s.n + 1, nullptr);
      // No step expects 99, so a count that Next leaves unwritten is noticed.
      ULONG fetched = 99;
      EXPECT_EQ(en->Next(s.n, slots.data(), &fetched), s.hr);
      EXPECT_EQ(fetched, s.got.size());
      std::vector<std::string> got;
      for (ULONG i = 0; i < fetched; ++i) got.push_back(title_of(slots[i]));
      EXPECT_EQ(got, s.got);
    }
  }
  // Clone after one Next starts at the second item and keeps its own cursor.
  ASSERT_EQ(en->Reset(), S_OK);
  IExplorerCommand* first = nullptr;
  // The enumerator contract allows a null count pointer when a single item is requested.
  ASSERT_EQ(en->Next(1, &first, nullptr), S_OK);
  first->Release();
  Ref<IEnumExplorerCommand> copy;
  ASSERT_EQ(en->Clone(copy.put()), S_OK);
  IExplorerCommand* c = nullptr;
  ASSERT_EQ(copy->Next(1, &c, nullptr), S_OK);
  EXPECT_EQ(title_of(c), "恢复默认图标");
  // The copy has moved on by one, yet the original still delivers the second item.
  ASSERT_EQ(en->Next(1, &c, nullptr), S_OK);
  EXPECT_EQ(title_of(c), "恢复默认图标");
  // Every Next builds a new object.
  ASSERT_EQ(en->Reset(), S_OK);
  IExplorerCommand *a = nullptr, *b = nullptr;
  en->Next(1, &a, nullptr);
  en->Reset();
  en->Next(1, &b, nullptr);
  // The first object is still held at this point, so its address can't have been reused for the
  // second.
  EXPECT_NE(a, b);
  a->Release();
  b->Release();
}

TEST_F(MenuCommandsTest, RestoreIconFollowsSystemRoot) {
  struct Case {
    std::optional<std::string> root;
    const char* want;
  };
  // An unset root and one that isn't valid UTF-8 both lead to C:\Windows. The negative number
  // after the comma names a resource id and not a position.
  const Case cases[] = {
      {"D:\\Win", "D:\\Win\\System32\\imageres.dll,-3"},
      {std::nullopt, "C:\\Windows\\System32\\imageres.dll,-3"},
      {"\xFF", "C:\\Windows\\System32\\imageres.dll,-3"},  // not valid text
  };
  // The environment belongs to the whole process, so the value is put back after the loop for the
  // tests that follow. SystemRoot must be set when this test starts.
  auto saved = get_env("SystemRoot");
  for (const auto& c : cases) {
    if (c.root)
      set_env("SystemRoot", *c.root);
    else
      unset_env("SystemRoot");
    EXPECT_EQ(entry(0x56).icon, c.want);
  }
  set_env("SystemRoot", *saved);
}

TEST_F(MenuCommandsTest, TextsGoThroughTaskMemory) {
  // The emoji lies outside the 16-bit range and takes the surrogate pair D83D DE00. With the
  // letter that is three units, which puts the terminator at index 3.
  WCHAR* s = explorer_menu::to_com_string("a😀");
  ASSERT_TRUE(s);
  EXPECT_EQ(std::u16string(s), u"a\xD83D\xDE00");
  EXPECT_EQ(s[3], 0);
  co_task_mem_free(s);
  // A failed allocation is a null text with success.
  auto cmd = make(0x56);
  set_task_mem_failure_after(0);
  WCHAR* t = reinterpret_cast<WCHAR*>(0x1);
  HRESULT hr = cmd->GetTitle(nullptr, &t);
  // Switched off before the checks, because the setting would otherwise reach later allocations.
  set_task_mem_failure_after(-1);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(t, nullptr);
}

}  // namespace

// The host describes a command that answers nothing with empty fields, not stack contents.
TEST(ExplorerHostDescribe, ACommandThatFailsEveryQueryShowsNothing) {
  // The object lives on the stack, so its reference counts are constants and Release frees
  // nothing. Apart from the two methods that null their interface pointer, the queries leave their
  // outputs untouched, so what describe reports comes from its own starting values.
  struct Refusing final : IExplorerCommand {
    HRESULT QueryInterface(const GUID&, void** out) override {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT GetTitle(IShellItemArray*, WCHAR**) override { return E_NOTIMPL; }
    HRESULT GetIcon(IShellItemArray*, WCHAR**) override { return E_NOTIMPL; }
    HRESULT GetToolTip(IShellItemArray*, WCHAR**) override { return E_NOTIMPL; }
    HRESULT GetCanonicalName(GUID*) override { return E_NOTIMPL; }
    HRESULT GetState(IShellItemArray*, BOOL, uint32_t*) override { return E_NOTIMPL; }
    HRESULT Invoke(IShellItemArray*, IBindCtx*) override { return E_NOTIMPL; }
    HRESULT GetFlags(uint32_t*) override { return E_NOTIMPL; }
    HRESULT EnumSubCommands(IEnumExplorerCommand** out) override {
      *out = nullptr;
      return E_NOTIMPL;
    }
  } refusing;
  // The selection is null here as well, since the command never looks at it.
  const MenuEntry e = explorer_host::describe(&refusing, nullptr);
  EXPECT_EQ(e.canonical_name, "");
  EXPECT_FALSE(e.title.has_value());
  EXPECT_EQ(e.state, 0u);
  EXPECT_EQ(e.flags, 0u);
  EXPECT_TRUE(e.children.empty());
}
