#pragma once

// The journal of a simulation loop: one CSV line per finished run, appended and synced before
// the loop decides anything else, so that a loop that dies resumes from it without running a
// simulation twice or losing one.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace designlib {

enum class RunStatus { Ok, Failed, TimedOut };

struct JournalRow {
    size_t run = 0;    // 1 and up: the run's place in the loop (plan runs first, then each round's)
    size_t round = 0;  // 0 for the plan
    size_t index = 0;  // its place in its round
    RunStatus status = RunStatus::Ok;
    std::vector<double> inputs;
    std::vector<double> outputs;  // one per output for a run that succeeded, else none
    double seconds = 0.0;
    std::string reason;  // why a run failed, one line
};

// The header line: run,round,index,status, the inputs, the outputs, seconds,reason.
std::string journalHeader(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs);
// A row as its line, numbers in the shortest form that reads back to the same bits; a run
// that did not succeed has `outputs` empty cells.
std::string journalLine(const JournalRow& row, size_t outputs);

// The rows of a journal's text, which must begin with the header of these inputs and outputs.
// Throws DesignError naming the line (of `name`) for anything a loop did not write: another
// header, a field that is not a number, a run given twice, a last line cut short.
std::vector<JournalRow> parseJournal(std::string_view text, const std::vector<std::string>& inputs,
                                     const std::vector<std::string>& outputs, const std::string& name);

// A journal file open for appending. Each append is one write of a whole line, synced to the
// disk before it returns.
class JournalFile {
public:
    // A new journal with its header; throws DesignError when the file exists or cannot be made.
    static JournalFile create(const std::string& path, const std::vector<std::string>& inputs,
                              const std::vector<std::string>& outputs);
    // An existing journal: its rows, and the file open to go on. Throws DesignError, also when
    // another loop has the journal open.
    static JournalFile resume(const std::string& path, const std::vector<std::string>& inputs,
                              const std::vector<std::string>& outputs, std::vector<JournalRow>& rows);

    JournalFile(JournalFile&& other) noexcept;
    JournalFile& operator=(JournalFile&&) = delete;
    JournalFile(const JournalFile&) = delete;
    ~JournalFile();

    // Throws DesignError when the line cannot be written and synced.
    void append(const JournalRow& row);
    const std::string& path() const { return path_; }

private:
    JournalFile(std::string path, int fd, size_t outputs) : path_(std::move(path)), fd_(fd), outputs_(outputs) {}
    void writeAll(std::string_view bytes);
    void lock();

    std::string path_;
    int fd_ = -1;
    size_t outputs_ = 0;
};

const char* runStatusName(RunStatus status);

}  // namespace designlib
