#pragma once
// The log: plain text records on standard error, for people. Each record is
// written whole with one write and a line end, so records from the main thread
// and the serial I/O threads never mix inside a line. Safe on any thread.

#include <string>

void logRecord(const std::string& text);

// `text` with control bytes (a NUL, a line end) written as \xNN, so that a
// name a page chose cannot split or cut a record.
std::string printableText(const std::string& text);
