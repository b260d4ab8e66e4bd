// Serial ports the device lab has and a pseudo-terminal cannot stand in for:
// a 16550A UART on ttyS1 (it keeps data bits and parity), an FTDI USB serial
// adapter on ttyUSB0 that can be unplugged, and 8250 placeholder ports with no
// UART behind them. Each port's other end is a peer port in the guest.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

// Real serial lines that carry a login: the kernel's console (the lab boots
// with console=ttyS0) and a port that a session leader has made its
// controlling terminal, as a getty's login shell does. Both are listed, and
// neither opens while it is such; ttyS1 opens again once nobody holds it.
TEST_F(SerialLab, ConsolesAndControllingTerminalsAreRefused) {
  EXPECT_EQ(host.call(portCall("serial_open_raw", "/dev/ttyS0")), false);
  EXPECT_TRUE(host.process.waitForLog("Cannot open serial port /dev/ttyS0: the kernel's console")) << host.process.log();

  ControllingTerminalHolder login(uart);
  ASSERT_TRUE(login.holds()) << "the child could not make " << uart << " its controlling terminal";
  EXPECT_EQ(host.call(portCall("serial_open_raw", uart)), false);
  EXPECT_TRUE(host.process.waitForLog("Cannot open serial port " + uart +
                                      ": a serial port in use as a controlling terminal"))
      << host.process.log();
  login.release();
  EXPECT_EQ(host.call(portCall("serial_open_raw", uart)), true) << host.process.log();
  EXPECT_TRUE(host.call(portCall("serial_close", uart)).isNull());
}

TEST_F(SerialLab, ListsRealPortsAndLeavesOutPlaceholders) {
  // ttyS0 is the console's 16550A; ttyS2 and ttyS3 have no UART behind them.
  const Json::Value ports = host.call(HostSession::parse(R"(["serial_list"])"));
  EXPECT_EQ(HostSession::text(ports), R"(["/dev/ttyS0","/dev/ttyS1","/dev/ttyUSB0"])");
  EXPECT_EQ(host.call(portCall("serial_open_raw", "/dev/ttyS2")), false);
}

// The UART's own loopback mode, set through a second descriptor of the test
// (root opens a port the host holds exclusively): inside the 16550 DTR drives
// DSR, RTS drives CTS, OUT1 drives RI and OUT2 drives DCD, and what it sends
// comes back to it. The modem lines are put back as they were at the end,
// for whatever runs next in this boot.
// The modem control bits that glibc's headers leave out (the kernel's
// asm-generic/termios.h has them; its header clashes with glibc's).
constexpr int kLineOut1 = 0x2000;
constexpr int kLineOut2 = 0x4000;
constexpr int kLineLoop = 0x8000;

class UartLoopback {
 public:
  explicit UartLoopback(const std::string& uart) : fd_(::open(uart.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
    if (fd_ >= 0 && ::ioctl(fd_, TIOCMGET, &before_) == 0) ok_ = setLines(kLineLoop, true);
  }
  ~UartLoopback() {
    if (fd_ < 0) return;
    if (ok_) {
      setLines(kLineLoop, false);
      setLines(before_ & (kLineOut1 | kLineOut2), true);
      setLines(~before_ & (kLineOut1 | kLineOut2), false);
    }
    ::close(fd_);
  }
  bool ok() const { return ok_; }
  // OUT1 and OUT2, which no command drives.
  bool setLines(int lines, bool on) { return lines == 0 || ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &lines) == 0; }

 private:
  int fd_;
  int before_ = 0;
  bool ok_ = false;
};

std::string signalsText(bool dtr, bool rts) {
  return std::string(R"({"dataTerminalReady":)") + (dtr ? "true" : "false") + R"(,"requestToSend":)" +
         (rts ? "true" : "false") + "}";
}

