#include "serial/port_removal.h"

std::unique_ptr<PortRemovalWatch> watchPortRemoval(NativeSerialHandle, std::function<void(const std::string&)>) {
  return nullptr;
}
