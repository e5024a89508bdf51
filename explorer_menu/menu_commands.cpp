/*
 * Answers Explorer's queries for the folder menu with COM command objects. create_command makes a
 * single command; a category command gets its entries from category_submenu and wraps them in an
 * enumerator, which creates a command object for an entry only when Next reaches it. The Command
 * base handles the COM side, null checks included, and asks protected virtuals for the content.
 * Category icons and user category names are looked up again on each query that needs them, while
 * an enumerator keeps the list it was given.
 */
#include "explorer_menu/menu_commands.h"

#include <atomic>
#include <new>
#include <optional>

#include "common/text.h"
#include "explorer_menu/com_object.h"
#include "explorer_menu/extension_paths.h"
#include "explorer_menu/icon_apply.h"
#include "explorer_menu/launch_main.h"
#include "platform/env.h"
#include "platform/path.h"
#include "platform/wide_text.h"

namespace explorer_menu {

using namespace platform;

namespace {

GUID make_guid(uint32_t d1, uint16_t d2, uint16_t d3, std::array<uint8_t, 8> d4) {
  GUID g{d1, d2, d3, {}};
  for (int i = 0; i < 8; ++i) g.Data4[i] = d4[i];
  return g;
}

// Items of one family share d1 and differ in the final byte: (0xC0000000, 0x02) gives
// C0000000-0000-0000-0000-000000000002.
GUID last_byte_guid(uint32_t d1, uint8_t last) {
  return make_guid(d1, 0, 0, {0, 0, 0, 0, 0, 0, 0, last});
}

// Works on decoded code points because Unicode white space can take several bytes in UTF-8. Empty
// text gives false.
bool has_non_space(std::string_view s) {
  for (char32_t c : utf8_to_utf32(s))
    if (!common::is_unicode_white_space(c)) return true;
  return false;
}

// What a command answers; a null text is an absent optional.
class Command : public ComObject<IExplorerCommand> {
 public:
  HRESULT GetTitle(IShellItemArray*, WCHAR** name) override { return give(title(), name); }
  HRESULT GetToolTip(IShellItemArray*, WCHAR** tip) override { return give(tooltip(), tip); }
  // A null string from make_icon still answers S_OK. By COM convention the caller frees the
  // returned string.
  HRESULT GetIcon(IShellItemArray*, WCHAR** icon) override {
    if (!icon) return E_POINTER;
    *icon = make_icon();
    return S_OK;
  }
  HRESULT GetCanonicalName(GUID* name) override {
    if (!name) return E_POINTER;
    *name = canonical();
    return S_OK;
  }
  HRESULT GetState(IShellItemArray*, BOOL, uint32_t* state) override {
    if (!state) return E_POINTER;
    *state = this->state();
    return S_OK;
  }
  // Succeeds without doing anything, which suits categories, messages and the separator; commands
  // that act on the selection override it.
  HRESULT Invoke(IShellItemArray*, IBindCtx*) override { return S_OK; }
  HRESULT GetFlags(uint32_t* flags) override {
    if (!flags) return E_POINTER;
    *flags = this->flags();
    return S_OK;
  }
  // A command has no submenu unless it overrides this. The out pointer is cleared so that the
  // caller is not left with a stale value beside the error.
  HRESULT EnumSubCommands(IEnumExplorerCommand** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }

 protected:
  [[nodiscard]] virtual std::optional<std::string> title() = 0;
  [[nodiscard]] virtual std::optional<std::string> tooltip() = 0;
  virtual WCHAR* make_icon() = 0;
  virtual GUID canonical() = 0;
  virtual uint32_t state() { return ECS_ENABLED; }
  virtual uint32_t flags() { return ECF_DEFAULT; }

 private:
  // An absent text is a success with a null string, not an error; only a null out pointer fails.
  [[nodiscard]] static HRESULT give(const std::optional<std::string>& text, WCHAR** out) {
    if (!out) return E_POINTER;
    *out = text ? to_com_string(*text) : nullptr;
    return S_OK;
  }
};

// Always hidden, and it keeps the base EnumSubCommands, so it offers no submenu either.
class RootCommand final : public Command {
  std::optional<std::string> title() override { return "Brindlecove"; }
  std::optional<std::string> tooltip() override { return "替换文件夹图标"; }
  WCHAR* make_icon() override { return app_icon_resource(); }
  GUID canonical() override {
    return make_guid(0xD5F4E3D2, 0x9A1C, 0x4F8E, {0xB7, 0xD6, 0x3A, 0x2E, 0x1F, 0x5C, 0x9D, 0x48});
  }
  uint32_t state() override { return ECS_HIDDEN; }
};

class RestoreCommand final : public Command {
 public:
  HRESULT Invoke(IShellItemArray* items, IBindCtx* bc) override {
    return restore_folder_icon_command(items, bc);
  }

