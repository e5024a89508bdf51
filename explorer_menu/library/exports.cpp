// The plug-in's two exports; everything else in the library stays hidden.
#include "explorer_menu/com_server.h"

extern "C" {

__attribute__((visibility("default"))) platform::HRESULT DllGetClassObject(
    const platform::GUID& clsid, const platform::GUID& riid, void** out) {
  return explorer_menu::DllGetClassObject(clsid, riid, out);
}

__attribute__((visibility("default"))) platform::HRESULT DllCanUnloadNow() {
  return explorer_menu::DllCanUnloadNow();
}

}  // extern "C"
