#pragma once

#include <ostream>

#include <cmdlib/command.h>

namespace evaltool {

// The summary of the model a RSPSRF_STATUS command describes: method, user name, input and
// output names, the method's scalar settings and its sub-definitions.
void printModelSummary(const ICommand* status, std::ostream& out);

}  // namespace evaltool
