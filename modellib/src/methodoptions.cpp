#include <modellib/methodoptions.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>

#include <cmdlib/typedread.h>
#include <kvbase/asciicase.h>

namespace modellib {

namespace {

enum class Kind {
    Choice,        // one of a list of names
    Whole,         // a whole number not below the minimum
    Number,        // a finite number above (or at) the minimum
    Text,          // any text
    Flag,          // yes or no
    Layers,        // network: nodes of each hidden layer
    Transfers,     // network: the transfer function of every hidden layer, or of each
    Start,         // formula: start values of parameters (applied to the formula, not stored)
    NumberOrAuto,  // a number not below the minimum, or auto
    Numbers,       // numbers above (or at) the minimum, separated by commas
};

struct Spec {
    const char* name;
    const char* property;  // null: the option is not a property of the definition
    Kind kind;
    const char* defaultValue;  // null: none
    std::vector<const char*> choices;
    double minimum;
    bool minimumIncluded;
    const char* help;
    const char* alias = nullptr;                             // another plain name
    double below = std::numeric_limits<double>::infinity();  // numbers must be less
    // Other spellings of choices: {alias, choice}.
    std::vector<std::pair<const char*, const char*>> choiceAliases = {};
    // The default a fit writes where the method's best settings apply (the likelihood
    // optimizer of Kriging, the Levenberg-Marquardt trainer of a network). A definition
    // without the entry keeps meaning what it always did, so stored models are unchanged.
    const char* bestDefault = nullptr;
};

const std::vector<const char*> kTransferKinds = {"TanSig",       "LogSig",    "linear",       "RadBas", "TriBas",
                                                 "SatSymLinear", "PosLinear", "SatPosLinear", "PosStep"};

const Spec kName{"name", "name", Kind::Text, nullptr, {}, 0, true, "the model's name, shown in summaries"};

// Training settings shared by both kinds of network; `best` gives the Levenberg-Marquardt
// settings that train the most accurate feed-forward networks on our benchmark (a decay
// chosen from the samples, three starts; held-out stopping made them worse at 40 to 500
// samples, as it trains on fewer) as their defaults.
std::vector<Spec> trainingSpecs(bool best) {
    std::vector<Spec> specs = {
        {"epochs", "maxIter", Kind::Whole, "200", {}, 1, true, "most training iterations"},
        {"tolerance",
         "errTol",
         Kind::Number,
         "1e-8",
         {},
         0,
         true,
         "training stops once the mean squared error is below this"},
        {"overfitting",
         "overfittingIters",
         Kind::Whole,
         nullptr,
         {},
         0,
         true,
         "iterations the held-out error may fail to fall before training stops"},
        {"trainer",
         "trainer",
         Kind::Choice,
         "LvnMar",
         {"LvnMar", "LstSqr"},
         0,
         true,
         "LvnMar (Levenberg-Marquardt, also lm) or LstSqr (least squares, also lstsq)",
         nullptr,
         std::numeric_limits<double>::infinity(),
         {{"lm", "LvnMar"}, {"lstsq", "LstSqr"}}},
        {"decay",
         "decay",
         Kind::NumberOrAuto,
         nullptr,
         {},
         0,
         true,
         "weight decay: this times the sum of squared weights is added to the mean squared error, the "
         "error taken on outputs scaled to [-1, 1]; auto chooses it from the samples as training goes "
         "(LvnMar only); default 0 (auto for feed-forward networks with LvnMar)"},
        {"validation",
         "validation",
         Kind::Number,
         nullptr,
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
         Kind::Whole,
         nullptr,
         {},
         1,
         true,
         "training runs from different seeded weights, the best kept (on the held-out samples with "
         "validation, else on the training error; LvnMar only); default 1 (3 for feed-forward networks with "
         "LvnMar)"},
        {"seed", "seed", Kind::Whole, "1000", {}, 0, true, "seed of the starting weights"},
        {"randomize",
         "randomize",
         Kind::Flag,
         nullptr,
         {},
         0,
         true,
         "start from weights of the clock instead of the seed"},
    };
    if (best)
        for (Spec& spec : specs) {
            const std::string name = spec.name;
            if (name == "decay") spec.bestDefault = "auto";
            if (name == "starts") spec.bestDefault = "3";
        }
    return specs;
}

// Kriging: the correlation, the regression terms and how theta is found.
std::vector<Spec> krigingSpecs() {
    return {
        {"correlation",
         "corrFnc",
         Kind::Choice,
         "GAUSSIAN",
         {"GAUSSIAN", "EXPONENTIAL", "LINEAR", "CUBIC", "SPHERICAL", "SPLINE"},
         0,
         true,
         "the correlation function"},
        {"regression",
         "regrFnc",
         Kind::Choice,
         "CONSTANT",
         {"CONSTANT", "LINEAR", "QUADRATIC"},
         0,
         true,
         "the regression terms"},
        {"optimizer",
         "optimizer",
         Kind::Choice,
         "likelihood",
         {"pattern", "likelihood"},
         0,
         true,
         "how theta is found: likelihood (multi-start quasi-Newton with gradients) or pattern search"},
        {"starts",
         "starts",
         Kind::Whole,
         nullptr,
         {},
         1,
         true,
         "local searches of the likelihood optimizer; default 4",
         nullptr,
         std::numeric_limits<double>::infinity(),
         {},
         "4"},
        {"evaluations",
         "evaluations",
         Kind::Whole,
         nullptr,
         {},
         1,
         true,
         "most likelihood evaluations of one local search; default 200",
         nullptr,
         std::numeric_limits<double>::infinity(),
         {},
         "200"},
        {"nugget",
         "nugget",
         Kind::NumberOrAuto,
         nullptr,
         {},
         0,
         true,
         "added to the correlation matrix's diagonal: a number, or auto (the smallest that keeps it "
         "positive definite, refined by the likelihood optimizer); default auto with the likelihood "
         "optimizer, none with the pattern search",
         nullptr,
         std::numeric_limits<double>::infinity(),
         {},
         "auto"},
        {"thetamin",
         "thetaLower",
         Kind::Number,
         nullptr,
         {},
         0,
         false,
         "lower bound of theta; default 1e-8 with the likelihood optimizer, 1e-5 with the pattern search",
         nullptr,
         std::numeric_limits<double>::infinity(),
         {},
         "1e-8"},
        {"thetamax", "thetaUpper", Kind::Number, nullptr, {}, 0, false, "upper bound of theta; default 100"},
        {"theta",
         "theta",
         Kind::Numbers,
         nullptr,
         {},
         0,
         false,
         "correlation parameters taken as they are instead of searched, one per input (for inputs scaled to "
         "unit variance, as the summary shows them); with nugget= a number, the model is made without any "
         "search"},
    };
}

// A formula fitted by nonlinear least squares: the formula, its start and the solver's limits.
std::vector<Spec> formulaSpecs() {
    return {
        {"formula",
         "expression",
         Kind::Text,
         nullptr,
         {},
         0,
         true,
         "formula of the inputs and parameters, e.g. a*exp(-b*x1)"},
        {"start",
         nullptr,
         Kind::Start,
         nullptr,
         {},
         0,
         true,
         "start values of parameters, e.g. a=1,b=0.5 or a:1,b:0.5 (else 0)"},
        {"ftol",
         "objectiveTolerance",
         Kind::Number,
         nullptr,
         {},
         0,
         false,
         "the fit ends once a step would gain less than this share of the sum of squares; default 1e-4"},
        {"xtol",
         "variableTolerance",
         Kind::Number,
         nullptr,
         {},
         0,
         false,
         "or once no parameter changes by more than this share of its value; default 1e-4"},
        {"rtol",
         "residualTolerance",
         Kind::Number,
         nullptr,
         {},
         0,
         true,
         "or once the largest residual is below this share of the start's root mean square (the trust "
         "region: or of the outputs' standard deviation, where smaller; 0: never); default 1e-4"},
        {"iterations",
         "maxIterations",
         Kind::Whole,
         nullptr,
         {},
         1,
         true,
         "most iterations of each of the trust region's two runs; default 300 (100 with solver=linesearch)"},
        {"evaluations",
         "maxEvaluations",
         Kind::Whole,
         nullptr,
         {},
         1,
         true,
         "most evaluations of the formula at all samples, in each run; default 1000"},
        {"solver",
         "solver",
         Kind::Choice,
         nullptr,
         {"trustregion", "linesearch"},
         0,
         true,
         "trustregion (Levenberg-Marquardt, run with the parameters scaled and as they are, the better "
         "kept), or linesearch, the iteration fits used before; default trustregion",
         nullptr,
         std::numeric_limits<double>::infinity(),
         {{"lm", "trustregion"}}},
    };
}

std::vector<Spec> specsOf(const MethodInfo& method) {
    const std::string factory = method.factory;
    std::vector<Spec> specs;
    if (factory == "Kriging") {
        specs = krigingSpecs();
    } else if (factory == "RadBasisFnc") {
        specs = {{"basis",
                  "basefnc",
                  Kind::Choice,
                  "LINEAR",
                  {"LINEAR", "CUBIC", "THIN", "GAUSS"},
                  0,
                  true,
                  "the radial basis function"}};
    } else if (factory == "KNearest") {
        specs = {
            {"k", "points", Kind::Whole, "5", {}, 2, true, "number of neighbours (a stored model needs 2 at least)"},
            {"exponent", "exponent", Kind::Number, "2", {}, 0, false, "exponent of the inverse-distance weights"},
        };
    } else if (factory == "UserPolyRspSrf") {
        specs = {{"formula",
                  "expression",
                  Kind::Text,
                  nullptr,
                  {},
                  0,
                  true,
                  "formula of the inputs, linear in its parameters, e.g. a + b*x1 + c*x1^2"}};
    } else if (factory == "UserPrmRspSrf") {
        specs = formulaSpecs();
    } else if (factory == "FFNeuralNet") {
        specs = {
            {"layers",
             nullptr,
             Kind::Layers,
             "10",
             {},
             1,
             true,
             "nodes of each hidden layer, e.g. 10 or 8,4 (also hidden=)",
             "hidden"},
            {"transfer", "transferFnc", Kind::Transfers, "TanSig", kTransferKinds, 0, true,
             "transfer function of the hidden layers, one for all or one per layer"},
        };
        for (const Spec& spec : trainingSpecs(true)) specs.push_back(spec);
    } else if (factory == "auto") {
        specs = {{"budget",
                  "budget",
                  Kind::Number,
                  "120",
                  {},
                  0,
                  false,
                  "seconds for trying the methods; no fold starts after them (a fit under way ends)"}};
    } else if (factory == "RBFNeuralNet") {
        specs = {{"nodes", "nodes", Kind::Whole, "10", {}, 1, true, "number of radial-basis nodes"}};
        for (const Spec& spec : trainingSpecs(false)) specs.push_back(spec);
    }
    // The automatic choice names no model of its own: the one it keeps has its method's name.
    if (factory != "auto") specs.push_back(kName);
    return specs;
}

const char* kindWords(const Spec& spec) {
    switch (spec.kind) {
        case Kind::Choice:
            return "one of the names listed";
        case Kind::Whole:
            return "whole number";
        case Kind::Number:
            return "number";
        case Kind::Text:
            return "text";
        case Kind::Flag:
            return "yes or no";
        case Kind::Layers:
            return "whole numbers separated by commas";
        case Kind::Transfers:
            return "transfer function names separated by commas";
        case Kind::Start:
            return "name=value (or name:value) pairs separated by commas";
        case Kind::NumberOrAuto:
            return "number or auto";
        case Kind::Numbers:
            return "numbers separated by commas";
    }
    return "";
}

std::string trimmed(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return "";
    const size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> items;
    size_t from = 0;
    for (;;) {
        const size_t comma = text.find(',', from);
        items.push_back(trimmed(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from)));
        if (comma == std::string::npos) return items;
        from = comma + 1;
    }
}

bool parseWhole(const std::string& text, int64_t& value) {
    const std::string t = trimmed(text);
    const char* first = t.data() + (!t.empty() && t[0] == '+' ? 1 : 0);
    auto [end, ec] = std::from_chars(first, t.data() + t.size(), value);
    return ec == std::errc() && end == t.data() + t.size() && first != end;
}

bool parseNumber(const std::string& text, double& value) {
    const std::string t = trimmed(text);
    const char* first = t.data() + (!t.empty() && t[0] == '+' ? 1 : 0);
    auto [end, ec] = std::from_chars(first, t.data() + t.size(), value);
    return ec == std::errc() && end == t.data() + t.size() && first != end && std::isfinite(value);
}

std::string listOf(const std::vector<const char*>& names) {
    std::string text;
    for (const char* name : names) text += (text.empty() ? "" : ", ") + std::string(name);
    return text;
}

// The canonical spelling of a choice, or null.
const char* choiceOf(const Spec& spec, const std::string& value) {
    for (const char* choice : spec.choices)
        if (kv::asciiCaseEqual(choice, trimmed(value).c_str())) return choice;
    for (const auto& [alias, choice] : spec.choiceAliases)
        if (kv::asciiCaseEqual(alias, trimmed(value).c_str())) return choice;
    return nullptr;
}

bool badValue(const Spec& spec, const std::string& value, const std::string& why, std::string& error) {
    error = "option " + std::string(spec.name) + ": '" + value + "' " + why;
    return false;
}

bool checkMinimum(const Spec& spec, const std::string& text, double value, std::string& error) {
    char bound[32];
    if (!(value < spec.below)) {
        std::snprintf(bound, sizeof bound, "%g", spec.below);
        return badValue(spec, text, std::string("must be below ") + bound, error);
    }
    if (spec.minimumIncluded ? value >= spec.minimum : value > spec.minimum) return true;
    std::snprintf(bound, sizeof bound, "%g", spec.minimum);
    return badValue(spec, text, std::string("must be ") + (spec.minimumIncluded ? "at least " : "above ") + bound,
                    error);
}

// Adds the value of a plain option kind to the definition.
bool addProperty(ICommand* definition, const Spec& spec, const std::string& value, std::string& error) {
    switch (spec.kind) {
        case Kind::Choice: {
            const char* choice = choiceOf(spec, value);
            if (!choice) return badValue(spec, value, "is not one of " + listOf(spec.choices), error);
            definition->addProperty(newStringProperty(spec.property, choice));
            return true;
        }
        case Kind::Whole: {
            int64_t number = 0;
            if (!parseWhole(value, number)) return badValue(spec, value, "is not a whole number", error);
            if (!checkMinimum(spec, value, static_cast<double>(number), error)) return false;
            if (number > std::numeric_limits<int32_t>::max()) return badValue(spec, value, "is too large", error);
            definition->addProperty(newInt32Property(spec.property, static_cast<int32_t>(number)));
            return true;
        }
        case Kind::Number: {
            double number = 0;
            if (!parseNumber(value, number)) return badValue(spec, value, "is not a finite number", error);
            if (!checkMinimum(spec, value, number, error)) return false;
            definition->addProperty(newDoubleProperty(spec.property, number));
            return true;
        }
        case Kind::NumberOrAuto: {
            if (kv::asciiCaseEqual(trimmed(value).c_str(), "auto")) {
                definition->addProperty(newStringProperty(spec.property, "auto"));
                return true;
            }
            double number = 0;
            if (!parseNumber(value, number)) return badValue(spec, value, "is neither auto nor a finite number", error);
            if (!checkMinimum(spec, value, number, error)) return false;
            definition->addProperty(newDoubleProperty(spec.property, number));
            return true;
        }
        case Kind::Numbers: {
            std::vector<double> numbers;
            for (const std::string& item : splitList(value)) {
                double number = 0;
                if (!parseNumber(item, number)) return badValue(spec, value, "is not a list of finite numbers", error);
                if (!checkMinimum(spec, item, number, error)) return false;
                numbers.push_back(number);
            }
            definition->addProperty(newDoubleSetProperty(spec.property, numbers.size(), numbers.data()));
            return true;
        }
        case Kind::Text:
            if (trimmed(value).empty()) return badValue(spec, value, "is empty", error);
            definition->addProperty(newStringProperty(spec.property, value.c_str()));
            return true;
        case Kind::Flag: {
            const std::string t = trimmed(value);
            bool flag = false;
            if (kv::asciiCaseEqual(t.c_str(), "1") || kv::asciiCaseEqual(t.c_str(), "yes") ||
                kv::asciiCaseEqual(t.c_str(), "true"))
                flag = true;
            else if (!kv::asciiCaseEqual(t.c_str(), "0") && !kv::asciiCaseEqual(t.c_str(), "no") &&
                     !kv::asciiCaseEqual(t.c_str(), "false"))
                return badValue(spec, value, "is not yes or no", error);
            definition->addProperty(newBoolProperty(spec.property, flag));
            return true;
        }
        default:
            return true;
    }
}

// Hidden layers of a feed-forward network: one INNER_LAYER child each, with its node count
// and transfer function.
bool addLayers(ICommand* definition, const Spec& layersSpec, const std::string& layers, const Spec& transferSpec,
               const std::string& transfers, std::string& error) {
    std::vector<int32_t> counts;
    for (const std::string& item : splitList(layers)) {
        int64_t count = 0;
        if (!parseWhole(item, count) || count < 1 || count > 1000000)
            return badValue(layersSpec, layers, "is not a list of node counts (whole numbers from 1)", error);
        counts.push_back(static_cast<int32_t>(count));
    }
    std::vector<const char*> kinds;
    for (const std::string& item : splitList(transfers)) {
        const char* kind = choiceOf(transferSpec, item);
        if (!kind) return badValue(transferSpec, item, "is not one of " + listOf(transferSpec.choices), error);
        kinds.push_back(kind);
    }
    if (kinds.size() != 1 && kinds.size() != counts.size())
        return badValue(transferSpec, transfers,
                        "must name one function, or one for each of the " + std::to_string(counts.size()) + " layers",
                        error);
    for (size_t i = 0; i < counts.size(); ++i) {
        ICommand* layer = newCommand("INNER_LAYER", nullptr);
        layer->addProperty(newInt32Property("nodes", counts[i]));
        layer->addProperty(newStringProperty("transferFnc", kinds[kinds.size() == 1 ? 0 : i]));
        definition->addCommand(layer);
    }
    return true;
}

const Spec* findSpec(const std::vector<Spec>& specs, const std::string& name) {
    for (const Spec& spec : specs)
        if (kv::asciiCaseEqual(spec.name, name.c_str()) ||
            (spec.property && kv::asciiCaseEqual(spec.property, name.c_str())) ||
            (spec.alias && kv::asciiCaseEqual(spec.alias, name.c_str())))
            return &spec;
    return nullptr;
}

std::string namesOf(const std::vector<Spec>& specs) {
    std::string text;
    for (const Spec& spec : specs) text += (text.empty() ? "" : ", ") + std::string(spec.name);
    return text;
}

void addVariables(ICommand* definition, const char* kind, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        ICommand* variable = newCommand(kind, "Double");
        variable->addProperty(newStringProperty("name", name.c_str()));
        definition->addCommand(variable);
    }
}

