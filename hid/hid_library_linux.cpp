// hidraw needs no library: the layer talks to the kernel directly.

#include "hid/hid_platform.h"

bool bindHidLibrary() { return true; }

void releaseHidLibrary() {}
