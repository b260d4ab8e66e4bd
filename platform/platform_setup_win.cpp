// Windows start-up: binary standard streams, and the component services in
// their place in the start and stop order. Nothing of the host asks COM any
// more (the serial port listing reads SetupAPI, not WMI); they stay
// initialised for whatever a system library may ask of them on the main
// thread.

#include "platform/platform_setup.h"

#include <fcntl.h>
#include <io.h>
#include <objbase.h>

bool setBinaryMode(int fd) {
  // In text mode the C library would turn CR LF into LF and stop at 0x1A,
  // breaking the first frame that holds such a byte.
  return _setmode(fd, _O_BINARY) != -1;
}

bool initializeComponentServices() {
  const bool initialized = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  // Process-wide security once, whether or not the initialisation succeeded;
  // its result says nothing the host could act on.
  CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                       EOAC_NONE, nullptr);
  return initialized;
}

void releaseComponentServices() { CoUninitialize(); }
