#pragma once
// Talks to the real host binary over its pipes as a page's requests do, and
// gives back each reply's result exactly as the host wrote it.

#include <string>

#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>

#include "support/host_process.h"
#include "support/wait_limits.h"

// `text` as a JSON string literal.
inline std::string quoted(const std::string& text) { return Json::valueToQuotedString(text.c_str()); }

class CommandClient {
 public:
  // Sends ["<n>", call] and answers the result's JSON text from the reply
  // ["@","<n>",result], whose envelope is checked byte for byte.
  std::string result(const std::string& call, int timeoutMs = kReplyWaitMs) {
    const std::string id = std::to_string(nextId++);
    host.send("[\"" + id + "\"," + call + "]");
    return awaitResult(id, timeoutMs);
  }

  // Sends a request whose reply comes later (a read that waits); the id to await.
  std::string start(const std::string& call) {
    const std::string id = std::to_string(nextId++);
    host.send("[\"" + id + "\"," + call + "]");
    return id;
  }

  std::string awaitResult(const std::string& id, int timeoutMs = kReplyWaitMs) {
    std::string reply;
    if (!host.readFrame(reply, timeoutMs)) {
      ADD_FAILURE() << "no reply to request " << id << "\nlog:\n" << host.log();
      return "<no reply>";
    }
    const std::string head = "[\"@\",\"" + id + "\",";
    const std::string tail = "]\n";
    if (reply.size() < head.size() + tail.size() || reply.compare(0, head.size(), head) != 0 ||
        reply.compare(reply.size() - tail.size(), tail.size(), tail) != 0) {
      ADD_FAILURE() << "unexpected reply: " << reply;
      return reply;
    }
    return reply.substr(head.size(), reply.size() - head.size() - tail.size());
  }

  HostProcess host;

 private:
  int nextId = 1;
};
