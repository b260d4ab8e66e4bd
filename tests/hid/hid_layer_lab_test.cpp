// The HID access layer against real kernel HID devices in the device lab:
// virtual devices made through /dev/uhid, and QEMU's USB keyboard and mouse.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cwchar>
#include <fcntl.h>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "hid/hid_api.h"
#include "support/uhid_device.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Vendor page 0xFF00 usage 1, unnumbered: input 8 bytes, output 4, feature 2.
const Bytes unnumbered = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
                          0x95, 0x08, 0x09, 0x01, 0x81, 0x02, 0x95, 0x04, 0x09, 0x02, 0x91, 0x02,
                          0x95, 0x02, 0x09, 0x03, 0xB1, 0x02, 0xC0};
// Vendor page 0xFF42 usage 7, numbered: input 1 (4 bytes), output 2 (3), feature 3 (2).
const Bytes numbered = {0x06, 0x42, 0xFF, 0x09, 0x07, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
                        0x85, 0x01, 0x95, 0x04, 0x09, 0x01, 0x81, 0x02,
                        0x85, 0x02, 0x95, 0x03, 0x09, 0x02, 0x91, 0x02,
                        0x85, 0x03, 0x95, 0x02, 0x09, 0x03, 0xB1, 0x02, 0xC0};
// A security key: page 0xF1D0, 64-byte input and output reports.
const Bytes fidoKey = {0x06, 0xD0, 0xF1, 0x09, 0x01, 0xA1, 0x01, 0x09, 0x20, 0x15, 0x00, 0x26, 0xFF, 0x00,
                       0x75, 0x08, 0x95, 0x40, 0x81, 0x02, 0x09, 0x21, 0x95, 0x40, 0x91, 0x02, 0xC0};
// Consumer control, input only.
const Bytes consumer = {0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x03, 0x19, 0x00,
                        0x2A, 0xFF, 0x03, 0x75, 0x10, 0x95, 0x01, 0x81, 0x00, 0xC0};

struct DeviceCloser {
  void operator()(hid_device* device) const { hid_close(device); }
};
using Device = std::unique_ptr<hid_device, DeviceCloser>;

struct ListFreer {
  void operator()(hid_device_info* list) const { hid_free_enumeration(list); }
};
using DeviceList = std::unique_ptr<hid_device_info, ListFreer>;

const hid_device_info* findPath(const DeviceList& list, const std::string& path) {
  for (const hid_device_info* info = list.get(); info; info = info->next)
    if (path == info->path) return info;
  return nullptr;
}

const hid_device_info* findProduct(const DeviceList& list, const wchar_t* product) {
  for (const hid_device_info* info = list.get(); info; info = info->next)
    if (info->product_string && std::wcscmp(info->product_string, product) == 0) return info;
  return nullptr;
}

UhidOptions optionsFor(std::uint32_t vendor, std::uint32_t product, const std::string& name, const std::string& uniq) {
  UhidOptions options;
  options.vendor = vendor;
  options.product = product;
  options.name = name;
  options.uniq = uniq;
  return options;
}

Device openDevice(UhidDevice& emulated) {
  std::string path = emulated.hidrawPath();
  EXPECT_NE(path, "");
  Device device(hid_open_path(path.c_str()));
  EXPECT_NE(device, nullptr) << path;
  return device;
}

class HidLayerLab : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("KORVANE_LAB")) GTEST_SKIP() << "needs the device lab (scripts/lab-test.sh)";
  }
  void SetUp() override {
    if (!std::getenv("KORVANE_LAB")) GTEST_SKIP() << "needs the device lab (scripts/lab-test.sh)";
  }
};

TEST_F(HidLayerLab, EnumerationGivesUsbDevicesTheirUsbStringsAndInterface) {
  DeviceList list(hid_enumerate(0x0627, 0));
  const hid_device_info* keyboard = findProduct(list, L"QEMU USB Keyboard");
  const hid_device_info* mouse = findProduct(list, L"QEMU USB Mouse");
  ASSERT_NE(keyboard, nullptr);
  ASSERT_NE(mouse, nullptr);
  EXPECT_EQ(std::string(keyboard->path).rfind("/dev/hidraw", 0), 0u);
  EXPECT_EQ(keyboard->vendor_id, 0x0627);
  EXPECT_EQ(keyboard->product_id, 0x0001);
  EXPECT_STREQ(keyboard->manufacturer_string, L"QEMU");
  EXPECT_STREQ(keyboard->serial_number, L"KBD-1");
  EXPECT_EQ(keyboard->interface_number, 0);
  EXPECT_EQ(keyboard->usage_page, 0x01);
  EXPECT_EQ(keyboard->usage, 0x06);
  EXPECT_STREQ(mouse->serial_number, L"MOUSE-1");
  EXPECT_EQ(mouse->usage, 0x02);
}

