// Sample paths of a fitted Kriging surface. A path is drawn jointly at the samples and at a
// set of support points from the predictive law given the samples (the posterior of the
// process), then completed everywhere else by the Kriging interpolation of the drawn values:
// the conditional mean of the path given its values there (Le Gratiet, Cannamela and Iooss
// 2014, SIAM/ASA J. Uncertainty Quantification 2, 336-363). With enough support points the
// paths carry the surface's uncertainty wherever the study looks, at the cost of one
// interpolation per point for all paths together.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <optional>

#include <matrix/factorizations.h>
#include <matrix/kernels.h>
#include <oslib/taskpool.h>

#include "blockkernels.h"
#include "kriging.h"
#include "krigingtrend.h"
#include "samplechecks.h"
#include "splitmix.h"

namespace {

// Largest joint draw: its covariance is (samples + support)^2 doubles.
constexpr size_t kMostJointPoints = 4000;
// Points whose correlations with the joint points are taken together: at most 256 x 4000
// doubles, a block that stays in the second-level cache at the usual sizes.
constexpr size_t kBlockPoints = 256;

// A normal by Box and Muller from two uniforms of our own generator: the same paths on every
// platform for the same seed.
struct NormalStream {
    SplitMix uniforms;
    double normal() {
        const double u = uniforms.open(), v = uniforms.open();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * std::numbers::pi * v);
    }
};

// Factors A + jitter I in place, the jitter grown from a trace-relative 1e-10 until the
// factor exists: the joint covariance is singular wherever a support point sits on a sample.
bool factorWithJitter(mtr::Full<double>& A) {
    const size_t T = A.rows();
    double scale = 0.0;
    for (size_t i = 0; i < T; ++i) scale = std::max(scale, A(i, i));
    if (!(scale > 0.0) || !std::isfinite(scale)) scale = 1.0;
    const mtr::Full<double> original = A;
    for (double jitter = 1e-10; jitter <= 1e-3; jitter *= 10.0) {
        A = original;
        for (size_t i = 0; i < T; ++i) A(i, i) += jitter * scale;
        if (mtr::cholesky(A)) return true;
    }
    return false;
}

// The correlation function of the fitted surface, with its family where that family is an
// exponential of a sum: its correlations are then taken eight at a time in vector code, the
// same values as the function's own.
struct Correlation {
    const kvRss::ICorrelationFnc& fnc;
    std::optional<correlation::Family> exponential;
};

// Points (scaled) as rows, and for the vector code coordinate by coordinate.
struct Points {
    const mtr::Full<double>& rows;
    std::vector<double> columns;

    Points(const mtr::Full<double>& points, const Correlation& c) : rows(points) {
        if (!c.exponential) return;
        const size_t T = rows.rows(), n = rows.cols();
        columns.resize(T * n);
        for (size_t i = 0; i < T; ++i)
            for (size_t k = 0; k < n; ++k) columns[k * T + i] = rows(i, k);
    }
};

// The prior correlations of the points with one point q (scaled).
bool correlationsWith(const Correlation& c, const mtr::Vector<double>& theta, const Points& points, const double* q,
                      mtr::Full<double>& diff, mtr::Full<double>& r) {
    const mtr::Full<double>& S = points.rows;
    const size_t T = S.rows(), n = S.cols();
    if (c.exponential) {
        if (!r.resize(T, 1)) return false;
        blockkernel::correlationsWith(*c.exponential, points.columns.data(), T, n, theta.data(), q, r.data());
        return true;
    }
    if (!diff.resize(T, n)) return false;
    for (size_t i = 0; i < T; ++i)
        for (size_t k = 0; k < n; ++k) diff(i, k) = S(i, k) - q[k];
    return c.fnc.correlate(r, theta, diff) && r.size() == T;
}

class KrigingPaths final : public kvRss::IPathSample {
public:
    KrigingPaths(const Correlation& correlation, const kvRss::IRegressionFnc& regression, mtr::Vector<double> theta,
                 std::vector<double> mean, std::vector<double> std, mtr::Full<double> support, mtr::Full<double> beta,
                 mtr::Full<double> gamma)
        : correlation_(correlation),
          regression_(regression),
          theta_(std::move(theta)),
          mean_(std::move(mean)),
          std_(std::move(std)),
          support_(std::move(support)),
          supportPoints_(support_, correlation_),
          beta_(std::move(beta)),
          gamma_(std::move(gamma)) {}

