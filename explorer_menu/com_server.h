#pragma once
// The in-process server: seventeen classes, one menu command each, and their class factory.
#include <array>
#include <cstdint>
#include <optional>

#include "platform/com.h"

namespace explorer_menu {

enum class CommandKind : uint8_t {
  Root = 0,
  FreeCategory = 1,
  LimitedCategory = 2,
  CustomCategory = 3,
  UserCategory = 4,
  Restore = 5,
  MoreIcons = 6,
  Vault = 7,
};

struct CommandClass {
  platform::GUID clsid;
  CommandKind kind;
  uint8_t index;  // user categories only
};

// All seventeen, in class-identifier order.
const std::array<CommandClass, 17>& command_classes();
[[nodiscard]] std::optional<CommandClass> find_command_class(const platform::GUID& clsid);

// The two exports.
[[nodiscard]] platform::HRESULT DllGetClassObject(const platform::GUID& clsid,
                                                  const platform::GUID& riid, void** out);
[[nodiscard]] platform::HRESULT DllCanUnloadNow();

}  // namespace explorer_menu
