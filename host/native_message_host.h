#pragma once
// The protocol engine: the request loop, the shape checks of each request,
// dispatch by command name, and the reply envelope ["@", id, result].
// Everything here runs on the main thread except writer.writeMessage, which
// events also use from serial I/O threads.

#include <map>
#include <set>
#include <string>

#include <boost/function.hpp>
#include <json/value.h>

#include "channel/frame_reader.h"
#include "channel/nmh_writer.h"

// A command handler takes the whole call array [name, device, args...] and
// returns the result; it reports failure inside the result, never by writing.
typedef boost::function<Json::Value(const Json::Value&)> CommandHandler;

class NativeMessageHost {
 public:
  explicit NativeMessageHost(int inputFd = 0, int outputFd = 1);
  NativeMessageHost(const NativeMessageHost&) = delete;
  NativeMessageHost& operator=(const NativeMessageHost&) = delete;

  // Serves requests until input ends, a frame is unusable, a message is
  // empty or the host is asked to end (termination.h); the reason is logged.
  virtual void run();

  // Handles one request and writes at most one reply. (A request of the
  // usual shape, read as its parts, is dispatched by run without it.)
  virtual void handleMessage(Json::Value message);

 protected:
  // Not virtual on purpose: the host is always destroyed as its concrete type.
  ~NativeMessageHost() = default;

  bool readMessage(Json::Value& root);
  void sendReply(const std::string& id, const Json::Value& result);
  // "<reason>: " followed by the compact text of the message (with its line feed).
  void logMessageRecord(const std::string& reason, const Json::Value& message);

  NMHWriter writer;
  FrameReader reader;
  std::map<std::string, CommandHandler> commands;
  // Commands whose handlers never wait for a device or the system (they
  // answer from memory or only queue work): replies collected before them may
  // stay collected while they run. Before any other command the collected
  // replies are written, so that none waits for a slow handler.
  std::set<std::string> commandsThatNeverWait;

 private:
  // The closing record when readMessage failed.
  void logReadEnd();
  // A request read as its parts (FrameReader::readRequest), handled as
  // handleMessage would handle the message [id, call].
  void handleRequest(const std::string& id, Json::Value& call);
  void dispatch(const std::string& id, const CommandHandler& handler, const Json::Value& call,
                const Json::Value* message);
  static Json::Value envelope(const std::string& id, const Json::Value& call);
};
