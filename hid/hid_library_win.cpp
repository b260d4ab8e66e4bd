// Binding hid.dll by name. The library is loaded at run time so that a
// system without it still runs the host (HID then lists nothing and opens
// nothing) instead of failing to start.

#include "hid/hid_platform.h"
#include "hid/hid_win.h"
#include "platform/system_library_win.h"

namespace {

HMODULE library = nullptr;
HidFunctions functions;

template <typename Function>
bool resolve(const char* name, Function& entry) {
  // GetProcAddress hands back a generic function pointer; the signature is
  // hid.dll's own, as its header declares it.
  entry = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
  return entry != nullptr;
}

// In this order, each one required. HidD_SetFeature and HidD_GetFeature are
// required although no operation calls them (feature reports go through
// overlapped requests of their own): a hid.dll without them is not the
// library we expect.
bool resolveAll(HidFunctions& f) {
  return resolve("HidD_GetAttributes", f.getAttributes) &&
         resolve("HidD_GetSerialNumberString", f.getSerialNumberString) &&
         resolve("HidD_GetManufacturerString", f.getManufacturerString) &&
         resolve("HidD_GetProductString", f.getProductString) && resolve("HidD_SetFeature", f.setFeature) &&
         resolve("HidD_GetFeature", f.getFeature) && resolve("HidD_GetIndexedString", f.getIndexedString) &&
         resolve("HidD_GetPreparsedData", f.getPreparsedData) &&
         resolve("HidD_FreePreparsedData", f.freePreparsedData) && resolve("HidP_GetCaps", f.getCaps);
}

}  // namespace

const HidFunctions& hidFunctions() { return functions; }

bool bindHidLibrary() {
  if (library != nullptr) return true;
  library = loadSystemLibrary(L"hid.dll");  // never a hid.dll beside the program
  if (library == nullptr) return false;
  HidFunctions resolved;
  if (!resolveAll(resolved)) {
    releaseHidLibrary();
    return false;
  }
  // Read only for the layout of collections and reports (hid_report_layout_win.cpp).
  resolve("HidP_GetLinkCollectionNodes", resolved.getLinkCollectionNodes);
  resolve("HidP_GetButtonCaps", resolved.getButtonCaps);
  resolve("HidP_GetValueCaps", resolved.getValueCaps);
  functions = resolved;
  return true;
}

void releaseHidLibrary() {
  if (library != nullptr) FreeLibrary(library);
  library = nullptr;
  functions = HidFunctions();
}
