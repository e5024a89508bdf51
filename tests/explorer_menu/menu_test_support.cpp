/*
 * Prepares the state a menu test runs in and reads back what the plug-in left behind. SetUp
 * creates the data folder, clears the Shell journal and points the program folder variable at stub
 * scripts, so it must run before the plug-in is used. Tests then write icons and configuration as
 * files, load a copied library, and check results through the log and the journal. Windows paths
 * are used throughout and turned into host paths just where the standard library needs them.
 */
#include "menu_test_support.h"

#include <unistd.h>

#include <fstream>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/shell.h"
#include "platform/wide_text.h"

namespace fs = std::filesystem;

namespace menu_test {

// The string is freed here, so the caller must not use it again. Null gives nullopt, which keeps a
// missing text apart from an empty one.
std::optional<std::string> take(platform::WCHAR* s) {
  if (!s) return std::nullopt;
  std::string out = platform::utf16_to_utf8_lossy(s);
  platform::co_task_mem_free(s);
  return out;
}

platform::GUID class_id(uint8_t last) {
  return platform::GUID{
      0xB5F4E3D2, 0x9A1C, 0x4F8E, {0xB7, 0xD6, 0x3A, 0x2E, 0x1F, 0x5C, 0x9D, last}};
}

void MenuTest::SetUp() {
  ASSERT_TRUE(platform::create_dir_all(data_dir()));
  platform::set_env("ZQ_SHELL_LOG", "");
  platform::clear_shell_journal();
  // Programs the plug-in starts are stubs: a start is checked through the Shell journal. They
  // live outside the machine, which may be gone before a stub has run.
  struct StubsRoot {
    fs::path path;
    ~StubsRoot() {
      // The error-code form keeps a failed removal from throwing out of a destructor while the
      // process exits.
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  };
  // Beside the machines, in the host's temporary folder.
  static const StubsRoot root{machine_.root().parent_path() /
                              ("bc-menu-stubs-" + std::to_string(::getpid()))};
  const fs::path& stubs_root = root.path;
  static int n = 0;
  // The counter gives each test its own folder, and the process id in the root keeps parallel runs
  // apart.
  stub_bin_ = stubs_root / std::to_string(n++);
  fs::create_directories(stub_bin_);
  for (const char* name : {"Brindlecove", "qov-notify"}) {
    // The temporary stream closes at the end of this statement, so the script is complete before
    // it is made executable.
    std::ofstream(stub_bin_ / name) << "#!/bin/sh\nexit 0\n";
    fs::permissions(stub_bin_ / name, fs::perms::owner_all);
  }
  ::setenv("BRINDLECOVE_BIN_DIR", stub_bin_.c_str(), 1);
}

void MenuTest::TearDown() {
  platform::unset_env("ZQ_SHELL_LOG");
  ::unsetenv("BRINDLECOVE_BIN_DIR");
}

std::string MenuTest::data_dir() const {
  return platform::join(*platform::get_env("LOCALAPPDATA"), "com.brindlecove.app");
}

std::string json_escaped(const std::string& text) {
  const std::string quoted = nlohmann::json(text).dump();
  // Drops the surrounding quotes: C:\x is dumped as "C:\\x" and returned as C:\\x.
  return quoted.substr(1, quoted.size() - 2);
}

std::string MenuTest::cache_icon(const std::string& name, const std::string& bytes) const {
  const std::string path = platform::join(data_dir(), "icon_cache", name);
  make_file(path, bytes);
  return path;
}

void MenuTest::write_config(const std::string& text) {
  ASSERT_TRUE(platform::write_file(platform::join(data_dir(), "shell_menu_config.json"), text));
}

std::vector<std::string> MenuTest::log_lines() const {
  std::vector<std::string> out;
  auto text = platform::read_file(platform::join(data_dir(), "dll_debug.log"));
  // A log that was never written counts as one without messages.
  if (!text) return out;
  size_t at = 0;
  while (at < text->size()) {
    size_t nl = text->find('\n', at);
    // On a last line without a newline the length is huge, and substr cuts it at the end of the
    // text.
    std::string line = text->substr(at, nl - at);
    at = nl == std::string::npos ? text->size() : nl + 1;
    // The time field ends at the first "] "; a line without one is kept whole.
    size_t close = line.find("] ");
    out.push_back(close == std::string::npos ? line : line.substr(close + 2));
  }
  return out;
}

fs::path MenuTest::host(const std::string& win_path) const {
  return *platform::to_host(win_path);
}

std::string MenuTest::make_dir(const std::string& win_path) const {
  EXPECT_TRUE(platform::create_dir_all(win_path));
  return win_path;
}

void MenuTest::make_file(const std::string& win_path, const std::string& bytes) const {
  ASSERT_TRUE(platform::create_dir_all(platform::parent(win_path)));
  EXPECT_TRUE(platform::write_file(win_path, bytes));
}

std::vector<nlohmann::json> MenuTest::journal(const std::string& call) const {
  std::vector<nlohmann::json> out;
  for (auto& r : platform::shell_journal())
    if (r["call"] == call) out.push_back(r);
  return out;
}

explorer_host::Plugin MenuTest::install_plugin(const std::string& win_dir, bool with_notifier) {
  make_dir(win_dir);
  fs::path target = host(win_dir) / "libdunmere.so";
  fs::copy_file(fs::path(BC_BINARY_DIR) / "bin" / "libdunmere.so", target,
                fs::copy_options::overwrite_existing);
  if (with_notifier) make_file(platform::join(win_dir, "qov-notify.exe"), "MZ");
  auto plugin = explorer_host::load_plugin(platform::join(win_dir, "libdunmere.so"));
  EXPECT_TRUE(plugin.has_value()) << (plugin ? "" : plugin.error());
  // A failed load is reported above and yields an empty Plugin, so value() can't throw here.
  return plugin.value_or(explorer_host::Plugin{});
}

}  // namespace menu_test
