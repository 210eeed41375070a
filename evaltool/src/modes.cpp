// The bodies of the two working modes. Reading status files and loading models are not
// part of this program yet: explore mode finds nothing to summarise, and evaluation mode
// checks its input file, then reports that the model could not be loaded.
#include "app.h"
#include "console.h"
#include "paths.h"

namespace evaltool {

void exploreStatusFile(const std::string&, std::ostream&) {
    // A status file that cannot be read prints nothing, and none can be read yet.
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
