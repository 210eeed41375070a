/*
 * Tests for the Kriging surface. They cover how the factory reads correlation and regression
 * names, interpolation with each correlation family, agreement with a direct
 * generalised-least-squares computation, exact reproduction of recorded fits, and block and
 * pick-freeze evaluation checked against single-point evaluation. They also cover error
 * prediction, refusal of unusable or degenerate samples, and saving and restoring the fitted
 * state. Most tests follow one path: the kriging helper makes a surface from a definition, build
 * fits it to TableSamples, and valueAt, errorAt or getStatus read the result. The Reference class
 * recomputes a Gaussian, linear-trend fit from the parameters that getStatus reports, so it relies
 * on the names and normalisation those parameters use. Recorded messages carry "1:" for warnings
 * on a surface that still exists or builds, and "2:" for failures.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <matrix/mtr.h>

#include "surface_support.h"

namespace {

using namespace surfacetest;

// Expected message texts are compared in full, so any change in the surface's wording breaks these
// tests. Each appears below with its "1:" or "2:" level prefix.
const char* const kNotBuilt =
    "Unable to build Kriging Approximation. Provided sample points are not compatible with declared number of "
    "inputs and outputs.";
const char* const kBadConditioned =
    "Kriging Approximation encountered bad-conditioned correlation or regression metrices. Resulting "
    "approximation may be unreliable.";
const char* const kNotPositive =
    "Kriging Approximation encountered not positive defined correlation metrix. Resulting approximation may be "
    "unreliable.";
const char* const kNotEnough =
    "Unable to build Kriging Approximation. Provided sample points are not enough to evaluate correlation and "
    "regression functions.";
const char* const kDefaultCorrelation =
    "Either no Correlation Function has been provided or provided one is not supported or unknown. Assuming "
    "GAUSSIAN Correlation functions as default.";
const char* const kDefaultRegression =
    "Either no Regression Function has been provided or provided one is not supported or unknown. Assuming "
    "CONSTANT Regression functions as default.";

// A null corr or regr leaves that property out of the definition entirely. The factory then falls
// back to its default and reports a warning, as the first test checks. The messenger is optional
// and receives those factory messages.
SurfacePtr kriging(int nInputs, const char* corr, const char* regr, kvRss::IMessanger* messenger = nullptr) {
    std::vector<IProperty*> extra;
    if (corr) extra.push_back(newStringProperty("corrFnc", corr));
    if (regr) extra.push_back(newStringProperty("regrFnc", regr));
    auto def = definition(nInputs, extra);
    return create("Kriging", def.get(), messenger);
}

// Smooth reference function, e.g. truth(0.5, 0) = sin(1.5) + cos(0) + 0 ≈ 0.997 + 1 = 1.997.
double truth(double a, double b) { return std::sin(3 * a) + std::cos(2 * b) + a * b; }

// A function of two inputs on a scrambled (low-discrepancy) set of points: smooth, or rough
// enough that the fitted correlations fall off quickly and keep the matrix well conditioned.
TableSamples scattered(size_t count, bool rough = false) {
    std::vector<std::vector<double>> rows;
    for (size_t i = 0; i < count; ++i) {
        // Each coordinate is the fractional part of 0.5 plus i times a fixed step. For i = 0 this
        // gives a = 0.5 and b = 0.5·2 − 1 = 0. For i = 1 it gives a ≈ 0.118 and b ≈ 2·0.2549 − 1 ≈
        // −0.490. So a stays in [0, 1) while b is mapped to [−1, 1).
        const double a = std::fmod(0.5 + i * 0.6180339887498949, 1.0);
        const double b = std::fmod(0.5 + i * 0.7548776662466927, 1.0) * 2.0 - 1.0;
        // The rough output sin(17a)·cos(13b) changes sign several times across the square, unlike
        // truth.
        rows.push_back({a, b, rough ? std::sin(17 * a) * std::cos(13 * b) : truth(a, b)});
    }
    // Two inputs and one output; each row holds the inputs followed by the output.
    return TableSamples(2, 1, rows);
}

TEST(KrigingFactory, ReadsItsFunctionsAndWarnsWhenTheyFallBack) {
    struct Case {
        const char* what;
        IProperty* corr;
        IProperty* regr;
        std::vector<std::string> messages;
    } cases[] = {
        {"neither",
         nullptr,
         nullptr,
         {std::string("1:") + kDefaultCorrelation, std::string("1:") + kDefaultRegression}},
        {"both, any case", newStringProperty("corrFnc", "spline"), newStringProperty("regrFnc", "Quadratic"), {}},
        {"unknown correlation",
         newStringProperty("corrFnc", "MATERN"),
         newStringProperty("regrFnc", "LINEAR"),
         {std::string("1:") + kDefaultCorrelation}},
        {"regression not a string",
         newStringProperty("corrFnc", "CUBIC"),
         newInt32Property("regrFnc", 1),
         {std::string("1:") + kDefaultRegression}},
    };
    // Each case builds its own definition from the case's properties. The recorded messages must
    // match the list exactly, so a missing or extra warning fails the case.
    for (Case& c : cases) {
        RecordingBuilder messenger;
        std::vector<IProperty*> extra;
        if (c.corr) extra.push_back(c.corr);
        if (c.regr) extra.push_back(c.regr);
        auto def = definition(2, extra);
        // The lower-case name "kriging" is accepted while getFactoryName reports "Kriging", so the
        // factory name is matched regardless of case. The "both, any case" entry shows the same
        // for "spline" and "Quadratic".
        SurfacePtr surface = create("kriging", def.get(), &messenger);
        ASSERT_NE(surface, nullptr) << c.what;
        EXPECT_STREQ(surface->getFactoryName(), "Kriging");
        EXPECT_EQ(messenger.messages, c.messages) << c.what;
    }

    // Zero inputs, 2147483647 inputs and a null definition must each give a null surface and
    // exactly this one failure message.
    const std::string failure = "2:Unable to create Kriging approximation. No Inputs have been defiend.";
    auto none = definition(0), huge = definition(2147483647);
    for (ICommand* def : {none.get(), huge.get(), static_cast<ICommand*>(nullptr)}) {
        RecordingBuilder messenger;
        EXPECT_EQ(create("Kriging", def, &messenger), nullptr);
        EXPECT_EQ(messenger.messages, std::vector<std::string>{failure});
    }
}

TEST(Kriging, InterpolatesWithEveryCorrelationFunction) {
    TableSamples samples = scattered(14);
    for (const char* corr : {"LINEAR", "CUBIC", "EXPONENTIAL", "GAUSSIAN", "SPLINE"}) {
        SurfacePtr surface = kriging(2, corr, "LINEAR");
        RecordingBuilder builder;
        const unsigned status = surface->build(&builder, &samples);
        // Both clean and warned builds pass here. When the build is clean, the builder's text must
        // also be the success text and its message list must be empty.
        ASSERT_TRUE(status == kvRss::BUILT || status == kvRss::BUILT_WITH_WARNINGS) << corr << ": " << builder.text;
        if (status == kvRss::BUILT) {
            EXPECT_EQ(builder.text, "Kriging Approximation built successfully");
            EXPECT_TRUE(builder.messages.empty());
        }
        // Every family must reproduce each of the 14 samples to within 1e-7.
        for (const auto& row : samples.rows()) EXPECT_NEAR(valueAt(*surface, {row[0], row[1]}), row[2], 1e-7) << corr;
    }

    // The spherical factor grows again beyond xi = 1, so at the search's start (theta about
    // 13 for inputs of unit deviation) the matrix is far from positive definite, and no
    // step of the search reaches a point where it is: the build says so instead of fitting.
    SurfacePtr spherical = kriging(2, "SPHERICAL", "LINEAR");
    RecordingBuilder builder;
    // The spherical family must fail outright, with the not-positive-definite message as its only
    // message.
    EXPECT_EQ(spherical->build(&builder, &samples), kvRss::BUILD_FAILED);
    EXPECT_EQ(builder.messages, std::vector<std::string>{std::string("2:") + kNotPositive});
}

// The fit checked against the textbook generalised-least-squares formulas, evaluated here
// with the matrix library's inverse instead of a Cholesky factor and a QR decomposition.
class Reference {
public:
    // Reads theta, meanscale and stdscale from the status and normalises every sample as (value −
    // mean)/std, per input and for the output. Beta and predictions only match the surface's if
    // its parameters use the same normalisation.
    Reference(const TableSamples& samples, const ICommand* parameters) {
        theta = doubles(parameters, "theta");
        mean = doubles(parameters, "meanscale");
        std = doubles(parameters, "stdscale");
        for (const auto& row : samples.rows()) {
            S.push_back({(row[0] - mean[0]) / std[0], (row[1] - mean[1]) / std[1]});
            y.push_back((row[2] - mean[2]) / std[2]);
        }
        N = S.size();
        // R is the N×N Gaussian correlation matrix of the normalised points, and F is the N×3
        // linear-trend matrix with columns 1, s0, s1. So the class only handles two inputs with a
        // linear trend.
        mtr::Full<double> R(N, N), F(N, 3);
        for (size_t i = 0; i < N; ++i) {
            for (size_t j = 0; j < N; ++j) R(i, j) = correlation(S[i], S[j]);
            F(i, 0) = 1, F(i, 1) = S[i][0], F(i, 2) = S[i][1];
        }
        Rinv = mtr::inv(R);
        // A = F^T R^-1 F, beta = A^-1 F^T R^-1 y.
        mtr::Full<double> RinvF = Rinv * F, Ft(F);
        Ft.transpose();
        mtr::Full<double> A = Ft * RinvF;
        Ainv = mtr::inv(A);
        mtr::Full<double> Y(N, 1);
        for (size_t i = 0; i < N; ++i) Y[i] = y[i];
        mtr::Full<double> RinvY = Rinv * Y;
        mtr::Full<double> rhs = Ft * RinvY;
        mtr::Full<double> b = Ainv * rhs;
        // Copies the three entries of the 3×1 result, reading the matrix's data() as contiguous
        // storage.
        beta.assign(b.data(), b.data() + 3);
        mtr::Full<double> residual(N, 1);
        // The residual is y minus the fitted trend. Gamma = R⁻¹·residual then weights each
        // sample's correlation in a prediction.
        for (size_t i = 0; i < N; ++i) residual[i] = y[i] - (beta[0] + beta[1] * S[i][0] + beta[2] * S[i][1]);
        mtr::Full<double> g = Rinv * residual;
        gamma.assign(g.data(), g.data() + N);
        // sigma2 = residualᵀR⁻¹residual / N is the process variance, in normalised units.
        sigma2 = 0;
        for (size_t i = 0; i < N; ++i) sigma2 += residual[i] * g[i];
        sigma2 /= N;
        // log|det R| is taken from the LU diagonal. Row pivoting only flips the determinant's
        // sign, so the product of the diagonal magnitudes is |det R|. Summing logs avoids the
        // underflow a direct product of N small pivots would give.
        mtr::Full<double> lu(R);
        mtr::Vector<size_t> piv;
        mtr::lu(lu, piv);
        double logDet = 0;
        for (size_t i = 0; i < N; ++i) logDet += std::log(std::fabs(lu(i, i)));
        // criterion = det(R)^(1/N)·sigma2, the quantity compared between the fitted and the
        // starting theta; lower is better.
        criterion = std::exp(logDet / N) * sigma2;
    }

    // Gaussian correlation exp(−Σ θk·dk²). For example, θ = (1, 1) and a difference of (1, 0) give
    // exp(−1) ≈ 0.368.
    double correlation(const std::vector<double>& a, const std::vector<double>& b) const {
        return std::exp(-theta[0] * (a[0] - b[0]) * (a[0] - b[0]) - theta[1] * (a[1] - b[1]) * (a[1] - b[1]));
    }

    // Prediction and its mean squared error, in output units.
    std::pair<double, double> predict(double x0, double x1) const {
        const std::vector<double> q = {(x0 - mean[0]) / std[0], (x1 - mean[1]) / std[1]};
        mtr::Full<double> r(N, 1);
        // s starts as the trend f(q)·beta; the loop then adds r·gamma. The value is converted back
        // to output units on return.
        double s = beta[0] + beta[1] * q[0] + beta[2] * q[1];
        for (size_t i = 0; i < N; ++i) {
            r[i] = correlation(S[i], q);
            s += r[i] * gamma[i];
        }
        mtr::Full<double> Rinvr = Rinv * r;
        // u = FᵀR⁻¹r − f(q), formed by starting from −f(q) = (−1, −q0, −q1) and adding each
        // sample's share.
        double rRr = 0, u[3] = {-1, -q[0], -q[1]};
        for (size_t i = 0; i < N; ++i) {
            rRr += r[i] * Rinvr[i];
            u[0] += Rinvr[i], u[1] += S[i][0] * Rinvr[i], u[2] += S[i][1] * Rinvr[i];
        }
        double uAu = 0;
        for (int k = 0; k < 3; ++k)
            for (int l = 0; l < 3; ++l) uAu += u[k] * Ainv(k, l) * u[l];
        // MSE = sigma2·(1 + uᵀA⁻¹u − rᵀR⁻¹r), scaled by std[2]². At a sample, r is a column of R,
        // so rᵀR⁻¹r = 1 and u = 0, and the error is zero.
        return {s * std[2] + mean[2], sigma2 * std[2] * std[2] * (1 + uAu - rRr)};
    }

    // Normalised samples S and y, the fitted beta and gamma, and the two inverses kept for
    // predict.
    std::vector<double> theta, mean, std, y, beta, gamma;
    std::vector<std::vector<double>> S;
    size_t N = 0;
    mtr::Full<double> Rinv, Ainv;
    double sigma2 = 0, criterion = 0;
};

TEST(Kriging, FitAgreesWithGeneralisedLeastSquares) {
    // Enough points for the blocked factorisation to take part.
    TableSamples samples = scattered(90, true);
    // Gaussian correlation with a linear trend is the only combination Reference can recompute.
    SurfacePtr surface = kriging(2, "GAUSSIAN", "LINEAR");
    ASSERT_EQ(surface->build(nullptr, &samples), kvRss::BUILT);
    CommandPtr status(surface->getStatus());
    const ICommand* parameters = status->findCommand("PARAMETERS_DATA", 0, false);
    // The status must list exactly these ten properties, in this order.
    const char* names[] = {"points", "theta",  "beta",   "lbeta",     "cbeta",
                           "gamma",  "lgamma", "cgamma", "meanscale", "stdscale"};
    ASSERT_EQ(parameters->getNProperties(), 10u);
    for (size_t i = 0; i < 10; ++i) EXPECT_STREQ(parameters->getProperty(i)->getName(), names[i]);
    // lbeta is 3 (a constant plus one term per input), cbeta is 1 (one output), and lgamma is 90
    // (one weight per sample).
    EXPECT_EQ(integer(parameters, "lbeta"), 3);
    EXPECT_EQ(integer(parameters, "cbeta"), 1);
    EXPECT_EQ(integer(parameters, "lgamma"), 90);
    const std::vector<double> theta = doubles(parameters, "theta");
    // Every fitted theta must lie within [1e-5, 100], the same bounds the starting value below is
    // derived from.
    for (double t : theta) {
        EXPECT_GE(t, 1e-5);
        EXPECT_LE(t, 100.0);
    }
    // The a coordinate is spread over [0, 1), so its mean lands near 0.5.
    EXPECT_NEAR(doubles(parameters, "meanscale")[0], 0.5, 0.05);

    const Reference ref(samples, parameters);
    const std::vector<double> beta = doubles(parameters, "beta");
    // The tolerance is relative to the reference beta, with an absolute floor of 1e-6.
    for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(beta[k], ref.beta[k], 1e-6 * (1 + std::fabs(ref.beta[k])));

    // The search only ever accepts improvements on its starting point.
    CommandPtr start(surface->getStatus());
    // On a log scale this point is seven eighths of the way from 1e-5 to 100: −5 + 7/8·7 = 1.125,
    // so theta = 10^1.125 ≈ 13.3.
    const double first = std::pow(std::pow(100.0, 7) * 1e-5, 1.0 / 8);
    // A copy of the status with only theta replaced, so Reference recomputes beta, sigma2 and
    // criterion at the start.
    replace(start.get(), "PARAMETERS_DATA", "theta",
            newDoubleSetProperty("theta", 2, std::vector<double>{first, first}.data()));
    const Reference atStart(samples, start->findCommand("PARAMETERS_DATA", 0, false));
    // The fitted criterion must be strictly lower than the criterion at the start.
    EXPECT_LT(ref.criterion, atStart.criterion);

    // The point (1.5, 1.5) lies outside the samples' a in [0, 1) and b in [−1, 1), so it checks
    // extrapolation as well.
    for (std::vector<double> x : {std::vector<double>{0.25, 0.1}, {0.8, -0.7}, {0.5, 0.95}, {1.5, 1.5}}) {
        const auto [value, mse] = ref.predict(x[0], x[1]);
        EXPECT_NEAR(valueAt(*surface, x), value, 1e-7) << x[0] << ", " << x[1];
        // A relative tolerance with a 1e-9 floor, so tiny errors near samples are not held to
        // exact equality.
        EXPECT_NEAR(errorAt(*surface, x), mse, 1e-6 * (mse + 1e-9)) << x[0] << ", " << x[1];
    }
}

// Exact results of two fits, recorded from the surface as it stood when these were written:
// the parameters the search chose, the trend, and predictions with their errors (which
// depend on every weight and factor). 80 points take the blocked factorisation through
// its unvectorised product, so the numbers do not depend on the processor.
TEST(Kriging, FitsAreReproducedBitForBit) {
    struct Case {
        const char* corr;
        const char* regr;
        TableSamples samples;
        std::vector<double> theta, beta;
        double values[3], errors[3];
    } cases[] = {
        {"GAUSSIAN",
         "LINEAR",
         scattered(80, true),
         {0x1.2dbdd00242d04p+3, 0x1.2dbdd00242d07p+4},
         {0x1.b30440b9618aap-6, 0x1.200cd03768b13p-5, 0x1.06caead7710b8p-4},
         {-0x1.27bab24b14bd9p-2, -0x1.4ab804a7f6d47p-1, 0x1.677fc27dc6b66p-3},
         {0x1.6c551faee2c0dp-4, 0x1.a214515ce8089p-3, 0x1.f3714682f7b23p-2}},
        {"SPLINE",
         "QUADRATIC",
         scattered(20),
         {0x1.aaba136292195p+3, 0x1.aaba136292195p+3},
         {0x1.207fce6491989p+0, 0x1.e706404b3e756p-4, 0x1.803f045943cep-1, -0x1.d5d1e3bde3124p-2, 0x1.c82bf7e78992cp-3,
          -0x1.862d668afdda5p-1},
         {0x1.aaca5d82def5p+0, 0x1.ab7a1fc8ccd08p-2, -0x1.8d646c81cb2ap+1},
         {0x1.7140039eeaf32p-10, 0x1.a338e90e6de68p-10, 0x1.899796ac69366p-6}},
    };
    // Three query points; the last lies outside the sample range.
    const std::vector<double> points[3] = {{0.25, 0.1}, {0.8, -0.7}, {1.5, 1.5}};
    for (Case& c : cases) {
        SurfacePtr surface = kriging(2, c.corr, c.regr);
        // For two inputs, SPLINE with a QUADRATIC trend stores six beta entries, and GAUSSIAN with
        // a LINEAR trend stores three.
        ASSERT_EQ(surface->build(nullptr, &c.samples), kvRss::BUILT) << c.corr;
        CommandPtr status(surface->getStatus());
        const ICommand* parameters = status->findCommand("PARAMETERS_DATA", 0, false);
        // Vectors of doubles are compared element by element with ==, so any change in the order
        // of rounding fails the test.
        EXPECT_EQ(doubles(parameters, "theta"), c.theta) << c.corr;
        EXPECT_EQ(doubles(parameters, "beta"), c.beta) << c.corr;
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(valueAt(*surface, points[k]), c.values[k]) << c.corr << " point " << k;
            EXPECT_EQ(errorAt(*surface, points[k]), c.errors[k]) << c.corr << " point " << k;
        }
    }
}

// The correlations that have an exponential are computed for blocks of points in vector
// lanes, with an exponential that gives the C library's bits: every value is the one the
// plain sum gives, term by term in sample order, and a point gives the same bits in any
// block (far points, whose correlations underflow, included).
TEST(Kriging, BlockKernelGivesThePlainSumsBits) {
    TableSamples samples = scattered(60, true);
    for (const char* corr : {"GAUSSIAN", "EXPONENTIAL"}) {
        SurfacePtr surface = kriging(2, corr, "LINEAR");
        ASSERT_EQ(surface->build(nullptr, &samples), kvRss::BUILT) << corr;
        CommandPtr status(surface->getStatus());
        const ICommand* parameters = status->findCommand("PARAMETERS_DATA", 0, false);
        const auto theta = doubles(parameters, "theta"), beta = doubles(parameters, "beta");
        const auto gamma = doubles(parameters, "gamma"), mean = doubles(parameters, "meanscale");
        const auto std = doubles(parameters, "stdscale");
        const bool gaussian = std::string(corr) == "GAUSSIAN";

        std::vector<double> x;
        // 37 query points stored as interleaved (x0, x1) pairs. For example, i = 0 gives (−0.3,
        // 1.1) and i = 20 gives (0.7, −0.1); several points fall outside the sample range.
        for (int i = 0; i < 37; ++i) x.insert(x.end(), {-0.3 + 0.05 * i, 1.1 - 0.06 * i});
        x[70] = 40.0, x[71] = -60.0;  // correlations far below 2^-1022
        // block receives one value per point and ok one flag per point. The last point, at indices
        // 70 and 71, is the far one.
        std::vector<double> block(37);
        std::vector<unsigned char> ok(37);
        // Block evaluation is an optional interface reached through dynamic_cast. A null result
        // would mean the surface does not offer it.
        auto* blocks = dynamic_cast<kvRss::IWithBlockEvaluation*>(surface.get());
        ASSERT_NE(blocks, nullptr);
        blocks->evaluateBlock(x.data(), 37, block.data(), ok.data());
        for (size_t p = 0; p < 37; ++p) {
            ASSERT_TRUE(ok[p]);
            const double single = valueAt(*surface, {x[2 * p], x[2 * p + 1]});
            // memcmp compares bit patterns, which is stricter than ==; == would treat −0.0 and 0.0
            // as equal.
            EXPECT_EQ(std::memcmp(&single, &block[p], sizeof single), 0) << corr << " point " << p;

            // Rebuilds the plain sum by hand. It normalises the query, adds the three trend terms
            // to 0.0 in order, then adds each sample's exp(−e)·gamma in sample order, and finally
            // converts back to output units. Any other order of additions could change the last
            // bit.
            const double q[2] = {(x[2 * p] - mean[0]) / std[0], (x[2 * p + 1] - mean[1]) / std[1]};
            double s = 0.0;
            for (double term : {1.0 * beta[0], q[0] * beta[1], q[1] * beta[2]}) s += term;
            for (size_t i = 0; i < samples.rows().size(); ++i) {
                double e = 0.0;
                for (size_t j = 0; j < 2; ++j) {
                    // d is the normalised sample minus the query. Its sign does not matter: the
                    // Gaussian squares it and the exponential family takes its absolute value.
                    const double d = (samples.rows()[i][j] - mean[j]) / std[j] - q[j];
                    e += gaussian ? theta[j] * d * d : theta[j] * std::fabs(d);
                }
                s += std::exp(-e) * gamma[i];
            }
            const double reference = s * std[2] + mean[2];
            EXPECT_EQ(std::memcmp(&reference, &block[p], sizeof reference), 0) << corr << " point " << p;
        }
    }
}

// A pick-freeze design shares the terms of each row's a and b among its points, and still
// gives every point its own value to rounding: both families with a kernel, with and without
// trend terms, columns in any order, rows that leave lanes empty, and a far row whose
// correlations underflow.
TEST(Kriging, PickFreezePointsGiveTheirOwnValues) {
    std::vector<std::vector<double>> rows;
    for (size_t i = 0; i < 40; ++i) {
        // 40 samples of three inputs, each input a fractional-part sequence starting at 0.5.
        const double a = std::fmod(0.5 + i * 0.6180339887498949, 1.0), b = std::fmod(0.5 + i * 0.7548776662466927, 1.0);
        const double c = std::fmod(0.5 + i * 0.5698402909980532, 1.0);
        // The output depends on all three inputs; c enters only through a·c.
        rows.push_back({a, b, c, std::sin(9 * a) * std::cos(7 * b) + a * c});
    }
    TableSamples samples(3, 1, rows);
    // a and b each hold kRows rows of three coordinates.
    constexpr size_t kRows = 11;
    std::vector<double> a, b;
    for (size_t r = 0; r < kRows; ++r) {
        a.insert(a.end(), {0.05 + 0.09 * r, 0.9 - 0.07 * r, 0.3 + 0.04 * r});
        b.insert(b.end(), {0.8 - 0.06 * r, 0.1 + 0.08 * r, 0.95 - 0.05 * r});
    }
    b[30] = 40.0, b[31] = -60.0;  // the row's b and its points with column 0 or 1 from b are far
    // The columns are listed out of order on purpose, to check that order is honoured.
    const std::vector<size_t> columns = {2, 0, 1};
    for (const char* corr : {"GAUSSIAN", "EXPONENTIAL"})
        for (const char* regr : {"CONSTANT", "LINEAR"}) {
            SurfacePtr surface = kriging(3, corr, regr);
            ASSERT_EQ(surface->build(nullptr, &samples), kvRss::BUILT) << corr << " " << regr;
            auto* design = dynamic_cast<kvRss::IWithPickFreezeEvaluation*>(surface.get());
            ASSERT_NE(design, nullptr);
            // Each row has the a point, the b point, then one point per listed column, giving five
            // per row here. They are stored row by row in y and ok.
            const size_t perRow = 2 + columns.size();
            std::vector<double> y(kRows * perRow);
            std::vector<unsigned char> ok(kRows * perRow);
            ASSERT_TRUE(design->evaluatePickFreeze(a.data(), b.data(), kRows, columns.data(), columns.size(), y.data(),
                                                   ok.data()));
            for (size_t r = 0; r < kRows; ++r)
                for (size_t p = 0; p < perRow; ++p) {
                    // Builds the expected point. p = 0 is the row's a and p = 1 its b. For p ≥ 2
                    // the point is a with column columns[p−2] taken from b; e.g. p = 2 takes
                    // coordinate 2 from b.
                    std::vector<double> point(p == 1 ? &b[3 * r] : &a[3 * r], (p == 1 ? &b[3 * r] : &a[3 * r]) + 3);
                    if (p >= 2) point[columns[p - 2]] = b[3 * r + columns[p - 2]];
                    const double single = valueAt(*surface, point);
                    ASSERT_TRUE(ok[r * perRow + p]);
                    // Shared terms change the rounding, so only 1e-12 relative agreement is
                    // required, not identical bits.
                    EXPECT_NEAR(y[r * perRow + p], single, 1e-12 * (1.0 + std::fabs(single)))
                        << corr << " " << regr << " row " << r << " point " << p;
                }
            // A column that is not an input: refused, nothing written.
            const size_t outside = 3;
            // y is pre-filled with −1 so that any write would show. Column 3 is out of range for
            // three inputs, numbered 0 to 2.
            std::fill(y.begin(), y.end(), -1.0);
            EXPECT_FALSE(design->evaluatePickFreeze(a.data(), b.data(), kRows, &outside, 1, y.data(), ok.data()));
            EXPECT_EQ(y[0], -1.0);
        }
    // A family without an exponential has no kernel: the caller is told to evaluate itself.
    SurfacePtr cubic = kriging(3, "CUBIC", "CONSTANT");
    // The cubic build must succeed, yet evaluatePickFreeze must return false. The call uses two
    // rows and one column, so three points per row fill six slots.
    ASSERT_NE(cubic->build(nullptr, &samples), kvRss::NOT_BUILT);
    std::vector<double> y(2 * 3);
    std::vector<unsigned char> ok(2 * 3);
    EXPECT_FALSE(dynamic_cast<kvRss::IWithPickFreezeEvaluation*>(cubic.get())
                     ->evaluatePickFreeze(a.data(), b.data(), 2, columns.data(), 1, y.data(), ok.data()));
}

TEST(Kriging, ErrorVanishesAtSamplesAndGrowsAwayFromThem) {
    TableSamples samples = scattered(20);
    SurfacePtr surface = kriging(2, "EXPONENTIAL", "CONSTANT");
    auto* predictor = dynamic_cast<kvRss::IWithErrorPredictor*>(surface.get());
    ASSERT_NE(predictor, nullptr);
    double e = 0, y = 0;
    // Before any build, both evaluate and predictError fail, and predictError sets the error to
    // infinity.
    EXPECT_FALSE(surface->evaluate(std::vector<double>{0.5, 0.5}.data(), &y)) << "not built yet";
    EXPECT_FALSE(predictor->predictError(std::vector<double>{0.5, 0.5}.data(), &e)) << "not built yet";
    EXPECT_EQ(e, std::numeric_limits<double>::infinity());

    ASSERT_NE(surface->build(nullptr, &samples), kvRss::BUILD_FAILED);
    const auto& first = samples.rows()[3];
    // At a sample the predicted error is zero to within 1e-9. It is positive 0.01 away, and larger
    // still at (3, 3), far outside the samples.
    EXPECT_NEAR(errorAt(*surface, {first[0], first[1]}), 0.0, 1e-9);
    const double near = errorAt(*surface, {first[0] + 0.01, first[1]});
    const double far = errorAt(*surface, {3.0, 3.0});
    EXPECT_GT(near, 0.0);
    EXPECT_GT(far, near);
}

TEST(Kriging, QuadraticTrendNeedsAsManyPointsAsTerms) {
    // Two inputs: six terms.
    std::vector<std::vector<double>> rows = {{0, 0, 1}, {1, 0, 2},       {0, 1, 0},
                                             {1, 1, 4}, {0.5, 0.2, 1.5}, {0.2, 0.7, 0.3}};
    TableSamples six(2, 1, rows);
    SurfacePtr surface = kriging(2, "GAUSSIAN", "QUADRATIC");
    RecordingBuilder builder;
    // With six points for six quadratic terms, canBuild accepts and the fit interpolates.
    EXPECT_TRUE(surface->canBuild(&six));
    EXPECT_NE(surface->build(&builder, &six), kvRss::BUILD_FAILED) << builder.text;
    for (const auto& row : rows) EXPECT_NEAR(valueAt(*surface, {row[0], row[1]}), row[2], 1e-7);

    // Dropping one point leaves five points for six terms. canBuild then refuses, and build fails
    // with the same not-built message used for incompatible samples, not the not-enough message.
    rows.pop_back();
    TableSamples five(2, 1, rows);
    RecordingBuilder refused;
    EXPECT_FALSE(surface->canBuild(&five));
    EXPECT_EQ(surface->build(&refused, &five), kvRss::BUILD_FAILED);
    EXPECT_EQ(refused.messages, std::vector<std::string>{std::string("2:") + kNotBuilt});
    EXPECT_EQ(refused.code, 3u);
}

TEST(Kriging, RefusesSamplesItCannotUse) {
    // A one-input surface; every set below is unusable to it: wrong input count, a NaN output, an
    // infinite input, no rows, and null samples.
    SurfacePtr surface = kriging(1, "GAUSSIAN", "CONSTANT");
    TableSamples twoInputs(2, 1, {{0, 0, 0}, {1, 1, 1}});
    TableSamples notANumber(1, 1, {{0, 0}, {1, std::nan("")}, {2, 1}});
    TableSamples infinite(1, 1, {{0, 0}, {-HUGE_VAL, 1}});
    TableSamples empty(1, 1, {});
    for (kvRss::ISamples* samples :
         std::vector<kvRss::ISamples*>{&twoInputs, &notANumber, &infinite, &empty, nullptr}) {
        RecordingBuilder builder;
        // Each set must fail with the not-built message as its only message.
        EXPECT_EQ(surface->build(&builder, samples), kvRss::BUILD_FAILED);
        EXPECT_EQ(builder.messages, std::vector<std::string>{std::string("2:") + kNotBuilt});
    }
}

TEST(Kriging, DegenerateSamplesFailOrWarnAsTheyShould) {
    struct Case {
        const char* what;
        const char* regression;
        std::vector<std::vector<double>> rows;
        unsigned status;
        const char* text;
    } cases[] = {
        {"a point given twice",
         "CONSTANT",
         {{0, 0, 1}, {1, 0, 2}, {0.3, 0.9, 0}, {1, 0, 3}, {0.5, 0.5, 1}},
         kvRss::BUILD_FAILED,
         kNotPositive},
        {"a constant input under a linear trend",
         "LINEAR",
         {{0, 2, 1}, {1, 2, 2}, {0.5, 2, 0}, {0.7, 2, 3}},
         kvRss::BUILD_FAILED,
         kNotEnough},
        {"a trend that explains the data exactly",
         "LINEAR",
         {{0, 0, 1}, {1, 0, 3}, {0, 1, -1}, {1, 1, 1}, {0.4, 0.3, 1.2}},
         kvRss::BUILT_WITH_WARNINGS,
         kBadConditioned},
        {"a constant output",
         "CONSTANT",
         {{0, 0, 5}, {1, 0, 5}, {0, 1, 5}, {0.5, 0.5, 5}},
         kvRss::BUILT_WITH_WARNINGS,
         kBadConditioned},
    };
    // A duplicated input (1, 0) with outputs 2 and 3 makes two identical correlation rows, so the
    // build fails as not positive definite. A second input fixed at 2 makes its trend column a
    // multiple of the constant one, so the build fails as not enough. Outputs equal to 1 + 2a − 2b
    // (e.g. (0.4, 0.3) gives 1.2), or a constant 5, are fitted exactly by the trend and only warn
    // as bad conditioned.
    for (const Case& c : cases) {
        TableSamples samples(2, 1, c.rows);
        SurfacePtr surface = kriging(2, "GAUSSIAN", c.regression);
        RecordingBuilder builder;
        // builder.text must equal the case's message, and the message list must hold it once,
        // prefixed "2:" for failures and "1:" for warnings.
        EXPECT_EQ(surface->build(&builder, &samples), c.status) << c.what;
        EXPECT_EQ(builder.text, c.text) << c.what;
        EXPECT_EQ(builder.messages,
                  std::vector<std::string>{std::string(c.status == kvRss::BUILD_FAILED ? "2:" : "1:") + c.text})
            << c.what;
        double y = 0;
        // A failed build leaves evaluate returning false.
        if (c.status == kvRss::BUILD_FAILED) {
            EXPECT_FALSE(surface->evaluate(std::vector<double>{0.5, 0.5}.data(), &y)) << c.what;
        } else {
            // A warning still leaves a surface that reproduces its samples.
            for (const auto& row : c.rows) EXPECT_NEAR(valueAt(*surface, {row[0], row[1]}), row[2], 1e-9) << c.what;
        }
    }
}

TEST(Kriging, AConstantInputIsIgnoredUnderAConstantTrend) {
    // These are the same samples that fail under a linear trend, but a constant trend has no
    // column for the fixed input, so the build succeeds.
    TableSamples samples(2, 1, {{0, 2, 1}, {1, 2, 2}, {0.5, 2, 0}, {0.7, 2, 3}});
    SurfacePtr surface = kriging(2, "GAUSSIAN", "CONSTANT");
    ASSERT_NE(surface->build(nullptr, &samples), kvRss::BUILD_FAILED);
    EXPECT_NEAR(valueAt(*surface, {0.7, 2}), 3.0, 1e-9);
    // The prediction must be exactly equal with the second input at 2 and at −40, so the constant
    // input has no influence.
    EXPECT_EQ(valueAt(*surface, {0.2, 2}), valueAt(*surface, {0.2, -40}));
}

TEST(Kriging, OneInputAndOnePoint) {
    // One input: the search still runs its four rounds. One point: nothing to spread, a
    // constant surface with a warning.
    std::vector<std::vector<double>> rows;
    // Eight points x = 0, 0.5, …, 3.5 on exp(−x).
    for (int i = 0; i < 8; ++i) rows.push_back({i * 0.5, std::exp(-i * 0.5)});
    TableSamples line(1, 1, rows);
    SurfacePtr surface = kriging(1, "CUBIC", "CONSTANT");
    ASSERT_NE(surface->build(nullptr, &line), kvRss::BUILD_FAILED);
    for (const auto& row : rows) EXPECT_NEAR(valueAt(*surface, {row[0]}), row[1], 1e-9);
    // 1.25 lies between the samples at 1.0 and 1.5; the prediction must be within 0.05 of
    // exp(−1.25) ≈ 0.287.
    EXPECT_NEAR(valueAt(*surface, {1.25}), std::exp(-1.25), 0.05);

    TableSamples single(1, 1, {{3, 8}});
    // Rebuilding the same surface from the single sample (3, 8) replaces the earlier fit and
    // reports a warning.
    EXPECT_EQ(surface->build(nullptr, &single), kvRss::BUILT_WITH_WARNINGS);
    // The surface is the constant 8 everywhere, e.g. at −1, four units from the sample.
    EXPECT_EQ(valueAt(*surface, {-1}), 8.0);
}

TEST(KrigingStatus, RestoredSurfacePredictsExactlyAsTheSavedOne) {
    SurfacePtr original = kriging(2, "SPLINE", "LINEAR");
    CommandPtr status;
    {
        // The samples go out of scope before the restore, so the status alone must carry
        // everything the restored surface needs.
        TableSamples samples = scattered(15);
        ASSERT_NE(original->build(nullptr, &samples), kvRss::BUILD_FAILED);
        status.reset(original->getStatus());
    }
    EXPECT_STREQ(status->getSubKind(), "class Kriging");
    SurfacePtr restored = kriging(2, "SPLINE", "LINEAR");
    // setStatus on a fresh surface with the same definition must succeed and mark the surface
    // BUILT.
    ASSERT_TRUE(restored->setStatus(status.get()));
    EXPECT_EQ(restored->getBuildStatus(), kvRss::BUILT);
    // The status is released before predicting, and the restored surface must still match the
    // original afterwards.
    status.reset();
    for (std::vector<double> x : {std::vector<double>{0.1, 0.2}, {0.77, -0.5}, {2.0, 0.0}}) {
        // Values must be equal exactly; errors only to within EXPECT_DOUBLE_EQ's four units in the
        // last place.
        EXPECT_EQ(valueAt(*restored, x), valueAt(*original, x));
        EXPECT_DOUBLE_EQ(errorAt(*restored, x), errorAt(*original, x));
    }
}

TEST(KrigingStatus, IncompleteOrInconsistentParametersChangeNothing) {
    SurfacePtr source = kriging(1, "GAUSSIAN", "LINEAR");
    // Four samples, one input, with a linear trend.
    TableSamples samples(1, 1, {{0, 1}, {1, 3}, {2, 2}, {3, 5}});
    ASSERT_NE(source->build(nullptr, &samples), kvRss::BUILD_FAILED);
    struct Case {
        const char* what;
        const char* child;
        const char* name;
        IProperty* replacement;
    } cases[] = {
        {"points missing", "PARAMETERS_DATA", "points", nullptr},
        {"theta missing", "PARAMETERS_DATA", "theta", nullptr},
        {"cgamma missing", "PARAMETERS_DATA", "cgamma", nullptr},
        {"stdscale missing", "PARAMETERS_DATA", "stdscale", nullptr},
        {"stdscale not VDOUBLE", "PARAMETERS_DATA", "stdscale", newDoubleProperty("stdscale", 1)},
        {"stdscale shorter than meanscale", "PARAMETERS_DATA", "stdscale",
         newDoubleSetProperty("stdscale", 1, std::vector<double>{1}.data())},
        {"lbeta not INT", "PARAMETERS_DATA", "lbeta", newDoubleProperty("lbeta", 2)},
        {"beta shorter than lbeta x cbeta", "PARAMETERS_DATA", "beta",
         newDoubleSetProperty("beta", 1, std::vector<double>{1}.data())},
        {"beta not of the trend's size", "PARAMETERS_DATA", "lbeta", newInt32Property("lbeta", 1)},
        {"huge gamma rows", "PARAMETERS_DATA", "lgamma", newInt32Property("lgamma", 2147483647)},
        {"gamma of another length", "PARAMETERS_DATA", "gamma",
         newDoubleSetProperty("gamma", 2, std::vector<double>{1, 2}.data())},
        {"theta of another length", "PARAMETERS_DATA", "theta",
         newDoubleSetProperty("theta", 2, std::vector<double>{1, 2}.data())},
        {"NaN theta", "PARAMETERS_DATA", "theta", newDoubleSetProperty("theta", 1, std::vector<double>{NAN}.data())},
        {"negative points", "PARAMETERS_DATA", "points", newInt32Property("points", -4)},
        {"samples fewer than points", "DOECONTEXT_DATA", "npoints", newInt32Property("npoints", 3)},
        {"samples claiming more than they hold", "DOECONTEXT_DATA", "npoints", newInt32Property("npoints", 100000)},
    };
    // Each case edits one entry of a fresh status copy, and setStatus must then return false.
    for (const Case& c : cases) {
        CommandPtr status(source->getStatus());
        replace(status.get(), c.child, c.name, c.replacement);
        SurfacePtr fresh = kriging(1, "GAUSSIAN", "LINEAR");
        EXPECT_FALSE(fresh->setStatus(status.get())) << c.what;
        // A surface that was never built stays NOT_BUILT after the refusal.
        EXPECT_EQ(fresh->getBuildStatus(), kvRss::NOT_BUILT) << c.what;

        CommandPtr good(source->getStatus());
        SurfacePtr restored = kriging(1, "GAUSSIAN", "LINEAR");
        // A surface already restored from a good status must reject the bad one and still predict
        // exactly as the source, so a refused setStatus keeps the previous fit.
        ASSERT_TRUE(restored->setStatus(good.get()));
        EXPECT_FALSE(restored->setStatus(status.get())) << c.what;
        EXPECT_EQ(valueAt(*restored, {1.5}), valueAt(*source, {1.5})) << c.what;
    }

    // A definition whose trend has another number of terms cannot use the stored beta.
    CommandPtr status(source->getStatus());
    // For one input, a quadratic trend has more terms than the linear one the status was saved
    // with, so the stored beta cannot be used.
    SurfacePtr quadratic = kriging(1, "GAUSSIAN", "QUADRATIC");
    EXPECT_FALSE(quadratic->setStatus(status.get()));
}

}  // namespace