std::string statusText(bool cts, bool dcd, bool dsr, bool ri) {
  auto b = [](bool value) { return value ? "true" : "false"; };
  return std::string(R"({"clearToSend":)") + b(cts) + R"(,"dataCarrierDetect":)" + b(dcd) + R"(,"dataSetReady":)" +
         b(dsr) + R"(,"ringIndicator":)" + b(ri) + "}";
}

TEST_F(SerialLab, UartLoopbackShowsTheSignalsSet) {
  ASSERT_EQ(host.call(portCall("serial_open_raw", uart, R"({"ctsFlowControl":0})")), true) << host.process.log();
  UartLoopback loopback(uart);
  ASSERT_TRUE(loopback.ok());
  // Opening raised DTR and RTS (and the 8250 driver keeps OUT2 on).
  EXPECT_EQ(HostSession::text(host.call(portCall("serial_get_signals", uart))), statusText(true, true, true, false));

  // Every way DTR and RTS can go from each state: both up, both down, and
  // opposite ways (one step that raises one and drops the other).
  const bool states[][2] = {{false, false}, {true, false}, {false, true}, {true, true},
                            {false, false}, {false, true}, {true, false}, {false, false}};
  for (const auto& state : states) {
    const std::string signals = signalsText(state[0], state[1]);
    SCOPED_TRACE(signals);
    EXPECT_EQ(host.call(portCall("serial_set_signals", uart, signals)), true) << host.process.log();
    EXPECT_EQ(HostSession::text(host.call(portCall("serial_get_signals", uart))),
              statusText(state[1], true, state[0], false));
  }
  // A signal not given stays as it is.
  EXPECT_EQ(host.call(portCall("serial_set_signals", uart, R"({"requestToSend":true})")), true);
  EXPECT_EQ(host.call(portCall("serial_set_signals", uart, R"({"dataTerminalReady":true})")), true);
  EXPECT_EQ(HostSession::text(host.call(portCall("serial_get_signals", uart))), statusText(true, true, true, false));

  // RI and DCD, through OUT1 and OUT2.
  const bool outs[][2] = {{true, true}, {false, false}, {true, false}, {false, true}};
  for (const auto& out : outs) {
    ASSERT_TRUE(loopback.setLines(kLineOut1, out[0]) && loopback.setLines(kLineOut2, out[1]));
    EXPECT_EQ(HostSession::text(host.call(portCall("serial_get_signals", uart))),
              statusText(true, out[1], true, out[0]))
        << "OUT1 " << out[0] << ", OUT2 " << out[1];
  }
}

// Bytes the UART sends come back to it while DTR and RTS toggle and a break
// goes on and off. (QEMU's UART does not loop the break itself back, so only
// the answers show it.)
TEST_F(SerialLab, UartLoopsBytesBackWhileSignalsAndBreakChange) {
  ASSERT_EQ(host.call(portCall("serial_open_raw", uart, R"({"ctsFlowControl":0,"bitRate":115200})")), true);
  UartLoopback loopback(uart);
  ASSERT_TRUE(loopback.ok());
  std::vector<Json::Value> events;
  ASSERT_TRUE(host.callAmidEvents(portCall("serial_recv_start", uart), events).isNull());
  std::string sent;
  for (int round = 0; round < 30; ++round) {
    Json::Value send = portCall("serial_send_raw", uart);
    const std::string bytes = text(64 + round);
    send.append(encode(bytes));
    EXPECT_TRUE(host.callAmidEvents(send, events).isNull());
    sent += bytes;
    EXPECT_EQ(host.callAmidEvents(portCall("serial_set_signals", uart, signalsText(round % 2, round % 3 == 0)), events),
              true);
    const bool breakOn = round % 5 == 4;
    // Off again before the next bytes go: a break holds the line.
    if (breakOn) {
      EXPECT_EQ(host.callAmidEvents(portCall("serial_set_signals", uart, R"({"break":true})"), events), true);
      EXPECT_EQ(host.callAmidEvents(portCall("serial_set_signals", uart, R"({"break":false})"), events), true);
    }
  }
  std::string received;
  for (const Json::Value& event : events) {
    ASSERT_TRUE(isEvent(event, "serialRecv")) << HostSession::text(event);
    received += decode(event[2].asString());
  }
  received += receive(uart, sent.size() - std::min(sent.size(), received.size()));
  EXPECT_EQ(received, sent);
  EXPECT_TRUE(host.call(portCall("serial_close", uart)).isNull());
}

