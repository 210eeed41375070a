// The built-in functions of the formula language: 31 mathematical and matrix functions and
// the two reference wrappers kv and prm.

#include "builtins.h"

#include "operations.h"
#include "tokenizer.h"

#include "matrix/decompositions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

namespace expr {

namespace {

using Matrix = mtr::Full<double>;
using Parser = MtrExprParserSupport;

// Starting value of every result and argument slot, so a routine that fails early leaves NaN
// rather than leftover data.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Every routine starts from a 1 x 1 NaN with code OK. The first failing step overwrites the code,
// and the value is whatever that step left behind.
FunctionResult fresh() { return FunctionResult{Matrix(1, 1, kNaN), OK}; }

// name ( )
unsigned readNone(Tokenizer& t) {
    // The tokenizer stands on the name, so the first next() moves to the token that must be '('.
    // The routine ends on the closing parenthesis without passing it, as readOne and readList do.
    // This is why pi and inf are written pi() and inf().
    t.next();
    if (!t.isDelimiter('(')) return PARENTHESIS_EXPECTED;
    t.next();
    return t.type() == CLOSE ? OK : PARENTHESIS_EXPECTED;
}

// name ( expression )
unsigned readOne(const Parser& p, Tokenizer& t, Matrix& value) {
    // An error inside the argument propagates with its own code. Only a missing '(' or a token
    // other than ')' after the expression gives PARENTHESIS_EXPECTED.
    t.next();
    if (!t.isDelimiter('(')) return PARENTHESIS_EXPECTED;
    t.next();
    const unsigned code = p.evaluateExpression(t, value);
    if (code != OK) return code;
    return t.type() == CLOSE ? OK : PARENTHESIS_EXPECTED;
}

// name ( expression , expression ... )
unsigned readList(const Parser& p, Tokenizer& t, std::vector<Matrix>& args) {
    // Each pass steps over the '(' or ',' and evaluates one argument into a new 1 x 1 NaN slot. An
    // empty list such as max() is therefore handed to evaluateExpression at ')' rather than
    // accepted as zero arguments. On an error, args keeps the arguments read so far.
    t.next();
    if (!t.isDelimiter('(')) return PARENTHESIS_EXPECTED;
    do {
        t.next();
        args.emplace_back(1, 1, kNaN);
        const unsigned code = p.evaluateExpression(t, args.back());
        if (code != OK) return code;
    } while (t.isDelimiter(','));
    return t.type() == CLOSE ? OK : PARENTHESIS_EXPECTED;
}

// Applies f to each element in place, so the result keeps the argument's shape: sin of a 2 x 3
// matrix is a 2 x 3 matrix.
template <class F>
FunctionResult elementWise(const Parser& p, Tokenizer& t, F f) {
    FunctionResult r = fresh();
    r.code = readOne(p, t, r.value);
    if (r.code == OK)
        for (std::size_t k = 0; k < r.value.size(); ++k) r.value[k] = f(r.value[k]);
    return r;
}

template <class F>
FunctionResult constant(Tokenizer& t, F f) {
    FunctionResult r = fresh();
    // The value is set only after an empty argument list; any argument makes the call
    // PARENTHESIS_EXPECTED.
    r.code = readNone(t);
    if (r.code == OK) r.value(0, 0) = f();
    return r;
}

// An index or size as an unsigned 64-bit integer, truncated; negative values, NaN and
// values of 2^64 and more are none.
bool toIndex(double v, std::uint64_t& out) {
    // !(v > -1.0) also rejects NaN. Values between -1 and 0 pass and truncate to 0, so -0.5 gives
    // 0 and 3.9 gives 3. The upper bound is 2^64 as a double, below which the cast is defined.
    if (!(v > -1.0) || !(v < 18446744073709551616.0)) return false;
    out = static_cast<std::uint64_t>(v);
    return true;
}

// Largest (or smallest) element of one argument; false for an empty one.
template <class Better>
bool extreme(const Matrix& m, double& out, Better better) {
    // The first element seeds the search and only a strict comparison replaces it. NaN elements
    // are therefore passed over unless the first one is NaN: [3 NaN] gives 3, [NaN 3] gives NaN.
    if (m.size() == 0) return false;
    out = m[0];
    for (std::size_t k = 1; k < m.size(); ++k)
        if (better(m[k], out)) out = m[k];
    return true;
}

template <class Better>
FunctionResult extremeOfAll(const Parser& p, Tokenizer& t, Better better) {
    FunctionResult r = fresh();
    std::vector<Matrix> args;
    r.code = readList(p, t, args);
    if (r.code != OK) return r;
    // Empty arguments are skipped and the first non-empty one seeds best, so max(1, [2 5], [])
    // compares 1 with 5 and gives 5. Only when every argument is empty is the call
    // INCOMPATIBLE_DIMENSIONS, with NaN as value.
    bool any = false;
    double best = kNaN;
    for (const Matrix& a : args) {
        double e;
        if (!extreme(a, e, better)) continue;
        if (!any || better(e, best)) best = e;
        any = true;
    }
    if (!any) r.code = INCOMPATIBLE_DIMENSIONS;
    r.value(0, 0) = best;
    return r;
}

// Row-wise (column vector result) or column-wise (row vector result) extremes.
template <class Better>
FunctionResult lineExtremes(const Parser& p, Tokenizer& t, bool perRow, Better better) {
    FunctionResult r = fresh();
    r.code = readOne(p, t, r.value);
    if (r.code != OK) return r;
    Matrix& m = r.value;
    const std::size_t rows = m.rows(), cols = m.cols();
    // A single column (for rows) or a single row (for columns) already holds its own extremes and
    // is returned as it is. So rowMax of a 3 x 1 matrix and colMax of a 1 x 4 matrix are
    // unchanged. After that, a matrix with no columns (for rows) or no rows (for columns) has no
    // extremes and is refused.
    if (perRow ? cols == 1 : rows == 1) return r;
    if (perRow ? cols == 0 : rows == 0) {
        r.code = INCOMPATIBLE_DIMENSIONS;
        return r;
    }
    // The extremes go back into the argument's own storage. The extreme of row i is written to the
    // linear element m[i] only after row i has been read, and m[j] carries the running extreme of
    // column j.
    if (perRow) {
        for (std::size_t i = 0; i < rows; ++i) {
            double e = m(i, 0);
            for (std::size_t j = 1; j < cols; ++j)
                if (better(m(i, j), e)) e = m(i, j);
            m[i] = e;
        }
        m.resize(rows, 1);
    } else {
        for (std::size_t j = 0; j < cols; ++j)
            for (std::size_t i = 1; i < rows; ++i)
                if (better(m(i, j), m[j])) m[j] = m(i, j);
        m.resize(1, cols);
    }
    return r;
}

// Strict comparisons: a NaN never replaces the current extreme, and a tie keeps the earlier value.
bool greater(double a, double b) { return a > b; }
bool less(double a, double b) { return a < b; }

FunctionResult fnInv(const Parser& p, Tokenizer& t) {
    FunctionResult r = fresh();
    r.code = readOne(p, t, r.value);
    if (r.code != OK) return r;
    // A 1 x 1 argument is inverted as a number, with zero refused as DIVISION_BY_ZERO. Any other
    // non-square shape, such as 2 x 3, is INCOMPATIBLE_DIMENSIONS, so only square matrices reach
    // mtr::inv.
    if (r.value.isScalar()) {
        if (r.value(0, 0) == 0.0)
            r.code = DIVISION_BY_ZERO;
        else
            r.value(0, 0) = 1.0 / r.value(0, 0);
    } else if (r.value.rows() != r.value.cols()) {
        r.code = INCOMPATIBLE_DIMENSIONS;
    } else {
        r.value = mtr::inv(r.value);
    }
    return r;
}

FunctionResult fnNorm(const Parser& p, Tokenizer& t) {
    FunctionResult r = fresh();
    Matrix m(1, 1, kNaN);
    r.code = readOne(p, t, m);
    if (r.code != OK) return r;
    // Vectors of any length are accepted. A matrix is refused when a cols x cols matrix would pass
    // kMaxElements, as 10 x 2000 does (2000 x 2000 = 4,000,000 > 2^20 = 1,048,576).
    const bool vector = m.rows() == 1 || m.cols() == 1;
    if (!vector && !withinLimit(m.cols(), m.cols())) {
        r.code = INCOMPATIBLE_DIMENSIONS;
        return r;
    }
    r.value(0, 0) = mtr::norm(m);
    return r;
}

FunctionResult fnTranspose(const Parser& p, Tokenizer& t) {
    FunctionResult r = fresh();
    r.code = readOne(p, t, r.value);
    if (r.code == OK) r.value.transpose();
    return r;
}

FunctionResult fnLinSolve(const Parser& p, Tokenizer& t) {
    FunctionResult r = fresh();
    std::vector<Matrix> args;
    r.code = readList(p, t, args);
    if (r.code != OK) return r;
    // An argument count other than two is PARAMETER_EXPECTED; unequal row counts are
    // INCOMPATIBLE_DIMENSIONS.
    if (args.size() != 2) {
        r.code = PARAMETER_EXPECTED;
        return r;
    }
    if (args[0].rows() != args[1].rows()) {
        r.code = INCOMPATIBLE_DIMENSIONS;
        return r;
    }
    r.code = solveLeft(args[0], args[1], r.value);
    return r;
}

// Linear interpolation in the table (x, y) at every element of q, in the interval that
// brackets the query. Abscissae are sorted together with their ordinates; a query on a
// repeated abscissa gets the mean of its ordinates, a query outside the table the nearest
// end ordinate (no extrapolation), a NaN query NaN. NaN abscissae take no part.
FunctionResult fnLinInterp(const Parser& p, Tokenizer& t) {
    FunctionResult r = fresh();
    std::vector<Matrix> args;
    r.code = readList(p, t, args);
    if (r.code != OK) return r;
    if (args.size() != 3) {
        r.code = PARAMETER_EXPECTED;
        return r;
    }
    const Matrix &x = args[0], &y = args[1];
    if (x.rows() != y.rows() || x.cols() != y.cols()) {
        r.code = INCOMPATIBLE_DIMENSIONS;
        return r;
    }
    // Collects the indices of the non-NaN abscissae and sorts them stably by abscissa. A table
    // with no such abscissa is INCOMPATIBLE_DIMENSIONS.
    std::vector<std::size_t> order;
    for (std::size_t k = 0; k < x.size(); ++k)
        if (!std::isnan(x[k])) order.push_back(k);
    std::stable_sort(order.begin(), order.end(), [&x](std::size_t a, std::size_t b) { return x[a] < x[b]; });
    const std::size_t n = order.size();
    if (n == 0) {
        r.code = INCOMPATIBLE_DIMENSIONS;
        return r;
    }
    std::vector<double> xs(n), ys(n);
    for (std::size_t k = 0; k < n; ++k) xs[k] = x[order[k]], ys[k] = y[order[k]];
    // The query matrix becomes the result, so any query shape is allowed and the result has that
    // shape.
    r.value = std::move(args[2]);
    for (std::size_t k = 0; k < r.value.size(); ++k) {
        const double q = r.value[k];
        if (std::isnan(q)) continue;
        if (q < xs[0]) {
            r.value[k] = ys[0];
            continue;
        }
        if (q > xs[n - 1]) {
            r.value[k] = ys[n - 1];
            continue;
        }
        // Example with x = [1 2 2 4], y = [10 20 30 50]: q = 2 gives lo = 1, hi = 3 and the mean
        // 25. q = 3 gives lo = hi = 3 and 30 + (50 - 30) * (3 - 2) / (4 - 2) = 40. q = 0 gives 10
        // and q = 5 gives 50.
        const std::size_t lo = std::size_t(std::lower_bound(xs.begin(), xs.end(), q) - xs.begin());
        const std::size_t hi = std::size_t(std::upper_bound(xs.begin(), xs.end(), q) - xs.begin());
        if (lo < hi) {
            // On a tabulated abscissa; a repeated one gives the mean of its ordinates.
            r.value[k] = std::accumulate(ys.begin() + std::ptrdiff_t(lo), ys.begin() + std::ptrdiff_t(hi), 0.0) /
                         double(hi - lo);
            continue;
        }
        // Here xs[0] < q < xs[n - 1] and q is not tabulated, so 1 <= lo <= n - 1 and x0 < q < x1.
        // Neither index leaves the table, and the divisor is positive.
        const double x0 = xs[lo - 1], x1 = xs[lo];
        r.value[k] = ys[lo - 1] + (ys[lo] - ys[lo - 1]) * ((q - x0) / (x1 - x0));
    }
    return r;
}

// Reads (M, r, c) for get and resize; r and c must be single numbers.
unsigned readMatrixAndIndices(const Parser& p, Tokenizer& t, std::vector<Matrix>& args) {
    const unsigned code = readList(p, t, args);
    if (code != OK) return code;
    if (args.size() != 3) return PARAMETER_EXPECTED;
    // size() != 1 also refuses an empty matrix as an index.
    if (args[1].size() != 1 || args[2].size() != 1) return WRONG_ARGUMENTS;
    return OK;
}

FunctionResult fnResize(const Parser& p, Tokenizer& t) {
    FunctionResult r = fresh();
    std::vector<Matrix> args;
    r.code = readMatrixAndIndices(p, t, args);
    if (r.code != OK) return r;
    std::uint64_t rows, cols;
    // Sizes are truncated (2.7 gives 2) and capped by withinLimit before reshape runs. resize(M,
    // 2000, 1000) asks for 2,000,000 elements and is WRONG_ARGUMENTS, as is a reshape that fails.
    if (!toIndex(args[1][0], rows) || !toIndex(args[2][0], cols) || !withinLimit(rows, cols)) {
        r.code = WRONG_ARGUMENTS;
        return r;
    }
    r.value = std::move(args[0]);
    if (!r.value.reshape(rows, cols)) r.code = WRONG_ARGUMENTS;
    return r;
}

FunctionResult fnGet(const Parser& p, Tokenizer& t) {
    FunctionResult r = fresh();
    std::vector<Matrix> args;
    r.code = readMatrixAndIndices(p, t, args);
    if (r.code != OK) return r;
    std::uint64_t i, j;
    const Matrix& m = args[0];
    // Indices are zero-based and truncated: get(M, 0, 0) is the first element and get(M, 1.9, 0)
    // reads row 1. An index at or past the size is INCOMPATIBLE_DIMENSIONS, a different code from
    // resize's.
    if (!toIndex(args[1][0], i) || !toIndex(args[2][0], j) || i >= m.rows() || j >= m.cols()) {
        r.code = INCOMPATIBLE_DIMENSIONS;
        return r;
    }
    r.value(0, 0) = m(i, j);
    return r;
}

template <bool Rows>
FunctionResult fnCount(const Parser& p, Tokenizer& t) {
    FunctionResult r = fresh();
    // The argument goes into a separate matrix so the result stays the 1 x 1 count. An argument of
    // any shape, empty included, is counted.
    Matrix m(1, 1, kNaN);
    r.code = readOne(p, t, m);
    if (r.code == OK) r.value(0, 0) = static_cast<double>(Rows ? m.rows() : m.cols());
    return r;
}

FunctionResult fnKv(const Parser& p, Tokenizer& t) {
    FunctionResult r = fresh();
    // Returns its argument unchanged, whatever its shape.
    r.code = readOne(p, t, r.value);
    return r;
}

FunctionResult fnPrm(const Parser& p, Tokenizer& t) {
    FunctionResult r = fresh();
    r.code = readOne(p, t, r.value);
    // Only the size is checked: a single number or an empty matrix passes, while prm([1 2]) is
    // WRONG_ARGUMENTS.
    if (r.code == OK && r.value.size() > 1) r.code = WRONG_ARGUMENTS;
    return r;
}

}  // namespace

// Halves go toward zero: 2.5 -> 2, -2.5 -> -2, and 0 -> -0.
double roundHalfTowardZero(double x) {
    const double ax = std::fabs(x);
    double m = std::trunc(ax);
    // The strict > keeps exact halves at the lower magnitude, while 2.6 and 2.51 give 3 and -2.7
    // gives -3.
    if (ax - m > 0.5) m += 1.0;
    return x > 0.0 ? m : -m;
}

// Zero and NaN are returned as they are, so -0 stays -0 and NaN stays NaN.
double signOf(double x) { return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : x); }

