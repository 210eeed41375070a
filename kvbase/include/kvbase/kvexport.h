#pragma once

// Marks a plain, unmangled function as part of a library's public surface.
// Everything else is hidden (the libraries are built with -fvisibility=hidden).
#define KV_EXPORT __attribute__((visibility("default")))

// The version and build identifier that every library and program reports.
#define KV_LIB_VERSION "3.04.0"
#define KV_BUILD_ID "963ad035"
