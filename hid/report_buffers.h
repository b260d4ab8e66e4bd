#pragma once
// Buffer rules of the open-device operations that hold on every platform.

#include <cstddef>
#include <string>
#include <vector>

// The bytes a write sends: the caller's `length` bytes, zero-padded to
// `outputReportLength` when shorter (devices expect full-length reports).
// Returns `data`, or `padding` filled with the padded report; `length`
// becomes the count to send.
const unsigned char* paddedOutputReport(const unsigned char* data, std::size_t& length,
                                        std::size_t outputReportLength, std::vector<unsigned char>& padding);

// Copies `text` into a caller's buffer of `maxlen` wide characters, cut to
// fit and always terminated; false when there is no room even for the
// terminator.
bool copyWideText(const std::wstring& text, wchar_t* target, std::size_t maxlen);
