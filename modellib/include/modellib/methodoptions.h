#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <cmdlib/command.h>
#include <cmdlib/methoddescriptor.h>

namespace modellib {

// Options as a user gives them: names and values as text, in order.
using OptionList = cmd::OptionValues;

// A method a model can be fitted with, as the library that implements it describes it.
using MethodInfo = cmd::MethodDescriptor;

// Every method, in the order help texts list them.
const std::vector<MethodInfo>& fitMethods();
// The method of a plain name or a method name, in any letter case; null when unknown.
const MethodInfo* findFitMethod(const std::string& name);

// One option of a method, for help texts and messages.
struct OptionInfo {
    const char* name;          // plain name
    const char* property;      // the definition's own name, accepted too; null when the same
    const char* kind;          // what the value must be, in words
    const char* defaultValue;  // in words; null when the option is required or has no default
    const char* help;
};
std::vector<OptionInfo> optionsOf(const MethodInfo& method);

// The method definition (a MODEL_INFO command) of a model of the method with these inputs,
// outputs and options. Options are known by their plain or their definition name in any
// letter case; the methods' defaults apply to the rest. Null, with a one-line reason in
// `error`, for an unknown option, a value of the wrong kind, an option given twice or a
// required option left out.
std::unique_ptr<ICommand> methodDefinition(const MethodInfo& method, const OptionList& options,
                                           const std::vector<std::string>& inputs,
                                           const std::vector<std::string>& outputs, std::string& error);

// The start values the `start` option gives the parameters of a formula
// ("a=1, b=0.5"); empty without the option. False with a reason when it cannot be read.
bool formulaStartValues(const OptionList& options, std::vector<std::pair<std::string, double>>& values,
                        std::string& error);

}  // namespace modellib
