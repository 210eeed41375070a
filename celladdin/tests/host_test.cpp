// Drives the add-in as the spreadsheet host would, through its exports, and answers the
// host calls it makes.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <testsupport/statusfiles.h>
#include <testsupport/tempdir.h>
#include <vector>

#include <celladdin/hostapi.h>
#include <cmdlib/preparser.h>

#include "hostcalls.h"

using namespace celladdin;

namespace {

// What the add-in asked of the host.
struct HostCall {
    // The host function code the add-in asked for, such as xlGetName, xlfRegister, xlFree or
    // xlcAlert.
    int function;
    std::vector<std::string> arguments;  // texts as UTF-8, numbers in decimal
};

// Shared by every test: MdCallBack12 appends to it, so each test clears it before the steps whose
// calls it checks.
std::vector<HostCall> calls;
// Incremented for each name string handed out with xlbitXLFree and decremented when the add-in
// passes such a string back through xlFree; zero means every string given out was returned.
int liveHostStrings = 0;

// Turns one argument into the text the tests compare. The type bits are tested in the order
// string, integer, number. A double goes through std::to_string, so 2.0 would read "2.000000", and
// an expected "2" shows that the add-in passed an integer.
std::string describe(const XLOPER12* v) {
    if (!v) return "<null>";
    if (v->xltype & xltypeStr) return utf16ToUtf8(fromCounted(v->val.str));
    if (v->xltype & xltypeInt) return std::to_string(v->val.w);
    if (v->xltype & xltypeNum) return std::to_string(v->val.num);
    return "<type " + std::to_string(v->xltype) + ">";
}

}  // namespace

// Exported with default visibility so that the add-in finds it in the test program, as it would
// find the host's own entry point, and sends its host calls here.
extern "C" __attribute__((visibility("default"))) int MdCallBack12(int function, int count, LPXLOPER12* opers,
                                                                   LPXLOPER12 result) {
    // The call is recorded before it is answered, so every call appears in calls, in the order it
    // was made, whatever its function.
    HostCall call{function, {}};
    for (int i = 0; i < count; ++i) call.arguments.push_back(describe(opers[i]));
    calls.push_back(call);
    switch (function) {
        case xlGetName:
            // xlbitXLFree marks the string as the host's, so the add-in must give it back through
            // xlFree; the open test checks this with liveHostStrings.
            result->xltype = xltypeStr | xlbitXLFree;
            result->val.str = newCounted(u"/opt/sheets/libcelladdin.so");
            ++liveHostStrings;
            return xlretSuccess;
        case xlFree:
            // Only arguments carrying xlbitXLFree are released; any other argument is left alone.
            for (int i = 0; i < count; ++i)
                if (opers[i]->xltype & xlbitXLFree) {
                    delete[] opers[i]->val.str;
                    --liveHostStrings;
                }
            return xlretSuccess;
        case xlCoerce:
            result->xltype = xltypeInt;
            // The answer is always an integer, whatever type was asked for. A double is truncated
            // toward zero, so 2.9 becomes 2, and an integer passes through unchanged.
            result->val.w = (opers[0]->xltype & xltypeNum) ? static_cast<int>(opers[0]->val.num) : opers[0]->val.w;
            return xlretSuccess;
        // Registering, alerting and unregistering succeed and leave the result untouched.
        default:
            return xlretSuccess;
    }
}

namespace {

template <typename F>
F entry(const char* name) {
    // The static is per instantiation of F, so each function type loads the library once; dlopen
    // of a path that is already loaded returns the same handle. RTLD_NOW resolves every symbol at
    // load, so an unresolved import fails here.
    static void* addin = dlopen(CELLADDIN_PATH, RTLD_NOW);
    EXPECT_NE(addin, nullptr) << dlerror();
    // dlsym is not called with a null handle, because a null handle would mean searching the
    // default scope.
    void* symbol = addin ? dlsym(addin, name) : nullptr;
    EXPECT_NE(symbol, nullptr) << name;
    return reinterpret_cast<F>(symbol);
}

// The example model as a binary status file in a fresh directory.
class PlateModel {
public:
    PlateModel() : path_(dir_ / "plate.rss") { EXPECT_TRUE(testsupport::writeStatusFromTextFile(PLATE_MODEL, path_)); }
    const std::string& path() const { return path_; }

private:
    // Declared before path_ so that the directory exists when path_ is built from it.
    testsupport::TempDir dir_;
    std::string path_;
};

using Proc = int (*)();
using ValueProc = LPXLOPER12 (*)(LPXLOPER12);

// Opening asks for the add-in's file name, registers the two functions (file, procedure, type
// text, function name, argument names) and then frees the name; closing unregisters each function
// by name.
TEST(AddInEntryPoints, OpenRegistersBothWorksheetFunctions) {
    calls.clear();
    EXPECT_EQ(entry<Proc>("xlAutoOpen")(), 1);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].function, xlGetName);
    const std::string file = "/opt/sheets/libcelladdin.so";
    EXPECT_EQ(calls[1].function, xlfRegister);
    EXPECT_EQ(calls[1].arguments,
              (std::vector<std::string>{file, "wKvEvalRS", "BOIC!", "KvEvalRS", "Array,Output,Path"}));
    EXPECT_EQ(calls[2].arguments, (std::vector<std::string>{file, "wKvInfoRS", "QC!", "KvInfoRS", "Path"}));
    EXPECT_EQ(calls[3].function, xlFree);
    EXPECT_EQ(liveHostStrings, 0) << "the file name is given back to the host";

    calls.clear();
    EXPECT_EQ(entry<Proc>("xlAutoClose")(), 1);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].function, xlfSetName);
    EXPECT_EQ(calls[0].arguments, std::vector<std::string>{"KvEvalRS"});
    EXPECT_EQ(calls[1].arguments, std::vector<std::string>{"KvInfoRS"});
}

