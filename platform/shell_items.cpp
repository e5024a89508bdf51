/*
 * Backs IShellItemArray and IShellItem with plain in-memory data: a list of optional UTF-16 paths.
 * The array keeps the specs and builds a new item for each GetItemAt call; that item then hands
 * out its path through GetDisplayName. Binding, parent, property, comparison and enumeration calls
 * answer E_NOTIMPL, after clearing the result when the caller gave a place for it. Both classes
 * report to one live counter, which live_shell_items reads.
 */
#include "platform/shell_items.h"

#include <atomic>
#include <cstring>
#include <new>

#include "platform/wide_text.h"

namespace platform {

namespace {

// Atomic, since objects may be created and released on different threads.
std::atomic<long> g_live{0};

class ShellItem final : public RefCounted<IShellItem> {
 public:
  explicit ShellItem(std::optional<std::u16string> path)
      : RefCounted(g_live), path_(std::move(path)) {}
  HRESULT QueryInterface(const GUID& riid, void** out) override {
    return answer(riid, IID_IShellItem, out);
  }
  HRESULT BindToHandler(IBindCtx*, const GUID&, const GUID&, void** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetParent(IShellItem** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetDisplayName(uint32_t sigdn, WCHAR** name) override {
    if (!name) return E_POINTER;
    *name = nullptr;
    // An item without a path fails like an unsupported name form, and the caller finds a null name
    // either way.
    if (!path_ || (sigdn != SIGDN_FILESYSPATH && sigdn != SIGDN_NORMALDISPLAY)) return E_INVALIDARG;
    // Bytes including the terminator that c_str() supplies: a path of 4 units needs (4 + 1) * 2 =
    // 10. The memcpy relies on WCHAR being as wide as char16_t.
    size_t bytes = (path_->size() + 1) * sizeof(WCHAR);
    // Task memory, because by COM convention the caller frees a display name with CoTaskMemFree.
    auto* p = static_cast<WCHAR*>(co_task_mem_alloc(bytes));
    if (!p) return E_OUTOFMEMORY;
    std::memcpy(p, path_->c_str(), bytes);
    *name = p;
    return S_OK;
  }
  HRESULT GetAttributes(uint32_t, uint32_t* attributes) override {
    if (!attributes) return E_POINTER;
    *attributes = 0;
    return S_OK;
  }
  HRESULT Compare(IShellItem*, uint32_t, int* order) override {
    if (order) *order = 0;
    return E_NOTIMPL;
  }

 private:
  std::optional<std::u16string> path_;
};

class ShellItemArray final : public RefCounted<IShellItemArray> {
 public:
  explicit ShellItemArray(std::vector<ShellItemSpec> items)
      : RefCounted(g_live), items_(std::move(items)) {}
  HRESULT QueryInterface(const GUID& riid, void** out) override {
    return answer(riid, IID_IShellItemArray, out);
  }
  HRESULT BindToHandler(IBindCtx*, const GUID&, const GUID&, void** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetPropertyStore(int32_t, const GUID&, void** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetPropertyDescriptionList(const void*, const GUID&, void** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetAttributes(int32_t, uint32_t, uint32_t* attributes) override {
    if (!attributes) return E_POINTER;
    *attributes = 0;
    return S_OK;
  }
  HRESULT GetCount(ULONG* count) override {
    if (!count) return E_POINTER;
    *count = ULONG(items_.size());
    return S_OK;
  }
  HRESULT GetItemAt(ULONG index, IShellItem** item) override {
    if (!item) return E_POINTER;
    *item = nullptr;
    // With 3 items the last valid index is 2; an empty array refuses every index.
    if (index >= items_.size()) return E_INVALIDARG;
    // The item holds its own copy of the path, so it stays usable after the array is released.
    auto* it = new (std::nothrow) ShellItem(items_[index].path);
    if (!it) return E_OUTOFMEMORY;
    *item = it;
    return S_OK;
  }
  HRESULT EnumItems(void** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }

 private:
  std::vector<ShellItemSpec> items_;
};

}  // namespace

ShellItemSpec ShellItemSpec::from_path(std::string_view utf8_path) {
  // An empty string still gives an item with a path, of length zero, so GetDisplayName succeeds
  // for it, unlike for an item from without_path.
  return ShellItemSpec{utf8_to_utf16(utf8_path)};
}

IShellItemArray* create_shell_item_array(std::vector<ShellItemSpec> items) {
  return new ShellItemArray(std::move(items));
}

IShellItemArray* create_shell_item_array_from_paths(const std::vector<std::string>& paths) {
  std::vector<ShellItemSpec> items;
  for (const auto& p : paths) items.push_back(ShellItemSpec::from_path(p));
  return create_shell_item_array(std::move(items));
}

long live_shell_items() {
  return g_live.load();
}

}  // namespace platform