// Whether the method's best settings apply: a Kriging fit by the likelihood optimizer, a
// network trained by Levenberg-Marquardt, each as given or by default.
bool bestSettingsApply(const std::vector<Spec>& specs, const std::map<const Spec*, std::string>& given) {
    for (const Spec& spec : specs) {
        const std::string name = spec.name;
        if (name != "optimizer" && name != "trainer") continue;
        auto it = given.find(&spec);
        const char* choice = it != given.end() ? choiceOf(spec, it->second) : spec.defaultValue;
        return choice && (kv::asciiCaseEqual(choice, "likelihood") || kv::asciiCaseEqual(choice, "LvnMar"));
    }
    return false;
}

}  // namespace

const std::vector<MethodInfo>& fitMethods() {
    static const std::vector<MethodInfo> methods = {
        {"kriging", "Kriging", false, "Gaussian-process interpolation with a fitted correlation"},
        {"rbf", "RadBasisFnc", false, "radial basis functions through every sample"},
        {"knearest", "KNearest", false, "inverse-distance mean of the nearest samples"},
        {"polynomial", "UserPolyRspSrf", false, "your formula, linear in its parameters, by least squares"},
        {"formula", "UserPrmRspSrf", false, "your formula, any in its parameters, by nonlinear least squares"},
        {"network", "FFNeuralNet", true, "feed-forward neural network, all outputs in one model"},
        {"rbfnetwork", "RBFNeuralNet", true, "radial-basis neural network, all outputs in one model"},
        {"auto", "auto", false,
         "every method that suits the samples under cross-validation (Kriging, a polynomial, k-nearest, the "
         "radial bases, a network); the one of the lowest cross-validated RMSE is kept"},
    };
    return methods;
}

