// The bodies of the two working modes. Loading models is not part of this program yet:
// evaluation mode checks its input file, then reports that the model could not be loaded.
#include <memory>

#include <modellib/statusfile.h>

#include "app.h"
#include "console.h"
#include "paths.h"
#include "summary.h"

namespace evaltool {

void exploreStatusFile(const std::string& statusFile, std::ostream& out) {
    // A file that is missing or cannot be read prints nothing.
    std::unique_ptr<ICommand> status(modellib::readStatus(statusFile.c_str()));
    if (status) printModelSummary(status.get(), out);
}

void evaluateInputFile(const ArgTable& args, std::ostream& out) {
    const std::string* inp = args.value("inp");
    const std::string inputPath = inp ? normalisePath(*inp) : std::string();
    if (!pathExists(inputPath)) {
        say(out, kMissingInputFile);
        return;
    }
    say(out, kLoadFailed);
}

}  // namespace evaltool
