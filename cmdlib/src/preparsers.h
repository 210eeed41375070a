#pragma once

#include <cmdlib/preparser.h>

// The two built-in forms; the registry creates their factories when cmdlib is loaded.
IPreParser* newFlatAsciiPreParser(const char* loggerName);
IPreParser* newFlatBinaryPreParser();
IPreParserFactory* newFlatAsciiPreParserFactory();
IPreParserFactory* newFlatBinaryPreParserFactory();
