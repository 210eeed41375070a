/* The add-in's declarations and types compile as C99. */
#include <celladdin/celladdin.h>

int addinHeaderCheck(void);

int addinHeaderCheck(void) {
    int (*nInputs)(int) = wGetNInputs;
    XLOPER12 value;
    value.xltype = xltypeNum;
    value.val.num = 1.0;
    return (int)sizeof(VARIANT) + (int)value.val.num + (nInputs == wGetNOutputs);
}