TEST_F(HidLayerLab, EnumerationGivesVirtualDevicesTheirHidNameUniqAndUsage) {
  UhidDevice pad(numbered, optionsFor(0x1209, 0x00A1, "Korvane \xff Pad", "SN-A1"));
  UhidDevice anonymous(fidoKey, optionsFor(0x1209, 0x00A2, "Korvane Key", ""));
  ASSERT_NE(pad.hidrawPath(), "");
  ASSERT_NE(anonymous.hidrawPath(), "");
  DeviceList list(hid_enumerate(0x1209, 0));
  const hid_device_info* padInfo = findPath(list, pad.hidrawPath());
  const hid_device_info* keyInfo = findPath(list, anonymous.hidrawPath());
  ASSERT_NE(padInfo, nullptr);
  ASSERT_NE(keyInfo, nullptr);
  EXPECT_EQ(padInfo->product_id, 0x00A1);
  EXPECT_STREQ(padInfo->product_string, L"Korvane \uFFFD Pad");  // invalid UTF-8 replaced, not dropped
  EXPECT_STREQ(padInfo->serial_number, L"SN-A1");
  EXPECT_EQ(padInfo->manufacturer_string, nullptr);
  EXPECT_EQ(padInfo->interface_number, -1);
  EXPECT_EQ(padInfo->usage_page, 0xFF42);
  EXPECT_EQ(padInfo->usage, 0x07);
  EXPECT_EQ(keyInfo->serial_number, nullptr);
  EXPECT_EQ(keyInfo->usage_page, 0xF1D0);
}

TEST_F(HidLayerLab, EnumerationFiltersByVendorAndProduct) {
  // The kernel keeps 32-bit numbers; the filter and the record use the low 16 bits.
  UhidDevice first(unnumbered, optionsFor(0x11209, 0x00B1, "Filter One", "F1"));
  UhidDevice second(unnumbered, optionsFor(0x1209, 0x00B2, "Filter Two", "F2"));
  ASSERT_NE(first.hidrawPath(), "");
  ASSERT_NE(second.hidrawPath(), "");
  struct Case {
    unsigned short vendor, product;
    bool first, second, keyboard;
  };
  const Case cases[] = {
      {0, 0, true, true, true},           {0x1209, 0, true, true, false}, {0x1209, 0x00B2, false, true, false},
      {0, 0x00B1, true, false, false},    {0x0627, 0x0001, false, false, true},
      {0x1209, 0x00B3, false, false, false}, {0xBEEF, 0, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.vendor << ":" << c.product);
    DeviceList list(hid_enumerate(c.vendor, c.product));
    const hid_device_info* one = findPath(list, first.hidrawPath());
    EXPECT_EQ(one != nullptr, c.first);
    if (one) {
      EXPECT_EQ(one->vendor_id, 0x1209);
    }
    EXPECT_EQ(findPath(list, second.hidrawPath()) != nullptr, c.second);
    EXPECT_EQ(findProduct(list, L"QEMU USB Keyboard") != nullptr, c.keyboard);
    if (!c.first && !c.second && !c.keyboard) {
      EXPECT_EQ(list, nullptr);
    }
    for (const hid_device_info* info = list.get(); info; info = info->next) {
      EXPECT_TRUE(c.vendor == 0 || info->vendor_id == c.vendor);
      EXPECT_TRUE(c.product == 0 || info->product_id == c.product);
    }
  }
}