    KrigingPaths(const KrigingPaths&) = delete;
    KrigingPaths& operator=(const KrigingPaths&) = delete;

    size_t paths() const override { return gamma_.cols(); }

    // Points in blocks: each block's correlations with the support are one matrix, and the
    // paths' values one product of it with the paths' weights. A value depends on the block
    // its point sits in only through the grouping of that product's sums, so the same call
    // gives the same values.
    void evaluate(const double* x, size_t count, double* values, unsigned char* ok) const override {
        const size_t n = support_.cols(), T = support_.rows(), M = paths(), p = beta_.rows();
        thread_local mtr::Full<double> query, diff, r, f, R;
        if (!R.resize(std::min(count, kBlockPoints), T)) {
            std::fill(ok, ok + count, 0);
            return;
        }
        for (size_t first = 0; first < count; first += kBlockPoints) {
            const size_t block = std::min(kBlockPoints, count - first);
            for (size_t point = first; point < first + block; ++point) {
                ok[point] = 0;
                double* out = values + point * M;
                double* rowOfR = R.data() + (point - first) * T;
                // A point not computed takes no part in the product.
                std::fill(out, out + M, 0.0);
                std::fill(rowOfR, rowOfR + T, 0.0);
                if (!query.resize(1, n)) continue;
                for (size_t k = 0; k < n; ++k) query[k] = samplecheck::scaled(x[point * n + k], mean_[k], std_[k]);
                if (!correlationsWith(correlation_, theta_, supportPoints_, query.data(), diff, r) ||
                    !regression_.regress(f, query) || f.size() != p)
                    continue;
                for (size_t s = 0; s < M; ++s) {
                    double sum = 0.0;
                    for (size_t k = 0; k < p; ++k) sum += f[k] * beta_(k, s);
                    out[s] = sum;
                }
                std::copy(r.data(), r.data() + T, rowOfR);
                ok[point] = 1;
            }
            mtr::detail::gemm(block, M, T, 1.0, R.data(), T, gamma_.data(), M, values + first * M, M);
            for (size_t point = first; point < first + block; ++point) {
                double* out = values + point * M;
                for (size_t s = 0; s < M; ++s) out[s] = out[s] * std_[n] + mean_[n];
            }
        }
    }

private:
    const Correlation correlation_;
    const kvRss::IRegressionFnc& regression_;
    mtr::Vector<double> theta_;
    std::vector<double> mean_, std_;
    mtr::Full<double> support_;  // samples then support points, scaled, T x n
    Points supportPoints_;
    mtr::Full<double> beta_;   // p x paths
    mtr::Full<double> gamma_;  // T x paths
};

// What the joint draw needs of each joint point t: the predictive mean, rt = L^-1 r_t and
// v_t = R^-T (Ft^T rt - f_t), so that the predictive covariance is
// sigma^2 (r(a, b) - rt_a.rt_b + v_a.v_b), and the regression terms.
struct JointTerms {
    std::vector<double> mu;
    mtr::Full<double> RT, V, F;
};

// The fitted surface as the joint draw sees it, in scaled units.
struct FittedProcess {
    const Correlation& correlation;
    const kvRss::IRegressionFnc& regression;
    const mtr::Vector<double>& theta;
    const mtr::Full<double>& centres;  // the samples
    const mtr::Full<double>& beta;
    const mtr::Full<double>& gamma;
    const mtr::Full<double>& L;   // factor of the samples' correlations
    const mtr::Full<double>& ft;  // (L^-1 F)^T and its QR factors
    const mtr::Full<double>& qt;
    const mtr::Vector<double>& rdiag;
};

