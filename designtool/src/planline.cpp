/*
 * Sorts the `plan` command's arguments. The four file keys are designtool's own and are stored at
 * most once each. Every other key passes, in order and unchecked, into line.plan for the design
 * library. Parsing stops at the first bad argument and leaves a one-line reason in error.
 */
#include "planline.h"

#include <set>

#include <kvbase/programinfo.h>

namespace designtool {

// first is the index of the first argument after the command word. Settings keys are not checked
// for repeats here, so each repeat is appended to line.plan.
bool parsePlanLine(int argc, const char* const* argv, int first, PlanLine& line, std::string& error) {
    std::set<std::string> seen;
    for (int i = first; i < argc; ++i) {
        kv::ProgramArgument argument;
        if (!kv::readProgramArgument(argv[i], "designtool", argument, error)) return false;
        // --help and --version take no part in the plan.
        if (argument.help || argument.version) continue;
        const std::string& key = argument.key;
        // A null file pointer marks a key that belongs to the plan's settings.
        std::optional<std::string>* file = key == "rss"       ? &line.rss
                                           : key == "augment" ? &line.augment
                                           : key == "out"     ? &line.out
                                           : key == "metrics" ? &line.metrics
                                                              : nullptr;
        if (!file) {
            line.plan.emplace_back(key, argument.value);
            continue;
        }
        if (!seen.insert(key).second) {
            error = key + "= is given twice";
            return false;
        }
        // An empty value would leave no path to read or write, so it is refused.
        if (argument.value.empty()) {
            error = key + "= names no file";
            return false;
        }
        *file = argument.value;
    }
    return true;
}

std::string planFileKeysHelp() {
    return "  rss=FILE          a model: its inputs, bounded by the range of its samples (inputs=\n"
           "                    entries with the same names take their place)\n"
           "  augment=FILE      an existing plan (CSV with the inputs' names in its header): adds\n"
           "                    points= new runs that keep it space-filling, and writes those only\n"
           "  out=FILE          the plan as CSV, one row per run (default: standard output)\n"
           "  metrics=FILE      the plan's quality as JSON\n";
}

}  // namespace designtool
