#include "app.h"

#include <chrono>

#include <kvbase/programinfo.h>

#include "console.h"
#include "paths.h"
#include "textoutput.h"
#include "versions.h"

namespace evaltool {

namespace {

// Wall-clock milliseconds: the elapsed time a user waits, also for a run that waits on its
// input or output (processor time would leave that out).
double clockMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Whether the results go to standard output, which then carries nothing else.
bool resultsOnStandardOutput(const ArgTable& args) {
    if (args.has("version") || !args.has("rss") || !args.has("inp")) return false;
    const std::string* output = args.value("out");
    if (output && !output->empty()) return isStandardStream(*output);
    const std::string* input = args.value("inp");
    return input && isStandardStream(normalisePath(*input));
}

// --version and --help (or -h), which users try on any program; the word version keeps
// its own, longer answer and wins over them as it wins over every other argument.
bool hasSwitch(int argc, const char* const* argv, bool (*isSwitch)(const char*)) {
    for (int i = 1; i < argc; ++i)
        if (isSwitch(argv[i])) return true;
    return false;
}

}  // namespace

int run(int argc, const char* const* argv, std::ostream& standardOutput, std::ostream& err) {
    const ArgTable args = ArgTable::fromArguments(argc, argv);
    if (!args.has("version") && hasSwitch(argc, argv, kv::isVersionSwitch)) {
        standardOutput << kv::versionLine("evaltool") << std::flush;
        return kExitSuccess;
    }
    if (!args.has("version") && hasSwitch(argc, argv, kv::isHelpSwitch)) {
        standardOutput << bannerText() << std::flush;
        say(standardOutput, kUsageText);
        return kExitSuccess;
    }
    // The console lines make way for the results when those go to standard output.
    std::ostream& out = resultsOnStandardOutput(args) ? err : standardOutput;
    out << bannerText() << std::flush;
    if (argc <= 1) {
        say(out, kUsageText);
        say(out, std::string(kNotEnoughParameters) + kExiting);
        return kExitUsage;
    }

    say(out, kStartLine);
    const double start = clockMs();

    bool done = true;
    if (args.has("version")) {
        printVersions(out);
    } else if (!args.has("rss")) {
        say(out, kMissingStatusFile);
        done = false;
    } else if (!args.has("inp")) {
        const std::string* statusFile = args.value("rss");
        done = exploreStatusFile(statusFile ? *statusFile : std::string(), out, err);
    } else {
        done = evaluateInputFile(args, out, err);
    }

    const double end = clockMs();
    out << kDoneLine << (end - start) / 1000.0 << std::endl;
    return done ? kExitSuccess : kExitFailure;
}

}  // namespace evaltool
