// Evaluation of one model by many threads at once, and of many points in one call: the
// values must be those of one point evaluated alone, whatever else runs meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <approxlib/rspsrf.h>
#include <modellib/entitymanager.h>
#include <modellib/fitting.h>

#include "status_fixtures.h"

namespace {

using namespace modellib;
using namespace statusfixtures;

// A model of every method and of every vector kernel, as a status file.
class EveryMethod : public StatusFiles {
protected:
    // Paths of seven fixture models followed by five fitted ones; every test of this fixture loads
    // them in this order.
    std::vector<std::string> models() {
        std::vector<std::string> paths;
        for (const char* name : {"knearest3.txt", "kriging2.txt", "radbasis1.txt", "userpoly2.txt", "userprm_v3030.txt",
                                 "ffnet2.txt", "rbfnet1.txt"})
            paths.push_back(fixture(name));
        // fits and methods run in parallel: fits[f] is passed to methods[f], and f becomes part of
        // the file name. So fitted0 is the Kriging model with exponential correlation and linear
        // regression that a later test picks out by name.
        const OptionList fits[] = {{{"correlation", "EXPONENTIAL"}, {"regression", "LINEAR"}},
                                   {{"correlation", "CUBIC"}},
                                   {{"basis", "CUBIC"}},
                                   {{"basis", "THIN"}},
                                   {{"basis", "GAUSS"}}};
        const char* methods[] = {"kriging", "kriging", "rbf", "rbf", "rbf"};
        for (size_t f = 0; f < std::size(fits); ++f) paths.push_back(fitted(methods[f], fits[f], f));
        return paths;
    }

