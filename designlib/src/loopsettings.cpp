/*
 * Turns key=value settings into LoopSettings. Keys are lowercased, checked against loopKeys and
 * rejected when repeated, then parsed one by one with defaults derived from the design space. The
 * order of parsing matters: outputs come before the objective, the objective before the
 * constraints, the criterion before target, and init and points before the default budget.
 */
#include <designlib/loopsettings.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>

#include <designlib/designerror.h>
#include <modellib/autofit.h>
#include <modellib/methodoptions.h>

namespace designlib {

namespace {

// Splits a comma-separated list in which every piece must be non-empty. "a,b" gives a and b. An
// empty list, "a," and "a,,b" all throw, because the loop runs once more after each comma,
// including the first pass at an empty list.
std::vector<std::string> names(const std::string& key, const std::string& list) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= list.size()) {
        const size_t end = std::min(list.find(',', at), list.size());
        out.push_back(list.substr(at, end - at));
        if (out.back().empty()) throw DesignError(key + "=" + list + " has an empty name");
        // After the last piece, at moves past the end, which ends the loop.
        at = end + 1;
    }
    return out;
}

struct Given {
    // The lowercased key mapped to its value exactly as given.
    std::map<std::string, std::string> values;
    // Returns a pointer into values, or null when the key was not given.
    const std::string* find(const char* key) const {
        const auto it = values.find(key);
        return it == values.end() ? nullptr : &it->second;
    }
};

void readObjective(const Given& given, LoopSettings& loop) {
    const std::string* minimize = given.find("minimize");
    const std::string* maximize = given.find("maximize");
    if (minimize && maximize) throw DesignError("minimize= and maximize= are given both");
    // Without minimize= or maximize=, the first output is the objective and it is minimised.
    loop.objective = minimize ? *minimize : maximize ? *maximize : loop.outputs.front();
    loop.maximize = maximize != nullptr;
    // The default criterion is expected improvement when a direction was given and variance
    // otherwise. criterion= overrides either.
    loop.criterion = (minimize || maximize) ? ProposalCriterion::Improvement : ProposalCriterion::Variance;
    if (const std::string* criterion = given.find("criterion")) loop.criterion = parseProposalCriterion(*criterion);
    if (std::find(loop.outputs.begin(), loop.outputs.end(), loop.objective) == loop.outputs.end())
        throw DesignError("'" + loop.objective + "' is not one of outputs=");
}

}  // namespace

LoopSettings readLoopSettings(const std::vector<Setting>& settings) {
    Given given;
    std::set<std::string> known;
    for (const SettingKey& k : loopKeys()) known.insert(k.key);
    for (const auto& [key, value] : settings) {
        const std::string name = lowered(key);
        if (!known.count(name)) throw DesignError("unknown key '" + key + "'");
        // Keys differing only in case, such as Seed and seed, count as the same key given twice.
        if (!given.values.emplace(name, value).second) throw DesignError(name + "= is given twice");
    }
    LoopSettings loop;
    const std::string* inputs = given.find("inputs");
    if (!inputs) throw DesignError("inputs= is missing: the inputs and their bounds");
    loop.space = parseDesignSpace(*inputs);
    // At least one input must vary, since proposals work only over varying inputs.
    if (loop.space.varying().empty()) throw DesignError("every input is fixed: there is nothing to run");
    // The default output list is a single output named y.
    loop.outputs = names("outputs", given.find("outputs") ? *given.find("outputs") : "y");
    for (const std::string& output : loop.outputs) {
        for (const InputRange& in : loop.space.inputs())
            if (in.name == output) throw DesignError("'" + output + "' is an input and an output");
        if (std::count(loop.outputs.begin(), loop.outputs.end(), output) > 1)
            throw DesignError("output '" + output + "' is named twice");
    }
    readObjective(given, loop);
    if (const std::string* kappa = given.find("kappa")) loop.kappa = nonNegativeNumber("kappa", *kappa);
    if (const std::string* list = given.find("constraints"))
        for (const std::string& entry : names("constraints", *list)) {
            loop.constraints.push_back(parseOutputBound(entry));
            const std::string& output = loop.constraints.back().output;
            // A constraint must name an output other than the objective, because the objective is
            // minimised or maximised instead.
            if (std::find(loop.outputs.begin(), loop.outputs.end(), output) == loop.outputs.end() ||
                output == loop.objective)
                throw DesignError("constraint '" + entry + "' is not on another of outputs=");
        }
    const size_t dims = loop.space.varying().size();
    // The default plan has 5 runs per varying input and at least 4, so 3 varying inputs give 15
    // runs.
    loop.init = std::max<size_t>(4, 5 * dims);
    // kMostPlanPoints is passed to wholeNumber as the limit for init=.
    if (const std::string* init = given.find("init")) loop.init = wholeNumber("init", *init, kMostPlanPoints);
    if (const std::string* points = given.find("points")) {
        loop.points = wholeNumber("points", *points, 10000);
        // pointsGiven records that points= was set explicitly rather than left at its default.
        loop.pointsGiven = true;
    }
    if (loop.init == 0 || loop.points == 0) throw DesignError("init= and points= need at least one run");
    // The default budget is the plan plus ten rounds. With init=15 and points=2 it is 35, and
    // budget= replaces it.
    loop.budget = loop.init + 10 * loop.points;
    if (const std::string* budget = given.find("budget")) loop.budget = wholeNumber("budget", *budget, kMostPlanPoints);
    if (loop.budget == 0) throw DesignError("budget= needs at least one run");
    if (const std::string* target = given.find("target")) {
        loop.target = nonNegativeNumber("target", *target);
        // The criterion is already settled here by readObjective, so target= can be checked
        // against it.
        if (loop.criterion == ProposalCriterion::LowerBound)
            throw DesignError("target= applies to criterion=variance and ei (lcb has no natural end)");
    }
    if (const std::string* seconds = given.find("time")) loop.seconds = nonNegativeNumber("time", *seconds);
    // The seed is kept below half the range, which leaves room for the per-round seed + round used
    // when proposing.
    if (const std::string* seed = given.find("seed")) loop.seed = wholeNumber("seed", *seed, UINT64_MAX / 2);
    if (const std::string* method = given.find("method")) {
        const modellib::MethodInfo* known = modellib::findFitMethod(*method);
        // Automatic methods are refused, as are names findFitMethod does not know.
        if (!known || modellib::isAutoMethod(*known))
            throw DesignError("method=" + *method + " is not a method the loop can fit with its defaults");
        loop.method = *method;
    }
    return loop;
}

