/*
 * Implements the reference counting, interface lookup, weak references and marshaling shared by
 * the extension's COM objects. An object's strong count starts inside one atomic word; the first
 * request for IWeakReferenceSource moves it into a heap companion, and later AddRef and Release
 * calls follow it there. ComObjectBase::query decides which pointer answers an interface id and
 * takes the reference that goes with it. Shared state is changed only through atomics, so a lost
 * race is handled by rereading and retrying.
 */
#include "explorer_menu/com_object.h"

#include <new>

namespace explorer_menu {

using namespace platform;

namespace {
// ComObjectBase raises and lowers this itself; the two helper classes below hand it to RefCounted
// instead.
std::atomic<long> g_live{0};
}  // namespace

long live_com_objects() {
  return g_live.load();
}

// Each specialization names the one id that query answers with the object's main pointer, besides
// the ids shared by all objects.
template <>
const GUID& ComObject<IClassFactory>::main_iid() {
  return IID_IClassFactory;
}
template <>
const GUID& ComObject<IExplorerCommand>::main_iid() {
  return IID_IExplorerCommand;
}
template <>
const GUID& ComObject<IEnumExplorerCommand>::main_iid() {
  return IID_IEnumExplorerCommand;
}

// ---- weak-reference companion ---------------------------------------------------------------

// Holds the object's strong count once a weak reference was asked for, and its own weak count
// (one for the object itself, one per IWeakReference handed out). Answers IWeakReference; its
// nested source answers IWeakReferenceSource as part of the object (strong references).
class WeakReference final : public RefCounted<IWeakReference> {
 public:
  // StrongCount::companion passes 0 here and stores the real count with set_strong before other
  // threads can see the companion.
  WeakReference(IInspectable* object, ULONG strong)
      : RefCounted(g_live), object_(object), strong_(strong) {}

  HRESULT QueryInterface(const GUID& riid, void** out) override {
    if (!out) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IWeakReference || riid == IID_IAgileObject) {
      *out = static_cast<IWeakReference*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }

  // Turns the weak reference into a strong one. The count is raised only from a nonzero value, so
  // an object whose last reference is gone is never revived.
  HRESULT Resolve(const GUID& riid, IInspectable** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Take a strong reference only while the object is still alive.
    ULONG s = strong_.load();
    // A failed exchange reloads s, so the zero test runs again on the fresh value. With s = 2 the
    // count becomes 3, a successful query makes it 4, and the Release below leaves 3: one more
    // than before, owned by the caller.
    do {
      if (s == 0) return S_OK;  // gone: a null object and success, as WinRT answers
    } while (!strong_.compare_exchange_weak(s, s + 1));
    HRESULT hr = object_->QueryInterface(riid, reinterpret_cast<void**>(out));
    // Drops the temporary reference whether or not the query succeeded; on failure this may be the
    // last one and destroy the object.
    object_->Release();
    return hr;
  }

  // Valid only before the companion is published; a plain store afterwards would wipe out
  // concurrent AddRef and Release calls.
  void set_strong(ULONG n) { strong_.store(n); }
  ULONG strong_add() { return strong_.fetch_add(1) + 1; }
  ULONG strong_release() { return strong_.fetch_sub(1) - 1; }

  IWeakReferenceSource* source() { return &source_; }

 private:
  ~WeakReference() = default;

  // Lives inside the companion but acts as a face of the object: all three IUnknown methods go to
  // the object, so holding this pointer keeps the object alive, not just the companion.
  class Source final : public IWeakReferenceSource {
   public:
    explicit Source(WeakReference* owner) : owner_(owner) {}
    HRESULT QueryInterface(const GUID& riid, void** out) override {
      return owner_->object_->QueryInterface(riid, out);
    }
    ULONG AddRef() override { return owner_->object_->AddRef(); }
    ULONG Release() override { return owner_->object_->Release(); }
    HRESULT GetWeakReference(IWeakReference** out) override {
      if (!out) return E_POINTER;
      // Counts on the companion, not on the object, so a weak reference does not prolong the
      // object's life.
      owner_->AddRef();
      *out = owner_;
      return S_OK;
    }

   private:
    WeakReference* owner_;
  };

