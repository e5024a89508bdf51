#pragma once
// Explorer's side of a folder-menu plug-in: finds the folder verbs the installation registered,
// loads the library, asks it for each class's factory, walks the commands and their submenus over
// a selection of folders, and invokes them. The console host and the stand-in Explorer window
// both use it.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/com.h"
#include "platform/module.h"

namespace explorer_host {

struct Plugin {
  platform::Library library;  // kept loaded, as Explorer keeps it
  platform::DllGetClassObjectFn get_class_object = nullptr;
  platform::DllCanUnloadNowFn can_unload_now = nullptr;
};

// LoadLibrary of the library's path (Windows form, as the registration names it), then the two
// exports (missing ones are an error).
[[nodiscard]] std::expected<Plugin, std::string> load_plugin(const std::string& path);

// A reference on a command object, kept while a menu shows the command.
class CommandRef {
 public:
  CommandRef() = default;
  explicit CommandRef(platform::IExplorerCommand* adopted) : p_(adopted) {}
  CommandRef(const CommandRef& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  CommandRef& operator=(CommandRef o) {
    std::swap(p_, o.p_);
    return *this;
  }
  ~CommandRef() {
    if (p_) p_->Release();
  }
  platform::IExplorerCommand* get() const { return p_; }

 private:
  platform::IExplorerCommand* p_ = nullptr;
};

// What Explorer reads of one command.
struct MenuEntry {
  std::optional<std::string> title, tooltip, icon;  // absent: a null string
  std::string canonical_name;                       // registry form
  uint32_t state = 0, flags = 0;
  platform::HRESULT enum_result = 0;  // EnumSubCommands
  std::vector<MenuEntry> children;    // the submenu, in order
  CommandRef command;                 // what choosing the entry invokes
};
nlohmann::json to_json(const MenuEntry& e);

// A command object of a class, through DllGetClassObject and CreateInstance.
[[nodiscard]] std::expected<platform::IExplorerCommand*, std::string> create_command(
    const Plugin& plugin, const platform::GUID& clsid);
// Reads every method of the command and, when it has subcommands, of its submenu. The entries
// hold their commands.
MenuEntry describe(platform::IExplorerCommand* command, platform::IShellItemArray* items);
// Invoke of an entry's command over the folders: its HRESULT.
platform::HRESULT invoke_entry(const MenuEntry& entry, const std::vector<std::string>& folders);

// The menu for a selection of folders: every class of `clsids` described, in that order.
[[nodiscard]] std::expected<std::vector<MenuEntry>, std::string> walk_menu(
    const Plugin& plugin, const std::vector<platform::GUID>& clsids,
    const std::vector<std::string>& folders);

// Invokes a class's command (no `sub_title`) or the entry of its submenu whose title is
// `sub_title`, over the folders. Gives Invoke's HRESULT.
[[nodiscard]] std::expected<platform::HRESULT, std::string> invoke(
    const Plugin& plugin, const platform::GUID& clsid, const std::optional<std::string>& sub_title,
    const std::vector<std::string>& folders);

// The plug-in's seventeen class identifiers, as its registration lists them.
std::vector<platform::GUID> plugin_class_ids();

// A verb of folders' right-click menu that a command handler class serves, as registered under
// Software\Classes\Directory\shell (the user's keys over the machine's).
struct FolderVerb {
  std::string key;         // the verb's key name; Explorer lists verbs in this order
  platform::GUID clsid{};  // ExplorerCommandHandler
  std::string library;     // the class's InprocServer32, %-variables expanded
};
std::vector<FolderVerb> registered_folder_verbs();

}  // namespace explorer_host
