#ifndef CELLADDIN_CELLADDIN_H
#define CELLADDIN_CELLADDIN_H

/* The functions the add-in library exports, for a host (or a test standing in for one)
 * that loads it. C99 and C++. */

#include <celladdin/hostapi.h>

#define CELLADDIN_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Called by the host as it opens, registers, adds, removes and closes the add-in. */
CELLADDIN_EXPORT int xlAutoOpen(void);
CELLADDIN_EXPORT int xlAutoClose(void);
CELLADDIN_EXPORT LPXLOPER12 xlAutoRegister12(LPXLOPER12 name);
CELLADDIN_EXPORT int xlAutoAdd(void);
CELLADDIN_EXPORT int xlAutoRemove(void);
CELLADDIN_EXPORT LPXLOPER12 xlAddInManagerInfo12(LPXLOPER12 action);
CELLADDIN_EXPORT void xlAutoFree12(LPXLOPER12 value);
/* The host's call-back, given before any other call. */
CELLADDIN_EXPORT void SetExcel12EntryPt(EXCEL12PROC entry);

/* Worksheet functions: one output of the model in the file at path for a range of inputs
 * (rows x columns values, row by row), and a description of the model. */
CELLADDIN_EXPORT double wKvEvalRS(const uint16_t* rows, const uint16_t* columns, const double* values, int16_t output,
                                  const char* path);
CELLADDIN_EXPORT LPXLOPER12 wKvInfoRS(const char* path);

/* Macro functions over handles: load (a path as an automation string), evaluate one point
 * or many (row after row), free, and the model's numbers of inputs and outputs. */
CELLADDIN_EXPORT int wLoadResponseSurface(VARIANT* path);
CELLADDIN_EXPORT int wEvalResponseSurface(int handle, SAFEARRAY** inputs, SAFEARRAY** outputs);
CELLADDIN_EXPORT int wEvalResponseSurfaceBatch(int handle, SAFEARRAY** inputs, SAFEARRAY** outputs);
CELLADDIN_EXPORT int wFreeResponseSurface(int handle);
CELLADDIN_EXPORT int wGetNInputs(int handle);
CELLADDIN_EXPORT int wGetNOutputs(int handle);

#ifdef __cplusplus
}
#endif

#endif
