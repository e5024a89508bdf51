/*
 * Plays the part of Explorer for a context menu library. load_plugin finds the two COM exports,
 * create_command makes a command object from a class id, and describe reads it with its submenu
 * into a MenuEntry tree that to_json can print. Entries hold references to their commands, so
 * invoke_entry can run one after the walk. Separately, registered_folder_verbs reads from the
 * registry which folder verbs are installed and which library serves each.
 */
#include "tools/explorer_host/explorer_host.h"

#include <map>

#include "common/try.h"
#include "platform/env.h"
#include "platform/module.h"
#include "platform/path.h"
#include "platform/registry.h"
#include "platform/shell_items.h"
#include "platform/wide_text.h"

namespace explorer_host {

using namespace platform;

namespace {

// Takes over a task-memory string.
[[nodiscard]] std::optional<std::string> take(WCHAR* s) {
  // No string gives no value, which keeps a command without a title apart from one whose title is
  // blank.
  if (!s) return std::nullopt;
  std::string out = utf16_to_utf8_lossy(s);
  co_task_mem_free(s);
  return out;
}

// Takes over a reference that the caller already holds, without adding one, and gives it back at
// the end of the scope. Do not copy it: two copies would release the same reference twice.
template <class T>
struct Releaser {
  T* p = nullptr;
  ~Releaser() {
    if (p) p->Release();
  }
};

std::string hr_text(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", unsigned(hr));
  return buf;
}

}  // namespace

std::expected<Plugin, std::string> load_plugin(const std::string& path) {
  auto library = load_library(path);
  if (!library) return std::unexpected("LoadLibrary: " + library.error());
  Plugin p;
  p.library = *library;
  p.get_class_object =
      reinterpret_cast<DllGetClassObjectFn>(library_symbol(*library, "DllGetClassObject"));
  p.can_unload_now =
      reinterpret_cast<DllCanUnloadNowFn>(library_symbol(*library, "DllCanUnloadNow"));
  // Both exports are required, so later code can call either pointer without checking.
  if (!p.get_class_object || !p.can_unload_now)
    return std::unexpected("the library lacks DllGetClassObject or DllCanUnloadNow");
  return p;
}

// The ids differ only in the last byte, 0x48 to 0x58 with both ends included, which makes 17.
std::vector<GUID> plugin_class_ids() {
  std::vector<GUID> out;
  for (uint8_t last = 0x48; last <= 0x58; ++last)
    out.push_back(
        GUID{0xB5F4E3D2, 0x9A1C, 0x4F8E, {0xB7, 0xD6, 0x3A, 0x2E, 0x1F, 0x5C, 0x9D, last}});
  return out;
}

// The caller owns the returned reference and has to release it or hand it to a CommandRef.
std::expected<IExplorerCommand*, std::string> create_command(const Plugin& plugin,
                                                             const GUID& clsid) {
  IClassFactory* factory = nullptr;
  HRESULT hr =
      plugin.get_class_object(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (!succeeded(hr) || !factory)
    return std::unexpected("DllGetClassObject " + guid_text(clsid) + ": " + hr_text(hr));
  IExplorerCommand* command = nullptr;
  hr = factory->CreateInstance(nullptr, IID_IExplorerCommand, reinterpret_cast<void**>(&command));
  // Released before the result is checked, so that the error path gives it back too.
  factory->Release();
  if (!succeeded(hr) || !command)
    return std::unexpected("CreateInstance " + guid_text(clsid) + ": " + hr_text(hr));
  return command;
}

MenuEntry describe(IExplorerCommand* c, IShellItemArray* items) {
  MenuEntry e;
  // CommandRef takes over a reference without adding one, so this one is added for the entry. The
  // caller can then release its own and the entry stays usable.
  c->AddRef();
  e.command = CommandRef(c);
  WCHAR* s = nullptr;
  c->GetTitle(items, &s);
  e.title = take(s);
  // take has freed the string; if the next call fails without writing the pointer, a stale value
  // would be freed again.
  s = nullptr;
  c->GetToolTip(items, &s);
  e.tooltip = take(s);
  s = nullptr;
  c->GetIcon(items, &s);
  e.icon = take(s);
  // A command without a canonical name shows none, not whatever the stack held.
  if (GUID g{}; succeeded(c->GetCanonicalName(&g))) e.canonical_name = guid_text(g);
  // The 1 tells the command that it may be slow, so it can work out its real state at once instead
  // of putting it off.
  c->GetState(items, 1, &e.state);
  c->GetFlags(&e.flags);
  IEnumExplorerCommand* en = nullptr;
  e.enum_result = c->EnumSubCommands(&en);
  if (succeeded(e.enum_result) && en) {
    // Explorer asks for a few at a time.
    for (;;) {
      IExplorerCommand* batch[4] = {};
      ULONG got = 0;
      HRESULT hr = en->Next(4, batch, &got);
      // The batch is used before the result is looked at, because the last one comes with S_FALSE
      // and may still hold entries: six commands arrive as four with S_OK, then two with S_FALSE.
      for (ULONG i = 0; i < got; ++i) {
        e.children.push_back(describe(batch[i], items));
        // The child entry has its own reference from describe, so the one from the enumerator can
        // go.
        batch[i]->Release();
      }
      if (hr != S_OK) break;
    }
    en->Release();
  }
  return e;
}

nlohmann::json to_json(const MenuEntry& e) {
  auto text = [](const std::optional<std::string>& t) {
    // Missing text becomes null, not an empty string, so the two can be told apart in the output.
    return t ? nlohmann::json(*t) : nlohmann::json(nullptr);
  };
  nlohmann::json j = {{"title", text(e.title)},
                      {"tooltip", text(e.tooltip)},
                      {"icon", text(e.icon)},
                      {"canonical", e.canonical_name},
                      {"state", e.state},
                      {"flags", e.flags},
                      {"enum_result", hr_text(e.enum_result)}};
  nlohmann::json kids = nlohmann::json::array();
  for (const auto& c : e.children) kids.push_back(to_json(c));
  j["children"] = kids;
  return j;
}

std::expected<std::vector<MenuEntry>, std::string> walk_menu(
    const Plugin& plugin, const std::vector<GUID>& clsids,
    const std::vector<std::string>& folders) {
  Releaser<IShellItemArray> items{create_shell_item_array_from_paths(folders)};
  std::vector<MenuEntry> out;
  for (const auto& id : clsids) {
    // The first class that cannot be created ends the walk with its error, and the entries
    // gathered so far are dropped.
    auto c = BC_TRY(create_command(plugin, id));
    out.push_back(describe(c, items.p));
    c->Release();
  }
  return out;
}

HRESULT invoke_entry(const MenuEntry& entry, const std::vector<std::string>& folders) {
  // An entry that was not filled by describe has no command to run.
  if (!entry.command.get()) return E_POINTER;
  Releaser<IShellItemArray> items{create_shell_item_array_from_paths(folders)};
  return entry.command.get()->Invoke(items.p, nullptr);
}

// Without a title the command itself is run, otherwise the first direct child with exactly that
// title. The HRESULT of the run comes back as a value even when it is a failure; the error text is
// for not getting as far as a command.
std::expected<HRESULT, std::string> invoke(const Plugin& plugin, const GUID& clsid,
                                           const std::optional<std::string>& sub_title,
                                           const std::vector<std::string>& folders) {
  auto c = BC_TRY(create_command(plugin, clsid));
  MenuEntry top;
  top.command = CommandRef(c);  // takes the creation reference
  if (!sub_title) return invoke_entry(top, folders);
  Releaser<IShellItemArray> items{create_shell_item_array_from_paths(folders)};
  MenuEntry menu = describe(c, items.p);
  if (!succeeded(menu.enum_result))
    return std::unexpected("no submenu: " + hr_text(menu.enum_result));
  for (const auto& sub : menu.children)
    if (sub.title == sub_title) return invoke_entry(sub, folders);
  return std::unexpected("no submenu entry titled " + *sub_title);
}

std::vector<FolderVerb> registered_folder_verbs() {
  constexpr const char* kVerbs = "Software\\Classes\\Directory\\shell";
  // The user's registration of a verb replaces the machine's, as in the merged class view.
  std::map<std::string, FolderVerb> by_key;
  // Machine first, then user, so that the later assignment replaces the earlier one. The map key
  // is in lower case because registry key names ignore case.
  for (Hive hive : {Hive::LocalMachine, Hive::CurrentUser}) {
    auto keys = reg_subkeys(hive, kVerbs);
    if (!keys) continue;
    for (const auto& key : *keys) {
      auto handler = reg_get(hive, std::string(kVerbs) + "\\" + key, "ExplorerCommandHandler");
      // A verb without a command handler of string type, or with one that is not a class id, is
      // passed over.
      if (!handler || handler->type != RegType::Sz) continue;
      auto clsid = parse_guid(handler->str);
      if (!clsid) continue;
      by_key[to_lower(key)] = FolderVerb{key, *clsid, {}};
    }
  }
  std::vector<FolderVerb> out;
  for (auto& [_, verb] : by_key) {
    std::string server = "Software\\Classes\\CLSID\\" + guid_text(verb.clsid) + "\\InprocServer32";
    // Here the user's hive comes first because the search stops at the first hit, which gives the
    // same precedence as above.
    for (Hive hive : {Hive::CurrentUser, Hive::LocalMachine}) {
      auto v = reg_get(hive, server, "");
      if (v && (v->type == RegType::Sz || v->type == RegType::ExpandSz) && !v->str.empty()) {
        verb.library = expand_env(v->str);
        break;
      }
    }
    // A verb whose class has no library registered is left out. The result is sorted by the
    // lower-case key.
    if (!verb.library.empty()) out.push_back(std::move(verb));
  }
  return out;
}

}  // namespace explorer_host