  // Not counted, since a counted pointer would keep the object alive forever. It may be used only
  // while a strong reference is held, which is why Resolve takes one first.
  IInspectable* object_;
  std::atomic<ULONG> strong_;
  Source source_{this};
};

namespace {
// A plain count is stored shifted left by one and is therefore even: count 3 is stored as 6. A
// companion pointer is aligned, so its low bit is free to serve as the mark.
bool is_companion(uintptr_t bits) {
  return bits & 1;
}
WeakReference* companion_of(uintptr_t bits) {
  return reinterpret_cast<WeakReference*>(bits & ~uintptr_t(1));
}
}  // namespace

// Gives up the object's own reference to the companion, which lives on while IWeakReference
// pointers to it remain.
StrongCount::~StrongCount() {
  uintptr_t bits = bits_.load();
  if (is_companion(bits)) companion_of(bits)->Release();
}

// Adding 2 raises the shifted count by one: 2 becomes 4 and the result is 2. If a companion was
// installed meanwhile, the exchange fails, bits is reloaded and the next pass uses the companion.
ULONG StrongCount::add_ref() {
  uintptr_t bits = bits_.load();
  for (;;) {
    if (is_companion(bits)) return companion_of(bits)->strong_add();
    if (bits_.compare_exchange_weak(bits, bits + 2)) return ULONG((bits >> 1) + 1);
  }
}

// Mirrors add_ref: stored 2 becomes 0 and the result is 0, on which release_impl deletes the
// object.
ULONG StrongCount::release() {
  uintptr_t bits = bits_.load();
  for (;;) {
    if (is_companion(bits)) return companion_of(bits)->strong_release();
    if (bits_.compare_exchange_weak(bits, bits - 2)) return ULONG((bits >> 1) - 1);
  }
}

// The caller must hold a strong reference throughout. Once installed, a companion is not replaced
// until the object dies, so the returned pointer stays valid as long as the object does.
WeakReference* StrongCount::companion(IInspectable* identity) {
  uintptr_t bits = bits_.load();
  if (is_companion(bits)) return companion_of(bits);
  auto* made = new (std::nothrow) WeakReference(identity, 0);
  if (!made) return nullptr;
  for (;;) {
    // The companion takes over whatever count it replaces; a count that moved meanwhile fails
    // the exchange and is read again.
    made->set_strong(ULONG(bits >> 1));
    if (bits_.compare_exchange_weak(bits, reinterpret_cast<uintptr_t>(made) | 1)) return made;
    if (is_companion(bits)) {
      // Frees only the unpublished companion; the count stored in it was a copy, so the object's
      // references are unaffected.
      made->Release();  // another thread was first
      return companion_of(bits);
    }
  }
}

// ---- marshaling forwarder -------------------------------------------------------------------

namespace {

// Answers IMarshal for one request by forwarding to a free-threaded marshaler; everything else
// goes to the object, which it keeps alive.
class MarshalForwarder final : public RefCounted<IMarshal> {
 public:
  // Takes over the caller's reference to ftm but adds its own to object; the destructor releases
  // both.
  MarshalForwarder(IInspectable* object, IMarshal* ftm)
      : RefCounted(g_live), object_(object), ftm_(ftm) {
    object_->AddRef();
  }
  HRESULT QueryInterface(const GUID& riid, void** out) override {
    if (!out) return E_POINTER;
    // Only IMarshal is answered here. Other ids, IUnknown included, go to the object, so the
    // forwarder shares its COM identity.
    if (riid == IID_IMarshal) {
      *out = static_cast<IMarshal*>(this);
      AddRef();
      return S_OK;
    }
    return object_->QueryInterface(riid, out);
  }
  [[nodiscard]] HRESULT GetUnmarshalClass(const GUID& riid, void* pv, uint32_t ctx, void* ctx_data,
                                          uint32_t flags, GUID* clsid) override {
    return ftm_->GetUnmarshalClass(riid, pv, ctx, ctx_data, flags, clsid);
  }
  [[nodiscard]] HRESULT GetMarshalSizeMax(const GUID& riid, void* pv, uint32_t ctx, void* ctx_data,
                                          uint32_t flags, ULONG* size) override {
    return ftm_->GetMarshalSizeMax(riid, pv, ctx, ctx_data, flags, size);
  }
  [[nodiscard]] HRESULT MarshalInterface(IStream* stream, const GUID& riid, void* pv, uint32_t ctx,
                                         void* ctx_data, uint32_t flags) override {
    return ftm_->MarshalInterface(stream, riid, pv, ctx, ctx_data, flags);
  }
  HRESULT UnmarshalInterface(IStream* stream, const GUID& riid, void** out) override {
    return ftm_->UnmarshalInterface(stream, riid, out);
  }
  HRESULT ReleaseMarshalData(IStream* stream) override { return ftm_->ReleaseMarshalData(stream); }
  HRESULT DisconnectObject(uint32_t reserved) override { return ftm_->DisconnectObject(reserved); }

