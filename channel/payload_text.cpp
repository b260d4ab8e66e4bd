#include "channel/payload_text.h"

#include "channel/log.h"
#include "codec/base64.h"

namespace {

void logIfTooShort(int count) {
  if (count < 2) logRecord("ERROR: You passed an invalid base64 string (too short). You get NULL back.");
}

}  // namespace

unsigned char* decodePayload(const char* text, int count, int* outLength) {
  logIfTooShort(count);
  unsigned char* bytes = unbase64(text, count, outLength);
  if (bytes == nullptr && *outLength > 0) {
    logRecord("ERROR: unbase64 could not allocate enough memory.");
    logRecord("I must stop because I could not get enough");
  }
  return bytes;
}

int decodedPayloadLength(const char* text, int count) {
  logIfTooShort(count);
  return unbase64Length(text, count);
}
