// Build and evaluation times of the fitting methods on N scattered samples of a smooth
// function of five inputs. Usage: approxlib_timing [N ...] (default 500 2000).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <approxlib/rspsrf.h>

namespace {

class Samples : public virtual kvRss::ISamples {
public:
    // data_ has count rows of n + 1 columns: n inputs, then the output. The seed is fixed, so
    // every Samples built with the same n and count holds the same points, and the three methods
    // timed in main fit identical data.
    Samples(size_t n, size_t count) : n_(n), data_(count, n + 1) {
        uint64_t state = 12345;
        // Each call advances the 64-bit state by a wrapping multiply-add. It then scales the
        // state's upper 53 bits into a double in [0, 1).
        const auto next = [&state] {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            return static_cast<double>(state >> 11) / 9007199254740992.0;
        };
        for (size_t i = 0; i < count; ++i) {
            double y = 0;
            for (size_t j = 0; j < n; ++j) {
                data_(i, j) = next();
                // The output is the sum over j of sin(3 x_j + j). For example, with n = 5 and
                // every input 0 it is sin 0 + sin 1 + sin 2 + sin 3 + sin 4.
                y += std::sin(3 * data_(i, j) + j);
            }
            data_(i, n) = y;
        }
    }
    size_t getNInputs() const override { return n_; }
    size_t getNOutputs() const override { return 1; }
    size_t getNPoints() const override { return data_.rows(); }
    // Copies rows first to first + count - 1 with all n + 1 columns. It refuses any which other
    // than 0 and any range past the end: with 2000 rows, first = 1990 and count = 20 fails.
    bool getPoints(mtr::Full<double>& out, size_t first, size_t count, unsigned which) const override {
        if (which != 0 || first + count > data_.rows()) return false;
        out.resize(count, n_ + 1);
        for (size_t r = 0; r < count; ++r)
            for (size_t c = 0; c <= n_; ++c) out(r, c) = data_(first + r, c);
        return true;
    }

private:
    size_t n_;
    mtr::Full<double> data_;
};

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Builds a definition holding nInputs and one method-specific property, key = value, and creates
// the surface from it. It times one build on fresh samples, then averages 1000 evaluations.
void time(const char* method, const char* key, const char* value, size_t n, size_t count) {
    std::unique_ptr<ICommand> def(newCommand("MODEL_INFO", nullptr));
    def->addProperty(newInt32Property("nInputs", static_cast<int32_t>(n)));
    def->addProperty(newStringProperty(key, value));
    std::unique_ptr<kvRss::IRspSrf> surface(createResponseSurface(method, def.get(), nullptr, nullptr));
    Samples samples(n, count);
    auto start = std::chrono::steady_clock::now();
    // The status is only printed; the evaluations below run whatever it is.
    const unsigned status = surface->build(nullptr, &samples);
    const double build = seconds(start);
    std::vector<double> x(n, 0.37);
    double y = 0, sum = 0;
    const int evaluations = 1000;
    start = std::chrono::steady_clock::now();
    for (int k = 0; k < evaluations; ++k) {
        // Each call changes one coordinate, cycling through them, so consecutive evaluations see
        // different points. With n = 5, k = 7 sets x[2] to 0.007.
        x[k % n] = 0.001 * k;
        surface->evaluate(x.data(), &y);
        // The sum is printed as a checksum, so the results are used and runs can be compared.
        sum += y;
    }
    // The mean time per evaluation, printed in microseconds.
    const double eval = seconds(start) / evaluations;
    std::printf("%-12s %-10s N=%-5zu n=%zu  build %8.3f s (status %u)  evaluate %8.1f us  (checksum %.3g)\n", method,
                value, count, n, build, status, eval * 1e6, sum);
}

}  // namespace

int main(int argc, char** argv) {
    rssStartup(nullptr);
    std::vector<size_t> sizes;
    // A non-numeric argument gives a size of 0.
    for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
    if (sizes.empty()) sizes = {500, 2000};
    for (size_t count : sizes) {
        // All three methods use n = 5 inputs on the same sample count.
        time("RadBasisFnc", "basefnc", "LINEAR", 5, count);
        time("RadBasisFnc", "basefnc", "GAUSS", 5, count);
        time("Kriging", "corrFnc", "GAUSSIAN", 5, count);
    }
    return 0;
}
