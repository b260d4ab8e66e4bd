#pragma once
// Reads incoming frames from standard input: a 4-byte length in native byte
// order, at most kMaxMessageSize, then that many bytes of JSON text. Frames
// are cut from an InputBuffer and parsed where they lie, without a copy.
// Main thread only.

#include <cstdint>
#include <memory>
#include <string>

#include <json/reader.h>
#include <json/value.h>

#include "channel/input_buffer.h"
#include "channel/stream_io.h"

constexpr std::uint32_t kMaxMessageSize = 1048576;

// The general parser as requests are read with: comments accepted, any
// top-level value, text after the first value ignored.
std::unique_ptr<Json::CharReader> makeRequestParser();

class FrameReader {
 public:
  explicit FrameReader(int inputFd = 0);

  // True: `root` holds the new message (emptied for a frame of length 0).
  // False: nothing usable was read; the reason has been logged, and the input
  // is not to be read again.
  bool readMessage(Json::Value& root);

  // Reads the next frame as readMessage does, but a plain request [id, call]
  // (parsePlainRequest) comes as its parts in `request`, with request.plain
  // set and `root` untouched; anything else comes in `root` as from
  // readMessage, with request.plain false. The result is readMessage's.
  struct PlainRequest {
    bool plain = false;
    std::string id;
    Json::Value call;
  };
  bool readRequest(PlainRequest& request, Json::Value& root);

  // True when the next readMessage needs no more input: a whole frame (or a
  // length it refuses) has already arrived.
  bool frameReady() const;

  // True once readMessage gave up because the host was asked to end
  // (termination.h); it then logged nothing.
  bool terminated() const { return terminated_; }

 private:
  // The next frame's body and length, the body still in the input (empty
  // frames are taken, and `root` emptied); false as readMessage.
  bool takeFrame(const char*& body, std::uint32_t& length, Json::Value& root);
  bool refuse(StreamStatus status, const std::string& record);
  bool parse(const char* begin, const char* end, Json::Value& root);

  InputBuffer input_;
  std::unique_ptr<Json::CharReader> parser_;  // makeRequestParser(), once needed
  bool terminated_ = false;
};