bool jointTerms(const FittedProcess& fp, const mtr::Full<double>& S, JointTerms& terms) {
    const size_t T = S.rows(), n = S.cols(), N = fp.centres.rows(), p = fp.ft.rows();
    terms.mu.assign(T, 0.0);
    if (!terms.RT.resize(T, N) || !terms.V.resize(T, p) || !terms.F.resize(T, p)) return false;
    std::atomic<bool> failed{false};
    const Points centres(fp.centres, fp.correlation);
    // Every joint point on its own, on every core.
    sys::tasks::forEach(T, [&](size_t t) {
        thread_local mtr::Full<double> diff, r, f, query;
        if (!query.resize(1, n)) {
            failed = true;
            return;
        }
        std::copy(&S(t, 0), &S(t, 0) + n, query.data());
        if (!correlationsWith(fp.correlation, fp.theta, centres, query.data(), diff, r) ||
            !fp.regression.regress(f, query) || f.size() != p) {
            failed = true;
            return;
        }
        double mean = 0.0;
        for (size_t k = 0; k < p; ++k) mean += f[k] * fp.beta[k];
        for (size_t i = 0; i < N; ++i) mean += r[i] * fp.gamma[i];
        terms.mu[t] = mean;
        mtr::solveLower(fp.L, r);
        std::copy(r.data(), r.data() + N, &terms.RT(t, 0));
        for (size_t k = 0; k < p; ++k) {
            terms.F(t, k) = f[k];
            double u = -f[k];
            for (size_t i = 0; i < N; ++i) u += fp.ft(k, i) * r[i];
            for (size_t j = 0; j < k; ++j) u -= fp.qt(k, j) * terms.V(t, j);
            terms.V(t, k) = u / fp.rdiag[k];
        }
    });
    return !failed;
}

// The prior correlations among the joint points and their predictive covariance (in units
// of sigma^2), both factored.
bool jointFactors(const FittedProcess& fp, const mtr::Full<double>& S, const JointTerms& terms,
                  mtr::Full<double>& prior, mtr::Full<double>& covariance) {
    const size_t T = S.rows(), N = terms.RT.cols(), p = terms.V.cols();
    mtr::Full<double> transposed;
    if (!prior.resize(T, T) || !covariance.resize(T, T) || !transposed.resize(N, T)) return false;
    std::atomic<bool> failed{false};
    const Points joint(S, fp.correlation);
    sys::tasks::forEach(T, [&](size_t a) {
        thread_local mtr::Full<double> diff, r;
        if (!correlationsWith(fp.correlation, fp.theta, joint, &S(a, 0), diff, r)) {
            failed = true;
            return;
        }
        for (size_t b = 0; b <= a; ++b) prior(a, b) = prior(b, a) = r[b];
        for (size_t i = 0; i < N; ++i) transposed(i, a) = terms.RT(a, i);
    });
    if (failed) return false;
    covariance = prior;
    // rt_a.rt_b for every pair as one product; the lower triangle is kept and mirrored, so
    // that the matrix factored is symmetric to the bit.
    mtr::detail::gemm(T, T, N, -1.0, terms.RT.data(), N, transposed.data(), T, covariance.data(), T);
    for (size_t a = 0; a < T; ++a)
        for (size_t b = 0; b <= a; ++b) {
            double c = covariance(a, b);
            for (size_t k = 0; k < p; ++k) c += terms.V(a, k) * terms.V(b, k);
            covariance(a, b) = covariance(b, a) = c;
        }
    return factorWithJitter(covariance) && factorWithJitter(prior);
}

// Each path's values at the joint points, then the trend and weights that interpolate them.
// The normals are drawn in order, then the paths are made on every core.
bool drawPaths(const JointTerms& terms, const mtr::Full<double>& prior, const mtr::Full<double>& covariance,
               double sigma, size_t paths, uint64_t seed, mtr::Full<double>& beta, mtr::Full<double>& gamma) {
    const size_t T = prior.rows(), p = terms.F.cols();
    NormalStream normals{SplitMix{seed}};
    std::vector<double> z(paths * T);
    if (!beta.resize(p, paths) || !gamma.resize(T, paths)) return false;
    for (double& v : z) v = normals.normal();
    std::atomic<bool> failed{false};
    sys::tasks::forEach(paths, [&](size_t s) {
        thread_local std::vector<double> values;
        thread_local krigingtrend::Fit trend;
        thread_local mtr::Vector<double> weights;
        values.resize(T);
        const double* zs = &z[s * T];
        for (size_t a = 0; a < T; ++a) {
            double d = 0.0;
            for (size_t b = 0; b <= a; ++b) d += covariance(a, b) * zs[b];
            values[a] = terms.mu[a] + sigma * d;
        }
        if (!krigingtrend::fit(prior, terms.F.data(), values.data(), p, trend) || !weights.resize(T)) {
            failed = true;
            return;
        }
        std::copy(trend.rho.data(), trend.rho.data() + T, weights.data());
        mtr::solveLowerTransposed(prior, weights);
        for (size_t k = 0; k < p; ++k) beta(k, s) = trend.beta[k];
        for (size_t t = 0; t < T; ++t) gamma(t, s) = weights[t];
    });
    return !failed;
}

