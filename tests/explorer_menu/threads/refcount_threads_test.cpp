// Reference counts, weak references and the enumerator's cursor under many threads at once.
// Built twice: in the normal test binary and alone under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "explorer_menu/com_object.h"
#include "explorer_menu/com_server.h"
#include "explorer_menu/menu_commands.h"
#include "platform/com.h"

using namespace platform;

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 2000;

GUID vault_class() {
  return GUID{0xB5F4E3D2, 0x9A1C, 0x4F8E, {0xB7, 0xD6, 0x3A, 0x2E, 0x1F, 0x5C, 0x9D, 0x58}};
}

IExplorerCommand* make_command() {
  IClassFactory* f = nullptr;
  EXPECT_EQ(explorer_menu::DllGetClassObject(vault_class(), IID_IClassFactory,
                                             reinterpret_cast<void**>(&f)),
            S_OK);
  IExplorerCommand* c = nullptr;
  EXPECT_EQ(f->CreateInstance(nullptr, IID_IExplorerCommand, reinterpret_cast<void**>(&c)), S_OK);
  f->Release();
  return c;
}

template <class F>
void run_threads(F body) {
  std::atomic<bool> go{false};
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      body(t);
    });
  go.store(true);
  for (auto& t : ts) t.join();
}

TEST(RefcountThreads, AddRefReleaseAndQueriesBalance) {
  long before = explorer_menu::live_com_objects();
  IExplorerCommand* c = make_command();
  run_threads([&](int) {
    for (int i = 0; i < kRounds; ++i) {
      c->AddRef();
      void* p = nullptr;
      const GUID& iid = (i % 3 == 0)   ? IID_IUnknown
                        : (i % 3 == 1) ? IID_IAgileObject
                                       : IID_IExplorerCommand;
      if (c->QueryInterface(iid, &p) == S_OK) static_cast<IUnknown*>(p)->Release();
      c->Release();
    }
  });
  EXPECT_EQ(c->AddRef(), 2u);
  c->Release();
  EXPECT_EQ(c->Release(), 0u);
  EXPECT_EQ(explorer_menu::live_com_objects(), before);
}

TEST(RefcountThreads, WeakReferenceMadeWhileOthersCount) {
  long before = explorer_menu::live_com_objects();
  for (int round = 0; round < 50; ++round) {
    IExplorerCommand* c = make_command();
    std::atomic<IWeakReference*> weak{nullptr};
    run_threads([&](int t) {
      for (int i = 0; i < 200; ++i) {
        if (t % 2 == 0) {
          // Asking for the source moves the count into the companion, from any thread.
          IWeakReferenceSource* src = nullptr;
          if (c->QueryInterface(IID_IWeakReferenceSource, reinterpret_cast<void**>(&src)) == S_OK) {
            IWeakReference* w = nullptr;
            if (src->GetWeakReference(&w) == S_OK) {
              IWeakReference* expected = nullptr;
              if (!weak.compare_exchange_strong(expected, w)) {
                EXPECT_EQ(expected, w) << "one companion per object";
                w->Release();
              }
            }
            src->Release();
          }
        } else {
          c->AddRef();
          c->Release();
        }
      }
    });
    // The count survived the move: one reference left.
    EXPECT_EQ(c->AddRef(), 2u);
    c->Release();
    IWeakReference* w = weak.load();
    ASSERT_NE(w, nullptr);
    // Resolving races with the last Release: either the object or nothing, never a dead one.
    std::atomic<bool> released{false};
    run_threads([&](int t) {
      if (t == 0) {
        c->Release();
        released.store(true);
        return;
      }
      for (int i = 0; i < 200; ++i) {
        IInspectable* obj = nullptr;
        EXPECT_EQ(w->Resolve(IID_IExplorerCommand, &obj), S_OK);
        if (obj) {
          uint32_t flags = 99;
          static_cast<IExplorerCommand*>(static_cast<void*>(obj))->GetFlags(&flags);
          EXPECT_EQ(flags, ECF_DEFAULT);
          obj->Release();
        }
      }
    });
    IInspectable* obj = reinterpret_cast<IInspectable*>(0x1);
    EXPECT_EQ(w->Resolve(IID_IExplorerCommand, &obj), S_OK);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(w->Release(), 0u);
  }
  EXPECT_EQ(explorer_menu::live_com_objects(), before);
}

TEST(RefcountThreads, EnumeratorUnderConcurrentNextAndClone) {
  using explorer_menu::SubMenuItem;
  std::vector<SubMenuItem> items(kThreads * 50, SubMenuItem::of(SubMenuItem::Type::Separator));
  IEnumExplorerCommand* en = explorer_menu::create_sub_command_enumerator(items);
  std::atomic<int> fetched{0};
  run_threads([&](int t) {
    for (int i = 0; i < 100; ++i) {
      IExplorerCommand* c = nullptr;
      ULONG got = 0;
      if (t == 0 && i % 25 == 0) {
        IEnumExplorerCommand* copy = nullptr;
        if (en->Clone(&copy) == S_OK) copy->Release();
      }
      if (en->Next(1, &c, &got) == S_OK && got == 1) {
        fetched.fetch_add(1);
        c->Release();
      }
    }
  });
  // The cursor is read and then stored, not incremented: concurrent Next calls may hand out an
  // item twice, but never run past the end or lose an object.
  EXPECT_GE(fetched.load(), 1);
  IExplorerCommand* c = nullptr;
  en->Skip(1u << 20);
  ULONG got = 7;
  EXPECT_EQ(en->Next(1, &c, &got), S_FALSE);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(en->Release(), 0u);
}

}  // namespace