// The requested name matches wKvInfoRS without regard to case, and registering it makes three host
// calls: get name, register, free. An unknown name makes no host call at all, not even xlGetName.
TEST(AddInEntryPoints, RegisterOnDemandMatchesProceduresWithoutCase) {
    HostArguments args;
    calls.clear();
    LPXLOPER12 result = entry<ValueProc>("xlAutoRegister12")(args.text(u"WKVINFORS"));
    EXPECT_EQ(result->xltype, xltypeErr);
    EXPECT_EQ(result->val.err, xlerrValue);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].arguments[1], "wKvInfoRS");

    calls.clear();
    entry<ValueProc>("xlAutoRegister12")(args.text(u"wKvNothing"));
    EXPECT_TRUE(calls.empty());
}

// The second alert argument is 2, passed as an integer. Element 0 of the manager's name is its
// length: 7+1+8+1+8+1+5 = 31 characters.
TEST(AddInEntryPoints, AlertsAndManagerInformation) {
    calls.clear();
    EXPECT_EQ(entry<Proc>("xlAutoAdd")(), 1);
    EXPECT_EQ(entry<Proc>("xlAutoRemove")(), 1);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].function, xlcAlert);
    EXPECT_EQ(calls[0].arguments,
              (std::vector<std::string>{"Taldren Response Suraface ADDIN for has been successfully added.\n"
                                        "Using toolbox version 3.04.0 (963ad035)",
                                        "2"}));
    EXPECT_EQ(calls[1].arguments, (std::vector<std::string>{
                                      "Taldren Response Suraface ADDIN for has been successfully unregistered", "2"}));

    XLOPER12 action{};
    action.xltype = xltypeNum;
    action.val.num = 1.0;
    LPXLOPER12 name = entry<ValueProc>("xlAddInManagerInfo12")(&action);
    ASSERT_TRUE(name->xltype & xltypeStr);
    EXPECT_EQ(name->val.str[0], 31);
    EXPECT_EQ(utf16ToUtf8(fromCounted(name->val.str)), "Taldren Response Surfaces ADDIN");
    action.val.num = 2.0;
    // Any action other than 1 gives #VALUE!.
    LPXLOPER12 other = entry<ValueProc>("xlAddInManagerInfo12")(&action);
    EXPECT_EQ(other->xltype, xltypeErr);
    EXPECT_EQ(other->val.err, xlerrValue);
}

using EvalProc = double (*)(const uint16_t*, const uint16_t*, const double*, int16_t, const char*);
using InfoProc = LPXLOPER12 (*)(const char*);
using FreeProc = void (*)(LPXLOPER12);

// The shape is passed by pointer alongside the values. Outputs are numbered from 1, so with one
// output both 0 and 2 give NaN. Both a 1×2 row and a 2×1 column are accepted.
double evalCell(std::vector<double> values, uint16_t rows, uint16_t columns, int16_t output, const std::string& path) {
    return entry<EvalProc>("wKvEvalRS")(&rows, &columns, values.data(), output, path.c_str());
}

TEST(WorksheetFunctions, EvaluateChoosesAnOutputOrGivesTheErrorValue) {
    PlateModel model;
    EXPECT_DOUBLE_EQ(evalCell({1, 10}, 1, 2, 1, model.path()), 2.5) << "a sample point";
    EXPECT_DOUBLE_EQ(evalCell({2, 20}, 2, 1, 1, model.path()), 0.62) << "a column range";
    EXPECT_TRUE(std::isnan(evalCell({1, 10}, 1, 2, 0, model.path())));
    EXPECT_TRUE(std::isnan(evalCell({1, 10}, 1, 2, 2, model.path())));
    EXPECT_TRUE(std::isnan(evalCell({1, 10, 3}, 1, 3, 1, model.path()))) << "three values for two inputs";
    EXPECT_TRUE(std::isnan(evalCell({1, 10}, 1, 2, 1, "/no/such/model.rss")));
}

