#pragma once

#include <istream>
#include <streambuf>

// Byte access to a stream's buffer for the readers. The standard file buffer throws when
// the system refuses a read (the file is a directory, the device failed); for a reader that
// is the end of its input, marked on the stream as an error, never an exception escaping
// the library.
namespace cmdlib_detail {

inline void markBroken(std::istream& in) {
    try {
        in.setstate(std::ios_base::badbit | std::ios_base::failbit);
    } catch (...) {  // a stream that asked for exceptions still only gets its state
    }
}

inline int bumpc(std::istream& in) {
    try {
        return in.rdbuf()->sbumpc();
    } catch (...) {
        markBroken(in);
        return std::char_traits<char>::eof();
    }
}

inline int getc(std::istream& in) {
    try {
        return in.rdbuf()->sgetc();
    } catch (...) {
        markBroken(in);
        return std::char_traits<char>::eof();
    }
}

// Bytes read: fewer than asked (possibly none) at the end of the input or on an error.
inline std::streamsize getn(std::istream& in, char* to, std::streamsize count) {
    try {
        return in.rdbuf()->sgetn(to, count);
    } catch (...) {
        markBroken(in);
        return 0;
    }
}

}  // namespace cmdlib_detail
