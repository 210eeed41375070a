/*
 * Describes the two trained network methods, feed-forward and radial-basis, and the options each
 * one accepts. describe() joins each method's own options with the training options that
 * trainingOptions shares between them; only the feed-forward list gets the "best" defaults.
 * network() wraps each list in a method descriptor and attaches trainingSteps to count progress
 * and trainingConflicts to check options. networkMethods builds the list on its first call and
 * returns that same list afterward.
 */
#include <neurolib/methods.h>

#include <cstdlib>
#include <limits>
#include <string>

#include <cmdlib/typedread.h>

namespace {

using cmd::OptionKind;
using cmd::OptionSpec;
using cmd::OptionValues;

// Used in the upper-bound field for options that take no bound; validation puts 1.0 there instead,
// so a share above all the samples is refused.
constexpr double kNoBound = std::numeric_limits<double>::infinity();
// The iteration count used when none is given, both as the "epochs" default and by trainingSteps.
constexpr int kEpochs = 200;

// The transfer functions a hidden layer may name, offered as the choices of the transfer option.
const std::vector<const char*> kTransferKinds = {"TanSig",       "LogSig",    "linear",       "RadBas", "TriBas",
                                                 "SatSymLinear", "PosLinear", "SatPosLinear", "PosStep"};

// Training settings shared by both kinds of network; `best` gives the Levenberg-Marquardt
// settings that train the most accurate feed-forward networks on our benchmark (a decay
// chosen from the samples, three starts; held-out stopping made them worse at 40 to 500
// samples, as it trains on fewer) as their defaults.
std::vector<OptionSpec> trainingOptions(bool best) {
    // The empty defaults of overfitting, decay, validation and starts leave the value to the
    // trainer; the help texts give the values that apply then.
    std::vector<OptionSpec> options = {
        {"epochs", "maxIter", OptionKind::Whole, std::to_string(kEpochs), {}, 1, true, "most training iterations"},
        {"tolerance",
         "errTol",
         OptionKind::Number,
         "1e-8",
         {},
         0,
         true,
         "training stops once the mean squared error is below this"},
        {"overfitting",
         "overfittingIters",
         OptionKind::Whole,
         "",
         {},
         0,
         true,
         "iterations the held-out error may fail to fall before training stops"},
        {"trainer",
         "trainer",
         OptionKind::Choice,
         "LvnMar",
         {"LvnMar", "LstSqr"},
         0,
         true,
         "LvnMar (Levenberg-Marquardt, also lm) or LstSqr (least squares, also lstsq)",
         nullptr,
         kNoBound,
         {{"lm", "LvnMar"}, {"lstsq", "LstSqr"}}},
        {"decay",
         "decay",
         OptionKind::NumberOrAuto,
         "",
         {},
         0,
         true,
         "weight decay: this times the sum of squared weights is added to the mean squared error, the "
         "error taken on outputs scaled to [-1, 1]; auto chooses it from the samples as training goes "
         "(LvnMar only); default 0 (auto for feed-forward networks with LvnMar)"},
        {"validation",
         "validation",
         OptionKind::Number,
         "",
         {},
         0,
         true,
         "share of the samples held out (chosen by the seed): training stops once their error has not "
         "fallen by a thousandth for overfitting+1 iterations and keeps the weights best on them (LvnMar only); "
         "default 0",
         nullptr,
         1.0},
        {"starts",
         "starts",
         OptionKind::Whole,
         "",
         {},
         1,
         true,
         "training runs from different seeded weights, the best kept (on the held-out samples with "
         "validation, else on the training error; LvnMar only); default 1 (3 for feed-forward networks with "
         "LvnMar)"},
        {"seed", "seed", OptionKind::Whole, "1000", {}, 0, true, "seed of the starting weights"},
        {"randomize",
         "randomize",
         OptionKind::Flag,
         "",
         {},
         0,
         true,
         "start from weights of the clock instead of the seed"},
    };
    // Only the values taken for bestDefault change here, so the options stay in the same order for
    // both kinds of network.
    if (best)
        for (OptionSpec& option : options) {
            // Copied into a string so that == compares the text and not the pointer.
            const std::string name = option.name;
            if (name == "decay") option.bestDefault = std::string("auto");
            if (name == "starts") option.bestDefault = std::string("3");
        }
    // Added after the loop and placed last in both lists, after the training options.
    options.push_back({"name", "name", OptionKind::Text, "", {}, 0, true, "the model's name, shown in summaries"});
    return options;
}

// A training step is an epoch.
double trainingSteps(const OptionValues& options) {
    const std::string* epochs = cmd::givenValue(options, "epochs");
    // The same setting under its other name, so a definition that gives maxIter is counted the
    // same way.
    if (!epochs) epochs = cmd::givenValue(options, "maxIter");
    // atof reads text that is not a number as 0, and 0 steps is then returned: "50" gives 50,
    // "abc" gives 0, and no value gives 200.
    const double steps = epochs ? std::atof(epochs->c_str()) : kEpochs;
    // A negative count, such as "-3", also gives 0 steps.
    return steps > 0 ? steps : 0;
}

// The least-squares trainer has none of these settings: refused with the options, they
// would be refused only when the model is built.
std::string trainingConflicts(const ICommand* definition, size_t) {
    const char* trainer = cmd::readString(definition, "trainer");
    // Only a trainer that matches LstSqr without regard to case is checked; any other trainer, or
    // none, returns the empty string for no conflict.
    if (!trainer || !kv::asciiCaseEqual(trainer, "LstSqr")) return "";
    // Reports the first of these options the definition sets, in this order, so "decay" is named
    // before "starts" when both are given.
    for (const char* name : {"decay", "validation", "starts"})
        if (definition->findProperty(name, 0, false)) return "option " + std::string(name) + " needs trainer=LvnMar";
    return "";
}

cmd::MethodDescriptor network(const char* name, const char* factory, const char* summary,
                              std::vector<OptionSpec> options) {
    // The true flag is passed the same way for both kinds of network.
    cmd::MethodDescriptor method{name, factory, true, summary, std::move(options)};
    method.progressSteps = trainingSteps;
    method.conflicts = trainingConflicts;
    return method;
}

std::vector<cmd::MethodDescriptor> describe() {
    std::vector<OptionSpec> feedForward = {
        {"layers",
         nullptr,
         OptionKind::Layers,
         "10",
         {},
         1,
         true,
         "nodes of each hidden layer, e.g. 10 or 8,4 (also hidden=)",
         "hidden"},
        {"transfer", "transferFnc", OptionKind::Transfers, "TanSig", kTransferKinds, 0, true,
         "transfer function of the hidden layers, one for all or one per layer"},
    };
    // The feed-forward list gets the best defaults: auto decay and three starts.
    for (OptionSpec& option : trainingOptions(true)) feedForward.push_back(std::move(option));
    std::vector<OptionSpec> radial = {
        {"nodes", "nodes", OptionKind::Whole, "10", {}, 1, true, "number of radial-basis nodes"}};
    for (OptionSpec& option : trainingOptions(false)) radial.push_back(std::move(option));

    std::vector<cmd::MethodDescriptor> methods;
    methods.push_back(network("network", "FFNeuralNet", "feed-forward neural network, all outputs in one model",
                              std::move(feedForward)));
    // Matches the help texts, where the best defaults hold only with trainer=LvnMar.
    methods.back().bestWhen = {"trainer", "LvnMar"};
    methods.push_back(network("rbfnetwork", "RBFNeuralNet", "radial-basis neural network, all outputs in one model",
                              std::move(radial)));
    return methods;
}

}  // namespace

const std::vector<cmd::MethodDescriptor>& networkMethods() {
    // Built once on first use; the static is initialised safely if threads race on it, and every
    // caller gets the same list.
    static const std::vector<cmd::MethodDescriptor> methods = describe();
    return methods;
}
