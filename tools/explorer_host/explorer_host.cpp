#include "tools/explorer_host/explorer_host.h"

#include "common/try.h"
#include "platform/module.h"
#include "platform/shell_items.h"
#include "platform/wide_text.h"

namespace explorer_host {

using namespace platform;

namespace {

// Takes over a task-memory string.
[[nodiscard]] std::optional<std::string> take(WCHAR* s) {
  if (!s) return std::nullopt;
  std::string out = utf16_to_utf8_lossy(s);
  co_task_mem_free(s);
  return out;
}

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
  if (!p.get_class_object || !p.can_unload_now)
    return std::unexpected("the library lacks DllGetClassObject or DllCanUnloadNow");
  return p;
}

std::vector<GUID> plugin_class_ids() {
  std::vector<GUID> out;
  for (uint8_t last = 0x48; last <= 0x58; ++last)
    out.push_back(
        GUID{0xB5F4E3D2, 0x9A1C, 0x4F8E, {0xB7, 0xD6, 0x3A, 0x2E, 0x1F, 0x5C, 0x9D, last}});
  return out;
}

std::expected<IExplorerCommand*, std::string> create_command(const Plugin& plugin,
                                                             const GUID& clsid) {
  IClassFactory* factory = nullptr;
  HRESULT hr =
      plugin.get_class_object(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (!succeeded(hr) || !factory)
    return std::unexpected("DllGetClassObject " + guid_text(clsid) + ": " + hr_text(hr));
  IExplorerCommand* command = nullptr;
  hr = factory->CreateInstance(nullptr, IID_IExplorerCommand, reinterpret_cast<void**>(&command));
  factory->Release();
  if (!succeeded(hr) || !command)
    return std::unexpected("CreateInstance " + guid_text(clsid) + ": " + hr_text(hr));
  return command;
}

MenuEntry describe(IExplorerCommand* c, IShellItemArray* items) {
  MenuEntry e;
  WCHAR* s = nullptr;
  c->GetTitle(items, &s);
  e.title = take(s);
  s = nullptr;
  c->GetToolTip(items, &s);
  e.tooltip = take(s);
  s = nullptr;
  c->GetIcon(items, &s);
  e.icon = take(s);
  // A command without a canonical name shows none, not whatever the stack held.
  if (GUID g{}; succeeded(c->GetCanonicalName(&g))) e.canonical_name = guid_text(g);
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
      for (ULONG i = 0; i < got; ++i) {
        e.children.push_back(describe(batch[i], items));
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
    auto c = BC_TRY(create_command(plugin, id));
    out.push_back(describe(c, items.p));
    c->Release();
  }
  return out;
}

std::expected<HRESULT, std::string> invoke(const Plugin& plugin, const GUID& clsid,
                                           const std::optional<std::string>& sub_title,
                                           const std::vector<std::string>& folders) {
  auto c = BC_TRY(create_command(plugin, clsid));
  Releaser<IExplorerCommand> top{c};
  Releaser<IShellItemArray> items{create_shell_item_array_from_paths(folders)};
  if (!sub_title) return top.p->Invoke(items.p, nullptr);
  Releaser<IEnumExplorerCommand> en;
  HRESULT hr = top.p->EnumSubCommands(&en.p);
  if (!succeeded(hr) || !en.p) return std::unexpected("no submenu: " + hr_text(hr));
  for (;;) {
    Releaser<IExplorerCommand> sub;
    ULONG got = 0;
    if (en.p->Next(1, &sub.p, &got) != S_OK || got != 1) break;
    WCHAR* t = nullptr;
    sub.p->GetTitle(items.p, &t);
    if (take(t) == sub_title) return sub.p->Invoke(items.p, nullptr);
  }
  return std::unexpected("no submenu entry titled " + *sub_title);
}

}  // namespace explorer_host
