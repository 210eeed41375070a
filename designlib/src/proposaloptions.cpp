/*
 * Reads the settings for proposing new points from a fitted model into a ProposalSettings, builds
 * the design space from the model's own inputs, resolves constraint names to model handles and
 * runs propose. readProposalSettings lowers keys and rejects repeats as the plan reader does.
 * proposeFromSettings needs those settings and a loaded model handle, and it fills the caller's
 * space before proposing so the caller can pass that space to proposalsCsv.
 */
#include <designlib/proposaloptions.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include <designlib/designerror.h>
#include <designlib/planoutput.h>
#include <modellib/models.h>

namespace designlib {

namespace {

void setKey(const std::string& key, const std::string& value, ProposalSettings& settings) {
    ProposalRequest& request = settings.request;
    if (key == "inputs") {
        settings.inputs = value;
    } else if (key == "minimize" || key == "maximize") {
        // Each of the two keys names one output; which one is set decides the direction, and
        // readProposalSettings rejects both given together.
        if (value.empty()) throw DesignError(key + "= names no output");
        (key == "minimize" ? settings.minimize : settings.maximize) = value;
    } else if (key == "constraints") {
        size_t at = 0;
        // The condition `at <= size` yields a piece after every comma, so "a<=1,b>=2" gives "a<=1"
        // and "b>=2", while an empty value or a trailing comma passes an empty piece to
        // parseOutputBound.
        while (at <= value.size()) {
            const size_t end = std::min(value.find(',', at), value.size());
            settings.constraints.push_back(parseOutputBound(value.substr(at, end - at)));
            at = end + 1;
        }
    } else if (key == "criterion") {
        request.criterion = parseProposalCriterion(value);
    } else if (key == "points") {
        // A batch is capped at 10000 points.
        request.points = wholeNumber(key, value, 10000);
    } else if (key == "seed") {
        request.seed = wholeNumber(key, value, UINT64_MAX);
    } else if (key == "kappa") {
        request.kappa = nonNegativeNumber(key, value, "a number of 0 or more");
    } else {
        throw DesignError("unknown key '" + key + "'");
    }
}

}  // namespace

ProposalSettings readProposalSettings(const std::vector<Setting>& settings) {
    ProposalSettings out;
    std::set<std::string> seen;
    for (const auto& [given, value] : settings) {
        const std::string key = lowered(given);
        if (!seen.insert(key).second) throw DesignError(key + "= is given twice");
        setKey(key, value, out);
    }
    if (out.minimize && out.maximize) throw DesignError("minimize= and maximize= are given together");
    // With neither key given, the request minimises.
    out.request.maximize = out.maximize.has_value();
    return out;
}

const std::vector<SettingKey>& proposalKeys() {
    static const std::vector<SettingKey> keys = {
        {"inputs", "list", "bounds in place of the samples' ranges, by name (as for plans)"},
        {"criterion", "name",
         "variance (default: where a run removes the most predicted variance over the space), ei (the "
         "expected improvement, as its logarithm) or lcb (mean - kappa sd)"},
        {"minimize", "output", "ei and lcb look for the output's minimum (the default) ..."},
        {"maximize", "output", "... or its maximum"},
        {"constraints", "list",
         "MODEL<=VALUE or MODEL>=VALUE, separated by commas: another output's Kriging model (a file for "
         "designtool, a handle for the C API) held to a bound, each point weighed by the probability of meeting it"},
        {"points", "count",
         "the batch (default 1): each point chosen as if the earlier ones had been simulated and given the "
         "predicted mean (the Kriging believer)"},
        {"kappa", "number", "lcb's multiple of the predicted sd (default 2)"},
        {"seed", "count", "the candidates' seed (default 1)"},
    };
    return keys;
}

DesignSpace modelSpace(int handle, const std::string& replacements) {
    // An empty inputs= yields an empty space, so every bound then comes from the samples.
    const DesignSpace given = replacements.empty() ? DesignSpace() : parseDesignSpace(replacements);
    std::vector<InputRange> inputs;
    for (int i = 0; i < modellib::getNInputs(handle); ++i) {
        InputRange in;
        in.name = modellib::getInputName(handle, i);
        const auto entry = std::find_if(given.inputs().begin(), given.inputs().end(),
                                        [&](const InputRange& r) { return r.name == in.name; });
        // A given entry replaces the model's input whole, bounds and fixed flag alike, while the
        // space keeps the model's order of inputs.
        if (entry != given.inputs().end()) {
            inputs.push_back(*entry);
            continue;
        }
        if (!modellib::getInputSampleRange(handle, i, &in.lo, &in.hi))
            throw DesignError("the model keeps no samples: give the bounds of '" + in.name + "' in inputs=");
        // An input whose samples all share one value, so that lo equals hi, becomes fixed.
        in.fixed = !(in.lo < in.hi);
        inputs.push_back(in);
    }
    // Names in inputs= are matched exactly, and a name the model does not have is an error rather
    // than being ignored.
    for (const InputRange& entry : given.inputs())
        if (std::none_of(inputs.begin(), inputs.end(), [&](const InputRange& in) { return in.name == entry.name; }))
            throw DesignError("'" + entry.name + "' is not an input of the model");
    return DesignSpace(std::move(inputs));
}

Proposals proposeFromSettings(int handle, const ProposalSettings& settings, DesignSpace& space,
                              const std::function<int(const std::string&)>& constraintModel) {
    // A negative input count is how a handle with no model is detected.
    if (modellib::getNInputs(handle) < 0) throw DesignError("no model is loaded under that handle");
    space = modelSpace(handle, settings.inputs);
    const std::optional<std::string>& output = settings.minimize ? settings.minimize : settings.maximize;
    // The named output must be the model's only output.
    if (output && (modellib::getNOutputs(handle) != 1 || *output != modellib::getOutputName(handle, 0)))
        throw DesignError("the model has no output '" + *output + "'");
    ProposalRequest request = settings.request;
    for (const OutputBound& bound : settings.constraints) {
        // Without a callback every constraint is rejected, and handles below 1 count as no model.
        const int model = constraintModel ? constraintModel(bound.output) : -1;
        if (model < 1 || modellib::getNInputs(model) < 0)
            throw DesignError("constraint '" + bound.output + "' names no model");
        request.constraints.push_back({model, bound.bound, bound.atMost});
    }
    return propose(handle, space, request);
}

std::string proposalsCsv(const DesignSpace& space, const Proposals& proposals) {
    Plan plan;
    plan.count = proposals.count;
    plan.values = proposals.values;
    // The input columns come from planCsv, so name quoting and number format match a plan's CSV.
    const std::string inputs = planCsv(space, plan);
    // The plan's lines with the prediction appended to each.
    std::string csv;
    size_t at = 0, row = 0;
    char cell[96];
    while (at < inputs.size()) {
        const size_t end = inputs.find('\n', at);
        csv.append(inputs, at, end - at);
        // The first line is the header; each later line is row `row` of the proposals, in
        // planCsv's order.
        if (at == 0) {
            csv += ",predicted,sd,criterion\n";
        } else {
            // 96 bytes hold three %.17g numbers of at most 24 characters each, with their commas
            // and the newline.
            std::snprintf(cell, sizeof cell, ",%.17g,%.17g,%.17g\n", proposals.mean[row], proposals.sd[row],
                          proposals.criterion[row]);
            csv += cell;
            ++row;
        }
        at = end + 1;
    }
    return csv;
}

}  // namespace designlib
