#include "rowpredictions.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numeric>

#include <oslib/taskpool.h>

namespace fittool {

namespace {

constexpr size_t kChunk = 64;

// A step through 0 … n−1 that visits every row once and keeps consecutive visits far apart:
// near n divided by the golden ratio, and prime to n.
size_t spreadingStep(size_t n) {
    if (n < 3) return 1;
    size_t step = std::max<size_t>(1, static_cast<size_t>(static_cast<double>(n) * 0.6180339887498949));
    while (std::gcd(step, n) != 1) ++step;
    return step;
}

}  // namespace

RowPredictions predictRows(const modellib::MetaModel& model, const Table& table, const std::vector<size_t>& inputs,
                           size_t nOutputs, unsigned threads, std::chrono::steady_clock::time_point deadline) {
    const size_t n = table.rows;
    RowPredictions result;
    result.values.assign(nOutputs, std::vector<double>(n, std::numeric_limits<double>::quiet_NaN()));
    result.tried.assign(n, 0);
    const size_t step = spreadingStep(n);
    std::atomic<size_t> tried{0};
    std::atomic<bool> late{false};
    kvRss::IRspSrf& surface = *model.getSurface();
    const size_t chunks = (n + kChunk - 1) / kChunk;
    sys::tasks::forEach(
        chunks,
        [&](size_t chunk) {
            // The first chunk is always done; after the deadline no other begins.
            if (chunk > 0 && (late || std::chrono::steady_clock::now() >= deadline)) {
                late = true;
                return;
            }
            std::vector<double> x(inputs.size()), y(nOutputs);
            const size_t first = chunk * kChunk, end = std::min(n, first + kChunk);
            for (size_t k = first; k < end; ++k) {
                // k and step are below the row count, far below 2^32: the product fits.
                const size_t row = k * step % n;
                for (size_t j = 0; j < inputs.size(); ++j) x[j] = table.at(row, inputs[j]);
                bool ok = surface.evaluate(x.data(), y.data());
                for (double value : y) ok = ok && std::isfinite(value);
                // Each row is written by the one thread that took its chunk.
                for (size_t o = 0; o < nOutputs; ++o) result.values[o][row] = ok ? y[o] : result.values[o][row];
                result.tried[row] = 1;
            }
            tried += end - first;
        },
        threads);
    result.count = tried;
    return result;
}

}  // namespace fittool
