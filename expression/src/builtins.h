#pragma once
// Registration of the built-in functions in a parser's function table.

#include "expression/formulaparser.h"

namespace expr {

void registerBuiltins(std::map<std::string, FunctionRoutine, CaseInsensitiveLess>& table);

// Whether a rows x cols matrix stays within the size a formula may create.
inline bool withinLimit(std::size_t rows, std::size_t cols) {
    const std::size_t limit = MtrExprParserSupport::kMaxElements;
    return rows <= limit && cols <= limit && rows * cols <= limit;
}

// Solves A X = B (rows of A = rows of B): LU for a square A (DIVISION_BY_ZERO when it is
// singular), the least-squares solution pinv(A) B otherwise.
unsigned solveLeft(const mtr::Full<double>& A, const mtr::Full<double>& B, mtr::Full<double>& X);

// The scalar rules of round and sign, shared with the compiled form of formulas.
double roundHalfTowardZero(double x);
double signOf(double x);
// The % operator: x - t b with t = x / b truncated toward zero.
double remainderTowardZero(double x, double b);

}  // namespace expr
