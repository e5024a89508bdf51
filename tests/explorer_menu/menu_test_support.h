#pragma once
// Shared pieces of the Explorer menu tests: a stand-in machine with the program's data folder,
// the debug log switched on, COM reference holders, and an installed copy of the plug-in.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/com.h"
#include "platform/machine.h"
#include "test_support/test_machine.h"
#include "tools/explorer_host/explorer_host.h"

namespace menu_test {

// Releases on scope exit.
template <class T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  explicit Ref(T* q) : p(q) {}
  Ref(Ref&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
  T* release() { return std::exchange(p, nullptr); }
  T** put() { return &p; }
  void** put_void() { return reinterpret_cast<void**>(&p); }
};

// A text as a JSON string's content (backslashes and quotes escaped).
std::string json_escaped(const std::string& text);

// Takes over a task-memory string.
std::optional<std::string> take(platform::WCHAR* s);

platform::GUID class_id(uint8_t last);

class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string data_dir() const;  // Windows path
  // A file of the program's icon cache, where the menu's icons live; its Windows path.
  std::string cache_icon(const std::string& name, const std::string& bytes = "ICO") const;
  void write_config(const std::string& text);
  // The messages of "dll_debug.log", without their time field.
  std::vector<std::string> log_lines() const;
  std::filesystem::path host(const std::string& win_path) const;
  // Creates a folder (and its parents) on the machine; returns its Windows path.
  std::string make_dir(const std::string& win_path) const;
  void make_file(const std::string& win_path, const std::string& bytes = "x") const;
  // Journal records of one call (the programs started here are stubs that record nothing).
  std::vector<nlohmann::json> journal(const std::string& call) const;

  // The built plug-in copied into a Windows folder and loaded from there, as Explorer loads an
  // installed copy. With `with_notifier`, "qov-notify.exe" lies beside it.
  explorer_host::Plugin install_plugin(const std::string& win_dir, bool with_notifier = true);

  platform::TestMachine machine_;
  std::filesystem::path stub_bin_;
};

}  // namespace menu_test
