// GUIDs, task memory and the free-threaded marshaler of the COM stand-in.
#include "platform/com.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/text.h"

namespace platform {

bool operator==(const GUID& a, const GUID& b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::memcmp(a.Data4, b.Data4, 8) == 0;
}

std::string guid_text(const GUID& g) {
  // The text is 38 characters plus the terminating NUL.
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                unsigned(g.Data1), unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

std::optional<GUID> parse_guid(std::string_view t) {
  // The fixed length makes every index below valid: dashes sit at 9, 14, 19 and 24, the closing
  // brace at 37.
  if (t.size() != 38 || t.front() != '{' || t.back() != '}') return std::nullopt;
  // Reads `n` hex digits from `pos`, or gives nullopt at the first other character. At most 8
  // digits are asked for, so the 64-bit value cannot overflow.
  auto hex = [&](size_t pos, size_t n) -> std::optional<uint64_t> {
    uint64_t v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
      const int d = common::hex_digit_value(t[i]);
      if (d < 0) return std::nullopt;
      v = v * 16 + uint64_t(d);
    }
    return v;
  };
  if (t[9] != '-' || t[14] != '-' || t[19] != '-' || t[24] != '-') return std::nullopt;
  GUID g;
  auto d1 = hex(1, 8), d2 = hex(10, 4), d3 = hex(15, 4);
  if (!d1 || !d2 || !d3) return std::nullopt;
  g.Data1 = uint32_t(*d1);
  g.Data2 = uint16_t(*d2);
  g.Data3 = uint16_t(*d3);
  // Start of each byte of Data4; the jump from 22 to 25 steps over the dash at 24.
  static const size_t pos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    auto b = hex(pos[i], 2);
    if (!b) return std::nullopt;
    g.Data4[i] = uint8_t(*b);
  }
  return g;
}

namespace {
// The classic COM identifiers share everything but the first field.
constexpr GUID com_base(uint32_t d1) {
  return GUID{d1, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
}
}  // namespace

// A const at namespace scope is normally private to its source file; the extern declarations in
// the header give these external linkage.
const GUID IID_IUnknown = com_base(0x00000000);
const GUID IID_IClassFactory = com_base(0x00000001);
const GUID IID_IMarshal = com_base(0x00000003);
const GUID IID_IWeakReference = com_base(0x00000037);
const GUID IID_IWeakReferenceSource = com_base(0x00000038);
const GUID CLSID_InProcFreeMarshaler = com_base(0x0000033A);
const GUID IID_IInspectable = {
    0xAF86E2E0, 0xB12D, 0x4C6A, {0x9C, 0x5A, 0xD7, 0xAA, 0x65, 0x10, 0x1E, 0x90}};
const GUID IID_IAgileObject = {
    0x94EA2B94, 0xE9CC, 0x49E0, {0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90}};
const GUID IID_IExplorerCommand = {
    0xA08CE4D0, 0xFA25, 0x44AB, {0xB5, 0x7C, 0xC7, 0xB1, 0xC3, 0x23, 0xE0, 0xB9}};
const GUID IID_IEnumExplorerCommand = {
    0xA88826F8, 0x186F, 0x4987, {0xAA, 0xDE, 0xEA, 0x0C, 0xEF, 0x8F, 0xBF, 0xE8}};
const GUID IID_IShellItem = {
    0x43826D1E, 0xE718, 0x42EE, {0xBC, 0x55, 0xA1, 0xE2, 0x61, 0xC3, 0x7B, 0xFE}};
const GUID IID_IShellItemArray = {
    0xB63EA76D, 0x1F85, 0x456F, {0xA1, 0x9C, 0x48, 0x15, 0x9E, 0xFA, 0x85, 0x8B}};

// ---- task memory ----------------------------------------------------------------------------

namespace {
// Allocations left before failures begin; negative means no limit.
std::atomic<long> g_task_mem_budget{-1};
}  // namespace

void* co_task_mem_alloc(size_t bytes) {
  long budget = g_task_mem_budget.load();
  // Takes one unit of the budget atomically. A failed exchange reloads `budget`, so the loop tests
  // the current value again. After set_task_mem_failure_after(2) two calls go through (2, 1, 0),
  // and later ones return null while the budget stays at 0.
  while (budget >= 0) {
    if (budget == 0) return nullptr;
    if (g_task_mem_budget.compare_exchange_weak(budget, budget - 1)) break;
  }
  // Zero bytes are raised to one, because malloc(0) may return null and a caller would take that
  // for a failure.
  return std::malloc(bytes ? bytes : 1);
}

void co_task_mem_free(void* p) {
  std::free(p);
}

void set_task_mem_failure_after(long n) {
  g_task_mem_budget.store(n);
}

// ---- free-threaded marshaler ----------------------------------------------------------------

namespace {

std::atomic<long> g_live_marshalers{0};

// In one process every apartment may use the object's pointer directly, so marshalling writes
// nothing and unmarshalling is never needed here.
class FreeThreadedMarshaler final : public RefCounted<IMarshal> {
 public:
  FreeThreadedMarshaler() : RefCounted(g_live_marshalers) {}

  HRESULT QueryInterface(const GUID& riid, void** out) override {
    // Only IUnknown and IMarshal are answered, each success adding a reference; other identifiers
    // give E_NOINTERFACE and a null `out`.
    return answer(riid, IID_IMarshal, out);
  }

  HRESULT GetUnmarshalClass(const GUID&, void*, uint32_t, void*, uint32_t, GUID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_InProcFreeMarshaler;
    return S_OK;
  }
  // Gives a fixed upper bound whatever the interface; with 8-byte pointers it is 8 + 16 + 8 = 32.
  HRESULT GetMarshalSizeMax(const GUID&, void*, uint32_t, void*, uint32_t, ULONG* size) override {
    if (!size) return E_POINTER;
    *size = ULONG(sizeof(void*) + sizeof(GUID) + 8);
    return S_OK;
  }
  [[nodiscard]] HRESULT MarshalInterface(IStream* stream, const GUID&, void*, uint32_t, void*,
                                         uint32_t) override {
    return stream ? E_NOTIMPL : E_INVALIDARG;
  }
  HRESULT UnmarshalInterface(IStream* stream, const GUID&, void** out) override {
    // The result is cleared even though the call fails, so the caller is not left with a stale
    // pointer.
    if (out) *out = nullptr;
    return stream ? E_NOTIMPL : E_INVALIDARG;
  }
  HRESULT ReleaseMarshalData(IStream*) override { return S_OK; }
  HRESULT DisconnectObject(uint32_t) override { return S_OK; }

 private:
  // Private, so the object cannot live on the stack or be deleted from outside; the last Release
  // destroys it through the virtual destructor of RefCounted.
  ~FreeThreadedMarshaler() override = default;
};

}  // namespace

// On success the caller owns the one reference the object is born with and must Release it. On
// failure after the null check `*marshaler` is null.
HRESULT co_create_free_threaded_marshaler(IUnknown* outer, IUnknown** marshaler) {
  if (!marshaler) return E_POINTER;
  *marshaler = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;  // aggregation is not offered by this stand-in
  // The nothrow form turns lack of memory into an HRESULT instead of an exception crossing the COM
  // boundary.
  auto* m = new (std::nothrow) FreeThreadedMarshaler();
  if (!m) return E_OUTOFMEMORY;
  *marshaler = m;
  return S_OK;
}

long live_free_threaded_marshalers() {
  return g_live_marshalers.load();
}

}  // namespace platform
