#include "hid/hid_input_pump.h"

#include <exception>
#include <system_error>

bool startPumpThread(std::thread& thread, const HidInputHandlers& handlers, const std::function<void()>& pump,
                     std::string& reason) {
  try {
    thread = std::thread([&handlers, pump] {
      try {
        pump();
      } catch (const std::exception& e) {
        handlers.onFailure(std::string("Receiving failed: ") + e.what());
      }
    });
  } catch (const std::system_error& e) {
    reason = e.what();
    return false;
  }
  return true;
}
