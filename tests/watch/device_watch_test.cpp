// "device_watch_start" and "device_watch_stop" through the real binary on a
// machine without devices to plug in (the device lab has those): the answers,
// no event for what is no hidraw node or serial port (pseudo-terminals have
// no device events), and the host ending while it watches as at any other
// end. The same suite runs under ThreadSanitizer (the watcher's thread).

#include <signal.h>

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "hid/event_client.h"
#include "serial/pseudo_terminal.h"

namespace {

const std::string kShutdown = "Korvane Device NMH shutdown\n";

TEST(DeviceWatch, AnswersTrueAndSendsNothingWithoutDevices) {
  EventClient client;
  const std::pair<const char*, const char*> conversation[] = {
      {R"(["device_watch_stop"])", "true"},  // without a start
      {R"(["device_watch_start"])", "true"},
      {R"(["device_watch_start","extra",5])", "true"},  // a second start changes nothing
      {R"(["version"])", R"("2.1.2.1")"},
      {R"(["device_watch_stop"])", "true"},
      {R"(["device_watch_stop"])", "true"},
      {R"(["device_watch_start"])", "true"},  // again after a stop
  };
  for (const auto& [call, expected] : conversation) EXPECT_EQ(client.result(call), expected) << call;
  {
    PseudoTerminal terminal;
    const std::string port = terminal.slavePath();
    EXPECT_EQ(client.result(R"(["serial_open_raw",")" + port + R"("])"), "true");
    EXPECT_EQ(client.result(R"(["serial_close",")" + port + R"("])"), "null");
  }
  client.collectFor(300);
  EXPECT_TRUE(client.events.empty()) << client.events.front().name << " " << client.events.front().device;
  EXPECT_EQ(client.host.waitExit(), 0);
  const std::string log = client.host.log();
  EXPECT_EQ(log.find("Cannot watch devices"), std::string::npos) << log;
  EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
}

struct Ending {
  const char* what;
  int signal;  // 0: the input ends
  std::string record;
};

TEST(DeviceWatch, HostEndsWhileWatchingAsAtAnyOtherEnd) {
  const Ending endings[] = {
      {"input ends", 0, "Exiting due to message parse failure.\n"},
      {"SIGTERM", SIGTERM, "Exiting due to signal SIGTERM.\n"},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.what);
    EventClient client;
    ASSERT_EQ(client.result(R"(["device_watch_start"])"), "true");
    if (ending.signal != 0) {
      ASSERT_EQ(::kill(client.host.pid(), ending.signal), 0);
    } else {
      client.host.closeInput();
    }
    // Generous bounds: sanitizer builds on a loaded machine are slow.
    EXPECT_TRUE(client.host.waitForLog(kShutdown, 20000)) << client.host.log();
    EXPECT_EQ(client.host.waitExit(20000), 0);
    const std::string log = client.host.log();
    EXPECT_NE(log.find(ending.record + kShutdown), std::string::npos) << log;
  }
}

}  // namespace
