#include <string>

#include "hid/hid_device_win.h"
#include "platform/system_message_win.h"

// The first line only: a HID failure goes to the page as one short text.
std::string hidSystemMessage(DWORD code) {
  const std::string text = systemMessageUtf8(code);
  return text.substr(0, text.find('\r'));
}