// Tries "<=" and then ">=". An operator at position 0 leaves no output name and is skipped.
// "cost<=12.5" gives output cost, atMost true, bound 12.5. "cost>=1" fails the first test and
// matches the second. The value must parse completely as a finite number, so "cost<=inf" and
// "cost<=" throw.
OutputBound parseOutputBound(const std::string& entry) {
    for (const char* op : {"<=", ">="}) {
        const size_t at = entry.find(op);
        if (at == std::string::npos || at == 0) continue;
        OutputBound bound;
        bound.output = entry.substr(0, at);
        bound.atMost = op[0] == '<';
        const std::string value = entry.substr(at + 2);
        double parsed = 0.0;
        const auto result = std::from_chars(value.data(), value.data() + value.size(), parsed);
        if (!value.empty() && result.ec == std::errc() && result.ptr == value.data() + value.size() &&
            std::isfinite(parsed)) {
            bound.bound = parsed;
            return bound;
        }
    }
    throw DesignError("constraint '" + entry + "' is not OUTPUT<=VALUE or OUTPUT>=VALUE");
}

const std::vector<SettingKey>& loopKeys() {
    // Built once on first call and shared by the key check in readLoopSettings. Each entry holds
    // the key, the kind of value and its help text.
    static const std::vector<SettingKey> keys = {
        {"inputs", "list", "the inputs and their bounds, as for plans (name:lo:hi, name:lo:hi:int, name=value)"},
        {"outputs", "list", "the names of the values each simulation gives, in order (default y)"},
        {"minimize", "output", "look for the output's minimum (criterion ei unless criterion= says otherwise)"},
        {"maximize", "output", "... or its maximum"},
        {"criterion", "name",
         "variance (largest predicted error; the default without minimize= or maximize=), ei (expected "
         "improvement) or lcb (mean - kappa sd)"},
        {"constraints", "list",
         "OUTPUT<=VALUE or OUTPUT>=VALUE on other outputs, separated by commas: proposals weighed by "
         "the probability of meeting them"},
        {"kappa", "number", "lcb's multiple of the predicted sd (default 2)"},
        {"init", "count", "runs of the first plan, an optimised Latin hypercube (default 5 per input, at least 4)"},
        {"points", "count", "runs proposed per round, run in parallel (default: jobs=, else 1)"},
        {"budget", "count", "runs in all, failed ones included (default: the plan and 10 rounds)"},
        {"target", "number",
         "stop when a round's first proposal has an expected improvement (ei) or predicted sd "
         "(variance) below this"},
        {"time", "seconds", "start no round after this long (default: no limit); runs under way finish"},
        {"seed", "count", "the seed of the plan and the proposals (default 1)"},
        {"method", "name",
         "the objective's model: kriging (default), rbf, knearest or network; a model without a predicted "
         "error proposes by cross-validation and distance"},
    };
    return keys;
}

}  // namespace designlib
