// Time of evalResponseSurfaceBatch on a file of points, for each thread count asked for, and
// a check that the batch gives bit for bit what evalResponseSurface gives point by point.
//
// Usage: evaluate_bench MODEL.rss POINTS.f64 THREADS [THREADS...]
// POINTS.f64 holds raw little-endian doubles, row-major, as many per point as the model has
// inputs (make_sets.py writes it). Prints one line per thread count:
//   threads seconds points_per_second
// (the best of three runs). Exit status 0 when every checked point agreed, 1 when one did
// not, 2 for a command line or file that cannot be used.

#include <modelapi/modelapi.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace {

static_assert(std::endian::native == std::endian::little, "points files are little-endian doubles");

constexpr int kRuns = 3;
// Enough points to meet every branch the models take (inside and outside the samples'
// range), few enough that the one-at-a-time reference stays short next to the timed runs.
constexpr long long kChecked = 10000;
constexpr int kReportedMismatches = 5;

int usage() {
    std::fprintf(stderr, "Usage: evaluate_bench MODEL.rss POINTS.f64 THREADS [THREADS...]\n");
    return 2;
}

bool parseThreads(const char* text, int& threads) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > 4096) return false;
    threads = static_cast<int>(value);
    return true;
}

bool readPoints(const char* path, size_t nInputs, std::vector<double>& values, long long& count) {
    std::error_code error;
    const auto bytes = std::filesystem::file_size(path, error);
    const size_t rowBytes = nInputs * sizeof(double);
    if (error || bytes == 0 || bytes % rowBytes != 0) {
        std::fprintf(stderr, "%s: not rows of %zu doubles\n", path, nInputs);
        return false;
    }
    values.resize(bytes / sizeof(double));
    std::ifstream in(path, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(bytes))) {
        std::fprintf(stderr, "%s: cannot be read\n", path);
        return false;
    }
    count = static_cast<long long>(bytes / rowBytes);
    return true;
}

// Compares the batch's first points with single calls; returns the number that differ.
long long mismatches(int handle, const std::vector<double>& inputs, const std::vector<double>& outputs,
                     const std::vector<unsigned char>& ok, size_t nInputs, size_t nOutputs, long long count,
                     int threads) {
    std::vector<double> reference(nOutputs);
    long long differing = 0;
    const long long checked = std::min(count, kChecked);
    for (long long i = 0; i < checked; ++i) {
        const size_t at = static_cast<size_t>(i);
        const double* batch = outputs.data() + at * nOutputs;
        std::fill(reference.begin(), reference.end(), std::numeric_limits<double>::quiet_NaN());
        const bool computed = evalResponseSurface(handle, inputs.data() + at * nInputs, reference.data());
        // A point the single call refuses must come back as not computed, its outputs NaN.
        const bool same =
            computed ? ok[at] == 1 && std::memcmp(batch, reference.data(), nOutputs * sizeof(double)) == 0
                     : ok[at] == 0 && std::all_of(batch, batch + nOutputs, [](double v) { return std::isnan(v); });
        if (same) continue;
        if (differing < kReportedMismatches) {
            std::fprintf(stderr, "threads %d, point %lld: batch ok=%d, single %s; batch/single:", threads, i, ok[at],
                         computed ? "computed" : "refused");
            for (size_t k = 0; k < nOutputs; ++k) std::fprintf(stderr, " %.17g/%.17g", batch[k], reference[k]);
            std::fprintf(stderr, "\n");
        }
        ++differing;
    }
    return differing;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return usage();
    std::vector<int> threadCounts;
    for (int a = 3; a < argc; ++a) {
        int threads = 0;
        if (!parseThreads(argv[a], threads)) {
            std::fprintf(stderr, "not a thread count: %s\n", argv[a]);
            return usage();
        }
        threadCounts.push_back(threads);
    }

    moduleInit(nullptr);
    const int handle = loadResponseSurface(argv[1]);
    if (handle < 1) {
        std::fprintf(stderr, "%s: cannot be loaded (%d)\n", argv[1], handle);
        moduleRelease();
        return 2;
    }
    const int nIn = getNInputs(handle), nOut = getNOutputs(handle);
    if (nIn < 1 || nOut < 1) {
        std::fprintf(stderr, "%s: %d inputs, %d outputs\n", argv[1], nIn, nOut);
        moduleRelease();
        return 2;
    }
    const size_t nInputs = static_cast<size_t>(nIn), nOutputs = static_cast<size_t>(nOut);

    std::vector<double> inputs;
    long long count = 0;
    if (!readPoints(argv[2], nInputs, inputs, count)) {
        moduleRelease();
        return 2;
    }
    std::vector<double> outputs(static_cast<size_t>(count) * nOutputs);
    std::vector<unsigned char> ok(static_cast<size_t>(count));

    int status = 0;
    std::printf("# %s: %lld points of %zu inputs, %zu outputs; best of %d runs\n", argv[1], count, nInputs, nOutputs,
                kRuns);
    std::printf("# threads seconds points_per_second\n");
    for (const int threads : threadCounts) {
        double best = std::numeric_limits<double>::infinity();
        long long notComputed = 0;
        for (int run = 0; run < kRuns; ++run) {
            // Stale values from the previous run must not pass for this run's.
            std::fill(outputs.begin(), outputs.end(), 0.0);
            std::fill(ok.begin(), ok.end(), 2);
            const auto start = std::chrono::steady_clock::now();
            notComputed = evalResponseSurfaceBatch(handle, inputs.data(), outputs.data(), count, threads, ok.data());
            const auto stop = std::chrono::steady_clock::now();
            if (notComputed < 0) {
                std::fprintf(stderr, "threads %d: the batch call failed (%lld)\n", threads, notComputed);
                moduleRelease();
                return 2;
            }
            best = std::min(best, std::chrono::duration<double>(stop - start).count());
        }
        if (notComputed > 0) std::fprintf(stderr, "threads %d: %lld points not computed\n", threads, notComputed);
        const long long differing = mismatches(handle, inputs, outputs, ok, nInputs, nOutputs, count, threads);
        if (differing > 0) {
            std::fprintf(stderr, "threads %d: %lld of the first %lld points differ from single evaluation\n", threads,
                         differing, std::min(count, kChecked));
            status = 1;
        }
        std::printf("%d %.6f %.6g\n", threads, best, best > 0.0 ? static_cast<double>(count) / best : 0.0);
        std::fflush(stdout);
    }

    freeResponseSurface(handle);
    moduleRelease();
    return status;
}
