/*
 * Builds and evaluates a radial basis function surface for one output. The inputs and the output
 * are each scaled by their column's low value and spread. A symmetric matrix of basis values
 * between every pair of scaled inputs is solved by LU against the scaled outputs, giving one
 * weight per point. Evaluation sums the weighted basis terms of every centre and then undoes the
 * output scaling. Both build and readStatus end in prepareCentres, which sets offset_, spread_,
 * centres_ and the scaler, and the build status decides whether evaluateBlock may use them.
 */
#include "radbasisfnc.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <approxlib/rssamples.h>
#include <cmdlib/typedread.h>

#include "blockkernels.h"
#include "eigenvalues.h"
#include "samplechecks.h"

namespace {

// Texts for the builder. kSingular covers both duplicate centres and a solve that fails or gives
// non-finite weights.
const char* const kBuilt = "Radial Basis Function approximation built successfully";
const char* const kNotBuilt =
    "Unable to build Radial Basis Function. Provided sample points are not compatible with declared number of "
    "inputs and outputs.";
const char* const kSingular =
    "Singular Distance Matrix while building Radial Basis Function. Check for duplicated input points in DoE or "
    "try to reduce number of support points.";
const char* const kIllConditioned =
    "Ill-conditioned Distance Matrix while building Radial Basis Function. Resulting approximation may be "
    "unreliable.";

// Largest over smallest singular value. Phi is symmetric, so these are the magnitudes of its
// eigenvalues, which come without forming the singular vectors (about a tenth of the work of
// the full decomposition); that decomposition remains the fallback should the eigenvalue
// iteration not settle.
double conditionOf(const mtr::Full<double>& phi) {
    std::vector<double> magnitudes;
    mtr::Full<double> copy(phi);
    // The copy is passed rather than phi itself, and its size check refuses a failed allocation.
    // When either check fails, the singular values w of the full decomposition are used instead.
    if (copy.size() == phi.size() && symmetricEigenvalues(copy, magnitudes)) {
        for (double& v : magnitudes) v = std::fabs(v);
    } else {
        mtr::Full<double> u(phi), w, V;
        mtr::svd(u, w, V);
        magnitudes.assign(w.data(), w.data() + w.size());
    }
    // With smallest starting at infinity, an empty list gives 0 / infinity = 0. A zero smallest
    // magnitude gives an infinite condition, which build's 1e6 test reports as ill-conditioned.
    // For example, magnitudes {4, 0.002} give 2000.
    double largest = 0.0, smallest = std::numeric_limits<double>::infinity();
    for (double v : magnitudes) {
        largest = std::max(largest, v);
        smallest = std::min(smallest, v);
    }
    return std::fabs(largest / smallest);
}

// Copies n raw values into a library vector, so that stored scales reach prepareCentres in the
// same form as freshly built ones.
mtr::Vector<double> vectorOf(const double* values, size_t n) {
    mtr::Vector<double> v(n);
    for (size_t i = 0; i < v.size(); ++i) v[i] = values[i];
    return v;
}

}  // namespace

// scaler_ holds one range per input plus one for the output. c_ is 0 for CUBIC, so that (r + c_)^3
// is r^3, and 1 for every other basis.
RadBasisFnc::RadBasisFnc(size_t nInputs, unsigned basis)
    : BaseRspSrf(nInputs, "class RadBasisFnc"), scaler_(nInputs + 1), basis_(basis), c_(basis == CUBIC ? 0.0 : 1.0) {}

// For example, with c_ = 1 and r = 2, THIN gives 4·log 5 ≈ 6.44 and GAUSS gives exp(-4) ≈ 0.018,
// while CUBIC with c_ = 0 gives 8. At r = 0, GAUSS gives 1 and the others give 0.
double RadBasisFnc::phiOfDistance(double r) const {
    switch (basis_) {
        case CUBIC:
            return std::pow(r + c_, 3.0);
        case THIN:
            return r * r * std::log(r * r + c_);
        case GAUSS:
            return std::exp(-c_ * r * r);
        default:
            return c_ * r;
    }
}

