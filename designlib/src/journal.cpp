/*
 * Keeps an append-only CSV log of simulation runs: a header naming the inputs and outputs, then
 * for each run its number, round, index, status, inputs, outputs, seconds and reason.
 * JournalFile::create makes a new file and writes the header, while JournalFile::resume reads an
 * existing one back through parseJournal. Both take an exclusive non-blocking lock first, and
 * append then adds one journalLine per run. Every write is followed by fsync, and reading refuses
 * any line that is cut short, has the wrong field count or repeats a run number.
 */
#include <designlib/journal.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <set>

#include <designlib/designerror.h>
#include <designlib/planoutput.h>

namespace designlib {

namespace {

// After these four, a line holds one cell per input and per output, then seconds and reason.
constexpr size_t kFixedColumns = 4;  // run, round, index, status

// A cell as CSV: quoted when it holds a separator, a quote or a line break.
void appendCell(std::string& line, std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        line.append(text);
        return;
    }
    line += '"';
    for (char c : text) {
        if (c == '"') line += '"';
        // Line breaks become blanks so that a cell never spans lines, since parseJournal splits at
        // '\n'; a"b is written as "a""b".
        line += (c == '\r' || c == '\n') ? ' ' : c;
    }
    line += '"';
}

// The cells of one line; throws on an unterminated quote.
std::vector<std::string> cells(std::string_view line, const std::string& where) {
    // Starts with one empty cell, so an empty line gives one cell and "a," gives two. A quote
    // opens quoting anywhere in a cell, and text after the closing quote joins the same cell; a
    // doubled quote inside quotes yields one quote.
    std::vector<std::string> out(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c != '"')
                out.back() += c;
            else if (i + 1 < line.size() && line[i + 1] == '"')
                out.back() += '"', ++i;
            else
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    if (quoted) throw DesignError(where + ": a quote is not closed");
    return out;
}

double number(const std::string& cell, const std::string& where, const char* what) {
    double value = 0.0;
    // from_chars ignores the locale and refuses leading blanks, '+' and out-of-range values, but
    // it reads "inf" and "nan", which parseRow checks for afterwards.
    const auto result = std::from_chars(cell.data(), cell.data() + cell.size(), value);
    if (cell.empty() || result.ec != std::errc() || result.ptr != cell.data() + cell.size())
        throw DesignError(where + ": " + what + " '" + cell + "' is not a number");
    return value;
}

size_t count(const std::string& cell, const std::string& where, const char* what) {
    size_t value = 0;
    const auto result = std::from_chars(cell.data(), cell.data() + cell.size(), value);
    if (cell.empty() || result.ec != std::errc() || result.ptr != cell.data() + cell.size())
        throw DesignError(where + ": " + what + " '" + cell + "' is not a whole number");
    return value;
}

RunStatus statusOf(const std::string& cell, const std::string& where) {
    for (RunStatus s : {RunStatus::Ok, RunStatus::Failed, RunStatus::TimedOut})
        if (cell == runStatusName(s)) return s;
    throw DesignError(where + ": status '" + cell + "' is not ok, failed or timeout");
}

// c must already hold the full number of cells, which parseJournal checks. An ok row must have
// every output; a failed or timed-out row must leave them all empty and gets no outputs.
JournalRow parseRow(const std::vector<std::string>& c, size_t nIn, size_t nOut, const std::string& where) {
    JournalRow row;
    row.run = count(c[0], where, "run");
    row.round = count(c[1], where, "round");
    row.index = count(c[2], where, "index");
    row.status = statusOf(c[3], where);
    if (row.run == 0) throw DesignError(where + ": runs are numbered from 1");
    for (size_t i = 0; i < nIn; ++i) {
        row.inputs.push_back(number(c[kFixedColumns + i], where, "input"));
        if (!std::isfinite(row.inputs.back())) throw DesignError(where + ": an input is not finite");
    }
    for (size_t o = 0; o < nOut; ++o) {
        const std::string& cell = c[kFixedColumns + nIn + o];
        if (row.status != RunStatus::Ok) {
            if (!cell.empty()) throw DesignError(where + ": a run that did not succeed has an output");
            continue;
        }
        row.outputs.push_back(number(cell, where, "output"));
        if (!std::isfinite(row.outputs.back())) throw DesignError(where + ": an output is not finite");
    }
    row.seconds = number(c[kFixedColumns + nIn + nOut], where, "seconds");
    row.reason = c[kFixedColumns + nIn + nOut + 1];
    return row;
}

// errno is read here, so this must follow the failing call directly.
[[noreturn]] void systemError(const std::string& what, const std::string& path) {
    throw DesignError(what + " '" + path + "': " + std::strerror(errno));
}

}  // namespace

const char* runStatusName(RunStatus status) {
    switch (status) {
        case RunStatus::Ok:
            return "ok";
        case RunStatus::Failed:
            return "failed";
        // Any status other than Ok and Failed is named timeout.
        default:
            return "timeout";
    }
}

