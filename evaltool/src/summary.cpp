/*
 * Writes a tab-indented text summary of a response-surface model from a status command tree. It
 * prints the method, an optional user name, the input and output counts with their names, the
 * scalar properties of the MODEL_INFO child, the other sub-commands (formatted by printCommand and
 * indented), and last any fitted parameters. Named values are read through scalarText, which gives
 * an empty string for a missing or non-scalar property, so a partial tree still prints every
 * heading. The helpers share no state; printModelSummary calls them in a fixed order, and that
 * order is the layout.
 */
#include "summary.h"

#include <iomanip>
#include <sstream>
#include <string>

#include <kvbase/asciicase.h>

namespace evaltool {

namespace {

// The comparison ignores ASCII case, and a command with no kind never matches, so asciiCaseEqual
// is never handed a null kind.
bool kindIs(const ICommand* command, const char* kind) {
    return command->getKind() && kv::asciiCaseEqual(command->getKind(), kind);
}

// A scalar property's value as the stream writes it; false for BOOL and the set types.
bool writeScalar(std::ostream& out, const IProperty* property) {
    // The pointer is dereferenced only in the scalar branches, each cast matching its type; a
    // PT_STRING value is written as a C string.
    const void* value = property->getValue(0);
    switch (property->getType()) {
        case PT_DOUBLE:
            out << *static_cast<const double*>(value);
            return true;
        case PT_INT:
            out << *static_cast<const int32_t*>(value);
            return true;
        case PT_LONG:
            out << *static_cast<const int64_t*>(value);
            return true;
        case PT_STRING:
            out << static_cast<const char*>(value);
            return true;
        default:
            return false;
    }
}

// The value of a scalar property, or nothing when the property is absent or is not scalar.
std::string scalarText(const ICommand* command, const char* name) {
    // A null command and a missing property both leave the stream empty, and the caller then
    // prints the heading with nothing after it.
    const IProperty* property = command ? command->findProperty(name, 0, false) : nullptr;
    std::ostringstream text;
    // The result of writeScalar is ignored, so a BOOL or set property also gives empty text.
    if (property) writeScalar(text, property);
    return text.str();
}

void printNames(const ICommand* info, const char* kind, std::ostream& out) {
    // MODEL_INFO may be absent; with a null info the loop stops before its first child and no
    // names are printed.
    for (size_t i = 0; info && i < info->getNCommands(); ++i) {
        const ICommand* child = info->getCommand(i);
        if (kindIs(child, kind)) out << "\t\t\t" << scalarText(child, "name") << "\n";
    }
}

// A formula's parameters as the fit left them, after everything else so that every line
// before reads as it always did; nothing for a model without named parameters.
void printFittedParameters(const ICommand* status, std::ostream& out) {
    // Without PARAMETERS_DATA nothing is collected, and the heading below is then suppressed.
    const ICommand* data = status->findCommand("PARAMETERS_DATA", 0, false);
    std::ostringstream lines;
    // Applies only to the values written here, so a fitted 1.0/3 prints as 0.3333333333. Names
    // come from scalarText's own stream and keep its default six digits.
    lines << std::setprecision(10);
    for (size_t i = 0; data && i < data->getNCommands(); ++i) {
        const ICommand* parameter = data->getCommand(i);
        const IProperty* value = parameter->findProperty("value", 0, false);
        // A child is listed only when it is a PARAMETER with a double value; an integer-valued
        // parameter is left out.
        if (!kindIs(parameter, "PARAMETER") || !value || value->getType() != PT_DOUBLE) continue;
        lines << "\t\t\t" << scalarText(parameter, "name") << ": " << *static_cast<const double*>(value->getValue(0))
              << "\n";
    }
    // Lines are collected first so that the heading appears only when at least one parameter was
    // found.
    if (!lines.str().empty()) out << "\tFITTED PARAMETERS:\n" << lines.str();
}

}  // namespace

void printModelSummary(const ICommand* status, std::ostream& out) {
    if (!status) return;
    const ICommand* info = status->findCommand("MODEL_INFO", 0, false);

    out << "RESPONSE SURFACE MODEL SUMMARY\n\tMETHOD: " << scalarText(status, "factory") << "\n";
    // Unlike the other headings, which always print, this line appears only when MODEL_INFO
    // carries a name property.
    if (info && info->findProperty("name", 0, false)) out << "\tUSER NAME: " << scalarText(info, "name") << "\n";
    out << "\tNUMBER OF INPUTS: " << scalarText(status, "nInputs") << "\n\t\tINPUT NAMES:\n";
    printNames(info, "INPUT_CREATE", out);
    out << "\tNUMBER OF OUTPUTS: " << scalarText(status, "nOutputs") << "\n\t\tOUTPUT NAMES:\n";
    printNames(info, "OUTPUT_CREATE", out);

    out << "\tMETHOD PROPERTIES:\n";
    for (size_t i = 0; info && i < info->getNProperties(); ++i) {
        const IProperty* property = info->getProperty(i);
        std::ostringstream value;
        // BOOL and set properties are dropped because writeScalar returns false; the partly filled
        // stream is discarded with them.
        if (writeScalar(value, property)) out << "\t\t\t" << property->getName() << ": " << value.str() << "\n";
    }

    std::ostringstream definitions;
    for (size_t i = 0; info && i < info->getNCommands(); ++i) {
        ICommand* child = info->getCommand(i);
        if (!kindIs(child, "INPUT_CREATE") && !kindIs(child, "OUTPUT_CREATE")) printCommand(definitions, child);
    }
    std::string indented;
    // Each line feed gets three tabs after it, so later lines align with the first, whose tabs
    // come from the literal. For example, "A\nB\n" becomes "A\n\t\t\tB\n\t\t\t".
    for (char c : definitions.str()) {
        indented += c;
        if (c == '\n') indented += "\t\t\t";
    }
    out << "\n\t\t\t" << indented << std::endl;
    printFittedParameters(status, out);
}

}  // namespace evaltool