// THIN and GAUSS work on the squared distance directly, so they skip the square root. The other
// bases take the root and give the same values as phiOfDistance.
double RadBasisFnc::phiOfSquare(double r2) const {
    switch (basis_) {
        case THIN:
            return r2 * std::log(r2 + c_);
        case GAUSS:
            return std::exp(-c_ * r2);
        default:
            return phiOfDistance(std::sqrt(r2));
    }
}

// Besides the base checks, needs two points at least and exactly one column after the inputs. The
// whole sample set is read here just for these checks.
bool RadBasisFnc::canBuild(kvRss::ISamples* samples) {
    if (!BaseRspSrf::canBuild(samples) || samples->getNPoints() < 2) return false;
    // Points with NaN or infinite values would give weights that are not numbers.
    mtr::Full<double> all;
    return samples->getPoints(all, 0, samples->getNPoints(), 0) && all.rows() == samples->getNPoints() &&
           all.cols() == getNInputs() + 1 && samplecheck::allFinite(all.data(), all.size());
}

// Takes a range for every column, output included, but scales only the n input columns. Nothing is
// stored until every scaled centre is finite, so a failure leaves the previous scales and centres
// in place. A constant column has zero spread, and whatever scaled gives for it must pass that
// finite check.
bool RadBasisFnc::prepareCentres(const mtr::Vector<double>& lo, const mtr::Vector<double>& hi,
                                 const mtr::Full<double>& inputs) {
    const size_t n = getNInputs(), N = inputs.rows();
    std::vector<double> offset(n + 1), spread(n + 1);
    for (size_t j = 0; j <= n; ++j) {
        offset[j] = lo[j];
        spread[j] = hi[j] - lo[j];
    }
    mtr::Full<double> centres(N, n);
    // A matrix with fewer rows than asked for is refused, as build does with phi.
    if (centres.rows() != N) return false;
    for (size_t i = 0; i < N; ++i)
        for (size_t k = 0; k < n; ++k) centres(i, k) = samplecheck::scaled(inputs(i, k), offset[k], spread[k]);
    if (!samplecheck::allFinite(centres.data(), centres.size())) return false;
    scaler_.set("MIN", lo);
    scaler_.set("MAX", hi);
    offset_ = std::move(offset);
    spread_ = std::move(spread);
    centres_ = std::move(centres);
    return true;
}