// The predictive law at a set of points: their terms are computed once, so that the
// covariance with another point costs one solve and a product per point of the set.
class KrigingLaw final : public kvRss::IPredictiveLaw {
public:
    // parts: the fitted surface, whose correlation the law keeps its own copy of.
    KrigingLaw(const Correlation& correlation, const FittedProcess& parts, mtr::Full<double> points,
               std::vector<double> mean, std::vector<double> std, double sigma2)
        : correlation_(correlation),
          fitted_{correlation_, parts.regression, parts.theta, parts.centres, parts.beta,
                  parts.gamma,  parts.L,          parts.ft,    parts.qt,      parts.rdiag},
          points_(std::move(points)),
          targets_(points_, correlation_),
          mean_(std::move(mean)),
          std_(std::move(std)),
          scale_(std_.back() * std_.back() * sigma2) {}
    KrigingLaw(const KrigingLaw&) = delete;
    KrigingLaw& operator=(const KrigingLaw&) = delete;

    bool prepare() {
        if (!jointTerms(fitted_, points_, terms_)) return false;
        const size_t m = points_.rows();
        means_.resize(m);
        variances_.resize(m);
        for (size_t a = 0; a < m; ++a) lawAt(terms_, a, means_[a], variances_[a]);
        return std::isfinite(scale_);
    }
    size_t size() const override { return points_.rows(); }
    const double* means() const override { return means_.data(); }
    const double* variances() const override { return variances_.data(); }
    bool covarianceWith(const double* y, double* covariance, double& mean, double& variance) const override {
        const size_t n = points_.cols(), m = points_.rows();
        mtr::Full<double> point;
        if (!point.resize(1, n)) return false;
        for (size_t j = 0; j < n; ++j) point(0, j) = samplecheck::scaled(y[j], mean_[j], std_[j]);
        JointTerms own;
        if (!jointTerms(fitted_, point, own)) return false;
        lawAt(own, 0, mean, variance);
        mtr::Full<double> diff, r;
        if (m > 0 && !correlationsWith(correlation_, fitted_.theta, targets_, point.data(), diff, r)) return false;
        const size_t N = own.RT.cols(), p = own.V.cols();
        for (size_t a = 0; a < m; ++a) {
            double c = r[a];
            for (size_t i = 0; i < N; ++i) c -= terms_.RT(a, i) * own.RT(0, i);
            for (size_t j = 0; j < p; ++j) c += terms_.V(a, j) * own.V(0, j);
            covariance[a] = scale_ * c;
        }
        return std::isfinite(mean) && std::isfinite(variance);
    }