    // Points around the unit box of each input (a model's samples lie about there), with
    // points a formula cannot compute (x = 0 for the polynomial) among them.
    static std::vector<double> pointsFor(size_t nInputs, size_t count) {
        // Points are stored one after another, nInputs values each.
        std::vector<double> x(count * nInputs);
        // A fixed seed gives the same points on every call with the same sizes, so single, batch
        // and threaded evaluations all see identical inputs.
        uint64_t state = 12345;
        for (double& v : x) {
            // One 64-bit linear congruential step; unsigned arithmetic wraps modulo 2^64.
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            // The top 53 bits divided by 2^53 give a value in [0, 1), which is scaled to [-0.25,
            // 1.25). For example, a top value of 2^52 gives -0.25 + 0.75 = 0.5.
            v = -0.25 + 1.5 * static_cast<double>(state >> 11) / 9007199254740992.0;
        }
        // Sets the first input of points 0, 17, 34, ... to zero.
        for (size_t p = 0; p < count; p += 17) x[p * nInputs] = 0.0;
        return x;
    }

private:
    // Fits a model to 40 samples with two inputs and one output, each stored as a row (a, b, f)
    // with f = sin(3a) + b*b. It saves the model as fittedN.rss in the fixture directory. A
    // failure is recorded as a test failure, but the path is returned either way.
    std::string fitted(const char* method, const OptionList& options, size_t index) {
        std::vector<double> samples;
        for (int i = 0; i < 40; ++i) {
            // Fractional parts of multiples spread the samples over the unit square.
            const double a = std::fmod(0.618034 * i, 1.0), b = std::fmod(0.754878 * i + 0.3, 1.0);
            samples.insert(samples.end(), {a, b, std::sin(3 * a) + b * b});
        }
        FitData data;
        data.nInputs = 2;
        data.nOutputs = 1;
        data.nPoints = 40;
        data.values = samples.data();
        FitResult result = fitModel(*findFitMethod(method), options, data);
        EXPECT_TRUE(result.model) << method << ": " << result.message;
        const std::string path = (dir_ / ("fitted" + std::to_string(index) + ".rss")).string();
        std::string error;
        EXPECT_TRUE(result.model && saveModel(*result.model, path, error)) << error;
        return path;
    }
};

// Compares raw bytes, so equal values with different bits, such as 0 and -0, count as different.
// This holds evaluations to exact bit equality.
bool sameBits(const double* a, const double* b, size_t count) { return std::memcmp(a, b, count * sizeof(double)) == 0; }

TEST_F(EveryMethod, ManyPointsInOneCallGiveTheValuesOfOnePoint) {
    DllEntityManager table;
    ASSERT_TRUE(table.start(nullptr));
    for (const std::string& path : models()) {
        const int h = table.load(path.c_str());
        ASSERT_GE(h, 1) << path;
        const size_t n = table.getNInputs(h), m = table.getNOutputs(h), count = 3001;
        const std::vector<double> x = pointsFor(n, count);

        std::vector<double> single(count * m);
        std::vector<unsigned char> computed(count);
        long long failures = 0;
        // Reference values, one point per call; computed remembers which points succeed.
        for (size_t p = 0; p < count; ++p) {
            computed[p] = table.evaluate(h, &x[p * n], &single[p * m]);
            failures += !computed[p];
        }
        for (unsigned threads : {1u, 2u, 3u, 0u}) {
            // -1 and 7 fill the outputs and flags, so an entry the call never writes cannot pass
            // the checks.
            std::vector<double> batch(count * m, -1.0);
            std::vector<unsigned char> ok(count, 7);
            // The return value is the number of failed points, and it must be the same for every
            // thread count, 0 included.
            EXPECT_EQ(table.evaluateMany(h, x.data(), count, batch.data(), ok.data(), threads), failures) << path;
            for (size_t p = 0; p < count; ++p) {
                ASSERT_EQ(ok[p], computed[p]) << path << " point " << p;
                // A successful point must match bit for bit, and a failed one must have NaN as its
                // first output.
                if (ok[p])
                    ASSERT_TRUE(sameBits(&batch[p * m], &single[p * m], m)) << path << " point " << p;
                else
                    ASSERT_TRUE(std::isnan(batch[p * m])) << path << " point " << p;
            }
        }
        // The polynomial fixture divides by its first input, so the points that pointsFor zeroed
        // fail.
        if (path.find("userpoly2") != std::string::npos) {
            EXPECT_GT(failures, 0) << "x = 0 cannot be computed";
        }
    }
}

// The points of a pick-freeze design: the values and failures of each point alone, to the
// bit where the model is evaluated point by point, to rounding where it shares each row's
// terms (Kriging).
TEST_F(EveryMethod, PickFreezePointsGiveTheValuesOfOnePoint) {
    DllEntityManager table;
    ASSERT_TRUE(table.start(nullptr));
    for (const std::string& path : models()) {
        const int h = table.load(path.c_str());
        ASSERT_GE(h, 1) << path;
        const size_t n = table.getNInputs(h), m = table.getNOutputs(h), rows = 301;
        // Points 0 to rows-1 form matrix a, and the rest form matrix b.
        const std::vector<double> x = pointsFor(n, 2 * rows);
        const std::vector<double> a(x.begin(), x.begin() + rows * n), b(x.begin() + rows * n, x.end());
        // The columns to take from b. With two or more inputs, both 1 and 0 are used, in that
        // order.
        const std::vector<size_t> columns = n > 1 ? std::vector<size_t>{1, 0} : std::vector<size_t>{0};
        // Each row yields the a point, the b point, then one point per column. Example with two
        // inputs and columns {1, 0}: point 2 is (a0, b1) and point 3 is (b0, a1), so perRow is 4.
        const size_t perRow = 2 + columns.size();
        // The Kriging models whose correlation family has a vector kernel (not the cubic one).
        const bool sharesTerms =
            path.find("kriging2") != std::string::npos || path.find("fitted0") != std::string::npos;
        std::vector<double> values(rows * perRow * m, -1.0);
        std::vector<unsigned char> ok(rows * perRow, 7);
        const long long failed = table.evaluatePickFreeze(h, a.data(), b.data(), rows, columns.data(), columns.size(),
                                                          values.data(), ok.data());
        ASSERT_GE(failed, 0) << path;
        long long failures = 0;
        std::vector<double> single(m);
        for (size_t r = 0; r < rows; ++r)
            for (size_t p = 0; p < perRow; ++p) {
                // Rebuilds the point the call should have evaluated. p = 1 starts from b and every
                // other p from a; for p >= 2, one column is replaced by b's value.
                std::vector<double> point(&(p == 1 ? b : a)[r * n], &(p == 1 ? b : a)[r * n] + n);
                if (p >= 2) point[columns[p - 2]] = b[r * n + columns[p - 2]];
                const bool computed = table.evaluate(h, point.data(), single.data());
                failures += !computed;
                // Results are laid out row by row, perRow points per row and m outputs per point.
                const size_t at = r * perRow + p;
                ASSERT_EQ(ok[at], computed) << path << " row " << r << " point " << p;
                // Where terms are shared, rounding may differ, so the tolerance is 1e-12 relative
                // to the value's size.
                if (!computed)
                    ASSERT_TRUE(std::isnan(values[at * m])) << path << " row " << r << " point " << p;
                else if (sharesTerms)
                    ASSERT_NEAR(values[at * m], single[0], 1e-12 * (1.0 + std::fabs(single[0])))
                        << path << " row " << r;
                else
                    ASSERT_TRUE(sameBits(&values[at * m], single.data(), m)) << path << " row " << r << " point " << p;
            }
        // The return value counts the failed points.
        EXPECT_EQ(failed, failures) << path;
        // Column n is one past the last input.
        const size_t outside = n;
        EXPECT_EQ(table.evaluatePickFreeze(h, a.data(), b.data(), 1, &outside, 1, values.data(), ok.data()), -1)
            << "a column that is not an input";
        // A null b matrix and an unknown handle are both refused with -1.
        EXPECT_EQ(table.evaluatePickFreeze(h, a.data(), nullptr, 1, columns.data(), 1, values.data(), ok.data()), -1);
        EXPECT_EQ(table.evaluatePickFreeze(h + 100, a.data(), b.data(), 1, columns.data(), 1, values.data(), ok.data()),
                  -1);
    }
}

TEST_F(StatusFiles, ManyPointsRefuseWhatIsNotThere) {
    DllEntityManager table;
    ASSERT_TRUE(table.start(nullptr));
    const int h = table.load(fixture("knearest3.txt").c_str());
    double x[3] = {0.5, 0.5, 0.5}, y = 0.0;
    unsigned char ok = 0;
    EXPECT_EQ(table.evaluateMany(h + 1, x, 1, &y, &ok, 1), -1) << "unknown handle";
    EXPECT_EQ(table.evaluateMany(h, nullptr, 1, &y, &ok, 1), -1);
    EXPECT_EQ(table.evaluateMany(h, x, 1, nullptr, &ok, 1), -1);
    // A count of zero has nothing to read or write, so null arrays are accepted and the result is
    // 0 failures.
    EXPECT_EQ(table.evaluateMany(h, nullptr, 0, nullptr, nullptr, 0), 0) << "nothing to do";
    // count times the input count overflows size_t, so no such arrays can exist and the call
    // refuses.
    EXPECT_EQ(table.evaluateMany(h, x, SIZE_MAX / 2, &y, &ok, 1), -1) << "arrays that size cannot exist";
    EXPECT_EQ(table.evaluateMany(h, x, 1, &y, nullptr, 4), 0) << "flags are optional";

    // A model that cannot compute any point: every point fails, each with NaN.
    const int few = table.load(fixture("knearest_fewpoints.txt").c_str());
    double ys[4] = {};
    // The flags start at 1, so the call must clear each one.
    unsigned char oks[2] = {1, 1};
    const double xs[4] = {0, 0, 1, 1};
    EXPECT_EQ(table.evaluateMany(few, xs, 2, ys, oks, 0), 2);
    EXPECT_EQ(oks[0] + oks[1], 0);
    EXPECT_TRUE(std::isnan(ys[0]) && std::isnan(ys[1]));
}

// Threads evaluate one handle of each method at once while others load and free models:
// every value must be the one a single thread computes. Run under ThreadSanitizer too.
TEST_F(EveryMethod, ThreadsSharingOneHandleGetExactValues) {
    DllEntityManager table;
    ASSERT_TRUE(table.start(nullptr));
    const std::vector<std::string> paths = models();
    struct Shared {
        int handle;
        size_t n, m;
        // expected holds NaN in every output of a point that failed when evaluated alone.
        std::vector<double> x, expected;  // NaN where the point cannot be computed
    };
    std::vector<Shared> shared;
    for (const std::string& path : paths) {
        Shared s;
        s.handle = table.load(path.c_str());
        ASSERT_GE(s.handle, 1) << path;
        s.n = table.getNInputs(s.handle);
        s.m = table.getNOutputs(s.handle);
        s.x = pointsFor(s.n, 200);
        s.expected.assign(200 * s.m, std::nan(""));
        std::vector<double> y(s.m);
        for (size_t p = 0; p < 200; ++p)
            if (table.evaluate(s.handle, &s.x[p * s.n], y.data())) std::copy(y.begin(), y.end(), &s.expected[p * s.m]);
        shared.push_back(std::move(s));
    }

    std::atomic<size_t> wrong{0};
    std::atomic<bool> stop{false};
    // Each thread starts its walk over the models at its own offset, so different handles are
    // evaluated at once. Every round checks single-point calls and a two-thread batch against
    // values computed before any thread started.
    const auto evaluator = [&](size_t offset) {
        std::vector<double> y;
        for (int round = 0; round < 3; ++round)
            for (size_t k = 0; k < shared.size(); ++k) {
                const Shared& s = shared[(k + offset) % shared.size()];
                y.assign(s.m, 0.0);
                for (size_t p = 0; p < 200; ++p) {
                    const bool ok = table.evaluate(s.handle, &s.x[p * s.n], y.data());
                    // A point is wrong if success differs from the reference, or if a successful
                    // value differs in any bit.
                    if (ok != !std::isnan(s.expected[p * s.m]) ||
                        (ok && !sameBits(y.data(), &s.expected[p * s.m], s.m)))
                        ++wrong;
                }
                std::vector<double> batch(200 * s.m);
                table.evaluateMany(s.handle, s.x.data(), 200, batch.data(), nullptr, 2);
                // Batch results must match bit for bit, except that any NaN matches a NaN.
                for (size_t p = 0; p < 200 * s.m; ++p)
                    if (!sameBits(&batch[p], &s.expected[p], 1) && !(std::isnan(batch[p]) && std::isnan(s.expected[p])))
                        ++wrong;
            }
    };
    // Keeps the handle table changing during the evaluations: each pass loads, evaluates once and
    // frees every model, ignoring the results.
    const auto churn = [&] {
        while (!stop) {
            for (const std::string& path : paths) {
                const int h = table.load(path.c_str());
                std::vector<double> x(table.getNInputs(h), 0.5), y(table.getNOutputs(h));
                table.evaluate(h, x.data(), y.data());
                table.free(h);
            }
        }
    };
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 4; ++t) threads.emplace_back(evaluator, t);
    std::thread loader(churn);
    for (std::thread& t : threads) t.join();
    // stop is set only after all evaluators finish, so the loader runs for their whole duration.
    stop = true;
    loader.join();
    EXPECT_EQ(wrong.load(), 0u);
}

