#pragma once
// Base64 (RFC 4648, standard alphabet, with padding) for every byte payload on
// the message channel. Both routines are reentrant and may run on any thread.
//
// Buffers come from malloc; the caller frees them, also when the length is 0.

#include <cstddef>
#include <string>

// Encodes `count` bytes. Sets *outLength to the text length (4 * ceil(count / 3))
// before allocating, so it holds that length even when the result is null.
// The text is NUL-terminated and never contains line breaks.
char* base64(const void* data, int count, int* outLength);

// Decodes `count` characters (not necessarily NUL-terminated, any byte values).
// Nothing is rejected: a character outside the alphabet, '=' included, counts
// as 0. Sets *outLength to 0 for fewer than 2 characters, otherwise to
// (3 * count) / 4 minus the padding, which may be 0 or negative; then the
// result is null. A null result with *outLength > 0 means no memory. Nothing
// is logged here: failures are the caller's to report.
unsigned char* unbase64(const char* text, int count, int* outLength);

// Appends the encoding of `count` bytes to `out`, the same text base64 gives,
// without a buffer of its own. Throws std::bad_alloc when `out` cannot grow.
void appendBase64(std::string& out, const void* data, std::size_t count);

// unbase64 in two steps, for callers that decode into memory of their own:
// the length unbase64 would report,
// then the decoding of the text into `out`, which holds `length` bytes
// (length > 0), every byte written.
int unbase64Length(const char* text, int count);
void unbase64Into(const char* text, int count, unsigned char* out, int length);

// Convenience for callers that want text: the encoding of the bytes, or "" when
// there are none or the buffer could not be had.
std::string base64Text(const void* data, std::size_t count);
