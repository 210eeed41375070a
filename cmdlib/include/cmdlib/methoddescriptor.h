#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <cmdlib/command.h>
#include <kvbase/asciicase.h>

// What a front end (a fitting program, the API, the Python estimators) needs to know of a
// fitting method, given by the library that implements it: its options and how they become
// entries of a method definition, and the few facts about its fits that front ends act on.
// One table per method, so that an option is added in one place.
namespace cmd {

// Options as a user gives them: names and values as text, in order.
using OptionValues = std::vector<std::pair<std::string, std::string>>;

enum class OptionKind {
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

struct OptionSpec {
    const char* name;      // the plain name users type
    const char* property;  // the definition's entry; null: the option is not one
    OptionKind kind;
    std::string defaultValue;  // empty: none
    std::vector<const char*> choices;
    double minimum;
    bool minimumIncluded;
    std::string help;
    const char* alias = nullptr;                             // another plain name
    double below = std::numeric_limits<double>::infinity();  // numbers must be less
    // Other spellings of choices: {alias, choice}.
    std::vector<std::pair<const char*, const char*>> choiceAliases = {};
    // The default a fit writes where the method's best settings apply (see
    // MethodDescriptor::bestWhen). A definition without the entry keeps meaning what it
    // always did, so stored models are unchanged.
    std::string bestDefault = {};
    bool required = false;  // a fit cannot do without it
};

struct MethodDescriptor {
    const char* name;     // the plain name users type: "kriging"
    const char* factory;  // the method name status files and the method libraries use
    bool manyOutputs;     // fits all outputs in one model (networks); else one output a model
    const char* summary;  // one line for help texts
    std::vector<OptionSpec> options;
    // Each input must take two values at least: the method scales inputs by their range.
    bool everyInputVaries = true;
    // A fitted model is checked between its samples too, where an interpolation that holds
    // only at the samples fails (a formula is the user's: it may be undefined there).
    bool checkedBetweenSamples = true;
    // The option and choice (given, or by default) under which the bestDefault values apply.
    std::pair<const char*, const char*> bestWhen = {nullptr, nullptr};
    // How many steps a fit reports to its builder for these options, for progress; 0: none.
    double (*progressSteps)(const OptionValues& options) = nullptr;
    // What the method's options cannot be together, for a definition made of them and the
    // number of inputs; empty when nothing.
    std::string (*conflicts)(const ICommand* definition, size_t nInputs) = nullptr;
    // The options with which a fit on part of the samples keeps what a fit on every sample
    // found (its status given), so that cross-validation need not search again; empty: the
    // options as given.
    OptionValues (*foldOptions)(const OptionValues& options, const ICommand* fittedStatus) = nullptr;
};

// The value of a plain option given by name (in any letter case), or null.
inline const std::string* givenValue(const OptionValues& options, const char* name) {
    for (const auto& [key, value] : options)
        if (kv::asciiCaseEqual(key, name)) return &value;
    return nullptr;
}

}  // namespace cmd
