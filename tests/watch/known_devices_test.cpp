// What a watching page is told as the platform reports devices added and
// removed: nothing of a device it could not know, never one device twice,
// and a path's earlier device removed before the next one is added. The
// devices "present" are a set of identities; describing any other fails, as
// reading a device that has gone does.

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "watch/known_devices.h"

namespace {

struct Step {
  enum Kind { kAdded, kRemoved, kResync } kind;
  KnownDevices::Devices devices;  // one path and identity, or all present for kResync
};

struct PresenceCase {
  const char* what;
  KnownDevices::Devices atStart;
  std::set<std::string> present;  // identities whose description can be read
  std::vector<Step> steps;
  std::vector<std::string> events;  // "name path"
};

TEST(KnownDevices, TellsThePageOnlyWhatItCanKnow) {
  const PresenceCase cases[] = {
      {"devices present at start raise nothing until they go, once",
       {{"/dev/hidraw0", "/sys/a"}}, {"/sys/a"},
       {{Step::kAdded, {{"/dev/hidraw0", "/sys/a"}}},
        {Step::kRemoved, {{"/dev/hidraw0", "/sys/a"}}},
        {Step::kRemoved, {{"/dev/hidraw0", "/sys/a"}}}},
       {"removed /dev/hidraw0"}},
      {"a device never known is never removed", {}, {}, {{Step::kRemoved, {{"/dev/hidraw1", "/sys/x"}}}}, {}},
      {"a device gone before its addition is taken: neither event",
       {}, {},
       {{Step::kAdded, {{"/dev/hidraw1", "/sys/b"}}}, {Step::kRemoved, {{"/dev/hidraw1", "/sys/b"}}}},
       {}},
      {"a path taken by another device while its removal was lost",
       {{"/dev/hidraw0", "/sys/a"}}, {"/sys/b"},
       {{Step::kAdded, {{"/dev/hidraw0", "/sys/b"}}}, {Step::kRemoved, {{"/dev/hidraw0", "/sys/b"}}}},
       {"removed /dev/hidraw0", "added /dev/hidraw0 /sys/b", "removed /dev/hidraw0"}},
      {"an old device's late events leave the path's new device alone",
       {{"/dev/hidraw0", "/sys/b"}}, {"/sys/b"},
       {{Step::kAdded, {{"/dev/hidraw0", "/sys/a"}}}, {Step::kRemoved, {{"/dev/hidraw0", "/sys/a"}}}},
       {}},
      {"after lost events: removals of what went, then additions of what came",
       {{"/dev/hidraw0", "/sys/a"}, {"/dev/hidraw1", "/sys/b"}, {"/dev/hidraw2", "/sys/c"}}, {"/sys/a", "/sys/d", "/sys/e"},
       {{Step::kResync, {{"/dev/hidraw0", "/sys/a"}, {"/dev/hidraw1", "/sys/d"}, {"/dev/hidraw3", "/sys/e"}}}},
       {"removed /dev/hidraw1", "removed /dev/hidraw2", "added /dev/hidraw1 /sys/d", "added /dev/hidraw3 /sys/e"}},
      {"a device that cannot be described is left out, the others are not",
       {}, {"/sys/bad", "/sys/f"},
       {{Step::kResync, {{"/dev/hidraw0", "/sys/bad"}, {"/dev/hidraw1", "/sys/f"}}}},
       {"added /dev/hidraw1 /sys/f"}},
  };
  for (const PresenceCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> events;
    KnownDevices known("added", "removed", [&](const std::string& name, const std::string& path, const Json::Value& data) {
      events.push_back(name + " " + path + (data.isNull() ? "" : " " + data.asString()));
    });
    const KnownDevices::Describe describe = [&](const std::string&, const std::string& identity) {
      if (identity == "/sys/bad") throw std::runtime_error("Device string is not valid Unicode");
      return c.present.count(identity) ? std::optional<Json::Value>(identity) : std::nullopt;
    };
    known.assume(c.atStart);
    for (const Step& step : c.steps) {
      if (step.kind == Step::kResync) {
        known.resync(step.devices, describe);
        continue;
      }
      const auto& [path, identity] = *step.devices.begin();
      if (step.kind == Step::kAdded) known.added(path, identity, describe);
      if (step.kind == Step::kRemoved) known.removed(path, identity);
    }
    EXPECT_EQ(events, c.events);
  }
}

}  // namespace
