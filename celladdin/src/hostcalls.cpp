/*
 * Connects the add-in to the host and converts its strings. callHost sends a function number and a
 * list of host values through the stored call-back. HostArguments builds those values and owns
 * their strings, so it must outlive the call. The counted-string helpers and the UTF-8/UTF-16
 * converters move text between the add-in's UTF-8 and the host's 16-bit strings, which are
 * prefixed with their length. The call-back is looked up as MdCallBack12 in the running program
 * and preferred there, whether it is set through setHostEntryPoint or found on the first callHost.
 */
#include "hostcalls.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>

namespace celladdin {

namespace {

// Null until setHostEntryPoint or the first callHost stores a call-back. Once it is set,
// setHostEntryPoint never replaces it.
std::atomic<EXCEL12PROC> hostEntry{nullptr};

// dlopen with a null name gives a handle to the main program, which stays loaded after dlclose, so
// the symbol's address stays usable.
EXCEL12PROC hostProgramEntry() {
    void* program = dlopen(nullptr, RTLD_NOW);
    if (!program) return nullptr;
    auto entry = reinterpret_cast<EXCEL12PROC>(dlsym(program, "MdCallBack12"));
    dlclose(program);
    return entry;
}

// Counted strings are cut to this many characters so that the length fits in element 0.
constexpr size_t kMaxCountedLength = 32767;

}  // namespace

// Only the first call has any effect. A MdCallBack12 symbol in the program wins over the entry the
// host passes.
void setHostEntryPoint(EXCEL12PROC entry) {
    if (hostEntry.load()) return;
    EXCEL12PROC own = hostProgramEntry();
    hostEntry.store(own ? own : entry);
}

// With no call-back to be found, returns xlretFailed without calling anything. The arguments are
// copied into a vector because the call-back takes a non-const array of pointers.
int callHost(int function, LPXLOPER12 result, std::initializer_list<LPXLOPER12> arguments) {
    EXCEL12PROC entry = hostEntry.load();
    if (!entry) {
        entry = hostProgramEntry();
        if (!entry) return xlretFailed;
        hostEntry.store(entry);
    }
    std::vector<LPXLOPER12> opers(arguments);
    return entry(function, static_cast<int>(opers.size()), opers.data(), result);
}

// The counted string and the value stay owned by this object. The returned pointer is valid until
// the HostArguments is destroyed.
LPXLOPER12 HostArguments::text(const std::u16string& value) {
    strings_.emplace_back(newCounted(value));
    auto oper = std::make_unique<XLOPER12>();
    oper->xltype = xltypeStr;
    oper->val.str = strings_.back().get();
    values_.push_back(std::move(oper));
    return values_.back().get();
}

LPXLOPER12 HostArguments::integer(int value) {
    auto oper = std::make_unique<XLOPER12>();
    oper->xltype = xltypeInt;
    oper->val.w = value;
    values_.push_back(std::move(oper));
    return values_.back().get();
}

// Reads the length from element 0 and the characters after it. A null pointer gives an empty
// string.
std::u16string fromCounted(const XCHAR* counted) {
    if (!counted) return {};
    return std::u16string(counted + 1, counted[0]);
}

// Allocates length + 2 elements, one for the count and one for a zero terminator. Text past 32767
// characters is dropped. The caller releases the result with delete[].
XCHAR* newCounted(const std::u16string& text) {
    const size_t length = std::min(text.size(), kMaxCountedLength);
    auto* counted = new XCHAR[length + 2];
    counted[0] = static_cast<XCHAR>(length);
    std::copy_n(text.begin(), length, counted + 1);
    counted[length + 1] = 0;
    return counted;
}

// Decodes one sequence at a time from its lead byte. For example, C3 A9 has length 2 and gives
// (0x03 << 6) | 0x29 = 0xE9. A bad lead byte, a truncated or malformed sequence, an overlong form,
// a surrogate or a value above 0x10FFFF each yields one U+FFFD and advances one byte.
std::u16string utf8ToUtf16(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        char32_t code = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
        bool valid = length != 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        // The smallest code each length may encode, indexed by length. Index 0 is used only when
        // the sequence is already invalid.
        static const char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (valid && code < kSmallest[length]) valid = false;  // an overlong form
        if (!valid || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            out += u'\uFFFD';  // a byte that is not UTF-8 stands for itself as a replacement
            ++i;
            continue;
        }
        // Splits into a surrogate pair. For example, U+1F600 minus 0x10000 is 0xF600, which gives
        // D83D and DE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
        i += length;
    }
    return out;
}

// A correct high/low pair is joined into one code. An unpaired surrogate becomes U+FFFD, written
// as three bytes.
std::string utf16ToUtf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

}  // namespace celladdin
