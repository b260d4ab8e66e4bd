// Serial ports the device lab has and a pseudo-terminal cannot stand in for:
// a 16550A UART on ttyS1 (it keeps data bits and parity), an FTDI USB serial
// adapter on ttyUSB0 that can be unplugged, and 8250 placeholder ports with no
// UART behind them. Each port's other end is a peer port in the guest.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "host_session.h"
#include "pseudo_terminal.h"

namespace {

std::string labDevice(const char* variable) {
  const char* value = std::getenv(variable);
  return value == nullptr ? std::string() : std::string(value);
}

// The other end of the cable to one of the lab's ports: a raw byte pipe.
class Peer {
 public:
  explicit Peer(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
  ~Peer() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  void write(const std::string& bytes) { writeBytes(fd_, bytes); }
  std::string read(std::size_t count) { return readBytes(fd_, count, 10000); }
  void drain() { readAvailableBytes(fd_, 50); }

 private:
  int fd_;
};

std::string text(std::size_t count) {
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) bytes += static_cast<char>('0' + i % 75);  // no XON/XOFF
  return bytes;
}

class SerialLab : public ::testing::Test {
 protected:
  void SetUp() override {
    uart = labDevice("KORVANE_LAB_UART");
    if (uart.empty()) GTEST_SKIP() << "runs in the device lab (scripts/lab-test.sh)";
  }
  void TearDown() override {
    if (!uart.empty()) {
      EXPECT_EQ(host.process.waitExit(), 0) << host.process.log();
    }
  }

  std::string receive(const std::string& port, std::size_t count) {
    std::string bytes;
    while (bytes.size() < count) {
      const Json::Value frame = host.nextFrame(10000);
      if (!isEvent(frame, "serialRecv") || frame[1].asString() != port) {
        ADD_FAILURE() << "expected serialRecv, got " << HostSession::text(frame);
        break;
      }
      bytes += decode(frame[2].asString());
    }
    return bytes;
  }

  // Text out through the port to its peer, and back in as events.
  void expectTextBothWays(const std::string& port, Peer& peer, std::size_t count) {
    const std::string out = text(count);
    Json::Value send = portCall("serial_send_raw", port);
    send.append(encode(out));
    EXPECT_TRUE(host.call(send).isNull());
    EXPECT_EQ(peer.read(out.size()), out);
    const std::string in(out.rbegin(), out.rend());
    peer.write(in);
    EXPECT_EQ(receive(port, in.size()), in);
  }

  std::string uart;
  HostSession host;
};

struct FormatCase {
  const char* options;
  unsigned dataBits;
  bool parity, oddParity, twoStopBits;
};

TEST_F(SerialLab, UartTakesEveryDataFormat) {
  const FormatCase cases[] = {
      {R"({"dataBits":5,"parityBit":0,"stopBits":1})", 5, false, false, true},  // 1.5 stop bits
      {R"({"dataBits":5,"parityBit":1,"stopBits":0})", 5, true, true, false},
      {R"({"dataBits":6,"parityBit":2,"stopBits":2})", 6, true, false, true},
      {R"({"dataBits":6,"parityBit":0,"stopBits":0})", 6, false, false, false},
      {R"({"dataBits":7,"parityBit":2,"stopBits":0})", 7, true, false, false},
      {R"({"dataBits":7,"parityBit":1,"stopBits":2})", 7, true, true, true},
      {R"({"dataBits":8,"parityBit":1,"stopBits":0})", 8, true, true, false},
      {R"({"dataBits":8,"parityBit":2,"stopBits":1})", 8, true, false, true},
      {R"({"parityBit":2,"bitRate":19200})", 8, true, false, true},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.options);
    ASSERT_EQ(host.call(portCall("serial_open_raw", uart, c.options)), true) << host.process.log();
    const LineSettings line = readLineSettings(uart);
    EXPECT_EQ(line.dataBits, c.dataBits);
    EXPECT_EQ(line.parity, c.parity);
    EXPECT_EQ(line.oddParity, c.oddParity);
    EXPECT_EQ(line.twoStopBits, c.twoStopBits);
    EXPECT_TRUE(host.call(portCall("serial_close", uart)).isNull());
  }
}

TEST_F(SerialLab, SevenDataBitsWithParityCarryText) {
  Peer peer(labDevice("KORVANE_LAB_UART_PEER"));
  ASSERT_TRUE(peer.ok());
  peer.drain();
  ASSERT_EQ(host.call(portCall("serial_open_raw", uart, R"({"dataBits":7,"parityBit":2,"bitRate":19200})")), true);
  host.call(portCall("serial_recv_start", uart));
  expectTextBothWays(uart, peer, 2000);
}

// As a page that knows nothing of the options opens a port.
TEST_F(SerialLab, DefaultOptionsCarryBytesBothWaysWithoutLoss) {
  Peer peer(labDevice("KORVANE_LAB_UART_PEER"));
  ASSERT_TRUE(peer.ok());
  peer.drain();
  ASSERT_EQ(host.call(portCall("serial_open_raw", uart)), true) << host.process.log();
  host.call(portCall("serial_recv_start", uart));
  expectTextBothWays(uart, peer, 20000);
  EXPECT_TRUE(host.call(portCall("serial_close", uart)).isNull());
}

