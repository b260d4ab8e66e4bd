#include "platform/platform_setup.h"

// POSIX streams have no text mode, and nothing here needs component services.

bool setBinaryMode(int) { return true; }

bool initializeComponentServices() { return false; }

void releaseComponentServices() {}
