#include "serial/port_removal.h"

#include "platform/device_removal_win.h"
#include "platform/system_message_win.h"

namespace {

class WindowsPortRemovalWatch : public PortRemovalWatch {
 public:
  WindowsPortRemovalWatch(HANDLE handle, std::function<void(const std::string&)> close)
      : watch_(handle, [close] { close(systemMessageUtf8(ERROR_DEVICE_REMOVED)); }) {}
  void release() override { watch_.release(); }

 private:
  DeviceRemovalWatch watch_;
};

}  // namespace

std::unique_ptr<PortRemovalWatch> watchPortRemoval(NativeSerialHandle handle,
                                                   std::function<void(const std::string&)> close) {
  return std::make_unique<WindowsPortRemovalWatch>(handle, std::move(close));
}
