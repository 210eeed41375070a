// The spreadsheet add-in: worksheet functions that evaluate and describe a surface named
// by the path of its status file, macro functions that work by handle, and the entry
// points the host calls.
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <celladdin/celladdin.h>
#include <kvbase/asciicase.h>
#include <kvbase/kvexport.h>
#include <modellib/guarded.h>
#include <modellib/models.h>

#include "hostcalls.h"

using namespace celladdin;
using modellib::guarded;

namespace {

// The value every failed worksheet evaluation returns.
const double kErrorValue = std::sqrt(-1.0);

// One row passed to xlfRegister after the file name and the procedure name, in this order: type
// text, host function name, argument names.
struct Registration {
    const char* typeText;
    const char* functionText;
    const char* argumentText;
};

// Keyed by the exported procedure name with kv::AsciiCaseLess, so a lookup from the host matches
// whatever the ASCII case. The table is built once, on first use.
const std::map<std::string, Registration, kv::AsciiCaseLess>& registrations() {
    static const std::map<std::string, Registration, kv::AsciiCaseLess> table{
        {"wKvEvalRS", {"BOIC!", "KvEvalRS", "Array,Output,Path"}},
        {"wKvInfoRS", {"QC!", "KvInfoRS", "Path"}},
    };
    return table;
}

// Resets one static value to the value error on each call and returns it. It lacks xlbitDLLFree,
// so xlAutoFree12 leaves it alone.
XLOPER12* valueError() {
    static XLOPER12 error;
    error.xltype = xltypeErr;
    error.val.err = xlerrValue;
    return &error;
}

// A status file loads once while the add-in is loaded, however many cells name it. Paths
// compare as the file system compares them, byte for byte: a.rss and A.rss are two files.
class PathCache {
public:
    // Allocated with new and never deleted, so the cache stays usable during static destruction.
    // The first call also starts modellib through the constructor.
    static PathCache& instance() {
        static PathCache* cache = new PathCache();
        return *cache;
    }

    // A null path is looked up as the empty string. Only positive handles are cached, so a failed
    // load is tried again on the next call with the same path, and whatever modellib::load returns
    // is passed on.
    int load(const char* path) {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string key = path ? path : "";
        auto it = handles_.find(key);
        if (it != handles_.end()) return it->second;
        const int handle = modellib::load(key.c_str());
        if (handle > 0) handles_.emplace(key, handle);
        return handle;
    }

    // Erases every path that maps to handle, calling modellib::free once for each match; the last
    // call decides the result. When nothing matches, returns 1 without calling modellib::free.
    int free(int handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        int result = 1;
        for (auto it = handles_.begin(); it != handles_.end();) {
            if (it->second == handle) {
                result = modellib::free(handle) ? 1 : 0;
                it = handles_.erase(it);
            } else {
                ++it;
            }
        }
        return result;
    }

private:
    PathCache() { modellib::start(nullptr); }

