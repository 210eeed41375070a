#ifndef CELLADDIN_HOSTAPI_H
#define CELLADDIN_HOSTAPI_H

/* The spreadsheet host's add-in interface and the automation types, as far as the add-in
 * uses them. Values and numbers are the host's documented ones. C99 and C++. */

#include <stdint.h>

/* A wide character of the host: 16 bits. Strings are counted: element 0 is the length. */
#ifdef __cplusplus
typedef char16_t XCHAR;
#else
typedef uint16_t XCHAR;
#endif

/* Type bits of a host value. */
enum {
    xltypeNum = 0x0001,
    xltypeStr = 0x0002,
    xltypeBool = 0x0004,
    xltypeErr = 0x0010,
    xltypeMissing = 0x0080,
    xltypeNil = 0x0100,
    xltypeInt = 0x0800,
    xlbitXLFree = 0x1000,
    xlbitDLLFree = 0x4000
};

/* Error codes a value of type xltypeErr carries. */
enum { xlerrValue = 15 };

/* Host functions the add-in calls. */
enum {
    xlSpecial = 0x4000,
    xlCommand = 0x8000,
    xlFree = 0 | xlSpecial,
    xlCoerce = 2 | xlSpecial,
    xlGetName = 9 | xlSpecial,
    xlfSetName = 88,
    xlfRegister = 149,
    xlcAlert = 118 | xlCommand
};

/* Results of host calls. */
enum { xlretSuccess = 0, xlretFailed = 32 };

typedef struct XLOPER12 {
    union {
        double num;
        XCHAR* str;
        int xbool;
        int err;
        int w;
    } val;
    uint32_t xltype;
} XLOPER12;
typedef XLOPER12* LPXLOPER12;

/* The host's call-back: function number, result, argument count, arguments. */
typedef int (*EXCEL12PROC)(int xlfn, int coll, LPXLOPER12* opers, LPXLOPER12 operRes);

/* Automation types of the macro functions. */
typedef XCHAR* BSTR; /* length-prefixed (4 bytes before the characters), zero-terminated */

enum { VT_EMPTY = 0, VT_R8 = 5, VT_BSTR = 8 };

typedef struct VARIANT {
    uint16_t vt;
    uint16_t reserved1, reserved2, reserved3;
    union {
        double dblVal;
        BSTR bstrVal;
    } value;
} VARIANT;

typedef struct SAFEARRAYBOUND {
    uint32_t cElements;
    int32_t lLbound;
} SAFEARRAYBOUND;

/* A one-dimensional array of doubles. */
typedef struct SAFEARRAY {
    uint16_t cDims;
    uint16_t fFeatures;
    uint32_t cbElements;
    uint32_t cLocks;
    void* pvData;
    SAFEARRAYBOUND rgsabound[1];
} SAFEARRAY;

#endif
