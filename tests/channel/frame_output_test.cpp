// Frames offered without waiting (FrameOutput::tryPut), on real pipes: what
// the pipe takes at once goes out at once, what it cannot take waits whole
// for the next writer and leaves before anything put after it; a stream that
// could only be written waiting takes nothing.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "channel/frame_output.h"

namespace {

class Pipe {
 public:
  Pipe() { EXPECT_EQ(pipe2(ends_, O_CLOEXEC), 0); }
  ~Pipe() {
    for (int end : ends_) {
      if (end >= 0) close(end);
    }
  }
  int readEnd() const { return ends_[0]; }
  int writeEnd() const { return ends_[1]; }
  // Everything that arrives until the write end is closed.
  std::string readAll() {
    std::string all;
    char buffer[65536];
    for (ssize_t got; (got = read(ends_[0], buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<std::size_t>(got));
    return all;
  }
  void closeWriteEnd() {
    close(ends_[1]);
    ends_[1] = -1;
  }

 private:
  int ends_[2] = {-1, -1};
};

std::string frame(const std::string& body) {
  const std::uint32_t length = static_cast<std::uint32_t>(body.size());
  return std::string(reinterpret_cast<const char*>(&length), sizeof length) + body;
}

// Offers `bodies` as frames, one tryPut for all of them.
FrameOutput::TryResult offer(FrameOutput& output, const std::vector<std::string>& bodies) {
  return output.tryPut([&](FrameOutput::FrameSink& frames) {
    for (const std::string& body : bodies) frames.put([&](std::string& out) { out += body; });
  });
}

TEST(FrameOutputWithoutWaiting, WhatThePipeTakesGoesOutAtOnce) {
  Pipe pipe;
  std::string expected;
  {
    FrameOutput output(pipe.writeEnd());
    output.put(FrameOutput::When::kCollect, [](std::string& out) { out += "collected"; });
    EXPECT_EQ(offer(output, {"first", "second"}), FrameOutput::TryResult::kWritten);
    expected = frame("collected") + frame("first") + frame("second");
  }
  pipe.closeWriteEnd();
  EXPECT_EQ(pipe.readAll(), expected);
}

TEST(FrameOutputWithoutWaiting, WhatThePipeCannotTakeWaitsWholeForTheNextWriter) {
  Pipe pipe;
  // Far more than a pipe holds, in frames of many sizes, so that the pipe
  // fills in the middle of one.
  std::vector<std::string> bodies;
  std::string expected;
  for (int i = 0; bodies.size() < 400; ++i) {
    bodies.push_back(std::string(100 + (i * 97) % 3000, static_cast<char>('a' + i % 26)));
    expected += frame(bodies.back());
  }
  expected += frame("later") + frame("after");
  FrameOutput output(pipe.writeEnd());
  ASSERT_EQ(offer(output, bodies), FrameOutput::TryResult::kPending);
  // A later offer goes behind what waits, never in between.
  EXPECT_EQ(offer(output, {"later"}), FrameOutput::TryResult::kPending);
  std::string arrived;
  std::thread reader([&] {
    char buffer[4096];
    while (arrived.size() < expected.size()) {
      const ssize_t got = read(pipe.readEnd(), buffer, sizeof buffer);
      if (got <= 0) break;
      arrived.append(buffer, static_cast<std::size_t>(got));
    }
  });
  // The next writer that may wait writes it all, then its own frame.
  output.put(FrameOutput::When::kNow, [](std::string& out) { out += "after"; });
  reader.join();
  EXPECT_EQ(arrived, expected);
}

TEST(FrameOutputWithoutWaiting, AStreamThatIsNoPipeTakesNothing) {
  char path[] = "/tmp/korvane-frame-output-XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  unlink(path);
  {
    FrameOutput output(file);
    EXPECT_EQ(offer(output, {"offered"}), FrameOutput::TryResult::kBusy);
    output.put(FrameOutput::When::kNow, [](std::string& out) { out += "put"; });
  }
  char buffer[64] = {};
  EXPECT_EQ(pread(file, buffer, sizeof buffer, 0), static_cast<ssize_t>(frame("put").size()));
  EXPECT_EQ(std::string(buffer, frame("put").size()), frame("put"));
  close(file);
}

}  // namespace
