#include "channel/nmh_writer.h"

#include "codec/base64.h"
#include "channel/json_text.h"

namespace {

// The start of [name, device, ...]: what every event shares.
void appendEventHead(std::string& out, const std::string& name, const std::string& device) {
  out += '[';
  appendJsonString(out, name);
  out += ',';
  appendJsonString(out, device);
  out += ',';
}

}  // namespace

NMHWriter::NMHWriter(int outputFd) : output_(outputFd) {}

std::string NMHWriter::write(const Json::Value& value) const { return compactJsonText(value); }

void NMHWriter::writeMessage(const Json::Value& value) {
  output_.put(FrameOutput::When::kNow, [&](std::string& out) {
    appendJsonValue(out, value);
    out += '\n';
  });
}

void NMHWriter::writeReply(const std::string& id, const Json::Value& result, FrameOutput::When when) {
  output_.put(when, [&](std::string& out) {
    out += "[\"@\",";
    appendJsonString(out, id);
    out += ',';
    appendJsonValue(out, result);
    out += "]\n";
  });
}

void NMHWriter::writeEvent(const std::string& name, const std::string& device, const std::string& data) {
  output_.put(FrameOutput::When::kNow, [&](std::string& out) {
    appendEventHead(out, name, device);
    appendJsonString(out, data);
    out += "]\n";
  });
}

void NMHWriter::writeBytesEvent(const std::string& name, const std::string& device, const unsigned char* bytes,
                                std::size_t count) {
  output_.put(FrameOutput::When::kNow, [&](std::string& out) {
    appendEventHead(out, name, device);
    // Base64 needs no escapes: the text goes into the quotes as it is.
    out += '"';
    appendBase64(out, bytes, count);
    out += "\"]\n";
  });
}

std::string NMHWriter::bytesEventHead(const std::string& name, const std::string& device) {
  std::string head;
  appendEventHead(head, name, device);
  head += '"';
  return head;
}

void NMHWriter::appendBytesEvent(std::string& out, const std::string& head, const unsigned char* bytes,
                                 std::size_t count) {
  out += head;
  appendBase64(out, bytes, count);
  out += "\"]\n";
}