 private:
  std::optional<std::string> title() override { return "恢复默认图标"; }
  std::optional<std::string> tooltip() override { return "恢复文件夹默认图标"; }
  WCHAR* make_icon() override {
    auto root = get_env("SystemRoot");
    // An unset SystemRoot, or one that is not valid UTF-8, falls back to the usual Windows folder.
    std::string base = root && common::is_valid_utf8(*root) ? *root : "C:\\Windows";
    // A negative number after the comma selects an icon by resource ID, not by position, so this
    // is the icon with ID 3.
    return to_com_string(base + "\\System32\\imageres.dll,-3");
  }
  GUID canonical() override {
    return make_guid(0xD7A6F5E4, 0x1C3E, 0x6A0F, {0xD9, 0xF8, 0x5C, 0x4A, 0x3F, 0x7B, 0x1E, 0x60});
  }
};

class MoreIconsSubCommand final : public Command {
 public:
  HRESULT Invoke(IShellItemArray* items, IBindCtx*) override {
    return launch_for_selection(items, "MoreIconsSubCommand", "replace");
  }

 private:
  std::optional<std::string> title() override { return "更多图标……"; }
  std::optional<std::string> tooltip() override { return "打开 Brindlecove 浏览完整图库"; }
  WCHAR* make_icon() override { return app_icon_resource(); }
  GUID canonical() override { return make_guid(0xF0000000, 0, 0, {}); }
};

class VaultCommand final : public Command {
 public:
  HRESULT Invoke(IShellItemArray* items, IBindCtx*) override {
    return launch_for_selection(items, "VaultCommand", "vault-encrypt");
  }

 private:
  std::optional<std::string> title() override { return "加密此文件夹"; }
  std::optional<std::string> tooltip() override { return "用密码箱加密此文件夹"; }
  // Tries the DLL's own folder first and its parent only when the DLL lies in a resources folder.
  // From C:\App\resources that means C:\App\resources\preset-icons\vault-lock.ico, then
  // C:\App\preset-icons\vault-lock.ico. The app icon covers the rest, including an unknown DLL
  // folder.
  WCHAR* make_icon() override {
    auto dll = get_dll_dir();
    if (!dll) return app_icon_resource();
    std::string here = join(*dll, "preset-icons", "vault-lock.ico");
    if (entry_exists(here)) return to_com_string(here + ",0");
    if (is_resources_folder(*dll)) {
      std::string up = parent(*dll);
      if (!up.empty()) {
        std::string above = join(up, "preset-icons", "vault-lock.ico");
        if (entry_exists(above)) return to_com_string(above + ",0");
      }
    }
    return app_icon_resource();
  }
  GUID canonical() override {
    return make_guid(0xE1B2C3D4, 0x9A1C, 0x4F8E, {0xB7, 0xD6, 0x3A, 0x2E, 0x1F, 0x5C, 0x9D, 0x58});
  }
};

// Holds its own copy of the icon entry, so a menu that is already open applies the icon it listed
// even if the configuration changes meanwhile. The overridden queries log and then answer as the
// base does, except GetIcon.
class VipIconSubCommand final : public Command {
 public:
  explicit VipIconSubCommand(ShellMenuIcon icon) : icon_(std::move(icon)) {}
  HRESULT GetTitle(IShellItemArray* items, WCHAR** name) override {
    shell_log("VipIconSubCommand::GetTitle name=" + icon_.name);
    return Command::GetTitle(items, name);
  }
  HRESULT GetIcon(IShellItemArray*, WCHAR** icon) override {
    if (!icon) return E_POINTER;
    shell_log("VipIconSubCommand::GetIcon name=" + icon_.name + ", path=" + icon_.path);
    // The file can vanish after the configuration was read, so it is checked on each query; the
    // entry then shows the app icon instead of none.
    if (entry_exists(icon_.path)) {
      *icon = to_com_string(icon_.path + ",0");
    } else {
      shell_log("VipIconSubCommand::GetIcon resolve failed, fallback to app icon");
      *icon = app_icon_resource();
    }
    return S_OK;
  }
  HRESULT GetState(IShellItemArray* items, BOOL slow, uint32_t* state) override {
    shell_log("VipIconSubCommand::GetState -> ECS_ENABLED");
    return Command::GetState(items, slow, state);
  }
  HRESULT GetFlags(uint32_t* flags) override {
    shell_log("VipIconSubCommand::GetFlags -> ECF_DEFAULT");
    return Command::GetFlags(flags);
  }
  // Passes the bare file path; the ",0" icon index belongs only to the location text handed out by
  // GetIcon.
  HRESULT Invoke(IShellItemArray* items, IBindCtx*) override {
    return apply_icon_to_selection(items, icon_.path);
  }