unsigned RadBasisFnc::build(kvRss::IBuilder* builder, kvRss::ISamples* samples) {
    // The status is set to failed first, so every early return leaves the surface unusable for
    // evaluateBlock, even one built before.
    setBuildStatus(kvRss::BUILD_FAILED);
    if (!canBuild(samples)) return failBuild(builder, kNotBuilt);
    borrowSamples(samples);
    const size_t n = getNInputs(), N = samples->getNPoints();
    mtr::Full<double> P;
    if (!samples->getPoints(P, 0, N, 0) || P.rows() != N || P.cols() != n + 1) return failBuild(builder, kNotBuilt);
    points_ = N;

    // Ranges of every column, the output included.
    mtr::Vector<double> lo(n + 1), hi(n + 1);
    // lo starts at the largest double and hi at minus infinity, so the first row sets both. The
    // finite check in canBuild keeps both bounds finite.
    for (size_t j = 0; j <= n; ++j) {
        lo[j] = std::numeric_limits<double>::max();
        hi[j] = -std::numeric_limits<double>::infinity();
        for (size_t i = 0; i < N; ++i) {
            lo[j] = std::min(lo[j], P(i, j));
            hi[j] = std::max(hi[j], P(i, j));
        }
    }
    mtr::Full<double> b(N, 1);
    // The output is scaled by its own range, and evaluateBlock undoes this with spread_[n] and
    // offset_[n].
    for (size_t i = 0; i < N; ++i) b[i] = samplecheck::scaled(P(i, n), lo[n], hi[n] - lo[n]);
    P.reshape(N, n);
    if (!prepareCentres(lo, hi, P) || !samplecheck::allFinite(b.data(), N)) return failBuild(builder, kNotBuilt);

    // Two equal points give two equal rows: the matrix is singular whatever rounding the
    // factorisation meets on the way, so this is decided before it.
    if (samplecheck::hasDuplicateRows(centres_)) return failBuild(builder, kSingular);

    mtr::Full<double> phi(N, N);
    if (phi.rows() != N) return failBuild(builder, kSingular);
    // Distance is symmetric, so only the upper triangle is computed and then mirrored; N = 3 needs
    // three pair evaluations. The diagonal holds phi at distance 0.
    for (size_t i = 0; i < N; ++i) {
        const double* pi = centres_.data() + i * n;
        phi(i, i) = phiOfDistance(0.0);
        for (size_t j = i + 1; j < N; ++j) {
            const double* pj = centres_.data() + j * n;
            double s = 0.0;
            for (size_t k = 0; k < n; ++k) s += (pj[k] - pi[k]) * (pj[k] - pi[k]);
            phi(i, j) = phi(j, i) = phiOfDistance(std::sqrt(s));
        }
    }

    // The condition is taken before the solve. It only chooses between BUILT and
    // BUILT_WITH_WARNINGS once the solve has succeeded.
    const double cond = conditionOf(phi);

    // lambda_ receives one weight per point. A failed solve, a wrong row count or any non-finite
    // weight is reported as singular.
    const bool solved = mtr::luSolve(lambda_, phi, b);
    if (!solved || lambda_.rows() != N || !samplecheck::allFinite(lambda_.data(), lambda_.size()))
        return failBuild(builder, kSingular);

    // For example, magnitudes 5 and 1e-6 give 5e6, which is above the limit: the weights are kept,
    // but the result is a warning, and a builder, when present, gets both the message and the
    // result.
    if (cond > 1e6) {
        setBuildStatus(kvRss::BUILT_WITH_WARNINGS);
        if (builder) {
            builder->message(1, kIllConditioned);
            builder->setResult(kvRss::BUILT_WITH_WARNINGS, kIllConditioned);
        }
        return kvRss::BUILT_WITH_WARNINGS;
    }
    setBuildStatus(kvRss::BUILT);
    if (builder) builder->setResult(kvRss::BUILT, kBuilt);
    return kvRss::BUILT;
}

void RadBasisFnc::evaluateBlock(const double* x, size_t count, double* y, unsigned char* ok) {
    using blockkernel::kLanes;
    // Without ok there is nowhere to report failure, so nothing is written.
    if (!ok) return;
    const unsigned status = getBuildStatus();
    // A null buffer, or a surface that is not built, marks every point as failed.
    if (!x || !y || (status != kvRss::BUILT && status != kvRss::BUILT_WITH_WARNINGS)) {
        std::fill(ok, ok + count, 0);
        return;
    }
    const size_t n = getNInputs();
    // thread_local lets repeated calls reuse the buffer without threads sharing it. Each input
    // occupies kLanes consecutive slots, at k * kLanes + l.
    thread_local std::vector<double> lanes;
    lanes.resize(n * kLanes);
    for (size_t first = 0; first < count; first += kLanes) {
        // For example, with kLanes 4 and count 6, the blocks hold 4 and then 2 points. In the
        // second block, lanes 2 and 3 repeat point 5.
        const size_t used = std::min(kLanes, count - first);
        // Lanes past the last point repeat it; their results are not used.
        for (size_t l = 0; l < kLanes; ++l) {
            const double* point = x + (first + std::min(l, used - 1)) * n;
            for (size_t k = 0; k < n; ++k)
                lanes[k * kLanes + l] = samplecheck::scaled(point[k], offset_[k], spread_[k]);
        }
        // sum restarts at zero for every block. Each lane's total is unscaled with the output
        // spread and offset.
        double sum[kLanes] = {};
        blockkernel::addRadialTerms(basis_, c_, centres_.data(), points_, n, lambda_.data(), lanes.data(), sum);
        for (size_t l = 0; l < used; ++l) {
            y[first + l] = sum[l] * spread_[n] + offset_[n];
            ok[first + l] = 1;
        }
    }
}