    std::map<std::string, int> handles_;
    std::mutex mutex_;
};

// args owns the converted strings, which must stay alive until callHost returns, so it is declared
// before the call.
void registerRow(LPXLOPER12 fileName, const std::string& procedure, const Registration& row) {
    HostArguments args;
    callHost(xlfRegister, nullptr,
             {fileName, args.text(utf8ToUtf16(procedure)), args.text(utf8ToUtf16(row.typeText)),
              args.text(utf8ToUtf16(row.functionText)), args.text(utf8ToUtf16(row.argumentText))});
}

// The text is converted to UTF-16 and kept alive in args for the duration of the xlcAlert call.
void alert(const std::string& text) {
    HostArguments args;
    callHost(xlcAlert, nullptr, {args.text(utf8ToUtf16(text)), args.integer(2)});
}

// Keeps what follows the last slash or backslash, so "m\a.rss" gives "a.rss". A path with neither
// is returned whole.
std::string fileNameOf(const std::string& path) {
    const size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// xlbitDLLFree makes the host hand the value back to xlAutoFree12, which deletes the string and
// then the value.
XLOPER12* newStringValue(const std::string& text) {
    auto* value = new XLOPER12;
    value->xltype = xltypeStr | xlbitDLLFree;
    value->val.str = newCounted(utf8ToUtf16(text));
    return value;
}

// Returns null when the array is missing, has the wrong shape or element size, does not start at
// 0, or has fewer than needed elements. Elements past needed are ignored.
const double* arrayElements(SAFEARRAY** array, size_t needed) {
    const SAFEARRAY* a = array ? *array : nullptr;
    // Only a one-dimensional array of doubles from index 0 that holds enough of them.
    if (!a || a->cDims != 1 || a->cbElements != sizeof(double) || a->rgsabound[0].lLbound != 0 ||
        a->rgsabound[0].cElements < needed || (!a->pvData && needed > 0))
        return nullptr;
    return static_cast<const double*>(a->pvData);
}

}  // namespace

extern "C" {

// ---- entry points the host calls ----

KV_EXPORT int xlAutoOpen() {
    // The host fills fileName, so it is released with xlFree after every row is registered.
    // Returns 1 even when the name cannot be obtained.
    return guarded<int>(1, [&]() -> int {
        XLOPER12 fileName{};
        if (callHost(xlGetName, &fileName, {}) != xlretSuccess) return 1;
        for (const auto& [procedure, row] : registrations()) registerRow(&fileName, procedure, row);
        callHost(xlFree, nullptr, {&fileName});
        return 1;
    });
}

KV_EXPORT int xlAutoClose() {
    // Calls xlfSetName with the host name of each registered function, the function text alone.
    return guarded<int>(1, [&]() -> int {
        for (const auto& entry : registrations()) {
            HostArguments args;
            callHost(xlfSetName, nullptr, {args.text(utf8ToUtf16(entry.second.functionText))});
        }
        return 1;
    });
}

// Registers only the row whose procedure name matches the given one. It returns the value error
// whether or not anything was registered.
KV_EXPORT LPXLOPER12 xlAutoRegister12(LPXLOPER12 name) {
    return guarded<LPXLOPER12>(valueError(), [&]() -> LPXLOPER12 {
        if (name && (name->xltype & xltypeStr) && name->val.str) {
            auto row = registrations().find(utf16ToUtf8(fromCounted(name->val.str)));
            if (row != registrations().end()) {
                XLOPER12 fileName{};
                if (callHost(xlGetName, &fileName, {}) == xlretSuccess) {
                    registerRow(&fileName, row->first, row->second);
                    callHost(xlFree, nullptr, {&fileName});
                }
            }
        }
        return valueError();
    });
}

// snprintf cuts the message to 255 characters plus the terminator.
KV_EXPORT int xlAutoAdd() {
    return guarded<int>(1, [&]() -> int {
        char text[256];
        std::snprintf(text, sizeof text,
                      "Taldren Response Suraface ADDIN for has been successfully added.\nUsing toolbox version %s (%s)",
                      KV_LIB_VERSION, KV_BUILD_ID);
        alert(text);
        return 1;
    });
}

KV_EXPORT int xlAutoRemove() {
    return guarded<int>(1, [&]() -> int {
        alert("Taldren Response Suraface ADDIN for has been successfully unregistered");
        return 1;
    });
}

// Returns the name only when the action coerces to the integer 1; any other action gets the value
// error.
KV_EXPORT LPXLOPER12 xlAddInManagerInfo12(LPXLOPER12 action) {
    return guarded<LPXLOPER12>(valueError(), [&]() -> LPXLOPER12 {
        // Static, so the pointer is still valid after return. Without xlbitDLLFree it is never
        // freed. Element 0 of nameText holds the count of the characters after it.
        static XLOPER12 name;
        static XCHAR nameText[] =
            u"\x1f"
            u"Taldren Response Surfaces ADDIN";
        XLOPER12 asInteger{};
        HostArguments args;
        if (action && callHost(xlCoerce, &asInteger, {action, args.integer(xltypeInt)}) == xlretSuccess &&
            (asInteger.xltype & xltypeInt) && asInteger.val.w == 1) {
            name.xltype = xltypeStr;
            name.val.str = nameText;
            return &name;
        }
        return valueError();
    });
}

// Frees only values carrying both the string bit and the DLL-free bit, as newStringValue makes
// them. The string came from new[], hence delete[].
KV_EXPORT void xlAutoFree12(LPXLOPER12 value) {
    if (!value || !(value->xltype & xltypeStr) || !(value->xltype & xlbitDLLFree)) return;
    delete[] value->val.str;
    delete value;
}

// setHostEntryPoint keeps the first entry and prefers the program's own call-back.
KV_EXPORT void SetExcel12EntryPt(EXCEL12PROC entry) { setHostEntryPoint(entry); }

// ---- worksheet functions ----

KV_EXPORT double wKvEvalRS(const uint16_t* rows, const uint16_t* columns, const double* values, int16_t output,
                           const char* path) {
    // The range's rows times columns must equal the number of inputs: 2 rows of 3 fit a 6-input
    // model. output counts from 1, so output 2 returns outputs[1]. Every failure returns
    // kErrorValue, a NaN.
    return guarded<double>(kErrorValue, [&]() -> double {
        const int handle = PathCache::instance().load(path);
        if (handle < 0 || !rows || !columns || !values) return kErrorValue;
        const int n = modellib::getNInputs(handle);
        const int m = modellib::getNOutputs(handle);
        if (n < 0 || m < 1 || static_cast<long>(*rows) * *columns != n) return kErrorValue;
        if (output < 1 || output > m) return kErrorValue;
        // The values come row by row, whatever the shape of the range.
        std::vector<double> outputs(static_cast<size_t>(m));
        if (!modellib::evaluate(handle, values, outputs.data())) return kErrorValue;
        return outputs[static_cast<size_t>(output - 1)];
    });
}

// On failure, the text quotes the path, or "(null)" when the path is null. On success, it lists
// the file name, then each input and output name, with "(no name)" for a missing one. The host
// frees the result through xlAutoFree12.
KV_EXPORT LPXLOPER12 wKvInfoRS(const char* path) {
    return guarded<LPXLOPER12>(valueError(), [&]() -> LPXLOPER12 {
        const int handle = PathCache::instance().load(path);
        std::string text;
        if (handle <= 0) {
            text = std::string("Taldren Response Surface AddIn is unable to load Response Surface from file\n   '") +
                   (path ? path : "(null)") +
                   "'.\nPlease makes sure provided *.RSS file path is correct and that the \n"
                   "Rezovoru Raradoz Ovezodu has been installed correctly.";
        } else {
            text = "Ostra Response Surface '" + fileNameOf(path ? path : "") + "'\n  Inputs: ";
            for (int i = 0; i < modellib::getNInputs(handle); ++i) {
                const char* name = modellib::getInputName(handle, i);
                text += std::string("\n   - ") + (name ? name : "(no name)");
            }
            text += "'\n  Outputs: ";
            for (int i = 0; i < modellib::getNOutputs(handle); ++i) {
                const char* name = modellib::getOutputName(handle, i);
                text += std::string("\n   - ") + (name ? name : "(no name)");
            }
        }
        return newStringValue(text);
    });
}

// ---- macro functions ----

KV_EXPORT int wLoadResponseSurface(VARIANT* path) {
    // The four bytes before a BSTR hold its length in bytes, so a prefix of 10 means 5 characters.
    // A missing or non-string argument loads the empty path.
    return guarded<int>(-2, [&]() -> int {
        std::string bytes;
        if (path && path->vt == VT_BSTR && path->value.bstrVal) {
            const uint32_t byteLength = reinterpret_cast<const uint32_t*>(path->value.bstrVal)[-1];
            bytes = utf16ToUtf8(std::u16string(path->value.bstrVal, byteLength / sizeof(char16_t)));
        }
        return PathCache::instance().load(bytes.c_str());
    });
}

// The inputs array must hold at least n doubles and the outputs array at least m. Returns 1 when
// modellib::evaluate succeeds and 0 otherwise.
KV_EXPORT int wEvalResponseSurface(int handle, SAFEARRAY** inputs, SAFEARRAY** outputs) {
    return guarded<int>(0, [&]() -> int {
        const int n = modellib::getNInputs(handle);
        const int m = modellib::getNOutputs(handle);
        if (n < 0 || m < 0) return 0;
        const double* in = arrayElements(inputs, static_cast<size_t>(n));
        auto* out = const_cast<double*>(arrayElements(outputs, static_cast<size_t>(m)));
        if (!in || !out) return 0;
        return modellib::evaluate(handle, in, out) ? 1 : 0;
    });
}

// Many points at once, on every core: inputs holds the points' inputs one point after the
// other (as many whole points as it has room for), outputs receives their outputs the same
// way and must have room for all of them. The number of points computed (each with the
// values wEvalResponseSurface gives it; a point not computed has NaN outputs), or -1 when
// the handle or the arrays cannot be used.
KV_EXPORT int wEvalResponseSurfaceBatch(int handle, SAFEARRAY** inputs, SAFEARRAY** outputs) {
    // The number of points is the number of input elements divided by n, rounded down. With 10
    // elements and n = 3 there are 3 points and the last element is ignored; outputs then needs 3
    // × m doubles. The result is that count minus the failures evaluateMany reports.
    return guarded<int>(-1, [&]() -> int {
        const int n = modellib::getNInputs(handle);
        const int m = modellib::getNOutputs(handle);
        if (n < 1 || m < 1 || !inputs || !*inputs) return -1;
        const size_t count = (*inputs)->rgsabound[0].cElements / static_cast<size_t>(n);
        if (count > static_cast<size_t>(std::numeric_limits<int>::max())) return -1;
        const double* in = arrayElements(inputs, count * static_cast<size_t>(n));
        auto* out = const_cast<double*>(arrayElements(outputs, count * static_cast<size_t>(m)));
        if (!in || !out) return -1;
        const long long failed = modellib::evaluateMany(handle, in, count, out, nullptr, 0);
        return failed < 0 ? -1 : static_cast<int>(count - static_cast<size_t>(failed));
    });
}

// Returns 1 when no cached path holds the handle.
KV_EXPORT int wFreeResponseSurface(int handle) { return PathCache::instance().free(handle); }

KV_EXPORT int wGetNInputs(int handle) { return modellib::getNInputs(handle); }

KV_EXPORT int wGetNOutputs(int handle) { return modellib::getNOutputs(handle); }
}
