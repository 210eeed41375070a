/*
 * Holds the expected outcome of every formula the language tests know, as plain data that each
 * test walks case by case. Each entry gives the formula text and the code it must end with; a code
 * of 0 also gives the result's rows, columns and values in row order, so {"M+1", 0, 2, 2, {2, 3,
 * 4, 5}} shows M to be the 2×2 matrix 1, 2, 3, 4. The values of M, v, w, x1 and the other names
 * come from the test evaluation, so changing those names breaks many rows here at once.
 */
#pragma once
// The case tables of the formula language: the parser is checked against them, and the
// compiled program against the parser on every formula they hold.

#include "test_evaluation.h"

#include <cmath>
#include <vector>

namespace exprtest {

// Literals and operator binding, as the tokenizer and grammar read them: "2^3^2" is (2^3)^2 = 64,
// not 2^9. "1e400" overflows in numberValue to infinity and "1e-400" falls to 0. "2.5.*2" reads as
// 2.5, then .*, then 2, because the second full stop comes before an operator. "1.2.3" has a
// second full stop before a digit, which makes the number malformed.
inline std::vector<Case> precedenceCases() {
    // A case with only a code gives no shape or values, since no value comes out.
    return {
        {"-2^2", 0, 1, 1, {4}},  // the sign binds tighter than the power
        {"2^-1", 0, 1, 1, {0.5}},
        {"2^3^2", 0, 1, 1, {64}},  // powers associate to the left
        {"2*-3", 0, 1, 1, {-6}},
        {"2+-3", 0, 1, 1, {-1}},
        {"1+2*3", 0, 1, 1, {7}},
        {"(1+2)*3", 0, 1, 1, {9}},
        {"2^(1+1)*3", 0, 1, 1, {12}},
        {"2^-(1+1)", 0, 1, 1, {0.25}},
        {"-(2)+ +1", 0, 1, 1, {-1}},
        {"8/2/2", 0, 1, 1, {2}},
        {"1e-3", 0, 1, 1, {0.001}},
        {"2-3", 0, 1, 1, {-1}},
        {"1E+2-1", 0, 1, 1, {99}},
        {"1e-3-2", 0, 1, 1, {-1.999}},  // a sign after the exponent digits ends the number
        {".5*4", 0, 1, 1, {2}},
        {"2.5.*2", 0, 1, 1, {5}},
        {"2.*3", 0, 1, 1, {6}},
        {"1e400", 0, 1, 1, {INFINITY}},
        {"1e-400", 0, 1, 1, {0}},
        {"1e3e4", 1},
        {"1.2.3", 1},
        {"1e+-3", 1},
        {"(2)1.2.3", 1},            // a malformed number never lets the text before it pass
        {"1.+2", 9},                // element-wise plus is no additive operator
        {"x y", 0, 1, 1, {7}},      // unquoted spaces go: the name is xy
        {"x1.*x1", 0, 1, 1, {25}},  // a full stop before an operator ends a name
        {"x1.^2", 0, 1, 1, {25}},
        {"a*b+ab", 0, 1, 1, {17}},
        {"kv('x1')*prm(2)", 0, 1, 1, {10}},
        {"x1*2", 0, 1, 1, {10}},
        {"SIN(0)+Cos(0)", 0, 1, 1, {1}},
        {"5%3", 0, 1, 1, {2}},
        {"-5%3", 0, 1, 1, {-2}},
        {"5.5%2", 0, 1, 1, {1.5}},
        {"0/3", 0, 1, 1, {0}},
        {"6\\3", 0, 1, 1, {2}},
    };
}

// Formulas that must fail, each with its code. Every zero divisor, scalar or matrix, shares the
// code of S\M and M/S. Shapes that do not fit share the code of M+v.
inline std::vector<Case> errorCases() {
    // The last group checks that an operator or an empty slot where a value belongs fails the same
    // way an unfinished "1+" does.
    return {
        {"", 1},
        {"1+", 1},
        {"(1+2", 3},
        {"1+2)", 9},
        {")", 2},
        {"2^)", 2},
        {"2^(3", 3},
        {"sin", 3},
        {"sin+1", 3},
        {"foo(1)", 8},
        {"A", 8},
        {"a.b", 8},
        {"[1,2]", 9},
        {"a<b", 9},
        {"1;2", 9},
        {"$", 9},
        {"1%0", 4},
        {"3/0", 4},
        {"M/0", 4},
        {"M%0", 4},
        {"0\\M", 4},
        {"M+v", 6},
        {"M*v", 6},
        {"v.*M", 6},
        {"M%v", 6},
        {"2^M", 6},
        {"v^2", 6},
        {"M^0.5", 7},
        {"M^1e10", 7},
        {"M\\w", 6},
        {"M/v", 6},
        {"M./v", 6},
        {"S\\M", 4},
        {"M/S", 4},
        {"M%(M-1)", 4},
        // An operator or an empty argument where a value is expected.
        {"*3", 1},
        {"--1", 1},
        {"2^*3", 1},
        {"max(,1)", 1},
        {"1+*2", 1},
    };
}

// Matrix operators, each worked out from M = [1 2; 3 4], v = [1 2 3] and w = its transpose. For
// example, M^-2 is inv(M) squared: [-2 1; 1.5 -0.5]² = [5.5 -2.5; -3.75 1.75].
inline std::vector<Case> matrixOperatorCases() {
    // 2/M divides element by element, so its third element is 2/3. It is written as a computed
    // double so that it matches the program's division to the bit.
    const double third = 2.0 / 3.0;
    return {
        {"M+1", 0, 2, 2, {2, 3, 4, 5}},
        {"1-M", 0, 2, 2, {0, -1, -2, -3}},
        {"M-M*2", 0, 2, 2, {-1, -2, -3, -4}},
        {"-M", 0, 2, 2, {-1, -2, -3, -4}},
        {"M*M", 0, 2, 2, {7, 10, 15, 22}},
        {"M.*M", 0, 2, 2, {1, 4, 9, 16}},
        {"2*M", 0, 2, 2, {2, 4, 6, 8}},
        {"v*w", 0, 1, 1, {14}},
        {"w*v", 0, 3, 3, {1, 2, 3, 2, 4, 6, 3, 6, 9}},
        {"v.*w", 0, 1, 3, {1, 4, 9}},  // equal element counts, shape of the left operand
        {"M/2", 0, 2, 2, {0.5, 1, 1.5, 2}},
        {"M./M", 0, 2, 2, {1, 1, 1, 1}},
        {"M.\\(2*M)", 0, 2, 2, {0.5, 0.5, 0.5, 0.5}},
        {"2/M", 0, 2, 2, {2, 1, third, 0.5}},  // scalar over matrix: element by element
        {"2./M", 0, 2, 2, {2, 1, third, 0.5}},
        {"2\\M", 0, 2, 2, {0.5, 1, 1.5, 2}},  // 2 X = M
        {"M\\M", 0, 2, 2, {1, 0, 0, 1}},
        {"(M*M)/M", 0, 2, 2, {1, 2, 3, 4}},              // X M = M M
        {"v\\7", 0, 1, 3, {1.0 / 7, 2.0 / 7, 3.0 / 7}},  // a scalar right operand divides
        {"w\\(2*w)", 0, 1, 1, {2}},                      // least squares: pinv(w) * 2w
        {"M\\(M*w2)", 0, 2, 1, {1, 2}},
        {"M%3", 0, 2, 2, {1, 2, 0, 1}},
        {"M%M", 0, 2, 2, {0, 0, 0, 0}},
        {"7%M", 0, 2, 2, {0, 1, 1, 3}},
        {"M^2", 0, 2, 2, {7, 10, 15, 22}},
        {"M^0", 0, 2, 2, {1, 0, 0, 1}},
        {"M^-1", 0, 2, 2, {-2, 1, 1.5, -0.5}},
        {"M^-2", 0, 2, 2, {5.5, -2.5, -3.75, 1.75}},
        {"M.^2", 0, 2, 2, {1, 4, 9, 16}},
        {"v.^-1", 0, 1, 3, {1, 0.5, 1.0 / 3.0}},
    };
}

inline std::vector<Case> scalarFunctionCases() {
    // Used both inside the formulas' expected values and, doubled, for "PI()+Pi()", which shows
    // function names ignore case.
    const double kPi = 3.141592653589793;
    return {
        {"pi()", 0, 1, 1, {kPi}},
        {"PI()+Pi()", 0, 1, 1, {2 * kPi}},
        {"inf()", 0, 1, 1, {INFINITY}},
        {"sin(pi()/2)", 0, 1, 1, {1}},
        {"cos(0)", 0, 1, 1, {1}},
        {"tan(pi()/4)", 0, 1, 1, {1}},
        {"asin(1)", 0, 1, 1, {kPi / 2}},
        {"acos(1)", 0, 1, 1, {0}},
        {"atan(1)", 0, 1, 1, {kPi / 4}},
        {"exp(1)", 0, 1, 1, {std::exp(1.0)}},
        {"log(exp(2))", 0, 1, 1, {2}},
        {"log_t(1000)", 0, 1, 1, {3}},
        {"floor(-1.5)", 0, 1, 1, {-2}},
        {"ceil(-1.5)", 0, 1, 1, {-1}},
        {"abs(-3)", 0, 1, 1, {3}},
        {"sign(-2)+10*sign(3)", 0, 1, 1, {9}},
        {"sign(0)", 0, 1, 1, {0}},
        {"round(2.5)", 0, 1, 1, {2}},
        {"round(2.51)", 0, 1, 1, {3}},
        {"round(-2.5)", 0, 1, 1, {-2}},
        {"round(1.5)", 0, 1, 1, {1}},
        {"round(-2.7)", 0, 1, 1, {-3}},
        {"round(1e300)", 0, 1, 1, {1e300}},
        {"max(1,-3,7)", 0, 1, 1, {7}},
        {"min(M)", 0, 1, 1, {1}},
        {"max(M, 9, v)", 0, 1, 1, {9}},
        {"min(v, -1)", 0, 1, 1, {-1}},
        {"inv(4)", 0, 1, 1, {0.25}},
        {"norm(v)", 0, 1, 1, {std::sqrt(14.0)}},
        {"norm(M)", 0, 1, 1, {5.464985704219043}},
        {"norm(-3)", 0, 1, 1, {3}},
        {"getNRows(w)+10*getNCols(w)", 0, 1, 1, {13}},
        {"get(M,0,1)", 0, 1, 1, {2}},
        {"get(M,1.9,0.5)", 0, 1, 1, {3}},  // indices truncate
        {"prm(3)", 0, 1, 1, {3}},
        {"kv(x1)", 0, 1, 1, {5}},
    };
}

// Built-ins that take or give whole matrices. resize keeps elements in row order and fills new
// places with 0, so resize(M,2,3) is 1, 2, 0, 3, 4, 0.
inline std::vector<Case> matrixFunctionCases() {
    return {
        {"sin(M*0)", 0, 2, 2, {0, 0, 0, 0}},
        {"abs(-M)", 0, 2, 2, {1, 2, 3, 4}},
        {"inv(M)", 0, 2, 2, {-2, 1, 1.5, -0.5}},
        {"tr(v)", 0, 3, 1, {1, 2, 3}},
        {"tr(M)", 0, 2, 2, {1, 3, 2, 4}},
        {"linSolve(M, w2)", 0, 2, 1, {0, 0.5}},
        {"linSolve(v, 14)", 0, 3, 1, {1, 2, 3}},  // least squares through the pseudo-inverse
        {"resize(M,2,3)", 0, 2, 3, {1, 2, 0, 3, 4, 0}},
        {"resize(M,1,4)", 0, 1, 4, {1, 2, 3, 4}},
        {"resize(M,3,1)", 0, 3, 1, {1, 3, 0}},
        {"resize(7,0,0)", 0, 0, 0, {}},
        {"rowMin(M)", 0, 2, 1, {1, 3}},
        {"rowMax(M)", 0, 2, 1, {2, 4}},
        {"colMin(M)", 0, 1, 2, {1, 2}},
        {"colMax(M)", 0, 1, 2, {3, 4}},
        {"rowMax(w)", 0, 3, 1, {1, 2, 3}},
        {"colMin(v)", 0, 1, 3, {1, 2, 3}},
        {"kv(M)", 0, 2, 2, {1, 2, 3, 4}},
    };
}

// linInterp's table and query rules. With abscissae v = 1, 2, 3 and ordinates 2, 4, 6, the query
// 1.5 lies halfway between 2 and 4 and gives 3. Queries outside the table clamp to the first or
// last ordinate. A repeated abscissa gives the mean of its ordinates.
inline std::vector<Case> interpolationCases() {
    return {
        {"linInterp(v, 2*v, 1.5)", 0, 1, 1, {3}},
        {"linInterp(v, 2*v, w*0.5+0.5)", 0, 3, 1, {2, 3, 4}},  // the result has the query's shape
        {"linInterp(u, uy, 2.5)", 0, 1, 1, {25}},              // unsorted abscissae
        {"linInterp(u, uy, 3)", 0, 1, 1, {30}},
        {"linInterp(v, 2*v, 0)", 0, 1, 1, {2}},   // below the table: first ordinate
        {"linInterp(v, 2*v, 10)", 0, 1, 1, {6}},  // above: last ordinate
        {"linInterp(d, dy, 1)", 0, 1, 1, {1}},    // repeated abscissa: mean
        {"linInterp(d, dy, 1.5)", 0, 1, 1, {3}},
        {"linInterp(t, ty, 0.25)", 0, 1, 1, {2.5}},  // two points interpolate too
        {"linInterp(7, 8, 100)", 0, 1, 1, {8}},
        {"linInterp(v, w, 1)", 6},
        {"linInterp(v, v)", 5},
        {"linInterp(resize(1,0,0), resize(1,0,0), 1)", 6},
    };
}

// Failures from a built-in's arguments: the wrong count, a matrix where a scalar index or size is
// needed, an index out of range, or an error raised inside an argument, as in kv(1/0).
inline std::vector<Case> argumentErrorCases() {
    return {
        {"pi", 3},
        {"pi(1)", 3},
        {"sin(1,2)", 3},
        {"sin()", 2},
        {"sin(", 1},
        {"max(1,", 1},
        {"max(1;2)", 3},
        {"inv(0)", 4},
        {"inv(v)", 6},
        {"linSolve(S, w2)", 4},
        {"linSolve(M)", 5},
        {"linSolve(M, v)", 6},
        {"get(M,2,0)", 6},
        {"get(M,0,2)", 6},
        {"get(M,-1,0)", 6},
        {"get(M,1)", 5},
        {"get(M,v,0)", 7},
        {"get(M,0,resize(1,0,0))", 7},
        {"resize(M,1)", 5},
        {"resize(M,v,1)", 7},
        {"resize(M,-1,2)", 7},
        {"prm(M)", 7},
        {"max(resize(1,0,0))", 6},
        {"rowMin(resize(1,3,0))", 6},
        {"sin(foo(1))", 8},
        {"kv(1/0)", 4},
    };
}

// Every table above, in one list.
inline std::vector<Case> allCases() {
    // Keeps the tables' order, so a failing case can be found by its index in the joined list.
    std::vector<Case> all;
    // Every table function has the same signature, so the brace list holds plain function pointers
    // and each table is built anew on each call.
    for (auto table : {precedenceCases, errorCases, matrixOperatorCases, scalarFunctionCases, matrixFunctionCases,
                       interpolationCases, argumentErrorCases})
        for (const Case& c : table()) all.push_back(c);
    return all;
}

}  // namespace exprtest
