#pragma once
// COM as the shell extension and its host speak it: GUIDs, HRESULTs, the interfaces with their
// methods in Windows' slot order (an abstract class's vtable here has the slots in declaration
// order, as a COM vtable has), task memory and the free-threaded marshaler.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

using HRESULT = int32_t;
using ULONG = uint32_t;
using WCHAR = char16_t;  // UTF-16 code unit, as Windows' wide strings
using BOOL = int32_t;

struct GUID {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  uint8_t Data4[8] = {};
};
bool operator==(const GUID& a, const GUID& b);
// "{B5F4E3D2-9A1C-4F8E-B7D6-3A2E1F5C9D48}": registry form, upper-case hexadecimal.
std::string guid_text(const GUID& g);
// Parses the registry form (braces required, either letter case).
[[nodiscard]] std::optional<GUID> parse_guid(std::string_view text);

inline constexpr bool succeeded(HRESULT hr) {
  return hr >= 0;
}

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002u);
inline constexpr HRESULT E_POINTER = HRESULT(0x80004003u);
inline constexpr HRESULT E_FAIL = HRESULT(0x80004005u);
inline constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = HRESULT(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = HRESULT(0x80040111u);

// Interface identifiers.
extern const GUID IID_IUnknown;
extern const GUID IID_IInspectable;
extern const GUID IID_IAgileObject;
extern const GUID IID_IClassFactory;
extern const GUID IID_IMarshal;
extern const GUID IID_IWeakReference;
extern const GUID IID_IWeakReferenceSource;
extern const GUID IID_IExplorerCommand;
extern const GUID IID_IEnumExplorerCommand;
extern const GUID IID_IShellItem;
extern const GUID IID_IShellItemArray;
// The class a free-threaded marshaler names in GetUnmarshalClass.
extern const GUID CLSID_InProcFreeMarshaler;

// Interfaces. Destructors are protected: objects die through Release only.
struct IUnknown {
  [[nodiscard]] virtual HRESULT QueryInterface(const GUID& riid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

enum TrustLevel : int32_t { BaseTrust = 0, PartialTrust = 1, FullTrust = 2 };
using HSTRING = void*;

struct IInspectable : IUnknown {
  [[nodiscard]] virtual HRESULT GetIids(ULONG* count, GUID** iids) = 0;
  [[nodiscard]] virtual HRESULT GetRuntimeClassName(HSTRING* name) = 0;
  [[nodiscard]] virtual HRESULT GetTrustLevel(TrustLevel* level) = 0;

 protected:
  ~IInspectable() = default;
};

// A marker: the object may be called from any apartment.
struct IAgileObject : IUnknown {
 protected:
  ~IAgileObject() = default;
};

struct IClassFactory : IUnknown {
  [[nodiscard]] virtual HRESULT CreateInstance(IUnknown* outer, const GUID& riid, void** out) = 0;
  [[nodiscard]] virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

struct IStream;   // only passed through
struct IBindCtx;  // only passed through

struct IMarshal : IUnknown {
  [[nodiscard]] virtual HRESULT GetUnmarshalClass(const GUID& riid, void* pv, uint32_t dest_context,
                                                  void* dest_context_data, uint32_t flags,
                                                  GUID* clsid) = 0;
  [[nodiscard]] virtual HRESULT GetMarshalSizeMax(const GUID& riid, void* pv, uint32_t dest_context,
                                                  void* dest_context_data, uint32_t flags,
                                                  ULONG* size) = 0;
  [[nodiscard]] virtual HRESULT MarshalInterface(IStream* stream, const GUID& riid, void* pv,
                                                 uint32_t dest_context, void* dest_context_data,
                                                 uint32_t flags) = 0;
  [[nodiscard]] virtual HRESULT UnmarshalInterface(IStream* stream, const GUID& riid,
                                                   void** out) = 0;
  [[nodiscard]] virtual HRESULT ReleaseMarshalData(IStream* stream) = 0;
  [[nodiscard]] virtual HRESULT DisconnectObject(uint32_t reserved) = 0;

 protected:
  ~IMarshal() = default;
};

struct IWeakReference : IUnknown {
  [[nodiscard]] virtual HRESULT Resolve(const GUID& riid, IInspectable** out) = 0;

 protected:
  ~IWeakReference() = default;
};

struct IWeakReferenceSource : IUnknown {
  [[nodiscard]] virtual HRESULT GetWeakReference(IWeakReference** out) = 0;

 protected:
  ~IWeakReferenceSource() = default;
};

// SIGDN values of IShellItem::GetDisplayName.
inline constexpr uint32_t SIGDN_NORMALDISPLAY = 0;
inline constexpr uint32_t SIGDN_FILESYSPATH = 0x80058000;

struct IShellItem : IUnknown {
  [[nodiscard]] virtual HRESULT BindToHandler(IBindCtx* bc, const GUID& bhid, const GUID& riid,
                                              void** out) = 0;
  [[nodiscard]] virtual HRESULT GetParent(IShellItem** out) = 0;
  // The name is task memory the caller frees with co_task_mem_free.
  [[nodiscard]] virtual HRESULT GetDisplayName(uint32_t sigdn, WCHAR** name) = 0;
  [[nodiscard]] virtual HRESULT GetAttributes(uint32_t mask, uint32_t* attributes) = 0;
  [[nodiscard]] virtual HRESULT Compare(IShellItem* other, uint32_t hint, int* order) = 0;

 protected:
  ~IShellItem() = default;
};

struct IShellItemArray : IUnknown {
  [[nodiscard]] virtual HRESULT BindToHandler(IBindCtx* bc, const GUID& bhid, const GUID& riid,
                                              void** out) = 0;
  [[nodiscard]] virtual HRESULT GetPropertyStore(int32_t flags, const GUID& riid, void** out) = 0;
  [[nodiscard]] virtual HRESULT GetPropertyDescriptionList(const void* key_type, const GUID& riid,
                                                           void** out) = 0;
  [[nodiscard]] virtual HRESULT GetAttributes(int32_t attrib_flags, uint32_t mask,
                                              uint32_t* attributes) = 0;
  [[nodiscard]] virtual HRESULT GetCount(ULONG* count) = 0;
  [[nodiscard]] virtual HRESULT GetItemAt(ULONG index, IShellItem** item) = 0;
  [[nodiscard]] virtual HRESULT EnumItems(void** out) = 0;

 protected:
  ~IShellItemArray() = default;
};

struct IEnumExplorerCommand;

// EXPCMDSTATE and EXPCMDFLAGS values.
inline constexpr uint32_t ECS_ENABLED = 0;
inline constexpr uint32_t ECS_DISABLED = 1;
inline constexpr uint32_t ECS_HIDDEN = 2;
inline constexpr uint32_t ECF_DEFAULT = 0;
inline constexpr uint32_t ECF_HASSUBCOMMANDS = 0x1;
inline constexpr uint32_t ECF_SEPARATORAFTER = 0x40;

struct IExplorerCommand : IUnknown {
  [[nodiscard]] virtual HRESULT GetTitle(IShellItemArray* items, WCHAR** name) = 0;
  [[nodiscard]] virtual HRESULT GetIcon(IShellItemArray* items, WCHAR** icon) = 0;
  [[nodiscard]] virtual HRESULT GetToolTip(IShellItemArray* items, WCHAR** tip) = 0;
  [[nodiscard]] virtual HRESULT GetCanonicalName(GUID* name) = 0;
  [[nodiscard]] virtual HRESULT GetState(IShellItemArray* items, BOOL ok_to_be_slow,
                                         uint32_t* state) = 0;
  [[nodiscard]] virtual HRESULT Invoke(IShellItemArray* items, IBindCtx* bc) = 0;
  [[nodiscard]] virtual HRESULT GetFlags(uint32_t* flags) = 0;
  [[nodiscard]] virtual HRESULT EnumSubCommands(IEnumExplorerCommand** out) = 0;

 protected:
  ~IExplorerCommand() = default;
};

struct IEnumExplorerCommand : IUnknown {
  [[nodiscard]] virtual HRESULT Next(ULONG count, IExplorerCommand** commands, ULONG* fetched) = 0;
  [[nodiscard]] virtual HRESULT Skip(ULONG count) = 0;
  [[nodiscard]] virtual HRESULT Reset() = 0;
  [[nodiscard]] virtual HRESULT Clone(IEnumExplorerCommand** out) = 0;

 protected:
  ~IEnumExplorerCommand() = default;
};

// An object of one interface that counts its own references and deletes itself at the last
// Release. `live` counts the module's objects from construction to that delete (for leak checks
// and DllCanUnloadNow); it must outlive them.
template <class Iface>
class RefCounted : public Iface {
 public:
  ULONG AddRef() override { return refs_.fetch_add(1) + 1; }
  ULONG Release() override {
    ULONG n = refs_.fetch_sub(1) - 1;
    if (n == 0) {
      live_.fetch_sub(1);
      delete this;
    }
    return n;
  }

 protected:
  explicit RefCounted(std::atomic<long>& live) : live_(live) { live_.fetch_add(1); }
  virtual ~RefCounted() = default;
  // QueryInterface answering IUnknown and `own` with this object.
  [[nodiscard]] HRESULT answer(const GUID& riid, const GUID& own, void** out) {
    if (!out) return E_POINTER;
    if (riid == IID_IUnknown || riid == own) {
      *out = static_cast<Iface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }

 private:
  std::atomic<long>& live_;
  std::atomic<ULONG> refs_{1};
};

// The two exports of an in-process server.
using DllGetClassObjectFn = HRESULT (*)(const GUID& clsid, const GUID& riid, void** out);
using DllCanUnloadNowFn = HRESULT (*)();

// CoTaskMemAlloc / CoTaskMemFree: memory handed across the interface boundary. Every module of
// the process uses the same heap, so one module may free what another allocated.
void* co_task_mem_alloc(size_t bytes);
void co_task_mem_free(void* p);
// For tests: the next `n` allocations succeed, every later one fails (negative: never fail).
void set_task_mem_failure_after(long n);

// CoCreateFreeThreadedMarshaler without an outer object: an IMarshal that marshals by handing
// out the object's own pointer to other apartments.
[[nodiscard]] HRESULT co_create_free_threaded_marshaler(IUnknown* outer, IUnknown** marshaler);
// Free-threaded marshalers alive in this module (for leak checks).
long live_free_threaded_marshalers();

}  // namespace platform