TEST_F(HidLayerLab, ListsShareTheCachesStringsAndFollowADeviceThatTookThePath) {
  auto pad = std::make_unique<UhidDevice>(unnumbered, optionsFor(0x1209, 0x00C1, "Old Pad", "OLD-1"));
  std::string path = pad->hidrawPath();
  ASSERT_NE(path, "");
  DeviceList firstList(hid_enumerate(0x1209, 0x00C1));
  DeviceList secondList(hid_enumerate(0x1209, 0x00C1));
  const hid_device_info* first = findPath(firstList, path);
  const hid_device_info* second = findPath(secondList, path);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->path, second->path);
  EXPECT_EQ(first->product_string, second->product_string);
  EXPECT_EQ(first->serial_number, second->serial_number);
  const wchar_t* oldProduct = first->product_string;
  firstList.reset();
  secondList.reset();
  EXPECT_STREQ(oldProduct, L"Old Pad");  // still valid after the lists are released

  // Unplugged, the next device plugged in takes the same /dev/hidrawN name.
  pad.reset();
  UhidDevice replacement(fidoKey, optionsFor(0x1209, 0x00C2, "New Key", "NEW-2"));
  ASSERT_EQ(replacement.hidrawPath(), path);
  DeviceList list(hid_enumerate(0, 0));
  const hid_device_info* now = findPath(list, path);
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now->product_id, 0x00C2);
  EXPECT_STREQ(now->product_string, L"New Key");
  EXPECT_STREQ(now->serial_number, L"NEW-2");
  EXPECT_EQ(now->usage_page, 0xF1D0);
  EXPECT_STREQ(oldProduct, L"Old Pad");
}

TEST_F(HidLayerLab, WritesArePaddedToTheLongestOutputReport) {
  struct Case {
    const char* name;
    const Bytes& descriptor;
    Bytes written;
    Bytes arrives;  // at the device, as uhid passes it on (report number kept)
    int result;
  };
  const Case cases[] = {
      {"unnumbered, short", unnumbered, {0x00, 0xAA}, {0x00, 0xAA, 0, 0, 0}, 5},
      {"unnumbered, full", unnumbered, {0x00, 1, 2, 3, 4}, {0x00, 1, 2, 3, 4}, 5},
      {"numbered, short", numbered, {0x02, 0x11}, {0x02, 0x11, 0, 0}, 4},
      {"security key", fidoKey, {0x00, 0x86}, [] { Bytes b(65, 0); b[1] = 0x86; return b; }(), 65},
      {"no output report: as given", consumer, {0x00, 0x01, 0x02}, {0x00, 0x01, 0x02}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UhidDevice emulated(c.descriptor);
    Device device = openDevice(emulated);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(hid_write(device.get(), c.written.data(), c.written.size()), c.result);
    Bytes arrived;
    ASSERT_TRUE(emulated.waitOutput(arrived, 2000));
    EXPECT_EQ(arrived, c.arrives);
  }
}

TEST_F(HidLayerLab, ReadsUnnumberedReportsWithoutTakingALeadingZero) {
  UhidDevice emulated(unnumbered);
  Device device = openDevice(emulated);
  ASSERT_NE(device, nullptr);
  const Bytes report = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};  // first data byte is 0
  ASSERT_TRUE(emulated.sendInput(report));
  std::uint8_t data[64] = {};
  ASSERT_EQ(hid_read_timeout(device.get(), data, sizeof data, 2000), 8);
  EXPECT_EQ(Bytes(data, data + 8), report);
}

TEST_F(HidLayerLab, ReadsNumberedReportsWithTheirNumberAndCutsLongOnes) {
  UhidDevice emulated(numbered);
  Device device = openDevice(emulated);
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(emulated.sendInput({0x01, 0xA, 0xB, 0xC, 0xD}));
  ASSERT_TRUE(emulated.sendInput({0x01, 0x1, 0x2, 0x3, 0x4}));
  std::uint8_t data[16] = {};
  ASSERT_EQ(hid_read_timeout(device.get(), data, 3, 2000), 3);
  EXPECT_EQ(Bytes(data, data + 4), (Bytes{0x01, 0xA, 0xB, 0x00}));
  // The rest of the cut report is gone: the next read is the next report.
  ASSERT_EQ(hid_read_timeout(device.get(), data, sizeof data, 2000), 5);
  EXPECT_EQ(Bytes(data, data + 5), (Bytes{0x01, 0x1, 0x2, 0x3, 0x4}));
}

