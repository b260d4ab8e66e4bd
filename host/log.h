#pragma once
// The log: plain text records on standard error, for people. Each record is
// written whole with one write and a line end, so records from the main thread
// and the serial I/O threads never mix inside a line. Safe on any thread.

#include <string>

void logRecord(const std::string& text);