TEST(WorksheetFunctions, InformationDescribesTheSurfaceOrExplainsTheFailure) {
    PlateModel model;
    LPXLOPER12 info = entry<InfoProc>("wKvInfoRS")(model.path().c_str());
    // xlbitDLLFree leaves the string with the add-in, which is why each result is handed back
    // through xlAutoFree12.
    ASSERT_EQ(info->xltype, xltypeStr | xlbitDLLFree);
    EXPECT_EQ(
        utf16ToUtf8(fromCounted(info->val.str)),
        "Ostra Response Surface 'plate.rss'\n  Inputs: \n   - thickness\n   - load'\n  Outputs: \n   - deflection");
    entry<FreeProc>("xlAutoFree12")(info);

    LPXLOPER12 missing = entry<InfoProc>("wKvInfoRS")("/no/such/dir/m.rss");
    EXPECT_EQ(utf16ToUtf8(fromCounted(missing->val.str)),
              "Taldren Response Surface AddIn is unable to load Response Surface from file\n   '/no/such/dir/m.rss'.\n"
              "Please makes sure provided *.RSS file path is correct and that the \n"
              "Rezovoru Raradoz Ovezodu has been installed correctly.");
    entry<FreeProc>("xlAutoFree12")(missing);
    LPXLOPER12 none = entry<InfoProc>("wKvInfoRS")(nullptr);
    // A null path still gives a message, naming the path as '(null)'.
    EXPECT_NE(utf16ToUtf8(fromCounted(none->val.str)).find("'(null)'"), std::string::npos);
    entry<FreeProc>("xlAutoFree12")(none);
}

// A BSTR: the byte length in the four bytes before the characters.
struct Bstr {
    // Two units hold the four-byte length, then come the characters and one zero unit from
    // value-initialisation; "ab" takes 5 units with a prefix of 4 bytes.
    explicit Bstr(const std::u16string& text) : block(2 + text.size() + 1) {
        const uint32_t bytes = static_cast<uint32_t>(text.size() * sizeof(char16_t));
        std::memcpy(block.data(), &bytes, sizeof bytes);
        std::copy(text.begin(), text.end(), block.begin() + 2);
    }
    // Points past the prefix, at the first character.
    BSTR get() { return block.data() + 2; }
    std::vector<char16_t> block;
};

struct DoubleArray {
    // A one-dimension array over the vector. Tests must reset pvData after assigning to values,
    // because the assignment may reallocate.
    explicit DoubleArray(size_t n, int32_t lowerBound = 0) : values(n) {
        array.cDims = 1;
        array.cbElements = sizeof(double);
        array.pvData = values.data();
        array.rgsabound[0].cElements = static_cast<uint32_t>(n);
        array.rgsabound[0].lLbound = lowerBound;
        pointer = &array;
    }
    std::vector<double> values;
    // Zero-initialised so that every field not set here is zero.
    SAFEARRAY array{};
    // Lets tests pass the SAFEARRAY** that the evaluation exports take.
    SAFEARRAY* pointer;
};

using LoadProc = int (*)(VARIANT*);
using EvalHandleProc = int (*)(int, SAFEARRAY**, SAFEARRAY**);
using HandleProc = int (*)(int);

