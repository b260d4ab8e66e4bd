// The enumeration cache: shared strings, read once per device, and the mend
// for a /dev/hidrawN name that another device has taken.

#include <gtest/gtest.h>

#include <chrono>
#include <cwchar>
#include <future>
#include <string>

#include "hid/hid_enumeration_cache.h"

namespace {

HidEnumerationCache::FactsReader factsOf(const std::string& product, const std::string& serial, int* reads) {
  return [=](HidInterfaceFacts& facts) {
    ++*reads;
    facts.vendorId = 0x1209;
    facts.productId = 0x0001;
    facts.product = product;
    facts.serialNumber = serial;
    facts.usagePage = 0xFF00;
    facts.usage = 1;
    return true;
  };
}

TEST(HidEnumerationCache, ReadsADeviceOnceAndSharesItsRecord) {
  HidEnumerationCache cache;
  int reads = 0;
  const hid_device_info* first = cache.find("/dev/hidraw0", "/sys/a", factsOf("Pad", "1", &reads));
  const hid_device_info* second = cache.find("/dev/hidraw0", "/sys/a", factsOf("Changed", "2", &reads));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(reads, 1);
  EXPECT_STREQ(second->product_string, L"Pad");
  EXPECT_STREQ(second->path, "/dev/hidraw0");
  EXPECT_EQ(second->manufacturer_string, nullptr);
}

TEST(HidEnumerationCache, ReadsAgainWhenAnotherDeviceTakesThePathAndKeepsOldStrings) {
  HidEnumerationCache cache;
  int reads = 0;
  const hid_device_info* old = cache.find("/dev/hidraw0", "/sys/a", factsOf("Old pad", "111", &reads));
  const wchar_t* oldProduct = old->product_string;
  const char* oldPath = old->path;
  const hid_device_info* now = cache.find("/dev/hidraw0", "/sys/b", factsOf("New pad", "222", &reads));
  EXPECT_EQ(reads, 2);
  EXPECT_STREQ(now->product_string, L"New pad");
  EXPECT_STREQ(now->serial_number, L"222");
  // Strings handed out before stay readable (the sanitizer build checks the memory).
  EXPECT_STREQ(oldProduct, L"Old pad");
  EXPECT_STREQ(oldPath, "/dev/hidraw0");
  EXPECT_EQ(cache.find("/dev/hidraw0", "/sys/b", factsOf("x", "y", &reads)), now);
}

TEST(HidEnumerationCache, KeepsNoEntryForADeviceThatCannotBeRead) {
  HidEnumerationCache cache;
  int reads = 0;
  EXPECT_EQ(cache.find("/dev/hidraw1", "/sys/c", [](HidInterfaceFacts&) { return false; }), nullptr);
  EXPECT_NE(cache.find("/dev/hidraw1", "/sys/c", factsOf("Pad", "1", &reads)), nullptr);
  EXPECT_EQ(reads, 1);
}

// A device whose strings take long (Bluetooth, a device being removed) is
// read without the cache's lock: the other thread's lookups go on meanwhile,
// and when both meet one new device they share one record.
TEST(HidEnumerationCache, ASlowReadHoldsUpNoOtherLookup) {
  HidEnumerationCache cache;
  std::promise<void> slowReadStarted;
  std::promise<void> finishSlowRead;
  std::shared_future<void> finish = finishSlowRead.get_future().share();
  int slowReads = 0;
  std::future<const hid_device_info*> slow = std::async(std::launch::async, [&] {
    return cache.find("/dev/hidraw2", "/sys/slow", [&](HidInterfaceFacts& facts) {
      ++slowReads;
      slowReadStarted.set_value();
      finish.wait();
      facts.product = std::string("Slow pad");
      return true;
    });
  });
  slowReadStarted.get_future().wait();
  int reads = 0;
  EXPECT_NE(cache.find("/dev/hidraw3", "/sys/quick", factsOf("Quick pad", "3", &reads)), nullptr);
  // The same device, met by this thread while the other still reads it.
  const hid_device_info* sameDevice = cache.find("/dev/hidraw2", "/sys/slow", factsOf("Slow pad", "", &reads));
  finishSlowRead.set_value();
  ASSERT_EQ(slow.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(slow.get(), sameDevice);
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(slowReads, 1);
}

}  // namespace