 private:
  ~MarshalForwarder() override {
    ftm_->Release();
    object_->Release();
  }
  IInspectable* object_;
  IMarshal* ftm_;
};

// On success the forwarder's creation reference goes to the caller through out. The failure paths
// leave out untouched; query has already set it to null.
[[nodiscard]] HRESULT make_marshal_forwarder(IInspectable* object, void** out) {
  IUnknown* unknown = nullptr;
  if (!succeeded(co_create_free_threaded_marshaler(nullptr, &unknown)) || !unknown)
    return E_NOINTERFACE;
  IMarshal* ftm = nullptr;
  HRESULT hr = unknown->QueryInterface(IID_IMarshal, reinterpret_cast<void**>(&ftm));
  // ftm holds a reference of its own by now if the query succeeded, so this one is dropped on both
  // outcomes.
  unknown->Release();
  if (!succeeded(hr) || !ftm) return E_NOINTERFACE;
  auto* fwd = new (std::nothrow) MarshalForwarder(object, ftm);
  if (!fwd) {
    ftm->Release();
    return E_OUTOFMEMORY;
  }
  *out = static_cast<IMarshal*>(fwd);
  return S_OK;
}

}  // namespace

// ---- the shared object ----------------------------------------------------------------------

ComObjectBase::ComObjectBase() {
  g_live.fetch_add(1);
}

ComObjectBase::~ComObjectBase() {
  g_live.fetch_sub(1);
}

// main arrives already converted to the main interface, because ComObject has two base subobjects
// with different addresses. IUnknown must give the same pointer every time, so it is answered with
// identity() and not with main.
HRESULT ComObjectBase::query(const GUID& riid, void** out, const GUID& main_iid, void* main) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (riid == IID_IUnknown || riid == IID_IInspectable || riid == IID_IAgileObject) {
    *out = identity();
    add_ref_impl();
    return S_OK;
  }
  if (riid == main_iid) {
    *out = main;
    add_ref_impl();
    return S_OK;
  }
  if (riid == IID_IMarshal) return make_marshal_forwarder(identity(), out);
  if (riid == IID_IWeakReferenceSource) {
    WeakReference* weak = count_.companion(identity());
    if (!weak) return E_OUTOFMEMORY;
    // This reference is on the object, matching the source's Release, which also goes to the
    // object.
    add_ref_impl();
    *out = weak->source();
    return S_OK;
  }
  return E_NOINTERFACE;
}

// The count is kept in a local because count_ is destroyed along with the object.
ULONG ComObjectBase::release_impl() {
  ULONG n = count_.release();
  if (n == 0) delete this;
  return n;
}

// Reports an empty list with success, so callers learn nothing here about the main interface.
HRESULT ComObjectBase::GetIids(ULONG* count, GUID** iids) {
  if (!count || !iids) return E_POINTER;
  *count = 0;
  *iids = nullptr;
  return S_OK;
}

// A null HSTRING is the empty string, so this succeeds with an empty name.
HRESULT ComObjectBase::GetRuntimeClassName(HSTRING* name) {
  if (!name) return E_POINTER;
  *name = nullptr;
  return S_OK;
}

HRESULT ComObjectBase::GetTrustLevel(TrustLevel* level) {
  if (!level) return E_POINTER;
  *level = BaseTrust;
  return S_OK;
}

}  // namespace explorer_menu