    bool covariancesWith(const kvRss::IPredictiveLaw& other, double* covariances) const override {
        const auto* law = dynamic_cast<const KrigingLaw*>(&other);
        const size_t m = size(), c = other.size();
        if (!law || law->scale_ != scale_ || law->fitted_.theta.size() != fitted_.theta.size() ||
            law->terms_.RT.cols() != terms_.RT.cols() || law->terms_.V.cols() != terms_.V.cols())
            return false;
        if (m == 0 || c == 0) return true;
        const size_t N = terms_.RT.cols(), p = terms_.V.cols();
        // The prior correlations, a column per point of the other set ...
        mtr::Full<double> diff, r;
        std::vector<double> rt, vt;
        try {
            rt.resize(N * c);
            vt.resize(p * c);
        } catch (const std::bad_alloc&) {
            return false;
        }
        for (size_t b = 0; b < c; ++b) {
            if (!correlationsWith(correlation_, fitted_.theta, targets_, &law->points_(b, 0), diff, r)) return false;
            for (size_t a = 0; a < m; ++a) covariances[a * c + b] = r[a];
            for (size_t i = 0; i < N; ++i) rt[i * c + b] = law->terms_.RT(b, i);
            for (size_t j = 0; j < p; ++j) vt[j * c + b] = law->terms_.V(b, j);
        }
        // ... less what the samples explain, plus the regression's uncertainty, as for one point.
        mtr::detail::gemm(m, c, N, -1.0, terms_.RT.data(), N, rt.data(), c, covariances, c);
        mtr::detail::gemm(m, c, p, 1.0, terms_.V.data(), p, vt.data(), c, covariances, c);
        for (size_t k = 0; k < m * c; ++k) covariances[k] *= scale_;
        return true;
    }

private:
    void lawAt(const JointTerms& terms, size_t a, double& mean, double& variance) const {
        double rr = 0.0, vv = 0.0;
        for (size_t i = 0; i < terms.RT.cols(); ++i) rr += terms.RT(a, i) * terms.RT(a, i);
        for (size_t j = 0; j < terms.V.cols(); ++j) vv += terms.V(a, j) * terms.V(a, j);
        mean = terms.mu[a] * std_.back() + mean_.back();
        variance = std::max(0.0, scale_ * (1.0 + vv - rr));
    }

    const Correlation correlation_;
    const FittedProcess fitted_;
    mtr::Full<double> points_;  // scaled
    Points targets_;
    std::vector<double> mean_, std_;  // the inputs' scales, then the output's
    double scale_;
    JointTerms terms_;
    std::vector<double> means_, variances_;
};

}  // namespace

std::unique_ptr<kvRss::IPathSample> Kriging::samplePaths(const double* support, size_t m, size_t paths, uint64_t seed) {
    const size_t N = points_, n = getNInputs(), T = N + m;
    if (!usable() || paths == 0 || (m > 0 && !support) || T > kMostJointPoints) return nullptr;
    const ErrorModel* model = errorModel();
    if (!model) return nullptr;
    // The joint points, scaled: the samples, then the support points.
    mtr::Full<double> S;
    if (!S.resize(T, n)) return nullptr;
    std::copy(centres_.data(), centres_.data() + N * n, S.data());
    for (size_t j = 0; j < m; ++j)
        for (size_t k = 0; k < n; ++k) S(N + j, k) = samplecheck::scaled(support[j * n + k], mean_[k], std_[k]);
    const Correlation correlation{*correlation_, blockKernel_ ? std::optional(family_) : std::nullopt};
    const FittedProcess fitted{correlation, *regression_, theta_,    centres_,  beta_,
                               gamma_,      model->L,     model->ft, model->qt, model->rdiag};
    JointTerms terms;
    mtr::Full<double> prior, covariance, beta, gamma;
    if (!jointTerms(fitted, S, terms) || !jointFactors(fitted, S, terms, prior, covariance) ||
        !drawPaths(terms, prior, covariance, std::sqrt(model->sigma2), paths, seed, beta, gamma))
        return nullptr;
    return std::make_unique<KrigingPaths>(correlation, *regression_, theta_, mean_, std_, std::move(S), std::move(beta),
                                          std::move(gamma));
}

std::unique_ptr<kvRss::IPredictiveLaw> Kriging::predictiveLaw(const double* x, size_t m) {
    if (!usable() || (m > 0 && !x)) return nullptr;
    const ErrorModel* model = errorModel();
    if (!model) return nullptr;
    const size_t n = getNInputs();
    mtr::Full<double> points;
    if (m > 0 && !points.resize(m, n)) return nullptr;
    for (size_t a = 0; a < m; ++a)
        for (size_t j = 0; j < n; ++j) points(a, j) = samplecheck::scaled(x[a * n + j], mean_[j], std_[j]);
    const Correlation correlation{*correlation_, blockKernel_ ? std::optional(family_) : std::nullopt};
    const FittedProcess parts{correlation, *regression_, theta_,    centres_,  beta_,
                              gamma_,      model->L,     model->ft, model->qt, model->rdiag};
    auto law = std::make_unique<KrigingLaw>(correlation, parts, std::move(points), mean_, std_, model->sigma2);
    if (m > 0 && !law->prepare()) return nullptr;
    return law;
}
