// The bodies of the two working modes.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>

#include <loglib/logger.h>
#include <modellib/models.h>
#include <modellib/statusfile.h>

#include "app.h"
#include "console.h"
#include "evaluation.h"
#include "paths.h"
#include "summary.h"

namespace evaltool {

namespace {

// An empty value (out=, log=) is treated like no value: the default applies.
const std::string* nonEmptyValue(const ArgTable& args, const char* key) {
    const std::string* value = args.value(key);
    return value && !value->empty() ? value : nullptr;
}

// Messages of the model library go to the log file when one is named, else to the
// console; repeated messages are cut short either way.
void setUpLogging(const ArgTable& args) {
    IAppender* appender = nullptr;
    if (const std::string* log = nonEmptyValue(args, "log"))
        appender = newAppender("TxtAppender", "logfile", absolutePath(normalisePath(*log)).c_str());
    else
        appender = newAppender("StdAppender", "stdAppender");
    if (!appender) return;
    ILogFilter* filter = newLogFilter("Occurrence", 1, 10, 5, 0.9);
    if (filter && !appender->setFilter(filter)) delete filter;
}

struct FreeDeleter {
    void operator()(double* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<double[], FreeDeleter>;

// A model may declare many more inputs than any line gives; calloc leaves the pages a run
// never touches unclaimed, and reports a size it cannot give instead of throwing.
Buffer zeroedBuffer(int count) {
    return Buffer(static_cast<double*>(std::calloc(count > 0 ? static_cast<size_t>(count) : 1, sizeof(double))));
}

void evaluatePoints(int handle, const std::string& inputPath, const std::string& outputPath, Buffer& inputs,
                    Buffer& outputs) {
    const size_t n = static_cast<size_t>(std::max(modellib::getNInputs(handle), 0));
    const size_t m = static_cast<size_t>(std::max(modellib::getNOutputs(handle), 0));
    std::ifstream input(inputPath);
    // An output file that cannot be created is not reported: the points are still read
    // and evaluated, and nothing is written.
    std::ofstream output(outputPath, std::ios::out | std::ios::trunc);
    while (input.good()) {
        const LineResult line = readDataLine(input, n, inputs.get());
        if (line == LineResult::End) break;
        if (line == LineResult::NoData)
            output << kNoDataLine << '\n';
        else if (modellib::evaluate(handle, inputs.get(), outputs.get()))
            writeOutputLine(output, outputs.get(), m);
        else
            output << kErrorLine << '\n';
        output.flush();
    }
}

}  // namespace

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
    const std::string* outValue = nonEmptyValue(args, "out");
    const std::string outputPath = outValue ? *outValue : absolutePath(inputPath) + ".out";

    setUpLogging(args);
    if (!modellib::start(getLogger(nullptr))) {
        say(out, kLoadFailed);
        return;
    }
    const std::string* rss = args.value("rss");
    const int handle = modellib::load(rss ? rss->c_str() : "");
    if (handle < 1) {
        say(out, kLoadFailed);
        return;
    }

    Buffer inputs = zeroedBuffer(modellib::getNInputs(handle));
    Buffer outputs = zeroedBuffer(modellib::getNOutputs(handle));
    if (inputs && outputs)
        evaluatePoints(handle, absolutePath(inputPath), outputPath, inputs, outputs);
    else
        say(out, kLoadFailed);  // no room for the model's inputs or outputs
    modellib::free(handle);
    modellib::releaseAll();
}

}  // namespace evaltool
