// The serial ports present, on Windows: WMI's Plug and Play devices of the
// ports setup class, whose display names carry the port name in parentheses
// ("USB Serial Device (COM3)"). Asked over COM from the main thread, which
// the entry put in the multithreaded apartment. Every failure is silent and
// gives a shorter list.

#include "serial/serial_port_list.h"

#include <objbase.h>
#include <oleauto.h>
#include <wbemidl.h>

#include <algorithm>
#include <memory>

#include "serial/com_port_names.h"
#include "serial/wbem_objects_win.h"

namespace {

struct ComReleaser {
  void operator()(IUnknown* object) const { object->Release(); }
};
template <typename Interface>
using ComPtr = std::unique_ptr<Interface, ComReleaser>;

struct BstrDeleter {
  void operator()(wchar_t* text) const { SysFreeString(text); }
};
using Bstr = std::unique_ptr<wchar_t, BstrDeleter>;

// A system string from 8-bit text in the thread's ANSI code page; null when
// it cannot be had.
Bstr systemString(const char* text) {
  const int length = MultiByteToWideChar(CP_THREAD_ACP, 0, text, -1, nullptr, 0);
  if (length <= 0) return nullptr;
  Bstr result(SysAllocStringLen(nullptr, static_cast<UINT>(length - 1)));
  if (result && MultiByteToWideChar(CP_THREAD_ACP, 0, text, -1, result.get(), length) <= 0) return nullptr;
  return result;
}

class Variant {
 public:
  Variant() { VariantInit(&value_); }
  ~Variant() { VariantClear(&value_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  VARIANT* get() { return &value_; }
  const wchar_t* text() const { return value_.vt == VT_BSTR && value_.bstrVal != nullptr ? value_.bstrVal : nullptr; }

 private:
  VARIANT value_;
};

ComPtr<IWbemServices> connectToCimv2() {
  IWbemLocator* rawLocator = nullptr;
  if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_ALL, IID_IWbemLocator,
                              reinterpret_cast<void**>(&rawLocator))) ||
      rawLocator == nullptr)
    return nullptr;
  const ComPtr<IWbemLocator> locator(rawLocator);
  const Bstr space = systemString("root\\cimv2");
  IWbemServices* rawServices = nullptr;
  if (!space || FAILED(locator->ConnectServer(space.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                              &rawServices)))
    return nullptr;
  ComPtr<IWbemServices> services(rawServices);
  // Calls on the services object as this user; its result changes nothing
  // the query could act on.
  CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                    RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
  return services;
}

ComPtr<IEnumWbemClassObject> queryPortsClassDevices(IWbemServices& services) {
  const Bstr language = systemString("WQL");
  const Bstr query =
      systemString("select * from Win32_PnPEntity where ClassGuid=\"{4d36e978-e325-11ce-bfc1-08002be10318}\"");
  IEnumWbemClassObject* rawDevices = nullptr;
  if (!language || !query ||
      FAILED(services.ExecQuery(language.get(), query.get(), WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                nullptr, &rawDevices)))
    return nullptr;
  return ComPtr<IEnumWbemClassObject>(rawDevices);
}

}  // namespace

std::vector<std::string> listSerialPorts(const std::string&) {
  std::vector<std::string> ports;
  const ComPtr<IWbemServices> services = connectToCimv2();
  const ComPtr<IEnumWbemClassObject> devices = services ? queryPortsClassDevices(*services) : nullptr;
  while (devices) {
    IWbemClassObject* rawDevice = nextWbemObject(*devices);
    if (rawDevice == nullptr) break;
    const ComPtr<IWbemClassObject> device(rawDevice);
    Variant name;
    if (FAILED(device->Get(L"Name", 0, name.get(), nullptr, nullptr)) || name.text() == nullptr) continue;
    if (std::optional<std::string> port = comPortNameOfDeviceName(name.text())) ports.push_back(*port);
  }
  // Textual order, as the names compare byte by byte: COM10 before COM2.
  std::stable_sort(ports.begin(), ports.end());
  return ports;
}

// listSerialPortDetails: serial_port_details_win.cpp.

// Windows names a serial port by its COM name; see com_port_names.h for why
// nothing else is opened.
bool isTerminalDeviceNode(const std::string& path, const std::string&, const std::string&) {
  return isComPortName(path);
}
