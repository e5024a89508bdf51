/*
 * Maps class identifiers to menu commands and creates them through a class factory.
 * DllGetClassObject looks the identifier up in a fixed table and makes a factory carrying that
 * row's kind and index; CreateInstance later passes both to create_command. The library declines
 * to be unloaded, so no lock count is kept.
 */
#include "explorer_menu/com_server.h"

#include <new>

#include "explorer_menu/com_object.h"
#include "explorer_menu/menu_commands.h"

namespace explorer_menu {

using namespace platform;

namespace {

// The identifiers differ only in their last byte.
constexpr GUID class_id(uint8_t last) {
  return GUID{0xB5F4E3D2, 0x9A1C, 0x4F8E, {0xB7, 0xD6, 0x3A, 0x2E, 0x1F, 0x5C, 0x9D, last}};
}

// The last bytes run without gaps from 0x48 to 0x58, which makes 17 rows. The index tells the ten
// user categories apart, 0 to 9; the other kinds carry 0.
constexpr std::array<CommandClass, 17> kClasses = {{
    {class_id(0x48), CommandKind::Root, 0},
    {class_id(0x49), CommandKind::FreeCategory, 0},
    {class_id(0x4A), CommandKind::LimitedCategory, 0},
    {class_id(0x4B), CommandKind::CustomCategory, 0},
    {class_id(0x4C), CommandKind::UserCategory, 0},
    {class_id(0x4D), CommandKind::UserCategory, 1},
    {class_id(0x4E), CommandKind::UserCategory, 2},
    {class_id(0x4F), CommandKind::UserCategory, 3},
    {class_id(0x50), CommandKind::UserCategory, 4},
    {class_id(0x51), CommandKind::UserCategory, 5},
    {class_id(0x52), CommandKind::UserCategory, 6},
    {class_id(0x53), CommandKind::UserCategory, 7},
    {class_id(0x54), CommandKind::UserCategory, 8},
    {class_id(0x55), CommandKind::UserCategory, 9},
    {class_id(0x56), CommandKind::Restore, 0},
    {class_id(0x57), CommandKind::MoreIcons, 0},
    {class_id(0x58), CommandKind::Vault, 0},
}};

// Made afresh for every DllGetClassObject call; never cached or shared.
class CommandClassFactory final : public ComObject<IClassFactory> {
 public:
  CommandClassFactory(CommandKind kind, uint8_t index) : kind_(kind), index_(index) {}

  // Aggregation is refused, so outer must be null. The out pointer is cleared first and stays null
  // on every failure.
  HRESULT CreateInstance(IUnknown* outer, const GUID& riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    IExplorerCommand* object = create_command(kind_, index_);
    if (!object) return E_OUTOFMEMORY;
    // The query adds the caller's reference to the one held since creation, so the Release below
    // must come after it.
    HRESULT hr = object->QueryInterface(riid, out);
    object->Release();  // on success the caller's reference keeps it; else it dies here
    if (!succeeded(hr)) {
      *out = nullptr;
      // Whatever error the query gave, the caller sees E_NOINTERFACE.
      return E_NOINTERFACE;
    }
    return S_OK;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }  // the library never unloads

 private:
  CommandKind kind_;
  uint8_t index_;
};

}  // namespace

const std::array<CommandClass, 17>& command_classes() {
  return kClasses;
}

// Returns a copy of the row, or nothing for an unknown identifier.
std::optional<CommandClass> find_command_class(const GUID& clsid) {
  for (const auto& c : kClasses)
    if (c.clsid == clsid) return c;
  return std::nullopt;
}

HRESULT DllGetClassObject(const GUID& clsid, const GUID& riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto cls = find_command_class(clsid);
  if (!cls) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) CommandClassFactory(cls->kind, cls->index);
  if (!factory) return E_OUTOFMEMORY;
  if (riid == IID_IUnknown || riid == IID_IClassFactory) {
    *out = factory->main();  // the creation reference goes to the caller
    return S_OK;
  }
  // No one else has seen the factory, so dropping the creation reference destroys it.
  factory->Release();
  return E_NOINTERFACE;
}

HRESULT DllCanUnloadNow() {
  return S_FALSE;  // once loaded, the library stays until the process ends
}

}  // namespace explorer_menu
