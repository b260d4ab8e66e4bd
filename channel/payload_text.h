#pragma once
// A page's base64 payload text decoded for a device, with the log records that
// a failed decoding has always had. The codec itself logs nothing.

// unbase64, logging a text too short to hold a byte and a failed allocation.
// The result comes from malloc; the caller frees it.
unsigned char* decodePayload(const char* text, int count, int* outLength);

// unbase64Length, logging a text too short to hold a byte.
int decodedPayloadLength(const char* text, int count);
