#pragma once

// The spreadsheet host's add-in interface and the automation types, as far as the add-in
// uses them. Values and numbers are the host's documented ones.

#include <cstdint>

#include <kvbase/kvexport.h>

// A wide character of the host: 16 bits. Strings are counted: element 0 is the length.
typedef char16_t XCHAR;

// Type bits of a host value.
enum : uint32_t {
    xltypeNum = 0x0001,
    xltypeStr = 0x0002,
    xltypeBool = 0x0004,
    xltypeErr = 0x0010,
    xltypeMissing = 0x0080,
    xltypeNil = 0x0100,
    xltypeInt = 0x0800,
    xlbitXLFree = 0x1000,
    xlbitDLLFree = 0x4000,
};

// Error codes a value of type xltypeErr carries.
enum : int { xlerrValue = 15 };

// Host functions the add-in calls.
enum : int {
    xlSpecial = 0x4000,
    xlCommand = 0x8000,
    xlFree = 0 | xlSpecial,
    xlCoerce = 2 | xlSpecial,
    xlGetName = 9 | xlSpecial,
    xlfSetName = 88,
    xlfRegister = 149,
    xlcAlert = 118 | xlCommand,
};

// Results of host calls.
enum : int { xlretSuccess = 0, xlretFailed = 32 };

struct XLOPER12 {
    union {
        double num;
        XCHAR* str;
        int xbool;
        int err;
        int w;
    } val;
    uint32_t xltype;
};
typedef XLOPER12* LPXLOPER12;

// The host's call-back: function number, result, argument count, arguments.
typedef int (*EXCEL12PROC)(int xlfn, int coll, LPXLOPER12* opers, LPXLOPER12 operRes);

// Automation types of the macro functions.
typedef char16_t* BSTR;  // length-prefixed (4 bytes before the characters), zero-terminated

enum : uint16_t { VT_EMPTY = 0, VT_R8 = 5, VT_BSTR = 8 };

struct VARIANT {
    uint16_t vt;
    uint16_t reserved1, reserved2, reserved3;
    union {
        double dblVal;
        BSTR bstrVal;
    };
};

struct SAFEARRAYBOUND {
    uint32_t cElements;
    int32_t lLbound;
};

// A one-dimensional array of doubles.
struct SAFEARRAY {
    uint16_t cDims;
    uint16_t fFeatures;
    uint32_t cbElements;
    uint32_t cLocks;
    void* pvData;
    SAFEARRAYBOUND rgsabound[1];
};