// Names pass through appendCell, so a name holding a comma is quoted. parseJournal compares its
// header with this byte for byte, final line break included.
std::string journalHeader(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs) {
    std::string line = "run,round,index,status";
    for (const auto* names : {&inputs, &outputs})
        for (const std::string& name : *names) appendCell(line.append(","), name);
    return line.append(",seconds,reason\n");
}

std::string journalLine(const JournalRow& row, size_t outputs) {
    std::string line = std::to_string(row.run);
    line.append(",").append(std::to_string(row.round)).append(",").append(std::to_string(row.index));
    line.append(",").append(runStatusName(row.status));
    for (double x : row.inputs) line.append(",").append(shortestNumber(x));
    // Loops over the output count rather than row.outputs, so a failed row with no outputs still
    // writes one empty cell each and keeps the field count: two outputs give ",,".
    for (size_t o = 0; o < outputs; ++o)
        line.append(",").append(o < row.outputs.size() ? shortestNumber(row.outputs[o]) : "");
    line.append(",").append(shortestNumber(row.seconds)).append(",");
    appendCell(line, row.reason);
    return line.append("\n");
}

std::vector<JournalRow> parseJournal(std::string_view text, const std::vector<std::string>& inputs,
                                     const std::vector<std::string>& outputs, const std::string& name) {
    const std::string header = journalHeader(inputs, outputs);
    // The header must match exactly, so a journal cannot be resumed with other inputs, other
    // outputs or another order. A text holding only the header gives no rows.
    if (text.substr(0, header.size()) != header) {
        throw DesignError(name + ": line 1 is not the header of a loop over these inputs and outputs (" +
                          header.substr(0, header.size() - 1) + ")");
    }
    std::vector<JournalRow> rows;
    std::set<size_t> runs;
    size_t at = header.size(), lineNumber = 1;
    while (at < text.size()) {
        ++lineNumber;
        const std::string where = name + ": line " + std::to_string(lineNumber);
        const size_t end = text.find('\n', at);
        // A last line with no line break, as an interrupted write leaves, is refused rather than
        // dropped.
        if (end == std::string_view::npos)
            throw DesignError(where + " ends without a line break (a write cut short?): complete or remove it");
        const std::vector<std::string> c = cells(text.substr(at, end - at), where);
        if (c.size() != kFixedColumns + inputs.size() + outputs.size() + 2)
            throw DesignError(where + " has " + std::to_string(c.size()) + " fields instead of " +
                              std::to_string(kFixedColumns + inputs.size() + outputs.size() + 2));
        rows.push_back(parseRow(c, inputs.size(), outputs.size(), where));
        if (!runs.insert(rows.back().run).second)
            throw DesignError(where + ": run " + std::to_string(rows.back().run) + " is there twice");
        at = end + 1;
    }
    return rows;
}

JournalFile JournalFile::create(const std::string& path, const std::vector<std::string>& inputs,
                                const std::vector<std::string>& outputs) {
    // O_EXCL refuses an existing file so that no journal is overwritten, and O_APPEND sends every
    // write to the end.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST) throw DesignError("journal '" + path + "' exists: resume=" + path + " goes on with it");
        systemError("cannot create journal", path);
    }
    JournalFile file(path, fd, outputs.size());
    // The file is locked before the header is written; the move constructor hands the descriptor
    // to the returned file.
    file.lock();
    file.writeAll(journalHeader(inputs, outputs));
    return file;
}

JournalFile JournalFile::resume(const std::string& path, const std::vector<std::string>& inputs,
                                const std::vector<std::string>& outputs, std::vector<JournalRow>& rows) {
    // O_APPEND leaves reads starting at offset 0 while writes still go to the end. The lock is
    // taken before reading, so no other loop appends meanwhile, and rows is set only if parsing
    // succeeds.
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd < 0) systemError("cannot open journal", path);
    JournalFile file(path, fd, outputs.size());
    file.lock();
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) systemError("cannot read journal", path);
        if (got == 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    rows = parseJournal(text, inputs, outputs, path);
    return file;
}

JournalFile::JournalFile(JournalFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), outputs_(other.outputs_) {
    // Keeps the moved-from file's destructor from closing the descriptor.
    other.fd_ = -1;
}

JournalFile::~JournalFile() {
    if (fd_ >= 0) ::close(fd_);
}

void JournalFile::append(const JournalRow& row) { writeAll(journalLine(row, outputs_)); }

// LOCK_NB makes a second loop fail at once instead of waiting.
void JournalFile::lock() {
    // Two loops appending to one journal would run each other's simulations again.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) throw DesignError("journal '" + path_ + "' is in use by another loop");
}

void JournalFile::writeAll(std::string_view bytes) {
    // write may take only part of the bytes, so the rest is written again. A return of 0 counts as
    // an error, which keeps the loop from spinning.
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd_, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) systemError("cannot write journal", path_);
        bytes.remove_prefix(static_cast<size_t>(put));
    }
    // Each call syncs before returning, so a line is on disk before the loop goes on.
    if (::fsync(fd_) != 0) systemError("cannot sync journal", path_);
}

}  // namespace designlib
