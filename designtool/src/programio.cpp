/*
 * Both helpers share one error format. stop prints "designtool: " plus the message and returns the
 * status given, so callers can `return stop(...)`, and writeOutput reports a failed write through
 * it with kExitFailure.
 */
#include "programio.h"

#include <oslib/filewrite.h>

#include "app.h"

namespace designtool {

int stop(std::ostream& err, const std::string& message, int status) {
    err << "designtool: " << message << std::endl;
    return status;
}

bool writeOutput(const std::string& path, const std::string& content, std::ostream& err) {
    std::string reason;
    if (sys::files::writeWholeFile(path, content, reason)) return true;
    stop(err, "cannot write '" + path + "': " + reason, kExitFailure);
    return false;
}

}  // namespace designtool
