#pragma once
// Walking the objects a WMI query answers, with a bound on each wait for the
// management service.

#include <objbase.h>
#include <wbemidl.h>

// Milliseconds the listing waits for the service's next object.
constexpr long kWbemNextObjectWaitMs = 5000;

// The next object of `objects` (the caller releases it), or null at the end
// of the list, on a failure, and when the service has given none within
// kWbemNextObjectWaitMs (WBEM_S_TIMEDOUT): a wedged service ends the list
// there instead of holding the program for good. Main thread.
IWbemClassObject* nextWbemObject(IEnumWbemClassObject& objects);
