#include "planline.h"

#include <cerrno>
#include <cstdlib>
#include <set>

#include <designlib/designerror.h>
#include <kvbase/programinfo.h>

namespace designtool {

namespace {

// A whole number from 0 to most, without sign or fraction.
bool wholeNumber(const std::string& key, const std::string& value, uint64_t most, uint64_t& number,
                 std::string& error) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(value.c_str(), &end, 10);
    if (value.empty() || value[0] == '-' || value[0] == '+' || end != value.c_str() + value.size() || errno == ERANGE ||
        parsed > most) {
        error = key + "=" + value + " is not a whole number from 0 to " + std::to_string(most);
        return false;
    }
    number = parsed;
    return true;
}

bool setKey(const std::string& key, const std::string& value, PlanLine& line, std::string& error) {
    uint64_t number = 0;
    designlib::PlanRequest& request = line.request;
    try {
        if (key == "inputs") {
            line.inputs = value;
        } else if (key == "rss" || key == "augment" || key == "out" || key == "metrics") {
            if (value.empty()) {
                error = key + "= names no file";
                return false;
            }
            (key == "rss"       ? line.rss
             : key == "augment" ? line.augment
             : key == "out"     ? line.out
                                : line.metrics) = value;
        } else if (key == "method") {
            request.method = designlib::parsePlanMethod(value);
        } else if (key == "criterion") {
            request.criterion = designlib::parsePlanCriterion(value);
            line.criterionGiven = true;
        } else if (key == "points") {
            if (!wholeNumber(key, value, designlib::kMostPlanPoints, number, error)) return false;
            request.points = number;
            line.pointsGiven = true;
        } else if (key == "levels") {
            if (!wholeNumber(key, value, 1000000, number, error)) return false;
            request.levels = number;
            line.levelsGiven = true;
        } else if (key == "rounds") {
            if (!wholeNumber(key, value, 1000000, number, error)) return false;
            request.rounds = number;
        } else if (key == "seed") {
            if (!wholeNumber(key, value, UINT64_MAX, number, error)) return false;
            request.seed = number;
        } else {
            error = "unknown key '" + key + "' (designtool --help lists the keys)";
            return false;
        }
    } catch (const designlib::DesignError& e) {
        error = e.what();
        return false;
    }
    return true;
}

}  // namespace

bool parsePlanLine(int argc, const char* const* argv, int first, PlanLine& line, std::string& error) {
    std::set<std::string> seen;
    for (int i = first; i < argc; ++i) {
        kv::ProgramArgument argument;
        if (!kv::readProgramArgument(argv[i], "designtool", argument, error)) return false;
        if (argument.help || argument.version) continue;
        if (!seen.insert(argument.key).second) {
            error = argument.key + "= is given twice";
            return false;
        }
        if (!setKey(argument.key, argument.value, line, error)) return false;
    }
    return true;
}

std::string planKeysHelp() {
    return "  inputs=LIST       the inputs: name:lo:hi, name:lo:hi:int (whole numbers) or name=value\n"
           "                    (fixed), separated by commas\n"
           "  rss=FILE          a model: its inputs, bounded by the range of its samples (inputs=\n"
           "                    entries with the same names take their place)\n"
           "  method=NAME       lhs (default), sobol, halton, factorial or random\n"
           "  points=N          the number of runs (every method but factorial)\n"
           "  levels=N          values per input of a factorial (default 3)\n"
           "  criterion=NAME    what lhs optimises: phip (default; spread, the largest smallest\n"
           "                    distance) or discrepancy (uniformity, the centred L2 discrepancy)\n"
           "  rounds=N          rounds of lhs's exchange search (default: by size)\n"
           "  seed=N            the random seed (default 1): the same seed, the same plan\n"
           "  augment=FILE      an existing plan (CSV with the inputs' names in its header): adds\n"
           "                    points= new runs that keep it space-filling, and writes those only\n"
           "  out=FILE          the plan as CSV, one row per run (default: standard output)\n"
           "  metrics=FILE      the plan's quality as JSON\n";
}

}  // namespace designtool
