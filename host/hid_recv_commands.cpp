// The commands that push input reports to the page as events:
// "hid_recv_start", "hid_recv_stop", and "hid_recv_counts", which tells what
// became of them. Like the other HID commands they answer null for a path
// never opened; start and stop answer true while the device is open and
// false once it is closed (a failed read, or an unplug while receiving).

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

// {"dropped": n, "read": n, "sent": n} since the device was opened, also
// once it is closed; answered from memory.
Json::Value KorvaneNativeMessageHost::hidRecvCounts(const Json::Value& call) {
  const auto device = findHIDDevice(toText(call[1]));
  if (!device) return Json::Value();
  const HidReceiveCounts& counts = device->receiveCounts();
  // Read in the order the receiver adds to them, newest stage first, so that
  // the answer never has more sent or dropped than read.
  const Json::UInt64 dropped = counts.dropped.load();
  const Json::UInt64 sent = counts.sent.load();
  const Json::UInt64 read = counts.read.load();
  Json::Value answer(Json::objectValue);
  answer["dropped"] = dropped;
  answer["read"] = read;
  answer["sent"] = sent;
  return answer;
}