// What a page sees of QEMU's FTDI adapter (0403:6001) and the lab's UARTs,
// in serial_list's order.
TEST_F(SerialLab, DetailsNameTheUsbAdapterAndTheDrivers) {
  const Json::Value details = host.call(HostSession::parse(R"(["serial_list_details"])"));
  EXPECT_EQ(HostSession::text(details),
            R"([{"driver":"serial","interface_number":-1,"manufacturer":"","path":"/dev/ttyS0","product":"",)"
            R"("product_id":0,"serial_number":"","vendor_id":0},)"
            R"({"driver":"serial","interface_number":-1,"manufacturer":"","path":"/dev/ttyS1","product":"",)"
            R"("product_id":0,"serial_number":"","vendor_id":0},)"
            R"({"driver":"ftdi_sio","interface_number":0,"manufacturer":"QEMU","path":"/dev/ttyUSB0",)"
            R"("product":"QEMU USB SERIAL","product_id":24577,"serial_number":"USBSER-1","vendor_id":1027}])");
}

// ftdi_sio sends DTR and RTS to the adapter in a control request and keeps
// what it sent, which TIOCMGET reports beside the status the adapter gives.
TEST_F(SerialLab, UsbAdapterTakesSignalsAndABreak) {
  const std::string adapter = labDevice("KORVANE_LAB_USB_SERIAL");
  ASSERT_EQ(host.call(portCall("serial_open_raw", adapter, R"({"ctsFlowControl":0})")), true) << host.process.log();
  const int fd = ::open(adapter.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  const struct {
    const char* signals;
    int raised;  // of DTR and RTS, as the driver holds them afterwards
  } cases[] = {
      {R"({"dataTerminalReady":false,"requestToSend":true,"break":true})", TIOCM_RTS},
      {R"({"dataTerminalReady":true,"requestToSend":false,"break":false})", TIOCM_DTR},
      {R"({"requestToSend":true})", TIOCM_DTR | TIOCM_RTS},
      {R"({"dataTerminalReady":false,"requestToSend":false})", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signals);
    EXPECT_EQ(host.call(portCall("serial_set_signals", adapter, c.signals)), true) << host.process.log();
    int lines = 0;
    ASSERT_EQ(::ioctl(fd, TIOCMGET, &lines), 0);
    EXPECT_EQ(lines & (TIOCM_DTR | TIOCM_RTS), c.raised);
  }
  ::close(fd);
  // QEMU's adapter reports CTS, DSR and DCD on and RI off, whatever the lines.
  EXPECT_EQ(HostSession::text(host.call(portCall("serial_get_signals", adapter))), statusText(true, true, true, false));
  EXPECT_TRUE(host.call(portCall("serial_close", adapter)).isNull());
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
  // The failed port holds nothing of the gone device, before the page closes it.
  EXPECT_EQ(countOpenDescriptors(host.process.pid(), adapter), 0);
  EXPECT_TRUE(host.nextFrame(300).isNull()) << "a second event for one unplug";
  EXPECT_TRUE(host.call(portCall("serial_close", adapter)).isNull());

  // Plug it back for whatever runs next in this boot.
  monitor.write(
      "device_add usb-serial,bus=xhci.0,id=usbserial,serial=USBSER-1,chardev=usbser,always-plugged=on\n");
  for (int waited = 0; waited < 100 && ::access(adapter.c_str(), F_OK) != 0; ++waited) ::usleep(100000);
  EXPECT_EQ(::access(adapter.c_str(), F_OK), 0) << "the adapter did not come back";
}

}  // namespace
