// Fuzz target: the quick reader of plain JSON against the general parser.
// Whatever text the quick reader reads, the general parser must read too, to
// exactly the same value (types included), and a request it reads as its
// parts is that value; reads stay within the text.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "channel/frame_reader.h"
#include "channel/plain_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto general = makeRequestParser();
  // A copy of exactly `size` bytes, so that a read past the end is caught.
  const std::string text(reinterpret_cast<const char*>(data), size);
  // A request read as its parts must be the array the general parser reads.
  std::string id;
  Json::Value call;
  if (parsePlainRequest(text.data(), text.data() + text.size(), id, call)) {
    Json::Value request(Json::arrayValue);
    request.append(Json::Value(id));
    request.append(call);
    Json::Value whole;
    if (!parsePlainJson(text.data(), text.data() + text.size(), whole) || !(whole == request)) {
      std::fprintf(stderr, "a plain request read differently from the whole text\n");
      std::abort();
    }
  }
  Json::Value quick;
  if (!parsePlainJson(text.data(), text.data() + text.size(), quick)) return 0;
  Json::Value expected;
  std::string errors;
  bool parsed = false;
  try {
    parsed = general->parse(text.data(), text.data() + text.size(), &expected, &errors);
  } catch (const std::exception&) {
  }
  if (!parsed || !(quick == expected)) {
    std::fprintf(stderr, "plain JSON read differently from the general parser\n");
    std::abort();
  }
  return 0;
}