const MethodInfo* findFitMethod(const std::string& name) {
    for (const MethodInfo& method : fitMethods())
        if (kv::asciiCaseEqual(method.name, name.c_str()) || kv::asciiCaseEqual(method.factory, name.c_str()))
            return &method;
    return nullptr;
}

std::vector<OptionInfo> optionsOf(const MethodInfo& method) {
    std::vector<OptionInfo> infos;
    for (const Spec& spec : specsOf(method)) {
        const char* property = spec.property && std::string(spec.property) != spec.name ? spec.property : nullptr;
        infos.push_back({spec.name, property, kindWords(spec), spec.defaultValue, spec.help});
    }
    return infos;
}

std::unique_ptr<ICommand> methodDefinition(const MethodInfo& method, const OptionList& options,
                                           const std::vector<std::string>& inputs,
                                           const std::vector<std::string>& outputs, std::string& error) {
    const std::vector<Spec> specs = specsOf(method);
    std::map<const Spec*, std::string> given;
    for (const auto& [name, value] : options) {
        const Spec* spec = findSpec(specs, name);
        if (!spec) {
            error =
                "unknown option '" + name + "' for method " + method.name + " (its options: " + namesOf(specs) + ")";
            return nullptr;
        }
        if (!given.emplace(spec, value).second) {
            error = "option " + std::string(spec->name) + " is given twice";
            return nullptr;
        }
    }

    std::unique_ptr<ICommand> definition(newCommand("MODEL_INFO", nullptr));
    definition->addProperty(newInt32Property("nInputs", static_cast<int32_t>(inputs.size())));
    definition->addProperty(newInt32Property("nOutputs", static_cast<int32_t>(outputs.size())));
    const Spec* layers = nullptr;
    const Spec* transfers = nullptr;
    const bool best = bestSettingsApply(specs, given);
    for (const Spec& spec : specs) {
        auto it = given.find(&spec);
        const char* value = it != given.end()                     ? it->second.c_str()
                            : best && spec.bestDefault != nullptr ? spec.bestDefault
                                                                  : spec.defaultValue;
        if (spec.kind == Kind::Layers) layers = &spec;
        if (spec.kind == Kind::Transfers) transfers = &spec;
        if (!value) {
            if (spec.kind == Kind::Text && std::string(spec.name) == "formula") {
                error = std::string("method ") + method.name + " needs the option formula";
                return nullptr;
            }
            continue;
        }
        if (!addProperty(definition.get(), spec, value, error)) return nullptr;
    }
    // The least-squares trainer has none of these settings: refused here, they would be
    // refused only when the model is built.
    const char* trainer = cmd::readString(definition.get(), "trainer");
    if (trainer && kv::asciiCaseEqual(trainer, "LstSqr"))
        for (const char* name : {"decay", "validation", "starts"})
            if (definition->findProperty(name, 0, false)) {
                error = "option " + std::string(name) + " needs trainer=LvnMar";
                return nullptr;
            }
    if (layers && transfers) {
        auto value = [&](const Spec* spec) {
            auto it = given.find(spec);
            return it != given.end() ? it->second : std::string(spec->defaultValue);
        };
        if (!addLayers(definition.get(), *layers, value(layers), *transfers, value(transfers), error)) return nullptr;
    }
    if (const IProperty* theta = definition->findProperty("theta", 0, false);
        theta && !inputs.empty() && theta->getSize() != inputs.size()) {
        error = "option theta: " + std::to_string(theta->getSize()) + " values for " + std::to_string(inputs.size()) +
                " inputs (one per input)";
        return nullptr;
    }
    std::vector<std::pair<std::string, double>> starts;
    if (!formulaStartValues(options, starts, error)) return nullptr;
    addVariables(definition.get(), "INPUT_CREATE", inputs);
    addVariables(definition.get(), "OUTPUT_CREATE", outputs);
    return definition;
}

bool formulaStartValues(const OptionList& options, std::vector<std::pair<std::string, double>>& values,
                        std::string& error) {
    values.clear();
    for (const auto& [name, value] : options) {
        if (!kv::asciiCaseEqual(name.c_str(), "start")) continue;
        for (const std::string& item : splitList(value)) {
            // name=value, or name:value, which needs no quoting where = separates keys.
            const size_t equals = item.find_first_of("=:");
            double number = 0;
            if (equals == std::string::npos || trimmed(item.substr(0, equals)).empty() ||
                !parseNumber(item.substr(equals + 1), number)) {
                error = "option start: '" + item + "' is not name=number or name:number";
                return false;
            }
            values.emplace_back(trimmed(item.substr(0, equals)), number);
        }
    }
    return true;
}

}  // namespace modellib