TEST(MacroFunctions, LoadEvaluateAndFreeByHandleThroughThePathCache) {
    PlateModel model;
    Bstr path(utf8ToUtf16(model.path()));
    VARIANT v{};
    v.vt = VT_BSTR;
    v.value.bstrVal = path.get();
    const int handle = entry<LoadProc>("wLoadResponseSurface")(&v);
    ASSERT_GE(handle, 1);

    // The same path again is the same surface; in other letters it names another file, as
    // the file system sees it: missing at first, then a surface of its own.
    Bstr samePath(utf8ToUtf16(model.path()));
    v.value.bstrVal = samePath.get();
    EXPECT_EQ(entry<LoadProc>("wLoadResponseSurface")(&v), handle);
    std::string upper = model.path();
    // Replaces the last nine characters, "plate.rss", with upper-case letters. The file system
    // tells the names apart, so the load gives -1 until a file with that name exists.
    upper.replace(upper.size() - 9, 9, "PLATE.RSS");
    Bstr otherPath(utf8ToUtf16(upper));
    v.value.bstrVal = otherPath.get();
    EXPECT_EQ(entry<LoadProc>("wLoadResponseSurface")(&v), -1);
    std::filesystem::copy_file(model.path(), upper);
    const int other = entry<LoadProc>("wLoadResponseSurface")(&v);
    EXPECT_GE(other, 1);
    EXPECT_NE(other, handle);
    // Frees the second surface before its file is removed.
    EXPECT_EQ(entry<HandleProc>("wFreeResponseSurface")(other), 1);
    std::filesystem::remove(upper);

    EXPECT_EQ(entry<HandleProc>("wGetNInputs")(handle), 2);
    EXPECT_EQ(entry<HandleProc>("wGetNOutputs")(handle), 1);
    DoubleArray in(2), out(1);
    in.values = {3, 20};
    in.array.pvData = in.values.data();
    // A successful single evaluation returns 1 and writes into out.values through pvData.
    EXPECT_EQ(entry<EvalHandleProc>("wEvalResponseSurface")(handle, &in.pointer, &out.pointer), 1);
    EXPECT_DOUBLE_EQ(out.values[0], 0.18);

    // Arrays that do not hold what the surface needs are refused, not read past.
    DoubleArray shortIn(1), offsetIn(2, 1), noOut(0);
    // One value for two inputs, a lower bound of 1, no output slot, a null array and an unknown
    // handle each give 0.
    EXPECT_EQ(entry<EvalHandleProc>("wEvalResponseSurface")(handle, &shortIn.pointer, &out.pointer), 0);
    EXPECT_EQ(entry<EvalHandleProc>("wEvalResponseSurface")(handle, &offsetIn.pointer, &out.pointer), 0);
    EXPECT_EQ(entry<EvalHandleProc>("wEvalResponseSurface")(handle, &in.pointer, &noOut.pointer), 0);
    EXPECT_EQ(entry<EvalHandleProc>("wEvalResponseSurface")(handle, nullptr, &out.pointer), 0);
    EXPECT_EQ(entry<EvalHandleProc>("wEvalResponseSurface")(999, &in.pointer, &out.pointer), 0);

    // Many points in one call: the values of one point at a time, bit for bit.
    DoubleArray many(7), manyOut(3);  // room for three whole points; the last value is left
    many.values = {3, 20, 2, 10, 4, 35, 99};
    many.array.pvData = many.values.data();
    // 7 values at 2 inputs a point make 3 whole points with one value left over; the result is the
    // number of points evaluated.
    EXPECT_EQ(entry<EvalHandleProc>("wEvalResponseSurfaceBatch")(handle, &many.pointer, &manyOut.pointer), 3);
    for (size_t p = 0; p < 3; ++p) {
        in.values = {many.values[2 * p], many.values[2 * p + 1]};
        in.array.pvData = in.values.data();
        ASSERT_EQ(entry<EvalHandleProc>("wEvalResponseSurface")(handle, &in.pointer, &out.pointer), 1);
        // Exact equality: batch and single evaluation must agree bit for bit.
        EXPECT_EQ(manyOut.values[p], out.values[0]) << p;
    }
    DoubleArray twoOut(2);
    // Failures of the batch give -1, where the single evaluation gives 0; two slots cannot hold
    // three points.
    EXPECT_EQ(entry<EvalHandleProc>("wEvalResponseSurfaceBatch")(handle, &many.pointer, &twoOut.pointer), -1)
        << "no room for every output";
    EXPECT_EQ(entry<EvalHandleProc>("wEvalResponseSurfaceBatch")(handle, &offsetIn.pointer, &manyOut.pointer), -1);
    EXPECT_EQ(entry<EvalHandleProc>("wEvalResponseSurfaceBatch")(999, &many.pointer, &manyOut.pointer), -1);
    EXPECT_EQ(entry<EvalHandleProc>("wEvalResponseSurfaceBatch")(handle, nullptr, &manyOut.pointer), -1);

    EXPECT_EQ(entry<HandleProc>("wFreeResponseSurface")(handle), 1);
    // A freed handle is unknown afterwards, yet freeing it again still reports 1.
    EXPECT_EQ(entry<HandleProc>("wGetNInputs")(handle), -1);
    EXPECT_EQ(entry<HandleProc>("wFreeResponseSurface")(handle), 1) << "not in the cache any more";

    VARIANT notText{};
    notText.vt = VT_R8;
    // A VARIANT that holds no BSTR, or a null pointer, gives a negative result.
    EXPECT_LT(entry<LoadProc>("wLoadResponseSurface")(&notText), 0);
    EXPECT_LT(entry<LoadProc>("wLoadResponseSurface")(nullptr), 0);
}

}  // namespace