// The device has sent XOFF, so what the page sent last sits in the UART
// driver's buffer. The kernel's last close of a UART waits up to 30 s for
// such bytes; a browser kills its host about 2 s after letting go. The close
// gives them up at its deadline and tells the page before it answers.
TEST_F(SerialLab, CloseIsPromptWhileTheDeviceHoldsTheLineStopped) {
  Peer peer(labDevice("KORVANE_LAB_UART_PEER"));
  ASSERT_TRUE(peer.ok());
  peer.drain();
  ASSERT_EQ(host.call(portCall("serial_open_raw", uart)), true) << host.process.log();
  host.call(portCall("serial_recv_start", uart));
  peer.write("\x13.");
  ASSERT_EQ(receive(uart, 1), ".");
  Json::Value send = portCall("serial_send_raw", uart);
  send.append(encode(text(3000)));
  host.call(send);

  const auto start = std::chrono::steady_clock::now();
  host.post(portCall("serial_close", uart));
  const Json::Value error = host.nextFrame(2000);
  const Json::Value reply = host.nextFrame(2000);
  std::printf("[ measure  ] serial_close with 3000 bytes held back by XOFF: %.3f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  EXPECT_TRUE(isEvent(error, "serialError") && error[2] == "Closed with 3000 bytes unsent") << HostSession::text(error);
  EXPECT_TRUE(isReply(reply) && reply[2].isNull()) << HostSession::text(reply);
  EXPECT_TRUE(host.process.waitForLog("closed with 3000 bytes unsent")) << host.process.log();
  peer.drain();
}

// The guest's own terminals are no serial ports for a page, and an open port
// is not opened a second time under another spelling of its name.
TEST_F(SerialLab, TerminalsAndSecondNamesAreRefused) {
  for (const char* terminal : {"/dev/console", "/dev/tty", "/dev/ptmx", "/dev/tty0", "/dev/tty1", "/dev/ttyS2"}) {
    if (::access(terminal, F_OK) != 0) continue;
    SCOPED_TRACE(terminal);
    EXPECT_EQ(host.call(portCall("serial_open_raw", terminal)), false);
    EXPECT_TRUE(host.process.waitForLog(std::string("Cannot open serial port ") + terminal + ": ")) << host.process.log();
  }
  ASSERT_EQ(host.call(portCall("serial_open_raw", uart)), true) << host.process.log();
  EXPECT_EQ(host.call(portCall("serial_open_raw", "/dev//ttyS1")), false);
  EXPECT_TRUE(host.process.waitForLog("Cannot open serial port /dev//ttyS1: the device is open already under another name"));
  EXPECT_TRUE(host.call(portCall("serial_close", uart)).isNull());
  EXPECT_EQ(host.call(portCall("serial_open_raw", "/dev//ttyS1")), true);
}

TEST_F(SerialLab, ListsRealPortsAndLeavesOutPlaceholders) {
  // ttyS0 is the console's 16550A; ttyS2 and ttyS3 have no UART behind them.
  const Json::Value ports = host.call(HostSession::parse(R"(["serial_list"])"));
  EXPECT_EQ(HostSession::text(ports), R"(["/dev/ttyS0","/dev/ttyS1","/dev/ttyUSB0"])");
  EXPECT_EQ(host.call(portCall("serial_open_raw", "/dev/ttyS2")), false);
}

TEST_F(SerialLab, UsbAdapterUnplugGivesOneErrorAndTheFailedState) {
  const std::string adapter = labDevice("KORVANE_LAB_USB_SERIAL");
  Peer peer(labDevice("KORVANE_LAB_USB_SERIAL_PEER"));
  Peer monitor(labDevice("KORVANE_LAB_MONITOR"));
  ASSERT_TRUE(peer.ok() && monitor.ok());
  peer.drain();
  ASSERT_EQ(host.call(portCall("serial_open_raw", adapter, R"({"bitRate":115200,"ctsFlowControl":0})")), true);
  host.call(portCall("serial_recv_start", adapter));
  expectTextBothWays(adapter, peer, 4000);

  monitor.write("device_del usbserial\n");
  const Json::Value error = host.nextFrame(10000);
  EXPECT_TRUE(isEvent(error, "serialError") && error[1].asString() == adapter) << HostSession::text(error);
  EXPECT_EQ(host.call(portCall("serial_is_open", adapter)), false);
  EXPECT_TRUE(host.nextFrame(300).isNull()) << "a second event for one unplug";
  EXPECT_TRUE(host.call(portCall("serial_close", adapter)).isNull());

  // Plug it back for whatever runs next in this boot.
  monitor.write(
      "device_add usb-serial,bus=xhci.0,id=usbserial,serial=USBSER-1,chardev=usbser,always-plugged=on\n");
  for (int waited = 0; waited < 100 && ::access(adapter.c_str(), F_OK) != 0; ++waited) ::usleep(100000);
  EXPECT_EQ(::access(adapter.c_str(), F_OK), 0) << "the adapter did not come back";
}

}  // namespace
