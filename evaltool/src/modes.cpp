// The bodies of the two working modes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <loglib/logger.h>
#include <modellib/models.h>
#include <modellib/statusfile.h>
#include <oslib/taskpool.h>

#include "app.h"
#include "console.h"
#include "parallel.h"
#include "paths.h"
#include "pointlines.h"
#include "pointreader.h"
#include "progress.h"
#include "summary.h"
#include "textoutput.h"

namespace evaltool {

namespace {

// More threads than this is a typing error rather than a machine.
constexpr long long kMaxThreads = 1024;

// An empty value (out=, log=) is treated like no value: the default applies.
const std::string* nonEmptyValue(const ArgTable& args, const char* key) {
    const std::string* value = args.value(key);
    return value && !value->empty() ? value : nullptr;
}

// The threads of an evaluation run: threads=N, or one per core.
unsigned threadCount(const ArgTable& args, std::ostream& err) {
    const unsigned cores = sys::tasks::usableCores();
    const std::string* value = args.value("threads");
    if (!args.has("threads")) return cores;
    const std::string text = value ? *value : std::string();
    char* end = nullptr;
    errno = 0;
    const long long count = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || count < 1 || count > kMaxThreads) {
        err << "evaltool: threads '" << text << "': not a whole number from 1 to " << kMaxThreads << "; using " << cores
            << std::endl;
        return cores;
    }
    return static_cast<unsigned>(count);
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
// console (standard error while the results go to standard output); repeated messages are
// cut short either way.
void setUpLogging(const std::string& logPath, bool consoleIsStandardError) {
    IAppender* appender = nullptr;
    if (!logPath.empty())
        appender = newAppender("TxtAppender", "logfile", logPath.c_str());
    else if (consoleIsStandardError)
        appender = newAppender("StdErrAppender", "stdAppender");
    else
        appender = newAppender("StdAppender", "stdAppender");
    if (!appender) return;
    ILogFilter* filter = newLogFilter("Occurrence", 1, 10, 5, 0.9);
    if (filter && !appender->setFilter(filter)) delete filter;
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
    const bool outputIsFile = !isStandardStream(files.output), inputIsFile = !isStandardStream(files.input);
    if (outputIsFile && inputIsFile && sameFile(files.output, files.input))
        return complain(err, "output file", files.output, "it is the input file; name another with out=");
    if (outputIsFile && sameFile(files.output, files.status))
        return complain(err, "output file", files.output, "it is the status file; name another with out=");
    if (files.log.empty()) return true;
    if (sameFile(files.log, files.status))
        return complain(err, "log file", files.log, "it is the status file; name another with log=");
    if (inputIsFile && sameFile(files.log, files.input))
        return complain(err, "log file", files.log, "it is the input file; name another with log=");
    if (outputIsFile && (sameFile(files.log, files.output) || files.log == absolutePath(files.output)))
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

// What the threads of a block compute: results, their text chunk by chunk, and the inputs
// each chunk leaves for the next one.
struct BlockResults {
    std::vector<double> outputs;
    std::vector<unsigned char> ok;
    std::vector<std::string> texts;  // one per chunk, in line order
    std::vector<const double*> leftInputs;
    std::vector<char> known;  // per chunk: leftInputs is set
    std::mutex lock;
    std::condition_variable changed;
};

// Lines a thread takes at a time: small enough that the threads end a block together.
constexpr size_t kChunkLines = 256;

// The lines of one block on `threads` threads, which take chunks of lines in turn through
// parsing, evaluation (consecutive data lines in one call) and formatting. Only a chunk whose
// first lines take values from the lines before it waits, for the chunk before it (which
// was taken earlier and tells what it leaves before it evaluates). The thread that takes
// the first chunk runs `writeBehind` before it, the one that takes the second (or the
// first, of a one-chunk block) then runs `readAhead`: the text of the previous block is
// written and the next block read while the other threads compute, and no thread waits
// for them at the block's end.
void evaluateBlock(int handle, PointBlock& block, size_t m, unsigned threads, BlockResults& into,
                   const std::function<void()>& writeBehind, const std::function<void()>& readAhead) {
    const size_t lines = block.lines.size(), n = block.n;
    const size_t chunks = (lines + kChunkLines - 1) / kChunkLines;
    const unsigned workers = static_cast<unsigned>(std::min<size_t>(std::max(1u, threads), chunks));
    into.outputs.resize(lines * m);
    into.ok.resize(lines);
    into.texts.resize(chunks);
    into.leftInputs.assign(chunks, nullptr);
    into.known.assign(chunks, 0);
    // The inputs left after the chunk before `chunk`, once it has told them.
    const auto inputsBefore = [&](size_t chunk) -> const double* {
        if (chunk == 0) return block.carried.data();
        std::unique_lock hold(into.lock);
        into.changed.wait(hold, [&] { return into.known[chunk - 1] != 0; });
        return into.leftInputs[chunk - 1];
    };
    const auto publish = [&](size_t chunk, const double* left) {
        {
            std::lock_guard hold(into.lock);
            if (into.known[chunk]) return;
            into.leftInputs[chunk] = left;
            into.known[chunk] = 1;
        }
        into.changed.notify_all();
    };
    const auto run = [&](size_t chunk) {
        const size_t first = chunk * kChunkLines, last = std::min(lines, first + kChunkLines);
        // A chunk that fails still lets the chunks after it go on (the run then fails).
        struct Unblock {
            const decltype(publish)& tell;
            const double* fallback;
            size_t chunk;
            ~Unblock() { tell(chunk, fallback); }
        } unblock{publish, block.carried.data(), chunk};
        block.parse(first, last);
        const double* before = block.needsInputsBefore(first, last) ? inputsBefore(chunk) : nullptr;
        const double* left = block.complete(first, last, before);
        publish(chunk, left ? left : before ? before : inputsBefore(chunk));

        for (size_t i = first; i < last;) {
            if (block.result(i) != LineResult::Data) {
                ++i;
                continue;
            }
            size_t end = i + 1;
            while (end < last && block.result(end) == LineResult::Data) ++end;
            modellib::evaluateMany(handle, block.row(i), end - i, into.outputs.data() + i * m, &into.ok[i], 1);
            i = end;
        }
        std::string& text = into.texts[chunk];
        text.clear();
        for (size_t i = first; i < last; ++i) {
            if (block.result(i) != LineResult::Data) {
                text += kNoDataLine;
                text += '\n';
            } else if (into.ok[i]) {
                appendOutputLine(text, into.outputs.data() + i * m, m);
            } else {
                text += kErrorLine;
                text += '\n';
            }
        }
    };
    std::atomic<size_t> next{0};
    forEachRange(workers, workers, [&](size_t, size_t, unsigned) {
        for (size_t chunk; (chunk = next.fetch_add(1)) < chunks;) {
            if (chunk == 0) writeBehind();
            if (chunk == std::min<size_t>(1, chunks - 1)) readAhead();
            run(chunk);
        }
    });
    // What the block leaves is where the next one starts.
    const double* left = into.leftInputs[chunks - 1];
    if (left != block.carried.data()) std::copy(left, left + n, block.carried.begin());
}

// Opens the input: standard input for "-", else the file. -1 with errno on failure.
int openInput(const std::string& input) {
    if (isStandardStream(input)) return STDIN_FILENO;
    return ::open(absolutePath(input).c_str(), O_RDONLY | O_CLOEXEC);
}

bool evaluatePoints(int handle, const RunFiles& files, unsigned threads, std::ostream& err) {
    const size_t n = static_cast<size_t>(std::max(modellib::getNInputs(handle), 0));
    const size_t m = static_cast<size_t>(std::max(modellib::getNOutputs(handle), 0));

    errno = 0;
    const int fd = openInput(files.input);
    if (fd < 0) return complain(err, "cannot read input file", files.input, std::strerror(errno ? errno : EIO));
    struct Closer {
        int fd;
        ~Closer() {
            if (fd != STDIN_FILENO) ::close(fd);
        }
    } closer{fd};
    TextOutput output;
    if (!output.open(files.output)) return complain(err, "cannot write output file", files.output, output.error());

    // A progress line for a file of known size, on a terminal; never for a pipe.
    struct stat info {};
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    Progress progress(err, regular && isatty(STDERR_FILENO), regular ? static_cast<uint64_t>(info.st_size) : 0);

    PointReader reader(fd);
    PointBlock blocks[2] = {PointBlock(n), PointBlock(n)};
    PointBlock* current = &blocks[0];
    PointBlock* following = &blocks[1];
    // The results of the block being computed and of the one before it, still to be written.
    BlockResults results[2];
    BlockResults* computing = &results[0];
    BlockResults* unwritten = nullptr;
    bool written = true;
    const auto write = [&](const BlockResults& block) {
        for (const std::string& text : block.texts) written = written && output.write(text);
        written = written && output.flush();
    };
    uint64_t points = 0;
    bool more = reader.next(*current);
    while (more) {
        bool ahead = false;
        evaluateBlock(
            handle, *current, m, threads, *computing,
            [&] {
                if (unwritten) write(*unwritten);
            },
            [&] { ahead = reader.next(*following); });
        // A result that cannot be written is lost: stop rather than compute on.
        more = ahead && written;
        points += current->lines.size();
        progress.update(reader.bytesRead(), points);
        following->carried = current->carried;
        std::swap(current, following);
        unwritten = computing;
        computing = computing == &results[0] ? &results[1] : &results[0];
    }
    if (unwritten) write(*unwritten);
    progress.finish();
    if (!reader.error().empty()) {
        // Results for part of the input are not the results of the run: a file keeps what
        // it held before.
        output.abandon();
        return complain(err, "cannot read input file", files.input, reader.error());
    }
    if (!output.close()) return complain(err, "cannot write output file", files.output, output.error());
    return true;
}

}  // namespace

bool exploreStatusFile(const std::string& statusFile, std::ostream& out, std::ostream& err) {
    // A file that is missing or cannot be read prints nothing on the console.
    std::unique_ptr<ICommand> status(modellib::readStatus(statusFile.c_str()));
    if (!status) {
        const std::string reason = modellib::statusFileProblem(statusFile.c_str());
        return complain(err, "cannot read status file", statusFile, reason.empty() ? "not a status file" : reason);
    }
    printModelSummary(status.get(), out);
    return true;
}

bool evaluateInputFile(const ArgTable& args, std::ostream& out, std::ostream& err) {
    RunFiles files;
    const std::string* inp = args.value("inp");
    files.input = inp ? normalisePath(*inp) : std::string();
    const bool fromStandardInput = isStandardStream(files.input);
    if (!fromStandardInput) {
        if (!pathExists(files.input)) {
            say(out, kMissingInputFile);
            return false;
        }
        const std::string reason = unreadableReason(files.input);
        if (!reason.empty()) return complain(err, "cannot read input file", files.input, reason);
    }

    const std::string* outValue = nonEmptyValue(args, "out");
    files.output = outValue ? *outValue : fromStandardInput ? std::string("-") : absolutePath(files.input) + ".out";
    const unsigned threads = threadCount(args, err);
    // threads= is how many compute at once, the pool's threads and any work they start.
    sys::tasks::setConcurrency(threads);
    const std::string* rss = args.value("rss");
    files.status = rss ? *rss : std::string();
    if (const std::string* log = nonEmptyValue(args, "log")) files.log = absolutePath(normalisePath(*log));
    if (!filesAreDistinct(files, err) || !logIsWritable(files.log, err)) return false;

    setUpLogging(files.log, isStandardStream(files.output));
    if (!modellib::start(getLogger(nullptr))) {
        say(out, kLoadFailed);
        return false;
    }
    std::string why;
    const int handle = modellib::load(files.status.c_str(), &why);
    if (handle < 1) {
        say(out, kLoadFailed);
        return complain(err, "cannot load status file", files.status, why);
    }
    const bool evaluated = evaluatePoints(handle, files, threads, err);
    modellib::free(handle);
    modellib::releaseAll();
    return evaluated;
}

}  // namespace evaltool