 private:
  std::optional<std::string> title() override { return strip_copy_suffixes(icon_.name); }
  std::optional<std::string> tooltip() override {
    return "替换为" + strip_copy_suffixes(icon_.name);
  }
  WCHAR* make_icon() override { return nullptr; }  // GetIcon answers itself
  // Derived from the path and not the title, since two icons can end up with the same title once
  // their copy suffixes are stripped.
  GUID canonical() override { return icon_item_canonical_name(icon_.path); }

  ShellMenuIcon icon_;
};

// A line of text that can be read but not chosen, because its state is disabled. The index serves
// only to give each category's message its own canonical name: index 0 ends in 0x10, index 9 in
// 0x19.
class MessageItem final : public Command {
 public:
  MessageItem(std::string text, uint8_t index) : text_(std::move(text)), index_(index) {}

 private:
  std::optional<std::string> title() override { return text_; }
  std::optional<std::string> tooltip() override {
    return "在 Brindlecove「个人中心 → 右键菜单分类」里给它加图标";
  }
  WCHAR* make_icon() override { return app_icon_resource(); }
  GUID canonical() override { return last_byte_guid(0xE4000000, uint8_t(index_ + 0x10)); }
  uint32_t state() override { return ECS_DISABLED; }

  std::string text_;
  uint8_t index_;
};

// Stands for the separator: no text, no icon, just the flag that asks for a line after it.
class BlankItem final : public Command {
  std::optional<std::string> title() override { return std::nullopt; }
  std::optional<std::string> tooltip() override { return std::nullopt; }
  WCHAR* make_icon() override { return nullptr; }
  GUID canonical() override { return make_guid(0xA0000000, 0, 0, {}); }
  uint32_t flags() override { return ECF_SEPARATORAFTER; }
};

// The index matters only for the User kind; create_command passes 0 for the others.
class CategoryCommand final : public Command {
 public:
  CategoryCommand(CategoryKind kind, uint8_t index) : kind_(kind), index_(index) {}

