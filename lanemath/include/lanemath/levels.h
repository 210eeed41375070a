#pragma once
// The vector level every library's kernels run at, chosen once per process: the widest
// x86-64 level the processor runs (4: 512-bit vectors, 3: 256-bit vectors with fused
// multiply-add, 0: the baseline), capped by the environment variable KV_KERNEL_LEVEL (0 or
// 3), so that runs can be compared across machines and the tests cover every level on one.
// Kernels compute the same bits at every level; the level only decides how fast.

#include <cstdlib>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// Kernels are compiled for levels 3 and 4 besides the baseline.
#define KV_VECTOR_LEVELS 1
#endif

namespace lanemath {

inline int kernelLevel() {
    static const int level = [] {
#ifdef KV_VECTOR_LEVELS
        const char* capText = std::getenv("KV_KERNEL_LEVEL");
        const int cap = capText && *capText ? std::atoi(capText) : 4;
        __builtin_cpu_init();
        if (cap >= 4 && __builtin_cpu_supports("x86-64-v4")) return 4;
        if (cap >= 3 && __builtin_cpu_supports("x86-64-v3")) return 3;
#endif
        return 0;
    }();
    return level;
}

#if defined(KV_VECTOR_LEVELS) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// work() compiled once per level, everything it calls that can be inlined inlined into it,
// and run in the copy of kernelLevel(). A kernel written as plain loops over doubles thus
// runs on the vector units the chosen level has.
template <class Work>
[[gnu::target("arch=x86-64-v4"), gnu::flatten]] void runAtLevel4(const Work& work) {
    work();
}
template <class Work>
[[gnu::target("arch=x86-64-v3"), gnu::flatten]] void runAtLevel3(const Work& work) {
    work();
}
template <class Work>
[[gnu::flatten]] void runAtLevel0(const Work& work) {
    work();
}
template <class Work>
void atKernelLevel(const Work& work) {
    switch (kernelLevel()) {
        case 4:
            runAtLevel4(work);
            return;
        case 3:
            runAtLevel3(work);
            return;
        default:
            runAtLevel0(work);
    }
}
#else
template <class Work>
void atKernelLevel(const Work& work) {
    work();
}
#endif

}  // namespace lanemath
