// The bodies of the two working modes.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include <loglib/logger.h>
#include <modellib/models.h>
#include <modellib/statusfile.h>

#include "app.h"
#include "console.h"
#include "evaluation.h"
#include "paths.h"
#include "summary.h"
#include "textoutput.h"

namespace evaltool {

namespace {

// An empty value (out=, log=) is treated like no value: the default applies.
const std::string* nonEmptyValue(const ArgTable& args, const char* key) {
    const std::string* value = args.value(key);
    return value && !value->empty() ? value : nullptr;
}

// One line on the error stream: what could not be done, with which file and why.
bool complain(std::ostream& err, const std::string& what, const std::string& path, const std::string& why) {
    err << "evaltool: " << what << " '" << path << "': " << why << std::endl;
    return false;
}

// Why a file cannot be read, or empty when it can.
std::string unreadableReason(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return std::strerror(errno);
    if (S_ISDIR(info.st_mode)) return std::strerror(EISDIR);
    // Opening a pipe would wait for its writer and take its data away: only files are tried.
    if (!S_ISREG(info.st_mode)) return "";
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return std::strerror(errno);
    std::fclose(file);
    return "";
}

// Messages of the model library go to the log file when one is named, else to the
// console; repeated messages are cut short either way.
void setUpLogging(const std::string& logPath) {
    IAppender* appender = nullptr;
    if (!logPath.empty())
        appender = newAppender("TxtAppender", "logfile", logPath.c_str());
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

// The files of one evaluation run, as resolved from the command line.
struct RunFiles {
    std::string input;   // as normalised; relative to the working directory
    std::string output;  // as given, or the absolute input path with ".out"
    std::string status;  // as given
    std::string log;     // absolute; empty for the console
};

// A run may write its output and its log, and nothing else: never over the input or the
// model, and the two it writes must be two files.
bool filesAreDistinct(const RunFiles& files, std::ostream& err) {
    if (sameFile(files.output, files.input))
        return complain(err, "output file", files.output, "it is the input file; name another with out=");
    if (sameFile(files.output, files.status))
        return complain(err, "output file", files.output, "it is the status file; name another with out=");
    if (files.log.empty()) return true;
    if (sameFile(files.log, files.status))
        return complain(err, "log file", files.log, "it is the status file; name another with log=");
    if (sameFile(files.log, files.input))
        return complain(err, "log file", files.log, "it is the input file; name another with log=");
    if (sameFile(files.log, files.output) || files.log == absolutePath(files.output))
        return complain(err, "log file", files.log, "it is the output file; name another with log=");
    return true;
}

// The log file must take what the library reports, or its warnings would be lost.
bool logIsWritable(const std::string& logPath, std::ostream& err) {
    if (logPath.empty()) return true;
    errno = 0;
    std::FILE* file = std::fopen(logPath.c_str(), "a");
    if (!file) return complain(err, "cannot write log file", logPath, std::strerror(errno));
    std::fclose(file);
    return true;
}

std::string outputLine(const double* outputs, size_t m) {
    std::ostringstream line;
    writeOutputLine(line, outputs, m);
    std::string text = line.str();
    text.pop_back();  // the line feed; the output file adds its own
    return text;
}

bool evaluatePoints(int handle, const RunFiles& files, std::ostream& err) {
    const size_t n = static_cast<size_t>(std::max(modellib::getNInputs(handle), 0));
    const size_t m = static_cast<size_t>(std::max(modellib::getNOutputs(handle), 0));
    Buffer inputs = zeroedBuffer(static_cast<int>(n));
    Buffer outputs = zeroedBuffer(static_cast<int>(m));
    if (!inputs || !outputs)
        return complain(err, "cannot evaluate", files.status, "no memory for its inputs and outputs");

    std::ifstream input(absolutePath(files.input));
    if (!input) return complain(err, "cannot read input file", files.input, std::strerror(errno ? errno : EIO));
    TextOutput output;
    if (!output.open(files.output)) return complain(err, "cannot write output file", files.output, output.error());

    while (input.good()) {
        const LineResult line = readDataLine(input, n, inputs.get());
        if (line == LineResult::End) break;
        std::string text;
        if (line == LineResult::NoData)
            text = kNoDataLine;
        else if (modellib::evaluate(handle, inputs.get(), outputs.get()))
            text = outputLine(outputs.get(), m);
        else
            text = kErrorLine;
        // A result that cannot be written is lost: stop at once rather than compute on.
        if (!output.writeLine(text)) break;
    }
    const bool readFailed = input.bad();
    if (!output.close()) return complain(err, "cannot write output file", files.output, output.error());
    if (readFailed) return complain(err, "cannot read input file", files.input, "read error");
    return true;
}

}  // namespace

bool exploreStatusFile(const std::string& statusFile, std::ostream& out, std::ostream& err) {
    // A file that is missing or cannot be read prints nothing on the console.
    std::unique_ptr<ICommand> status(modellib::readStatus(statusFile.c_str()));
    if (!status) {
        const std::string reason = unreadableReason(statusFile);
        return complain(err, "cannot read status file", statusFile, reason.empty() ? "not a status file" : reason);
    }
    printModelSummary(status.get(), out);
    return true;
}

bool evaluateInputFile(const ArgTable& args, std::ostream& out, std::ostream& err) {
    RunFiles files;
    const std::string* inp = args.value("inp");
    files.input = inp ? normalisePath(*inp) : std::string();
    if (!pathExists(files.input)) {
        say(out, kMissingInputFile);
        return false;
    }
    const std::string reason = unreadableReason(files.input);
    if (!reason.empty()) return complain(err, "cannot read input file", files.input, reason);

    const std::string* outValue = nonEmptyValue(args, "out");
    files.output = outValue ? *outValue : absolutePath(files.input) + ".out";
    const std::string* rss = args.value("rss");
    files.status = rss ? *rss : std::string();
    if (const std::string* log = nonEmptyValue(args, "log")) files.log = absolutePath(normalisePath(*log));
    if (!filesAreDistinct(files, err) || !logIsWritable(files.log, err)) return false;

    setUpLogging(files.log);
    if (!modellib::start(getLogger(nullptr))) {
        say(out, kLoadFailed);
        return false;
    }
    const int handle = modellib::load(files.status.c_str());
    if (handle < 1) {
        say(out, kLoadFailed);
        return false;
    }
    const bool evaluated = evaluatePoints(handle, files, err);
    modellib::free(handle);
    modellib::releaseAll();
    return evaluated;
}

}  // namespace evaltool