  HRESULT EnumSubCommands(IEnumExplorerCommand** out) override {
    if (!out) return E_POINTER;
    *out = create_sub_command_enumerator(category_submenu(kind_, index_));
    return *out ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::optional<std::string> title() override {
    switch (kind_) {
      case CategoryKind::Free:
        return "免费图标";
      case CategoryKind::Limited:
        return "限量图标";
      case CategoryKind::Custom:
        return "自定义图标";
      case CategoryKind::User:
        break;
    }
    // An index past the end or a blank name falls back to a number counted from one, so index 0
    // gives "自定义分类1". The state query hides such a category by the same test; keep the two in
    // step.
    auto cats = read_menu_categories();
    if (index_ < cats.size() && has_non_space(cats[index_].name)) return cats[index_].name;
    return "自定义分类" + std::to_string(index_ + 1);
  }
  std::optional<std::string> tooltip() override {
    switch (kind_) {
      case CategoryKind::Free:
        return "使用图标库的 12 款免费图标";
      case CategoryKind::Limited:
        return "使用盲盒抽到的限量款图标";
      case CategoryKind::Custom:
        return "使用自定义导入的图标";
      case CategoryKind::User:
        break;
    }
    return "你的第 " + std::to_string(index_ + 1) + " 个自定义分类";
  }
  WCHAR* make_icon() override {
    // The category borrows its first icon. Only that one is checked: if its file is gone, the app
    // icon is used even when later icons exist.
    auto icons = category_icons(kind_, index_);
    if (!icons.empty() && entry_exists(icons.front().path))
      return to_com_string(icons.front().path + ",0");
    return app_icon_resource();
  }
  GUID canonical() override {
    // User categories start at 0x10 to stay clear of the fixed kinds' 1 to 3; the ten possible
    // ones take 0x10 to 0x19.
    uint8_t last = kind_ == CategoryKind::Free      ? 0x01
                   : kind_ == CategoryKind::Limited ? 0x02
                   : kind_ == CategoryKind::Custom  ? 0x03
                                                    : uint8_t(index_ + 0x10);
    return last_byte_guid(0xC0000000, last);
  }
  // Free stays enabled even without icons, as its submenu still offers restore and more icons.
  // Limited appears once it has an icon. A User category needs only a name: when it has no icons,
  // its submenu shows a message saying so.
  uint32_t state() override {
    switch (kind_) {
      case CategoryKind::Free:
        return ECS_ENABLED;
      case CategoryKind::Limited:
        return category_icons(kind_, index_).empty() ? ECS_HIDDEN : ECS_ENABLED;
      case CategoryKind::Custom:
        return ECS_HIDDEN;
      case CategoryKind::User:
        break;
    }
    auto cats = read_menu_categories();
    return index_ < cats.size() && has_non_space(cats[index_].name) ? ECS_ENABLED : ECS_HIDDEN;
  }
  uint32_t flags() override { return ECF_HASSUBCOMMANDS; }

  CategoryKind kind_;
  uint8_t index_;
};

// Each call makes a new object whose reference passes to the caller. Null means that the
// allocation failed; a new Type needs a case here, or Next would stop at it.
IExplorerCommand* item_object(const SubMenuItem& item) {
  Command* c = nullptr;
  switch (item.type) {
    case SubMenuItem::Type::Icon:
      c = new (std::nothrow) VipIconSubCommand(item.icon);
      break;
    case SubMenuItem::Type::Message:
      c = new (std::nothrow) MessageItem(item.text, item.index);
      break;
    case SubMenuItem::Type::Separator:
      c = new (std::nothrow) BlankItem();
      break;
    case SubMenuItem::Type::Restore:
      c = new (std::nothrow) RestoreCommand();
      break;
    case SubMenuItem::Type::MoreIcons:
      c = new (std::nothrow) MoreIconsSubCommand();
      break;
  }
  return c ? c->main() : nullptr;
}

class SubCommandEnumerator final : public ComObject<IEnumExplorerCommand> {
 public:
  SubCommandEnumerator(std::vector<SubMenuItem> items, uint32_t cursor)
      : items_(std::move(items)), cursor_(cursor) {}

  // The cursor moves only after an object exists, so an item whose allocation failed is offered
  // again by the next call. With five items, the cursor at 3 and count 4, it returns two objects,
  // sets fetched to 2, leaves the cursor at 5 and answers S_FALSE.
  HRESULT Next(ULONG count, IExplorerCommand** commands, ULONG* fetched) override {
    ULONG got = 0;
    if (count > 0 && !commands) return E_POINTER;
    for (; got < count; ++got) {
      uint32_t at = cursor_.load();
      if (at >= items_.size()) break;
      IExplorerCommand* c = item_object(items_[at]);
      if (!c) break;
      commands[got] = c;
      cursor_.store(at + 1);
    }
    if (fetched) *fetched = got;
    return got == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    cursor_.fetch_add(count);
    return S_OK;
  }
  HRESULT Reset() override {
    cursor_.store(0);
    return S_OK;
  }
  // The clone copies the list and the current position, then advances independently of this
  // enumerator.
  HRESULT Clone(IEnumExplorerCommand** out) override {
    if (!out) return E_POINTER;
    auto* e = new (std::nothrow) SubCommandEnumerator(items_, cursor_.load());
    *out = e ? e->main() : nullptr;
    return e ? S_OK : E_OUTOFMEMORY;
  }

