#pragma once

#include <kvbase/kvexport.h>

// Every library exports these three entry points; the version tool looks them up by name.
extern "C" {
KV_EXPORT const char* kvLibVersion();
KV_EXPORT const char* kvBuildId();
KV_EXPORT void kvExplore();
}
