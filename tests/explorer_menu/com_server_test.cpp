// The server's classes, factories and the query rules every object follows.
#include "explorer_menu/com_server.h"
#include "explorer_menu/com_object.h"
#include "menu_test_support.h"

using namespace platform;
using explorer_menu::DllCanUnloadNow;
using explorer_menu::DllGetClassObject;
using explorer_menu::live_com_objects;
using menu_test::class_id;
using menu_test::Ref;
using menu_test::take;

namespace {

// Checks the COM server from the outside: a class id goes to DllGetClassObject, which gives a
// factory, which makes the command object that the tests then query. The fixture notes the number
// of live objects before each test and compares it afterwards, so every test also checks for
// leaked references. For that reason each pointer obtained here is either held in a Ref or
// released by hand. Later tests cover identity, free-threaded marshalling and weak references,
// where exact reference counts matter.
class ComServerTest : public menu_test::MenuTest {
 protected:
  void SetUp() override {
    MenuTest::SetUp();
    live_before_ = live_com_objects();
  }
  // Refs local to a test body are gone by the time this runs, so any difference in the count is a
  // reference that was never given back.
  void TearDown() override {
    EXPECT_EQ(live_com_objects(), live_before_) << "an object outlived its last Release";
    MenuTest::TearDown();
  }
  // The factory reference is dropped on return, so the command has to live without its factory.
  // EXPECT is used because ASSERT cannot appear in a function that returns a value.
  Ref<IExplorerCommand> make(uint8_t last) {
    Ref<IClassFactory> f;
    EXPECT_EQ(DllGetClassObject(class_id(last), IID_IClassFactory, f.put_void()), S_OK);
    Ref<IExplorerCommand> c;
    EXPECT_EQ(f->CreateInstance(nullptr, IID_IExplorerCommand, c.put_void()), S_OK);
    return c;
  }
  long live_before_ = 0;
};

struct ClassCase {
  uint8_t last;
  const char* canonical;
  uint32_t flags;
};

TEST_F(ComServerTest, EveryClassMakesItsCommand) {
  const ClassCase cases[] = {
      {0x48, "{D5F4E3D2-9A1C-4F8E-B7D6-3A2E1F5C9D48}", ECF_DEFAULT},
      {0x49, "{C0000000-0000-0000-0000-000000000001}", ECF_HASSUBCOMMANDS},
      {0x4A, "{C0000000-0000-0000-0000-000000000002}", ECF_HASSUBCOMMANDS},
      {0x4B, "{C0000000-0000-0000-0000-000000000003}", ECF_HASSUBCOMMANDS},
      {0x4C, "{C0000000-0000-0000-0000-000000000010}", ECF_HASSUBCOMMANDS},
      {0x4D, "{C0000000-0000-0000-0000-000000000011}", ECF_HASSUBCOMMANDS},
      {0x4E, "{C0000000-0000-0000-0000-000000000012}", ECF_HASSUBCOMMANDS},
      {0x4F, "{C0000000-0000-0000-0000-000000000013}", ECF_HASSUBCOMMANDS},
      {0x50, "{C0000000-0000-0000-0000-000000000014}", ECF_HASSUBCOMMANDS},
      {0x51, "{C0000000-0000-0000-0000-000000000015}", ECF_HASSUBCOMMANDS},
      {0x52, "{C0000000-0000-0000-0000-000000000016}", ECF_HASSUBCOMMANDS},
      {0x53, "{C0000000-0000-0000-0000-000000000017}", ECF_HASSUBCOMMANDS},
      {0x54, "{C0000000-0000-0000-0000-000000000018}", ECF_HASSUBCOMMANDS},
      {0x55, "{C0000000-0000-0000-0000-000000000019}", ECF_HASSUBCOMMANDS},
      {0x56, "{D7A6F5E4-1C3E-6A0F-D9F8-5C4A3F7B1E60}", ECF_DEFAULT},
      {0x57, "{F0000000-0000-0000-0000-000000000000}", ECF_DEFAULT},
      {0x58, "{E1B2C3D4-9A1C-4F8E-B7D6-3A2E1F5C9D58}", ECF_DEFAULT},
  };
  // Ties the table to the server's own list: a class added there without a row here fails the
  // test.
  EXPECT_EQ(explorer_menu::command_classes().size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(guid_text(class_id(c.last)));
    auto cmd = make(c.last);
    ASSERT_TRUE(cmd.p);
    GUID name;
    EXPECT_EQ(cmd->GetCanonicalName(&name), S_OK);
    EXPECT_EQ(guid_text(name), c.canonical);
    // Starts at a value no row expects, so a call that leaves the output unwritten is noticed.
    uint32_t flags = 99;
    EXPECT_EQ(cmd->GetFlags(&flags), S_OK);
    EXPECT_EQ(flags, c.flags);
  }
}

TEST_F(ComServerTest, UnknownClassesAreNotAvailable) {
  // 0x47 and 0x59 lie just outside the served range of 0x48 to 0x58.
  for (uint8_t last : {uint8_t(0x47), uint8_t(0x59), uint8_t(0x00)}) {
    // The non-null start value proves that a refused call clears the output pointer. The other
    // refusal checks use the same trick.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(DllGetClassObject(class_id(last), IID_IClassFactory, &out),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
  }
  void* out = reinterpret_cast<void*>(0x1);
  // An interface id passed as the class id must be refused as well.
  EXPECT_EQ(DllGetClassObject(IID_IClassFactory, IID_IClassFactory, &out),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
}

TEST_F(ComServerTest, FactoryAnswersUnknownAndClassFactoryOnly) {
  struct Case {
    const GUID* iid;
    HRESULT hr;
  };
  // The factory refuses IInspectable and IMarshal, although the command objects answer both.
  const Case cases[] = {{&IID_IUnknown, S_OK},
                        {&IID_IClassFactory, S_OK},
                        {&IID_IExplorerCommand, E_NOINTERFACE},
                        {&IID_IInspectable, E_NOINTERFACE},
                        {&IID_IMarshal, E_NOINTERFACE}};
  for (const auto& c : cases) {
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(DllGetClassObject(class_id(0x49), *c.iid, &out), c.hr) << guid_text(*c.iid);
    if (c.hr == S_OK) {
      ASSERT_NE(out, nullptr);
      // Either request gives the factory's IClassFactory pointer holding one reference.
      auto* f = static_cast<IClassFactory*>(out);
      EXPECT_EQ(f->LockServer(1), S_OK);
      EXPECT_EQ(f->LockServer(0), S_OK);
      // Reaching zero shows that the request left exactly one reference and that the balanced lock
      // pair added none.
      EXPECT_EQ(f->Release(), 0u);
    } else {
      EXPECT_EQ(out, nullptr);
    }
  }
}

TEST_F(ComServerTest, FactoriesAreNeverShared) {
  Ref<IClassFactory> a, b;
  ASSERT_EQ(DllGetClassObject(class_id(0x56), IID_IClassFactory, a.put_void()), S_OK);
  ASSERT_EQ(DllGetClassObject(class_id(0x56), IID_IClassFactory, b.put_void()), S_OK);
  // Both factories are still held here, so different addresses mean two objects; had the first
  // been freed, its memory could have been reused.
  EXPECT_NE(a.p, b.p);
}

TEST_F(ComServerTest, CreateInstanceRefusesAggregationAndUnknownInterfaces) {
  Ref<IClassFactory> f;
  ASSERT_EQ(DllGetClassObject(class_id(0x58), IID_IClassFactory, f.put_void()), S_OK);
  // Taken after the factory exists, so the factory is part of the baseline.
  long before = live_com_objects();
  void* out = reinterpret_cast<void*>(0x1);
  // Any non-null outer object asks for aggregation; the factory's own pointer merely serves as
  // one.
  EXPECT_EQ(f->CreateInstance(reinterpret_cast<IUnknown*>(f.p), IID_IExplorerCommand, &out),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  out = reinterpret_cast<void*>(0x1);
  // The class is valid but its object does not offer this interface, so whatever was created on
  // the way must be destroyed again.
  EXPECT_EQ(f->CreateInstance(nullptr, IID_IClassFactory, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(live_com_objects(), before) << "no object survives a refused CreateInstance";
  // A successful one lives on the caller's reference alone.
  IUnknown* unk = nullptr;
  ASSERT_EQ(f->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
  // The first Release already destroys the object, although the factory is still held: the factory
  // keeps no reference to what it makes.
  EXPECT_EQ(unk->Release(), 0u);
}

TEST_F(ComServerTest, DllCanUnloadNowAlwaysSaysNo) {
  // The answer is the same with no command alive and, below, with one alive.
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  auto cmd = make(0x48);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
}

TEST_F(ComServerTest, QueryRules) {
  auto cmd = make(0x57);
  void* identity = nullptr;
  ASSERT_EQ(cmd->QueryInterface(IID_IUnknown, &identity), S_OK);
  // Only the address is needed for the comparisons below, and cmd keeps the object alive, so the
  // reference is returned at once.
  static_cast<IUnknown*>(identity)->Release();
  struct Case {
    const char* name;
    const GUID* iid;
    HRESULT hr;
    bool is_identity;
  };
  const Case cases[] = {
      {"IUnknown", &IID_IUnknown, S_OK, true},
      {"IInspectable", &IID_IInspectable, S_OK, true},
      {"IAgileObject", &IID_IAgileObject, S_OK, true},
      {"IExplorerCommand", &IID_IExplorerCommand, S_OK, false},
      {"IClassFactory", &IID_IClassFactory, E_NOINTERFACE, false},
      {"IEnumExplorerCommand", &IID_IEnumExplorerCommand, E_NOINTERFACE, false},
      {"IShellItem", &IID_IShellItem, E_NOINTERFACE, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(cmd->QueryInterface(*c.iid, &out), c.hr);
    if (c.hr != S_OK) {
      EXPECT_EQ(out, nullptr);
      continue;
    }
    // COM identifies an object by its IUnknown pointer. IInspectable and IAgileObject share that
    // pointer here, while IExplorerCommand sits at a different address.
    EXPECT_EQ(out == identity, c.is_identity);
    if (!c.is_identity) {
      EXPECT_EQ(out, static_cast<void*>(cmd.p));
    }
    // Every COM interface begins with the IUnknown methods, so this cast works for each row.
    // Without the Release, the count in TearDown would be off.
    static_cast<IUnknown*>(out)->Release();
  }
  EXPECT_EQ(cmd->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

TEST_F(ComServerTest, IdentitySlotsAnswerAsInspectable) {
  auto cmd = make(0x49);
  Ref<IInspectable> insp;
  ASSERT_EQ(cmd->QueryInterface(IID_IInspectable, insp.put_void()), S_OK);
  // Both outputs start with wrong values, so the empty list must really be written: count 0 and a
  // null array.
  ULONG count = 7;
  GUID* iids = reinterpret_cast<GUID*>(0x1);
  EXPECT_EQ(insp->GetIids(&count, &iids), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(iids, nullptr);
  // Each output is required on its own; one valid pointer does not excuse the other.
  EXPECT_EQ(insp->GetIids(nullptr, &iids), E_POINTER);
  EXPECT_EQ(insp->GetIids(&count, nullptr), E_POINTER);
  HSTRING name = reinterpret_cast<HSTRING>(0x1);
  EXPECT_EQ(insp->GetRuntimeClassName(&name), S_OK);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(insp->GetRuntimeClassName(nullptr), E_POINTER);
  // Starts at the opposite level so that BaseTrust can only come from the call.
  TrustLevel level = FullTrust;
  EXPECT_EQ(insp->GetTrustLevel(&level), S_OK);
  EXPECT_EQ(level, BaseTrust);
  EXPECT_EQ(insp->GetTrustLevel(nullptr), E_POINTER);
}

TEST_F(ComServerTest, MarshalsFreeThreaded) {
  long ftm_before = live_free_threaded_marshalers();
  auto cmd = make(0x56);
  {
    Ref<IMarshal> m;
    ASSERT_EQ(cmd->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
    GUID cls;
    // Naming the free-threaded marshaler's class means that other apartments of the same process
    // use the object directly, without a proxy.
    EXPECT_EQ(m->GetUnmarshalClass(IID_IExplorerCommand, cmd.p, 0, nullptr, 0, &cls), S_OK);
    EXPECT_EQ(cls, CLSID_InProcFreeMarshaler);
    // Other requests go to the object: its identity and its command interface.
    Ref<IUnknown> via;
    ASSERT_EQ(m->QueryInterface(IID_IUnknown, via.put_void()), S_OK);
    Ref<IUnknown> direct;
    ASSERT_EQ(cmd->QueryInterface(IID_IUnknown, direct.put_void()), S_OK);
    // The forwarder must not show an identity of its own, or callers would take it for a second
    // object.
    EXPECT_EQ(via.p, direct.p);
    EXPECT_EQ(live_free_threaded_marshalers(), ftm_before + 1);
    // The forwarder keeps the object alive after the caller's own reference is gone.
    cmd.p->AddRef();
    // AddRef brings the count to five and Release back to four, which reads the count without
    // changing it.
    EXPECT_EQ(cmd.p->Release(), 4u);  // caller, forwarder, two queried references
  }
  // Leaving the block drops the marshal pointer, and the marshaler goes with it while the command
  // itself is still alive.
  EXPECT_EQ(live_free_threaded_marshalers(), ftm_before);
}

TEST_F(ComServerTest, WeakReferenceResolvesWhileTheObjectLives) {
  // Taken out of its Ref so that the test decides when the last reference goes.
  IExplorerCommand* cmd = make(0x58).release();
  Ref<IWeakReference> weak;
  {
    Ref<IWeakReferenceSource> src;
    ASSERT_EQ(cmd->QueryInterface(IID_IWeakReferenceSource, src.put_void()), S_OK);
    ASSERT_EQ(src->GetWeakReference(weak.put()), S_OK);
    // The source is a strong reference like any other interface of the object.
    EXPECT_EQ(cmd->AddRef(), 3u);
    cmd->Release();
  }
  {
    Ref<IInspectable> back;
    ASSERT_EQ(weak->Resolve(IID_IExplorerCommand, back.put()), S_OK);
    // The output is typed IInspectable but carries the requested interface, so the two are
    // compared as raw addresses.
    EXPECT_EQ(static_cast<void*>(back.p), static_cast<void*>(cmd));
  }
  // A second request gives the same companion.
  {
    Ref<IWeakReferenceSource> src;
    ASSERT_EQ(cmd->QueryInterface(IID_IWeakReferenceSource, src.put_void()), S_OK);
    Ref<IWeakReference> again;
    ASSERT_EQ(src->GetWeakReference(again.put()), S_OK);
    EXPECT_EQ(again.p, weak.p);
  }
  // Zero is reached although the weak reference is still held, so it does not keep the object
  // alive.
  EXPECT_EQ(cmd->Release(), 0u);
  IInspectable* gone = reinterpret_cast<IInspectable*>(0x1);
  // Resolving after the object's end still succeeds and gives null, so callers must test the
  // pointer and not just the result code.
  EXPECT_EQ(weak->Resolve(IID_IExplorerCommand, &gone), S_OK);
  EXPECT_EQ(gone, nullptr);
}

}  // namespace