// x - t b with t = x / b truncated toward zero.
double remainderTowardZero(double x, double b) { return x - std::trunc(x / b) * b; }

unsigned solveLeft(const Matrix& A, const Matrix& B, Matrix& X) {
    if (A.rows() == A.cols()) {
        // Works on copies because luSolve takes its matrices as modifiable. A singular A maps to
        // DIVISION_BY_ZERO.
        Matrix a = A, b = B;
        return mtr::luSolve(X, a, b) ? OK : DIVISION_BY_ZERO;
    }
    // pinv(A) is cols x rows, and its SVD holds a cols x cols matrix.
    if (!withinLimit(A.cols(), A.cols()) || !withinLimit(A.cols(), B.cols())) return INCOMPATIBLE_DIMENSIONS;
    // Example: A of 5 x 3 and B of 5 x 2 give X of 3 x 2. The checks above keep the 3 x 3 and 3 x
    // 2 matrices within kMaxElements.
    X = mtr::pinv(A) * B;
    return OK;
}

// The element-wise functions apply the scalar rules of the compiled program, so that the
// parser and the program agree by construction.
void registerBuiltins(std::map<std::string, FunctionRoutine, CaseInsensitiveLess>& table) {
    using P = const Parser&;
    using T = Tokenizer&;
    // Assignment replaces whatever the table held. With CaseInsensitiveLess, PI, Sin and linsolve
    // find the same entries. The captureless lambdas convert to FunctionRoutine pointers.
    table = {
        {"pi", [](P, T t) { return constant(t, [] { return 3.141592653589793; }); }},
        {"inf", [](P, T t) { return constant(t, [] { return std::numeric_limits<double>::infinity(); }); }},
        {"sin", [](P p, T t) { return elementWise(p, t, Operation<Op::Sin>::value); }},
        {"cos", [](P p, T t) { return elementWise(p, t, Operation<Op::Cos>::value); }},
        {"tan", [](P p, T t) { return elementWise(p, t, Operation<Op::Tan>::value); }},
        {"asin", [](P p, T t) { return elementWise(p, t, Operation<Op::Asin>::value); }},
        {"acos", [](P p, T t) { return elementWise(p, t, Operation<Op::Acos>::value); }},
        {"atan", [](P p, T t) { return elementWise(p, t, Operation<Op::Atan>::value); }},
        {"exp", [](P p, T t) { return elementWise(p, t, Operation<Op::Exp>::value); }},
        {"log", [](P p, T t) { return elementWise(p, t, Operation<Op::Log>::value); }},
        {"log_t", [](P p, T t) { return elementWise(p, t, Operation<Op::Log10>::value); }},
        {"floor", [](P p, T t) { return elementWise(p, t, Operation<Op::Floor>::value); }},
        {"ceil", [](P p, T t) { return elementWise(p, t, Operation<Op::Ceil>::value); }},
        {"abs", [](P p, T t) { return elementWise(p, t, Operation<Op::Abs>::value); }},
        {"sign", [](P p, T t) { return elementWise(p, t, Operation<Op::Sign>::value); }},
        {"round", [](P p, T t) { return elementWise(p, t, Operation<Op::Round>::value); }},
        {"max", [](P p, T t) { return extremeOfAll(p, t, greater); }},
        {"min", [](P p, T t) { return extremeOfAll(p, t, less); }},
        {"inv", fnInv},
        {"norm", fnNorm},
        {"tr", fnTranspose},
        {"linSolve", fnLinSolve},
        {"linInterp", fnLinInterp},
        {"resize", fnResize},
        {"get", fnGet},
        {"getNRows", fnCount<true>},
        {"getNCols", fnCount<false>},
        {"rowMin", [](P p, T t) { return lineExtremes(p, t, true, less); }},
        {"rowMax", [](P p, T t) { return lineExtremes(p, t, true, greater); }},
        {"colMin", [](P p, T t) { return lineExtremes(p, t, false, less); }},
        {"colMax", [](P p, T t) { return lineExtremes(p, t, false, greater); }},
        {"kv", fnKv},
        {"prm", fnPrm},
    };
}

}  // namespace expr