 private:
  const std::vector<SubMenuItem> items_;
  std::atomic<uint32_t> cursor_;
};

}  // namespace

// Only UserCategory uses the index. Returns null when the allocation fails, so callers must check
// before using the pointer.
IExplorerCommand* create_command(CommandKind kind, uint8_t index) {
  Command* c = nullptr;
  switch (kind) {
    case CommandKind::Root:
      c = new (std::nothrow) RootCommand();
      break;
    case CommandKind::FreeCategory:
      c = new (std::nothrow) CategoryCommand(CategoryKind::Free, 0);
      break;
    case CommandKind::LimitedCategory:
      c = new (std::nothrow) CategoryCommand(CategoryKind::Limited, 0);
      break;
    case CommandKind::CustomCategory:
      c = new (std::nothrow) CategoryCommand(CategoryKind::Custom, 0);
      break;
    case CommandKind::UserCategory:
      c = new (std::nothrow) CategoryCommand(CategoryKind::User, index);
      break;
    case CommandKind::Restore:
      c = new (std::nothrow) RestoreCommand();
      break;
    case CommandKind::MoreIcons:
      c = new (std::nothrow) MoreIconsSubCommand();
      break;
    case CommandKind::Vault:
      c = new (std::nothrow) VaultCommand();
      break;
  }
  return c ? c->main() : nullptr;
}

// Two icons give Icon, Icon, Separator, Restore, MoreIcons. An empty User category gives Message,
// Separator, Restore, MoreIcons; any other empty kind gives just Restore and MoreIcons.
std::vector<SubMenuItem> category_submenu(CategoryKind kind, uint8_t index) {
  auto icons = category_icons(kind, index);
  std::vector<SubMenuItem> items;
  for (auto& icon : icons) {
    SubMenuItem it;
    it.type = SubMenuItem::Type::Icon;
    it.icon = icon;
    items.push_back(std::move(it));
  }
  if (icons.empty() && kind == CategoryKind::User) {
    SubMenuItem it;
    it.type = SubMenuItem::Type::Message;
    it.text = "这个分类还没有图标";
    it.index = index;
    items.push_back(std::move(it));
  }
  // The separator is added only when an icon or the message stands above it.
  if (!(icons.empty() && kind != CategoryKind::User))
    items.push_back(SubMenuItem::of(SubMenuItem::Type::Separator));
  items.push_back(SubMenuItem::of(SubMenuItem::Type::Restore));
  items.push_back(SubMenuItem::of(SubMenuItem::Type::MoreIcons));
  return items;
}

IEnumExplorerCommand* create_sub_command_enumerator(std::vector<SubMenuItem> items) {
  auto* e = new (std::nothrow) SubCommandEnumerator(std::move(items), 0);
  return e ? e->main() : nullptr;
}

std::string strip_copy_suffixes(std::string_view name) {
  static const std::string_view kSuffixes[] = {" 拷贝 (1)", " 拷贝 2", " 拷贝", " (1)", " (2)",
                                               " (3)",      " (4)",    " (5)",  " (6)", " (7)",
                                               " (8)",      " (9)",    " 2"};
  std::string text(name);
  // Each pass removes one suffix and starts again, until none matches: "Icon 拷贝 (2)" becomes "Icon
  // 拷贝", then "Icon". Every cut shortens the text, so the loop ends. A name that merely ends in "
  // 2" is cut as well: "Level 2" becomes "Level".
  for (bool cut = true; cut;) {
    cut = false;
    for (auto s : kSuffixes) {
      if (!text.ends_with(s)) continue;
      text.resize(text.size() - s.size());
      // White space left at the end would hide the next suffix: "A (1)  (2)" is cut to "A (1) ",
      // and only without its last space does it match " (1)".
      std::u32string rest = utf8_to_utf32(text);  // names come decoded, so this is lossless
      while (!rest.empty() && common::is_unicode_white_space(rest.back())) rest.pop_back();
      text = utf32_to_utf8(rest);
      cut = true;
      break;
    }
  }
  return std::string(common::trim_white_space(text));
}

GUID icon_item_canonical_name(std::string_view path) {
  uint32_t h = 0;
  // The mask keeps 28 bits, which unsigned wrap-around in the multiplication does not disturb. For
  // "ab" the hash is 97, then 97 * 31 + 98 = 3105, or 0xC21, so the GUID ends in 00 00 0C 21.
  // Bytes are taken as they come: the same path in another letter case gets another name.
  for (unsigned char b : path) h = (h * 31 + b) & 0x0FFFFFFF;
  return make_guid(0xE3000000, 0, 0,
                   {0, 0, 0, 0, uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h)});
}

}  // namespace explorer_menu
