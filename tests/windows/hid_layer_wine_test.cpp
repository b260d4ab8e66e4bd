// The Windows HID layer as outside callers of the exported operations see it,
// against Wine's own HID devices: a mouse (product 1) and a keyboard (product
// 2) of vendor 0x845E, manufacturer "The Wine Project", serial "0000".
// Wine lets a program open both for reading and writing; Windows keeps
// keyboards and mice to itself, so there an I/O open of them fails.

#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hid/hid_api.h"

namespace {

constexpr unsigned short kWineVendor = 0x845E;

struct Enumeration {
  explicit Enumeration(unsigned short vendor, unsigned short product = 0) : head(hid_enumerate(vendor, product)) {}
  ~Enumeration() { hid_free_enumeration(head); }
  std::vector<const hid_device_info*> nodes() const {
    std::vector<const hid_device_info*> all;
    for (const hid_device_info* node = head; node != nullptr; node = node->next) all.push_back(node);
    return all;
  }
  hid_device_info* head;
};

std::wstring textOf(const wchar_t* text) { return text == nullptr ? L"<null>" : text; }

TEST(HidLayerWine, ListsWinesDevicesWithTheirAttributesCapabilitiesAndStrings) {
  const Enumeration devices(kWineVendor);
  const auto nodes = devices.nodes();
  ASSERT_EQ(nodes.size(), 2u);
  struct Expected {
    unsigned short product;
    unsigned short usage;
    const wchar_t* name;
  };
  const Expected expected[] = {{1, 2, L"Wine HID mouse"}, {2, 6, L"Wine HID keyboard"}};
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const hid_device_info& node = *nodes[i];
    SCOPED_TRACE(node.path);
    EXPECT_EQ(node.vendor_id, kWineVendor);
    EXPECT_EQ(node.product_id, expected[i].product);
    EXPECT_EQ(node.release_number, 0);
    EXPECT_EQ(node.usage_page, 1);
    EXPECT_EQ(node.usage, expected[i].usage);
    EXPECT_EQ(node.interface_number, -1);  // no "&mi_" in Wine's paths
    EXPECT_EQ(textOf(node.manufacturer_string), L"The Wine Project");
    EXPECT_EQ(textOf(node.product_string), expected[i].name);
    EXPECT_EQ(textOf(node.serial_number), L"0000");
    EXPECT_EQ(std::string(node.path).rfind("\\\\?\\hid#", 0), 0u);
  }
}

TEST(HidLayerWine, FiltersByVendorAndProductAndSharesTheCachesStrings) {
  const Enumeration first(kWineVendor, 2);
  const Enumeration second(0, 2);
  ASSERT_EQ(first.nodes().size(), 1u);
  const hid_device_info* keyboard = first.head;
  const hid_device_info* again = nullptr;
  for (const hid_device_info* node : second.nodes()) {
    if (node->vendor_id == kWineVendor) again = node;
  }
  ASSERT_NE(again, nullptr);
  // The same interface gives the cache's own strings every time.
  EXPECT_EQ(again->path, keyboard->path);
  EXPECT_EQ(again->product_string, keyboard->product_string);
  EXPECT_TRUE(Enumeration(kWineVendor, 3).nodes().empty());
  EXPECT_TRUE(Enumeration(0x845F).nodes().empty());
  hid_free_enumeration(nullptr);
}

TEST(HidLayerWine, OpensAnInterfaceByItsPathInAnyLetterCase) {
  const Enumeration devices(kWineVendor, 1);
  ASSERT_NE(devices.head, nullptr);
  std::string upper = devices.head->path;
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  for (const std::string& path : {std::string(devices.head->path), upper}) {
    hid_device* device = hid_open_path(path.c_str());
    ASSERT_NE(device, nullptr) << path;
    EXPECT_EQ(hid_error(device), nullptr);
    wchar_t text[64] = {};
    EXPECT_EQ(hid_get_product_string(device, text, 64), 0);
    EXPECT_EQ(std::wstring(text), L"Wine HID mouse");
    EXPECT_EQ(hid_get_manufacturer_string(device, text, 64), 0);
    EXPECT_EQ(std::wstring(text), L"The Wine Project");
    EXPECT_EQ(hid_get_serial_number_string(device, text, 64), 0);
    EXPECT_EQ(std::wstring(text), L"0000");
    // Nobody moves Wine's mouse: a read with a timeout gives nothing, and
    // its transfer stays pending until the device is closed.
    unsigned char report[65];
    EXPECT_EQ(hid_read_timeout(device, report, sizeof report, 0), 0);
    EXPECT_EQ(hid_read_timeout(device, report, sizeof report, 50), 0);
    EXPECT_EQ(hid_set_nonblocking(device, 1), 0);
    EXPECT_EQ(hid_read(device, report, sizeof report), 0);
    hid_close(device);
  }
  hid_close(nullptr);
}

TEST(HidLayerWine, OpensByVendorProductAndSerialNumber) {
  hid_device* keyboard = hid_open(kWineVendor, 2, L"0000");
  EXPECT_NE(keyboard, nullptr);
  hid_close(keyboard);
  hid_device* unmatched = hid_open(kWineVendor, 2, L"0001");
  EXPECT_EQ(unmatched, nullptr);
  EXPECT_EQ(hid_open(kWineVendor, 0, nullptr), nullptr);  // 0 matches only a product numbered 0 here
}

TEST(HidLayerWine, OpensNothingButPresentHidInterfaces) {
  const Enumeration devices(kWineVendor, 2);
  ASSERT_NE(devices.head, nullptr);
  const std::string keyboard = devices.head->path;
  // Each of these CreateFile would open: a file, a device, a pipe.
  for (const std::string& path : {
           std::string("C:\\windows\\win.ini"), std::string("\\\\.\\NUL"), std::string("NUL"),
           std::string("\\\\.\\pipe\\korvane-test"), std::string("\\\\.\\C:"), std::string("COM1"),
           keyboard + "\\..", keyboard.substr(0, keyboard.size() - 1), std::string(""),
       }) {
    EXPECT_EQ(hid_open_path(path.c_str()), nullptr) << path;
  }
  EXPECT_EQ(hid_open_path(nullptr), nullptr);
}

TEST(HidLayerWine, BindsTheLibraryAgainAfterExit) {
  EXPECT_EQ(hid_init(), 0);
  EXPECT_EQ(hid_init(), 0);
  EXPECT_EQ(hid_exit(), 0);
  // Enumeration and opens bind it again by themselves.
  EXPECT_EQ(Enumeration(kWineVendor).nodes().size(), 2u);
  EXPECT_EQ(hid_exit(), 0);
  hid_device* mouse = hid_open(kWineVendor, 1, nullptr);
  EXPECT_NE(mouse, nullptr);
  hid_close(mouse);
}

}  // namespace
