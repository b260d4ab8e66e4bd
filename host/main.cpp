// Entry of the native-messaging host. The browser starts it with stdin and
// stdout as pipes; arguments (the caller's origin, or a manifest path and an
// add-on id) are ignored, as is the environment.

#include <csignal>
#include <unistd.h>

#include "host/korvane_host.h"
#include "channel/log.h"
#include "platform/platform_setup.h"
#include "channel/termination.h"

namespace {
bool componentServicesInitialized = false;
}

int main() {
  // A browser that has gone away must not kill the host mid-write: writes
  // then fail with EPIPE, and the host ends when its input ends. (Windows
  // has no such signal: there the write only fails.)
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
  // Before any thread starts (see termination.h): SIGTERM, SIGINT and SIGHUP
  // end the request loop, and the host then closes its devices as at any end.
  installTerminationHandling();

  if (!setBinaryMode(STDIN_FILENO)) logRecord("Cannot set input mode to binary.");
  if (!setBinaryMode(STDOUT_FILENO)) logRecord("Cannot set output mode to binary.");
  logRecord("Korvane Device NMH startup");
  if (!componentServicesInitialized) componentServicesInitialized = initializeComponentServices();
  {
    KorvaneNativeMessageHost host;
    host.run();
    if (componentServicesInitialized) {
      releaseComponentServices();
      componentServicesInitialized = false;
    }
    logRecord("Korvane Device NMH shutdown");
  }  // open devices close here, after the shutdown line
  return 0;
}
