// GFLOP/s of the matrix product, the LU solve with one right-hand side and the singular value
// decomposition at n = 100, 500, 1000. Built twice: against the matrix library, and with
// KV_BENCH_OPENBLAS against OpenBLAS (cblas_dgemm, LAPACKE_dgesv, LAPACKE_dgesvd) so that the
// two runs can be put side by side. Flop counts are the customary ones: 2n^3 for the product,
// 2n^3/3 + 2n^2 for the solve and a nominal 22n^3 for the SVD with both singular-vector sets;
// both sides use the same counts, so the ratio is the ratio of times. Copying the input
// (which every solver overwrites) is timed on both sides.

#include "matrix/mtr.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#ifdef KV_BENCH_OPENBLAS
#include <cblas.h>
#include <lapacke.h>
#endif

namespace {

std::vector<double> randomData(std::size_t count, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> v(count);
    for (double& x : v) x = dist(gen);
    return v;
}

void setRate(benchmark::State& state, double flops) {
    state.counters["GFLOPS"] = benchmark::Counter(flops * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

#ifndef KV_BENCH_OPENBLAS

mtr::Full<double> toFull(const std::vector<double>& v, std::size_t r, std::size_t c) {
    mtr::Full<double> m(r, c);
    std::memcpy(m.data(), v.data(), v.size() * sizeof(double));
    return m;
}

void product(benchmark::State& state) {
    const std::size_t n = std::size_t(state.range(0));
    const mtr::Full<double> a = toFull(randomData(n * n, 1), n, n), b = toFull(randomData(n * n, 2), n, n);
    for (auto _ : state) {
        mtr::Full<double> c = a * b;
        benchmark::DoNotOptimize(c.data());
    }
    setRate(state, 2.0 * n * n * n);
}

void luSolve(benchmark::State& state) {
    const std::size_t n = std::size_t(state.range(0));
    const mtr::Full<double> a = toFull(randomData(n * n, 3), n, n), b = toFull(randomData(n, 4), n, 1);
    for (auto _ : state) {
        mtr::Full<double> af(a), bf(b), x;
        if (!mtr::luSolve(x, af, bf)) state.SkipWithError("singular");
        benchmark::DoNotOptimize(x.data());
    }
    setRate(state, 2.0 / 3.0 * n * n * n + 2.0 * n * n);
}

void svd(benchmark::State& state) {
    const std::size_t n = std::size_t(state.range(0));
    const mtr::Full<double> a = toFull(randomData(n * n, 5), n, n);
    for (auto _ : state) {
        mtr::Full<double> u(a), w, v;
        if (!mtr::svd(u, w, v)) state.SkipWithError("no convergence");
        benchmark::DoNotOptimize(w.data());
    }
    setRate(state, 22.0 * n * n * n);
}

#else

// Column-major calls on the row-major data: the factorisations then work on the transpose,
// which costs the same and spares LAPACKE a layout conversion.
void product(benchmark::State& state) {
    openblas_set_num_threads(1);
    const int n = int(state.range(0));
    const std::vector<double> a = randomData(std::size_t(n) * n, 1), b = randomData(std::size_t(n) * n, 2);
    std::vector<double> c(std::size_t(n) * n);
    for (auto _ : state) {
        cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0, a.data(), n, b.data(), n, 0.0, c.data(),
                    n);
        benchmark::DoNotOptimize(c.data());
    }
    setRate(state, 2.0 * n * n * n);
}

void luSolve(benchmark::State& state) {
    openblas_set_num_threads(1);
    const int n = int(state.range(0));
    const std::vector<double> a = randomData(std::size_t(n) * n, 3), b = randomData(std::size_t(n), 4);
    std::vector<lapack_int> piv(static_cast<std::size_t>(n));
    for (auto _ : state) {
        std::vector<double> af(a), bf(b);
        if (LAPACKE_dgesv(LAPACK_COL_MAJOR, n, 1, af.data(), n, piv.data(), bf.data(), n) != 0)
            state.SkipWithError("singular");
        benchmark::DoNotOptimize(bf.data());
    }
    setRate(state, 2.0 / 3.0 * n * n * n + 2.0 * n * n);
}

void svd(benchmark::State& state) {
    openblas_set_num_threads(1);
    const int n = int(state.range(0));
    const std::vector<double> a = randomData(std::size_t(n) * n, 5);
    std::vector<double> s(static_cast<std::size_t>(n)), u(std::size_t(n) * n), vt(std::size_t(n) * n),
        superb(static_cast<std::size_t>(n));
    for (auto _ : state) {
        std::vector<double> af(a);
        if (LAPACKE_dgesvd(LAPACK_COL_MAJOR, 'S', 'A', n, n, af.data(), n, s.data(), u.data(), n, vt.data(), n,
                           superb.data()) != 0)
            state.SkipWithError("no convergence");
        benchmark::DoNotOptimize(s.data());
    }
    setRate(state, 22.0 * n * n * n);
}

#endif

BENCHMARK(product)->Arg(100)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(luSolve)->Arg(100)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(svd)->Arg(100)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
