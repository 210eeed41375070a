/*
 * Test helpers that assemble binary command streams by hand from tagged pieces, a catalogue of
 * streams whose counts and lengths claim more than they hold, and a stream buffer that behaves
 * like a pipe. The hostile cases are built from the same pieces, so each one differs from a
 * well-formed stream only in the field it forges.
 */
#pragma once

// Building binary command streams by hand, and streams that lie about their contents.

#include <cstdint>
#include <streambuf>
#include <string>
#include <vector>

#include <cmdlib/command.h>

namespace cmdtest {

using namespace std::string_literals;

// Little-endian pieces for building streams by hand.
inline std::string i32(int32_t v) {
    std::string s(4, '\0');
    // Least significant byte first: i32(1) gives 01 00 00 00, and i32(-1) gives four FF bytes.
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
    return s;
}
// A 'v' tag, then the length as an i32, then the bytes with no terminator, so str("K") is six
// bytes long.
inline std::string str(const std::string& text) { return "v"s + i32(static_cast<int32_t>(text.size())) + text; }
inline std::string q(int32_t v) { return "q"s + i32(v); }
inline std::string commandHead(const std::string& kind, int32_t nProperties, int32_t nChildren) {
    // The class name, the kind, an empty sub-kind, and then the property count and the child
    // count, each count behind a 'q' tag.
    return "a"s + str("ICommand") + "b" + str(kind) + str("") + q(nProperties) + q(nChildren);
}
inline std::string propertyHead(const std::string& name, int32_t type) {
    return "a"s + str("IProperty") + "b" + str(name) + q(type);
}

struct HostileCase {
    const char* what;
    std::string bytes;
    // Set on the cases whose command head is well formed and whose lie comes later; the other
    // cases forge the head itself.
    bool commandExists;
};

// Counts and lengths that lie. Each must fail its item without reserving what it claims.
inline std::vector<HostileCase> hostileCases() {
    // One property and no children; this is the start shared by every case that forges a property.
    const std::string head = commandHead("K", 1, 0);
    return {
        {"negative kind length", "a"s + str("ICommand") + "b" + "v" + i32(-1), false},
        {"kind longer than the input", "a"s + str("ICommand") + "b" + "v" + i32(INT32_MAX) + "abc", false},
        {"class name longer than the input", "a"s + "v" + i32(INT32_MAX) + "ICommand", false},
        {"negative property count", commandHead("K", -1, 0), false},
        {"negative child count", commandHead("K", 0, -5), false},
        {"count with the wrong tag", "a"s + str("ICommand") + "b" + str("K") + str("") + "p" + i32(1) + q(0), false},
        {"huge counts with nothing behind them", commandHead("K", INT32_MAX, INT32_MAX), true},
        {"type code past the last kind", head + propertyHead("p", 10) + q(1), true},
        {"negative type code", head + propertyHead("p", -1) + q(1), true},
        {"doubles longer than the input", head + propertyHead("p", PT_VDOUBLE) + "x" + i32(INT32_MAX) + "12345678",
         true},
        {"negative double count", head + propertyHead("p", PT_VDOUBLE) + "x" + i32(-8), true},
        {"int64s longer than the input", head + propertyHead("p", PT_VLONG) + "y" + i32(0x10000000), true},
        {"bytes longer than the input", head + propertyHead("p", PT_VBOOL) + "u" + i32(INT32_MAX), true},
        {"string set count with nothing behind it", head + propertyHead("p", PT_VSTRING) + q(INT32_MAX), true},
        {"string set count negative", head + propertyHead("p", PT_VSTRING) + q(-1), true},
        {"string element longer than the input",
         head + propertyHead("p", PT_VSTRING) + q(2) + str("a") + "v" + i32(1 << 30), true},
    };
}

// A stream that cannot tell how much is left (a pipe): no seeking.
class PipeBuffer : public std::streambuf {
public:
    explicit PipeBuffer(std::string bytes) : bytes_(std::move(bytes)) {
        // The whole string is the get area from the start. With no seek overrides, the
        // std::streambuf defaults report failure, so a reader cannot learn how much input remains.
        setg(bytes_.data(), bytes_.data(), bytes_.data() + bytes_.size());
    }

private:
    std::string bytes_;
};

}  // namespace cmdtest
