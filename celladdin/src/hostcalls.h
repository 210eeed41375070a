#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <celladdin/hostapi.h>

namespace celladdin {

// Calls into the host through its call-back entry point; xlretFailed when the host has
// none. The arguments are only borrowed for the call.
int callHost(int function, LPXLOPER12 result, std::initializer_list<LPXLOPER12> arguments);

// Uses the host's own entry point when its main program has one, else the given one
// (only the first time).
void setHostEntryPoint(EXCEL12PROC entry);

// Argument values built for one host call and released with it.
class HostArguments {
public:
    LPXLOPER12 text(const std::u16string& value);
    LPXLOPER12 integer(int value);

private:
    std::vector<std::unique_ptr<XLOPER12>> values_;
    std::vector<std::unique_ptr<XCHAR[]>> strings_;
};

// Counted host strings (element 0 holds the length, at most 32767 characters).
std::u16string fromCounted(const XCHAR* counted);
XCHAR* newCounted(const std::u16string& text);

// The text encodings at the borders: byte strings are UTF-8, host strings UTF-16.
std::u16string utf8ToUtf16(const std::string& text);
std::string utf16ToUtf8(const std::u16string& text);

}  // namespace celladdin
