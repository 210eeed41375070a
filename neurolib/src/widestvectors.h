#pragma once

// Loops marked with this are compiled for the x86-64 levels with 512-bit and 256-bit
// vectors besides the baseline, the widest the processor runs chosen at load. Their files
// are compiled without contraction of products and sums (see CMakeLists.txt), so every
// level computes the same bits.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define KV_WIDEST_VECTORS __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define KV_WIDEST_VECTORS
#endif