TEST_F(HidLayerLab, ReadTimeoutsZeroPositiveAndNegative) {
  UhidDevice emulated(unnumbered);
  Device device = openDevice(emulated);
  ASSERT_NE(device, nullptr);
  std::uint8_t data[8];
  EXPECT_EQ(hid_read_timeout(device.get(), data, sizeof data, 0), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(hid_read_timeout(device.get(), data, sizeof data, 150), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
  EXPECT_EQ(hid_error(device.get()), nullptr);  // a timeout is no failure

  hid_set_nonblocking(device.get(), 1);
  EXPECT_EQ(hid_read(device.get(), data, sizeof data), 0);
  hid_set_nonblocking(device.get(), 0);

  // Negative waits without limit: the report sent later arrives.
  auto sender = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return emulated.sendInput({9, 8, 7, 6, 5, 4, 3, 2});
  });
  EXPECT_EQ(hid_read_timeout(device.get(), data, sizeof data, -1), 8);
  EXPECT_EQ(data[0], 9);
  EXPECT_TRUE(sender.get());
  // A report that arrived while nobody read is collected by a 0 timeout.
  ASSERT_TRUE(emulated.sendInput({1, 1, 1, 1, 1, 1, 1, 1}));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(hid_read_timeout(device.get(), data, sizeof data, 0), 8);
}

TEST_F(HidLayerLab, FeatureReportsBothWays) {
  UhidDevice emulated(numbered);
  Device device = openDevice(emulated);
  ASSERT_NE(device, nullptr);
  const std::uint8_t sent[] = {0x03, 0x77, 0x88};
  EXPECT_EQ(hid_send_feature_report(device.get(), sent, sizeof sent), 3);
  UhidSetReport request{};
  ASSERT_TRUE(emulated.waitSetReport(request, 2000));
  EXPECT_EQ(request.reportNumber, 0x03);
  EXPECT_EQ(request.data, Bytes(sent, sent + 3));

  emulated.setFeatureReply(0x03, {0x03, 0x55, 0x66});
  std::uint8_t received[8] = {0x03};
  EXPECT_EQ(hid_get_feature_report(device.get(), received, sizeof received), 3);
  EXPECT_EQ(Bytes(received, received + 3), (Bytes{0x03, 0x55, 0x66}));

  // Longer than the ioctl's length field: refused, nothing reaches the device.
  Bytes huge(20000, 0x03);
  EXPECT_EQ(hid_send_feature_report(device.get(), huge.data(), huge.size()), -1);
  EXPECT_EQ(hid_get_feature_report(device.get(), huge.data(), huge.size()), -1);
  EXPECT_FALSE(emulated.waitSetReport(request, 300));

  // The device answers an unknown report number with an error.
  std::uint8_t unknown[8] = {0x04};
  EXPECT_EQ(hid_get_feature_report(device.get(), unknown, sizeof unknown), -1);
  ASSERT_NE(hid_error(device.get()), nullptr);
  EXPECT_GT(std::wcslen(hid_error(device.get())), 0u);
}

