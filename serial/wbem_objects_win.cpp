#include "serial/wbem_objects_win.h"

IWbemClassObject* nextWbemObject(IEnumWbemClassObject& objects) {
  IWbemClassObject* object = nullptr;
  ULONG returned = 0;
  const HRESULT result = objects.Next(kWbemNextObjectWaitMs, 1, &object, &returned);
  if (result == WBEM_S_NO_ERROR && returned == 1 && object != nullptr) return object;
  // WBEM_S_TIMEDOUT, WBEM_S_FALSE (the end) or a failure; an object handed
  // over with any of them is ours to release.
  if (returned > 0 && object != nullptr) object->Release();
  return nullptr;
}
