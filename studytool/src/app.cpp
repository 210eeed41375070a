#include "app.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <modellib/models.h>
#include <oslib/filewrite.h>
#include <plotlib/reportnumbers.h>
#include <studylib/study.h>
#include <studylib/studyerror.h>
#include <studylib/studyjson.h>
#include <studylib/studyoptions.h>
#include <studylib/studyreport.h>

#include "commandline.h"
#include "interrupts.h"
#include "resulttable.h"

namespace studytool {

namespace {

int stop(std::ostream& err, const std::string& message, int status) {
    err << "studytool: " << message << std::endl;
    return status;
}

// The outputs may be written: neither names the model nor the other, and each can be
// created. Checked before the study, so that its work is not thrown away at the end.
int checkDestinations(const CommandLine& line, std::ostream& err) {
    const std::pair<const char*, const std::optional<std::string>*> outputs[] = {{"out", &line.out},
                                                                                 {"report", &line.report}};
    for (const auto& [key, path] : outputs) {
        if (!*path) continue;
        if (sys::files::namesOneFile(**path, line.rss))
            return stop(err, std::string(key) + "=" + **path + " is the model's status file: it would be overwritten",
                        kExitUsage);
        const std::string problem = sys::files::destinationProblem(**path);
        if (!problem.empty()) return stop(err, "cannot write '" + **path + "': " + problem, kExitFailure);
    }
    if (line.out && line.report && sys::files::namesOneFile(*line.out, *line.report))
        return stop(err, "out= and report= name the same file", kExitUsage);
    return -1;
}

// One line on a terminal that tells how far the study is; nothing in a log or a pipe.
class ProgressLine {
public:
    ProgressLine(std::FILE* stream, bool enabled)
        : stream_(enabled && stream && isatty(fileno(stream)) ? stream : nullptr) {}
    ~ProgressLine() { finish(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void update(const char* kind, uint64_t done, uint64_t total) {
        if (!stream_ || total == 0) return;
        const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
        // Quick studies print nothing.
        if (elapsed < 0.5) return;
        shown_ = true;
        std::fprintf(stream_, "\r\033[K%3.0f%%  %s: %s of %s model runs, %s", 100.0 * static_cast<double>(done) / total,
                     kind, plotlib::displayCount(done).c_str(), plotlib::displayCount(total).c_str(),
                     plotlib::displayDuration(elapsed).c_str());
        std::fflush(stream_);
    }
    void finish() {
        if (!shown_) return;
        std::fprintf(stream_, "\r\033[K");
        std::fflush(stream_);
        shown_ = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    std::FILE* stream_;
    bool shown_ = false;
    Clock::time_point start_ = Clock::now();
};

std::string fileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

bool writeOutput(const std::string& path, const std::string& content, std::ostream& err) {
    std::string reason;
    if (sys::files::writeWholeFile(path, content, reason)) return true;
    stop(err, "cannot write '" + path + "': " + reason, kExitFailure);
    return false;
}

// The study from the command line on the loaded model; the exit status when it cannot be
// had (the reason is printed), or -1.
int prepare(int handle, const CommandLine& line, std::unique_ptr<studylib::Study>& study, std::ostream& err) {
    try {
        studylib::StudyRequest request = studylib::parseStudyRequest(handle, line.study);
        request.sobol.threads = line.threads;
        study = studylib::makeStudy(handle, request);
    } catch (const studylib::StudyError& e) {
        return stop(err, e.what(), kExitUsage);
    }
    return -1;
}

int runLoaded(int handle, const CommandLine& line, std::ostream& out, std::ostream& err, std::FILE* progressStream) {
    std::unique_ptr<studylib::Study> study;
    if (const int status = prepare(handle, line, study, err); status >= 0) return status;
    if (const int status = checkDestinations(line, err); status >= 0) return status;
    ProgressLine progress(progressStream, !line.quiet);
    studylib::RunControl control;
    control.threads = line.threads;
    const char* kind = study->kind();
    control.progress = [&](uint64_t done, uint64_t total) {
        progress.update(kind, done, total);
        return !interruptFlag().load();
    };
    studylib::StudyResult result;
    try {
        result = studylib::runStudy(*study, control);
    } catch (const studylib::StudyStopped&) {
        progress.finish();
        return stop(err, "interrupted: the study was stopped, no file was written", kExitInterrupted);
    } catch (const studylib::StudyError& e) {
        progress.finish();
        return stop(err, e.what(), kExitFailure);
    }
    progress.finish();
    out << resultTable(result) << std::flush;
    bool written = true;
    if (line.out) written = writeOutput(*line.out, studylib::studyJson(result), err) && written;
    if (line.report)
        written = writeOutput(*line.report, studylib::studyReportHtml(result, fileName(line.rss)), err) && written;
    return written ? kExitSuccess : kExitFailure;
}

}  // namespace

int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err, std::FILE* progressStream) {
    CommandLine line;
    std::string error;
    if (!parseCommandLine(argc, argv, line, error)) return stop(err, error, kExitUsage);
    if (line.version) {
        out << versionText();
        return kExitSuccess;
    }
    if (line.help || argc < 2) {
        (line.help ? out : err) << helpText();
        return line.help ? kExitSuccess : kExitUsage;
    }
    if (line.rss.empty()) return stop(err, "rss= is missing: the model's status file (studytool --help)", kExitUsage);
    if (!modellib::start(nullptr)) return stop(err, "the method libraries did not start", kExitFailure);
    std::string why;
    const int handle = modellib::load(line.rss.c_str(), &why);
    if (handle < 1) return stop(err, "cannot load '" + line.rss + "': " + why, kExitFailure);
    const int status = runLoaded(handle, line, out, err, progressStream);
    modellib::free(handle);
    return status;
}

}  // namespace studytool