TEST_F(HidLayerLab, UnplugEndsABlockedReadWithAnError) {
  UhidDevice emulated(unnumbered);
  Device device = openDevice(emulated);
  ASSERT_NE(device, nullptr);
  auto reader = std::async(std::launch::async, [&] {
    std::uint8_t data[8];
    return hid_read_timeout(device.get(), data, sizeof data, -1);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  emulated.destroy();
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  EXPECT_EQ(reader.get(), -1);
  EXPECT_NE(hid_error(device.get()), nullptr);
  const std::uint8_t report[] = {0x00, 1};
  EXPECT_EQ(hid_write(device.get(), report, sizeof report), -1);
  std::uint8_t data[8];
  EXPECT_EQ(hid_read_timeout(device.get(), data, sizeof data, 0), -1);
}

TEST_F(HidLayerLab, OpensOnlyHidrawNodes) {
  UhidDevice emulated(unnumbered);
  std::string hidraw = emulated.hidrawPath();
  ASSERT_NE(hidraw, "");
  std::string link = "/tmp/hidraw-link";
  unlink(link.c_str());
  ASSERT_EQ(symlink(hidraw.c_str(), link.c_str()), 0);
  Device linked(hid_open_path(link.c_str()));
  EXPECT_NE(linked, nullptr);  // a link to a hidraw node is a hidraw node
  unlink(link.c_str());

  const char* refused[] = {"/dev/null", "/dev/uhid", "/dev/ttyS0", "/dev/ttyS1", "/etc/hostname", "/dev",
                           "/dev/hidraw999", "", "/proc/self/fd/0"};
  for (const char* path : refused) {
    Device device(hid_open_path(path));
    EXPECT_EQ(device, nullptr) << path;
  }
  EXPECT_EQ(hid_open_path(nullptr), nullptr);
  // Refusing ttyS1 must not have opened it: opening a tty raises its modem lines.
}

TEST_F(HidLayerLab, StringGettersErrorsAndOpenByNumbers) {
  UhidDevice emulated(unnumbered, optionsFor(0x1209, 0x00D1, "Getter Pad", "G-1"));
  ASSERT_NE(emulated.hidrawPath(), "");
  Device device(hid_open(0x1209, 0x00D1, L"G-1"));
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(hid_error(device.get()), nullptr);
  wchar_t text[32];
  EXPECT_EQ(hid_get_product_string(device.get(), text, 32), 0);
  EXPECT_STREQ(text, L"Getter Pad");
  EXPECT_EQ(hid_get_product_string(device.get(), text, 7), 0);
  EXPECT_STREQ(text, L"Getter");  // cut to the buffer, terminated
  EXPECT_EQ(hid_get_serial_number_string(device.get(), text, 32), 0);
  EXPECT_STREQ(text, L"G-1");
  EXPECT_EQ(hid_get_manufacturer_string(device.get(), text, 32), -1);
  EXPECT_NE(hid_error(device.get()), nullptr);
  EXPECT_EQ(hid_get_indexed_string(device.get(), 1, text, 32), -1);
  EXPECT_NE(hid_error(device.get()), nullptr);

  EXPECT_EQ(hid_open(0x1209, 0x00D1, L"other"), nullptr);
  EXPECT_EQ(hid_open(0x1209, 0x00D9, nullptr), nullptr);

  Device keyboard(hid_open(0x0627, 0x0001, L"KBD-1"));
  ASSERT_NE(keyboard, nullptr);
  EXPECT_EQ(hid_get_manufacturer_string(keyboard.get(), text, 32), 0);
  EXPECT_STREQ(text, L"QEMU");
  EXPECT_EQ(hid_init(), 0);
  EXPECT_EQ(hid_exit(), 0);
  hid_close(nullptr);
  hid_free_enumeration(nullptr);
}

// Sends one command to the lab's QEMU monitor (see lab/README.md).
bool monitorCommand(const std::string& command) {
  const char* port = std::getenv("KORVANE_LAB_MONITOR");
  int fd = port ? open(port, O_WRONLY | O_CLOEXEC) : -1;
  if (fd < 0) return false;
  std::string line = command + "\n";
  bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  close(fd);
  return written;
}

std::string keyboardPath() {
  DeviceList list(hid_enumerate(0x0627, 0x0001));
  const hid_device_info* keyboard = findProduct(list, L"QEMU USB Keyboard");
  return keyboard ? keyboard->path : "";
}

// Last: it unplugs the USB keyboard and plugs it back in.
TEST_F(HidLayerLab, UsbUnplugEndsABlockedReadAndReplugListsTheDeviceAgain) {
  std::string path = keyboardPath();
  ASSERT_NE(path, "");
  Device device(hid_open_path(path.c_str()));
  ASSERT_NE(device, nullptr);
  auto reader = std::async(std::launch::async, [&] {
    std::uint8_t data[16];
    return hid_read_timeout(device.get(), data, sizeof data, -1);
  });
  ASSERT_TRUE(monitorCommand("device_del kbd"));
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(reader.get(), -1);
  EXPECT_NE(hid_error(device.get()), nullptr);

  ASSERT_TRUE(monitorCommand("device_add usb-kbd,bus=xhci.0,id=kbd,serial=KBD-1"));
  std::string again;
  for (int attempt = 0; attempt < 100 && again.empty(); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    again = keyboardPath();
  }
  EXPECT_NE(again, "");
}

}  // namespace
