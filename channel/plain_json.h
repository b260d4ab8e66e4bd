#pragma once
// A quick reader for the plain JSON that pages send, tried before the general
// parser (jsoncpp). Why: the general parser decodes strings one character at
// a time, which makes up most of the host's work for a "serial_send_raw" of
// many kilobytes, and it is slow to build even a small request.
//
// It reads only what it can read exactly as the general parser would:
// arrays, objects, strings without escapes, integers of up to 18 digits,
// true, false and null, separated by the white space the general parser
// skips, up to a modest depth. On anything else (an escape, a comment, a
// fraction or exponent, a syntax error) it gives up and the general parser
// reads the frame, so values, errors and error texts stay the general
// parser's. Like the general parser it ignores what follows the first value.

#include <string>

#include <json/value.h>

// True with the value in `root`; false (root untouched) when the general
// parser must read the text.
bool parsePlainJson(const char* begin, const char* end, Json::Value& root);

// A request [id, call] whose id is a string, read as plainly as above: the
// id's text and the call's value, without the array around them (building
// that array costs a request a good part of its time). False, with `id` and
// `call` untouched, for anything else, which parsePlainJson and the general
// parser then read as a whole. What parsePlainRequest reads, the general
// parser reads as exactly the array [id, call].
bool parsePlainRequest(const char* begin, const char* end, std::string& id, Json::Value& call);
