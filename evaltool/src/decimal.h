#pragma once

namespace evaltool {

// Reads a plain decimal number at p (an optional minus sign, digits with an optional point,
// an optional exponent) to the nearest double, quickly, for the values most files hold: up
// to 19 significant digits and a decimal exponent within +-27 of them. Returns the end of
// the number, or nullptr when it is not one of those; the caller then reads it the general
// way. Never reads at or beyond end.
const char* readPlainDecimal(const char* p, const char* end, double& value);

}  // namespace evaltool
