// The two HID commands that push input reports to the page as events:
// "hid_recv_start" and "hid_recv_stop". Like the other HID commands they
// answer null for a path never opened; otherwise true while the device is
// open and false once it is closed (a failed read, or an unplug while
// receiving).

#include <cstddef>
#include <memory>

#include "hid/korvane_hid_device.h"
#include "channel/json_convert.h"
#include "host/korvane_host.h"

namespace {

// Every input report becomes ["hidRecv", path, base64], written straight to
// the host's output; a failed read ["hidError", path, text] once. Element 1
// of both is the path byte for byte as the page opened the device.
class HidRecvEvents : public HidEventOutput {
 public:
  HidRecvEvents(NMHWriter& writer, const std::string& path)
      : writer_(writer), path_(path), head_(NMHWriter::bytesEventHead("hidRecv", path)) {}

  std::size_t tryWrite(const HidReportBatch& reports, bool& owed) override {
    const FrameOutput::TryResult result = writer_.tryWriteFrames([&](FrameOutput::FrameSink& frames) {
      for (std::size_t index = 0; index < reports.size(); ++index) {
        frames.put([&](std::string& out) {
          NMHWriter::appendBytesEvent(out, head_, reports.data(index), reports.length(index));
        });
      }
    });
    owed = result == FrameOutput::TryResult::kPending;
    return result == FrameOutput::TryResult::kBusy ? 0 : reports.size();
  }

  void finishOwed() override { writer_.flush(); }

  void writeReport(const unsigned char* report, std::size_t length) override {
    writer_.writeBytesEvent("hidRecv", path_, report, length);
  }

  void writeFailure(const std::string& reason) override { writer_.writeEvent("hidError", path_, reason); }

 private:
  NMHWriter& writer_;
  const std::string path_;
  const std::string head_;
};

}  // namespace

Json::Value KorvaneNativeMessageHost::hidRecvStart(const Json::Value& call) {
  const std::string path = toText(call[1]);
  const auto device = findHIDDevice(path);
  if (!device) return Json::Value();
  return device->startReceiving(std::make_shared<HidRecvEvents>(writer, path));
}

// Returns after the device's pump has ended, so no "hidRecv" of the device
// follows this reply.
Json::Value KorvaneNativeMessageHost::hidRecvStop(const Json::Value& call) {
  const auto device = findHIDDevice(toText(call[1]));
  if (!device) return Json::Value();
  return device->stopReceiving();
}
