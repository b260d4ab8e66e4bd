#include "platform/device_lock_table.h"

#include <gtest/gtest.h>

namespace {

struct Owner : KorvaneDevicePluginCore {};

TEST(DeviceLockTable, NamesAreUpperCasedAsciiOnly) {
  EXPECT_EQ(upperCaseDeviceName("/dev/hidraw0"), "/DEV/HIDRAW0");
  EXPECT_EQ(upperCaseDeviceName("caf\xc3\xa9-z_{"), "CAF\xc3\xa9-Z_{");
}

TEST(DeviceLockTable, LocksByUpperCasedNameAndOwner) {
  Owner first;
  {
    Owner second;
    KorvaneDevicePluginCore::lockDevice("/dev/hidraw0", &first);
    KorvaneDevicePluginCore::lockDevice("/dev/ttyUSB0", &second);
    EXPECT_TRUE(KorvaneDevicePluginCore::isDeviceLocked("/DEV/HIDRAW0"));
    EXPECT_TRUE(KorvaneDevicePluginCore::isDeviceLocked("/dev/ttyusb0"));

    // Locking the same name again replaces the owner.
    KorvaneDevicePluginCore::lockDevice("/DEV/TTYUSB0", &first);
    KorvaneDevicePluginCore::lockDevice("/dev/ttyS1", &second);
  }  // `second` releases what it still owns
  EXPECT_TRUE(KorvaneDevicePluginCore::isDeviceLocked("/dev/ttyUSB0"));
  EXPECT_FALSE(KorvaneDevicePluginCore::isDeviceLocked("/dev/ttyS1"));

  KorvaneDevicePluginCore::unlockDevice("/dev/HIDraw0");
  KorvaneDevicePluginCore::unlockDevice("never locked");
  EXPECT_FALSE(KorvaneDevicePluginCore::isDeviceLocked("/dev/hidraw0"));

  KorvaneDevicePluginCore::unlockAllDevices(&first);
  EXPECT_FALSE(KorvaneDevicePluginCore::isDeviceLocked("/dev/ttyUSB0"));
}

}  // namespace