// The error prediction of a Kriging model is made ready on its first use: threads that ask
// for it first at the same time all get the value one thread alone gets.
TEST_F(StatusFiles, ErrorPredictionsOnManyThreadsAgree) {
    DllEntityManager table;
    ASSERT_TRUE(table.start(nullptr));
    const std::string path = fixture("kriging2.txt");
    const double x[2] = {0.3, 0.7};
    double alone = -1.0;
    // The reference value comes from a separate load, before any threads run.
    const int reference = table.load(path.c_str());
    auto* predictor = dynamic_cast<kvRss::IWithErrorPredictor*>(table.find(reference)->getSurface());
    ASSERT_NE(predictor, nullptr);
    ASSERT_TRUE(predictor->predictError(x, &alone));
    for (int round = 0; round < 10; ++round) {
        // A fresh load each round, so its error prediction is not yet prepared when the four
        // threads ask for it together.
        const int h = table.load(path.c_str());
        auto* shared = dynamic_cast<kvRss::IWithErrorPredictor*>(table.find(h)->getSurface());
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                double error = -1.0;
                if (!shared->predictError(x, &error) || error != alone) ++wrong;
            });
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(wrong.load(), 0);
        table.free(h);
    }
}

// A handle freed while other threads evaluate it: they finish with it (their reference keeps
// the model) or find it gone and fail; nothing else.
TEST_F(StatusFiles, FreeingAHandleThatIsBeingEvaluatedIsSafe) {
    DllEntityManager table;
    ASSERT_TRUE(table.start(nullptr));
    for (int round = 0; round < 20; ++round) {
        const int h = table.load(fixture("kriging2.txt").c_str());
        // 5000 points on two threads keep the evaluation running while free is called. -2 marks a
        // result that was never stored.
        std::vector<double> x(2 * 5000, 0.5), y(5000);
        std::atomic<long long> result{-2};
        std::thread evaluating([&] { result = table.evaluateMany(h, x.data(), 5000, y.data(), nullptr, 2); });
        table.free(h);
        evaluating.join();
        // 0 means the evaluation ran to the end with no point failing; -1 means the handle was
        // already gone.
        EXPECT_TRUE(result == 0 || result == -1) << result;
    }
}

}  // namespace
