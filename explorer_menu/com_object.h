#pragma once
// The COM identity every object of the extension shares: an IInspectable-shaped identity, one
// main interface, an atomic strong count (moved into a weak-reference companion once one is
// asked for), agility through the free-threaded marshaler. No lock anywhere.
#include <atomic>
#include <cstdint>

#include "platform/com.h"

namespace explorer_menu {

class WeakReference;

// Strong count of an object: either the count itself or, once a weak reference exists, a
// pointer to the companion that holds it (low bit set).
class StrongCount {
 public:
  StrongCount() = default;
  StrongCount(const StrongCount&) = delete;
  StrongCount& operator=(const StrongCount&) = delete;
  ~StrongCount();

  platform::ULONG add_ref();
  platform::ULONG release();  // the new count; 0 means the object must be destroyed
  // The companion, made on the first call (holding the current count from then on); not
  // AddRef'ed for the caller. Null only when memory runs out.
  WeakReference* companion(platform::IInspectable* identity);

 private:
  std::atomic<uintptr_t> bits_{uintptr_t(1) << 1};  // count 1, no companion
};

class ComObjectBase : public platform::IInspectable {
 public:
  // IInspectable slots of the identity.
  platform::HRESULT GetIids(platform::ULONG* count, platform::GUID** iids) override;
  platform::HRESULT GetRuntimeClassName(platform::HSTRING* name) override;
  platform::HRESULT GetTrustLevel(platform::TrustLevel* level) override;

  platform::IInspectable* identity() { return this; }

 protected:
  ComObjectBase();
  virtual ~ComObjectBase();

  // The shared query rules; `main` answers the main interface.
  [[nodiscard]] platform::HRESULT query(const platform::GUID& riid, void** out,
                                        const platform::GUID& main_iid, void* main);
  platform::ULONG add_ref_impl() { return count_.add_ref(); }
  platform::ULONG release_impl();

 private:
  StrongCount count_;
};

// An object with the identity and one main interface.
template <class Main>
class ComObject : public ComObjectBase, public Main {
 public:
  platform::HRESULT QueryInterface(const platform::GUID& riid, void** out) override {
    return query(riid, out, main_iid(), static_cast<Main*>(this));
  }
  platform::ULONG AddRef() override { return add_ref_impl(); }
  platform::ULONG Release() override { return release_impl(); }
  Main* main() { return this; }

 protected:
  static const platform::GUID& main_iid();
};

template <>
const platform::GUID& ComObject<platform::IClassFactory>::main_iid();
template <>
const platform::GUID& ComObject<platform::IExplorerCommand>::main_iid();
template <>
const platform::GUID& ComObject<platform::IEnumExplorerCommand>::main_iid();

// COM objects of this module still alive (for leak checks in tests).
long live_com_objects();

}  // namespace explorer_menu