// A single point goes through the block path, so the same status checks and scaling apply.
bool RadBasisFnc::evaluate(const double* x, double* y) {
    unsigned char ok = 0;
    evaluateBlock(x, 1, y, &ok);
    return ok != 0;
}

// Reuses an existing PARAMETERS_DATA command or adds one, then adds the properties to it on each
// call. The weights written are capped at points_, and the ranges come back from the scaler that
// prepareCentres set.
bool RadBasisFnc::writeStatus(ICommand* status) {
    RsSamples::save(status, samples());
    ICommand* parameters = status->findCommand("PARAMETERS_DATA", 0, false);
    if (!parameters) {
        parameters = newCommand("PARAMETERS_DATA", nullptr);
        status->addCommand(parameters);
    }
    mtr::Vector<double> lo, hi;
    scaler_.get("MIN", lo);
    scaler_.get("MAX", hi);
    const size_t weights = std::min(points_, lambda_.size());
    parameters->addProperty(newInt32Property("rbfFncID", static_cast<int32_t>(basis_)));
    parameters->addProperty(newInt32Property("points", static_cast<int32_t>(points_)));
    parameters->addProperty(newDoubleSetProperty("lambda", weights, lambda_.data()));
    parameters->addProperty(newDoubleSetProperty("minscale", lo.size(), lo.data()));
    parameters->addProperty(newDoubleSetProperty("maxscale", hi.size(), hi.data()));
    return true;
}

// Every field is checked before prepareCentres runs. Weights, count, basis and status change only
// after it succeeds, so a rejected status leaves the surface as it was.
bool RadBasisFnc::readStatus(ICommand* status) {
    const ICommand* parameters = status->findCommand("PARAMETERS_DATA", 0, false);
    if (!parameters) return false;
    int32_t id = 0, N = 0;
    if (!cmd::readInt(parameters, "rbfFncID", id) || !cmd::readInt(parameters, "points", N)) return false;
    const IProperty* lambda = cmd::typedProperty(parameters, "lambda", PT_VDOUBLE);
    const IProperty* minscale = cmd::typedProperty(parameters, "minscale", PT_VDOUBLE);
    const IProperty* maxscale = cmd::typedProperty(parameters, "maxscale", PT_VDOUBLE);
    if (!lambda || !minscale || !maxscale) return false;
    const size_t columns = getNInputs() + 1;
    // A surface is built from two points at least; every number must be one, and the
    // scales must cover every column so that nothing is read beyond them.
    if (N < 2 || lambda->getSize() != static_cast<size_t>(N) || minscale->getSize() != columns ||
        maxscale->getSize() != columns)
        return false;
    const double* weights = cmd::valuesOf<double>(lambda);
    const double* lo = cmd::valuesOf<double>(minscale);
    const double* hi = cmd::valuesOf<double>(maxscale);
    if (!samplecheck::allFinite(weights, N) || !samplecheck::allFinite(lo, columns) ||
        !samplecheck::allFinite(hi, columns))
        return false;
    // The stored sample count must equal the weight count, so that every weight has its centre.
    std::unique_ptr<RsSamples> loaded(RsSamples::load(status, getNInputs(), getNOutputs()));
    mtr::Full<double> inputs;
    if (!loaded || loaded->getNPoints() != static_cast<size_t>(N) || !loaded->getPoints(inputs, 0, N, 1)) return false;

    if (!prepareCentres(vectorOf(lo, columns), vectorOf(hi, columns), inputs)) return false;
    mtr::Full<double> restored(N, 1);
    std::copy(weights, weights + N, restored.data());
    lambda_ = std::move(restored);
    points_ = static_cast<size_t>(N);
    basis_ = static_cast<unsigned>(id);
    // The weights were fitted with the shape constant of the stored function, so it follows
    // that function rather than the one this surface was created with.
    c_ = basis_ == CUBIC ? 0.0 : 1.0;
    adoptSamples(loaded.release());
    setBuildStatus(kvRss::BUILT);
    return true;
}
