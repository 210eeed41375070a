/*
 * Turns the option text a user gives for a fitting method into a MODEL_INFO definition command,
 * and describes the methods and options that text may use. The method list joins the approximation
 * and network libraries' methods with the automatic choice. methodDefinition matches each given
 * option to a spec of the method, refuses unknown and repeated options, then walks every spec in
 * order: it picks the given value, a best default or the plain default, parses and range-checks it
 * by kind and stores it as a typed property. Hidden layers, start values and the input and output
 * variables are handled after all plain options.
 */
#include <modellib/methodoptions.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>

#include <approxlib/methods.h>
#include <cmdlib/typedread.h>
#include <kvbase/asciicase.h>
#include <neurolib/methods.h>

namespace modellib {

namespace {

using Spec = cmd::OptionSpec;
using Kind = cmd::OptionKind;

// The automatic choice is the model library's own: it fits the other methods.
MethodInfo autoMethod() {
    // The automatic method has one option, budget, a number of seconds with default 120.
    MethodInfo method{"auto",
                      "auto",
                      false,
                      "every method that suits the samples under cross-validation (Kriging, a polynomial, k-nearest, "
                      "the radial bases, a network); the one of the lowest cross-validated RMSE is kept",
                      {{"budget",
                        "budget",
                        Kind::Number,
                        "120",
                        {},
                        0,
                        false,
                        "seconds for trying the methods; no fold starts after them (a fit under way ends)"}}};
    // Not set, so nothing that tests everyInputVaries refuses an input that stays constant on this
    // method's account.
    method.everyInputVaries = false;
    return method;
}

// Describes what a value of each option kind looks like, for option help.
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
    // Reached only when the kind holds a value outside the listed enumerators.
    return "";
}

// Strips spaces and tabs only, from both ends; a blank text gives an empty string, e.g. " 3\t"
// gives "3".
std::string trimmed(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return "";
    const size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

// Always yields at least one item: an empty text gives one empty item, "a,,b" gives "a", "" and
// "b", and a trailing comma adds an empty last item. Callers refuse such empty items when they
// parse them.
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

// std::from_chars takes no leading '+', so one is skipped by hand. The checks refuse an empty text
// or a lone "+" (first == end), trailing characters such as "3x", and values outside the int64
// range.
bool parseWhole(const std::string& text, int64_t& value) {
    const std::string t = trimmed(text);
    const char* first = t.data() + (!t.empty() && t[0] == '+' ? 1 : 0);
    auto [end, ec] = std::from_chars(first, t.data() + t.size(), value);
    return ec == std::errc() && end == t.data() + t.size() && first != end;
}

// Same rules as parseWhole, plus isfinite, since from_chars also reads "inf" and "nan".
bool parseNumber(const std::string& text, double& value) {
    const std::string t = trimmed(text);
    const char* first = t.data() + (!t.empty() && t[0] == '+' ? 1 : 0);
    auto [end, ec] = std::from_chars(first, t.data() + t.size(), value);
    return ec == std::errc() && end == t.data() + t.size() && first != end && std::isfinite(value);
}

// Joins names with ", " for error messages.
std::string listOf(const std::vector<const char*>& names) {
    std::string text;
    for (const char* name : names) text += (text.empty() ? "" : ", ") + std::string(name);
    return text;
}

// The canonical spelling of a choice, or null.
const char* choiceOf(const Spec& spec, const std::string& value) {
    // Choices are tried before aliases, each compared to the trimmed value regardless of ASCII
    // case. The spec's own spelling is returned, so the stored property never depends on how the
    // user typed it.
    for (const char* choice : spec.choices)
        if (kv::asciiCaseEqual(choice, trimmed(value).c_str())) return choice;
    for (const auto& [alias, choice] : spec.choiceAliases)
        if (kv::asciiCaseEqual(alias, trimmed(value).c_str())) return choice;
    return nullptr;
}

// Always returns false, so a caller can return its result as the failure directly.
bool badValue(const Spec& spec, const std::string& value, const std::string& why, std::string& error) {
    error = "option " + std::string(spec.name) + ": '" + value + "' " + why;
    return false;
}

// below is an exclusive upper bound; the negated test also refuses NaN. minimumIncluded picks >=
// or >: with minimum 0 not included, a value of 0 gives "must be above 0".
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
    // Layers, Transfers and Start fall to the default case and add nothing here: addLayers and
    // formulaStartValues read them.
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
            // The minimum is checked first, so a value under the minimum reports that before this
            // upper limit of int32.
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
        // The same property is stored as the string "auto" or as a double, depending on the value.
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
        // Each item is parsed and checked on its own; a range error quotes the item, a parse error
        // the whole list.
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
            // A blank value is refused, but a value with text is stored as given, untrimmed.
            if (trimmed(value).empty()) return badValue(spec, value, "is empty", error);
            definition->addProperty(newStringProperty(spec.property, value.c_str()));
            return true;
        // Accepts 1, yes or true and 0, no or false, regardless of ASCII case; anything else is
        // refused.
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
        // Each count must be a whole number from 1 to 1000000.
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
    // One transfer name serves every layer; otherwise there must be one per layer. Layers "10,5"
    // with one name make two INNER_LAYER children sharing it, with two names they pair in order,
    // and with three the option is refused.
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
    // Matches the option's name, its property name or its alias, regardless of ASCII case; the
    // first spec that matches wins.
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

// Adds one child command of type "Double" per name, in the order given.
void addVariables(ICommand* definition, const char* kind, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        ICommand* variable = newCommand(kind, "Double");
        variable->addProperty(newStringProperty("name", name.c_str()));
        definition->addCommand(variable);
    }
}

// Whether the method's best settings apply: a Kriging fit by the likelihood optimizer, a
// network trained by Levenberg-Marquardt, each as given or by default.
bool bestSettingsApply(const MethodInfo& method, const std::map<const Spec*, std::string>& given) {
    // bestWhen names an option and the choice under which best settings apply; a null option means
    // the method has none. A given value that is no valid choice maps to null here, so best
    // settings do not apply.
    const auto [option, choice] = method.bestWhen;
    if (!option) return false;
    for (const Spec& spec : method.options) {
        if (!kv::asciiCaseEqual(spec.name, option)) continue;
        auto it = given.find(&spec);
        const char* chosen = it != given.end() ? choiceOf(spec, it->second) : spec.defaultValue.c_str();
        return chosen && kv::asciiCaseEqual(chosen, choice);
    }
    return false;
}

}  // namespace

