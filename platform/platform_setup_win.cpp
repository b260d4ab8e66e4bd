// Windows start-up: binary standard streams, and the component services that
// the serial port listing needs (it asks WMI over COM from the main thread).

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
  // its result says nothing the listing could act on.
  CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                       EOAC_NONE, nullptr);
  return initialized;
}

void releaseComponentServices() { CoUninitialize(); }
