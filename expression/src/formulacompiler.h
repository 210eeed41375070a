#pragma once
// The translation of a formula's text into the program of a CompiledFormula.

#include "expression/compiledformula.h"

#include <cstddef>
#include <string>
#include <vector>

namespace expr {

struct Program {
    std::vector<CompiledFormula::Instruction> code;
    std::size_t depth = 0;  // most values on the stack at once
    bool differentiable = true;
};

// The program of a parse text, with parameters and inputs named as given. False for any
// text the parser would answer with an error code, or whose value would not be a scalar.
bool translateFormula(const std::string& parseText, const std::vector<std::string>& parameterNames,
                      const std::vector<std::string>& inputNames, Program& program);

}  // namespace expr