// Built on the first call and kept for the process, so the references and pointers handed out stay
// valid. The automatic method is always last.
const std::vector<MethodInfo>& fitMethods() {
    static const std::vector<MethodInfo> methods = [] {
        std::vector<MethodInfo> all = approxMethods();
        for (const MethodInfo& method : networkMethods()) all.push_back(method);
        all.push_back(autoMethod());
        return all;
    }();
    return methods;
}

// Matches the method's name or its factory name, regardless of ASCII case; null when neither
// matches.
const MethodInfo* findFitMethod(const std::string& name) {
    for (const MethodInfo& method : fitMethods())
        if (kv::asciiCaseEqual(method.name, name.c_str()) || kv::asciiCaseEqual(method.factory, name.c_str()))
            return &method;
    return nullptr;
}

std::vector<OptionInfo> optionsOf(const MethodInfo& method) {
    std::vector<OptionInfo> infos;
    for (const Spec& spec : method.options) {
        // A property name is reported only when it differs from the option's name, and an empty
        // default is reported as null.
        const char* property = spec.property && std::string(spec.property) != spec.name ? spec.property : nullptr;
        infos.push_back({spec.name, property, kindWords(spec),
                         spec.defaultValue.empty() ? nullptr : spec.defaultValue.c_str(), spec.help.c_str()});
    }
    return infos;
}

std::unique_ptr<ICommand> methodDefinition(const MethodInfo& method, const OptionList& options,
                                           const std::vector<std::string>& inputs,
                                           const std::vector<std::string>& outputs, std::string& error) {
    const std::vector<Spec>& specs = method.options;
    // Keyed by spec, so one option given under its name and under its alias counts as given twice.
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
    // Decided from the given values before the walk, because it chooses which defaults the walk
    // uses.
    const bool best = bestSettingsApply(method, given);
    for (const Spec& spec : specs) {
        auto it = given.find(&spec);
        // A given value wins; then bestDefault when best settings apply and the spec has one; then
        // the plain default.
        const std::string& value = it != given.end()                   ? it->second
                                   : best && !spec.bestDefault.empty() ? spec.bestDefault
                                                                       : spec.defaultValue;
        if (spec.kind == Kind::Layers) layers = &spec;
        if (spec.kind == Kind::Transfers) transfers = &spec;
        // Only an option neither given nor defaulted is skipped or reported as missing; an option
        // given with an empty value still goes through the kind check.
        if (it == given.end() && value.empty()) {
            if (spec.required) {
                error = std::string("method ") + method.name + " needs the option " + spec.name;
                return nullptr;
            }
            continue;
        }
        if (!spec.property && spec.kind != Kind::Start) {
            // An option of how the fit is made, not of the model: checked, not stored.
            Spec named = spec;
            // addProperty needs a property name, so the copy borrows the option's name; the
            // scratch command is dropped, so only the value check takes effect.
            named.property = spec.name;
            std::unique_ptr<ICommand> scratch(newCommand("MODEL_INFO", nullptr));
            if (!addProperty(scratch.get(), named, value, error)) return nullptr;
            continue;
        }
        if (!addProperty(definition.get(), spec, value, error)) return nullptr;
    }
    // Runs after every plain option is stored, because the check reads the definition's
    // properties.
    const std::string conflict = method.conflicts ? method.conflicts(definition.get(), inputs.size()) : "";
    if (!conflict.empty()) {
        error = conflict;
        return nullptr;
    }
    // Layers are added after the conflict check and take their value as given or by plain default,
    // never from bestDefault.
    if (layers && transfers) {
        auto value = [&](const Spec* spec) {
            auto it = given.find(spec);
            return it != given.end() ? it->second : spec->defaultValue;
        };
        if (!addLayers(definition.get(), *layers, value(layers), *transfers, value(transfers), error)) return nullptr;
    }
    std::vector<std::pair<std::string, double>> starts;
    // Parsed here only so a malformed start option fails while the definition is made; the values
    // are not stored in it.
    if (!formulaStartValues(options, starts, error)) return nullptr;
    // Variables come last, inputs before outputs, each in the order of its names.
    addVariables(definition.get(), "INPUT_CREATE", inputs);
    addVariables(definition.get(), "OUTPUT_CREATE", outputs);
    return definition;
}

bool formulaStartValues(const OptionList& options, std::vector<std::pair<std::string, double>>& values,
                        std::string& error) {
    // Every "start" option adds to the list, in the order given; each item is split at its first
    // '=' or ':', so "a:1" and "a=1" both give a with 1. A missing separator, an empty name or a
    // value that is no finite number fails, quoting the item.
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
