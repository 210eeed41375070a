// exprcalc: tries a formula of a user-defined surface from the command line.
//   exprcalc "FORMULA" [name=value ...]   evaluates with the given names as inputs and
//                                         prints the value (%.17g) and the status
//   exprcalc --vars "FORMULA"             prints the variable names, one per line
//   exprcalc --version | --help | -h      prints the version or the usage
// Exit status: 0 on success, 1 when the formula fails, 2 for a wrong command line.

#include "expression/exprevaluator.h"

#include <kvbase/programinfo.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const kUsage =
    "usage: exprcalc \"FORMULA\" [name=value ...]\n"
    "       exprcalc --vars \"FORMULA\"\n"
    "       exprcalc --version | --help\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    if (const int status = kv::answerStandardSwitch(argc, argv, "exprcalc", kUsage); status >= 0) return status;
    if (std::strcmp(argv[1], "--vars") == 0) {
        if (argc != 3) return usage();
        std::unique_ptr<expr::IExpressionParser> parser(expr::newExpressionParser(argv[2]));
        std::vector<std::string> names;
        parser->getVariableNames(names);
        for (const std::string& name : names) std::printf("%s\n", name.c_str());
        return 0;
    }

    std::vector<std::string> names;
    std::vector<double> values;
    for (int i = 2; i < argc; ++i) {
        const char* eq = std::strchr(argv[i], '=');
        if (eq == nullptr || eq == argv[i]) {
            std::fprintf(stderr, "exprcalc: expected name=value, got \"%s\"\n", argv[i]);
            return usage();
        }
        char* end = nullptr;
        errno = 0;
        const double v = std::strtod(eq + 1, &end);
        if (end == eq + 1 || *end != '\0') {
            std::fprintf(stderr, "exprcalc: \"%s\" is not a number\n", eq + 1);
            return 2;
        }
        names.emplace_back(argv[i], static_cast<std::size_t>(eq - argv[i]));
        values.push_back(v);
    }

    ExprEvaluator evaluator(argv[1], names, {});
    for (std::size_t i = 0; i < values.size(); ++i) evaluator.setInput(i, values[i]);
    const unsigned status = evaluator.evaluate();
    const unsigned code = evaluator.getLastCode();
    if (code != expr::OK) {
        std::printf("error %u: %s\nstatus %u\n", code, evaluator.getParser().getErrorMessage(code), status);
        return 1;
    }
    std::printf("%.17g\nstatus %u\n", evaluator.getResult(), status);
    return 0;
}
