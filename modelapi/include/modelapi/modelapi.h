#pragma once

// Loading and evaluating response-surface status files from any program.
//
//   moduleInit(stderr);                       // once; messages go to the stream (or null)
//   int h = loadResponseSurface("m.rss");     // 1 or more, -1 missing file, -2 invalid
//   evalResponseSurface(h, inputs, outputs);  // getNInputs(h) in, getNOutputs(h) out
//   freeResponseSurface(h);
//   moduleRelease();

#include <cstdio>

#include <oslib/kvexport.h>

extern "C" {
KV_EXPORT bool moduleInit(FILE* log);
KV_EXPORT void moduleRelease();
KV_EXPORT int loadResponseSurface(const char* path);
KV_EXPORT bool evalResponseSurface(int handle, const double* inputs, double* outputs);
KV_EXPORT bool freeResponseSurface(int handle);
KV_EXPORT int getNInputs(int handle);
KV_EXPORT int getNOutputs(int handle);
// Valid until the handle is freed or the module released; not to be freed by the caller.
KV_EXPORT const char* getInputNameRef(int handle, int index);
KV_EXPORT const char* getOutputNameRef(int handle, int index);
KV_EXPORT const char* getModuleVersion();
KV_EXPORT const char* getModuleBuildId();
}
