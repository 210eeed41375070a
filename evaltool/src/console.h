#pragma once

#include <ostream>
#include <string>

namespace evaltool {

// What the program prints on the console, word for word.
extern const char* const kUsageText;
extern const char* const kNotEnoughParameters;
extern const char* const kExiting;
extern const char* const kStartLine;
extern const char* const kDoneLine;
extern const char* const kMissingStatusFile;
extern const char* const kMissingInputFile;
extern const char* const kLoadFailed;

// The box of asterisks every run starts with, ending with a line break.
std::string bannerText();

// A console message: the text, a line break, and a flush.
void say(std::ostream& out, const std::string& text);

}  // namespace evaltool
