#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>

namespace evaltool {

// A line on a terminal that tells how far a run has come through its input file (percent
// of its bytes) and how fast it evaluates, redrawn at most a few times a second and erased
// at the end. Silent unless it was given a terminal and a file of known size.
class Progress {
public:
    // out is written to only when `shown`; total is the input's size in bytes.
    Progress(std::ostream& out, bool shown, uint64_t total);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void update(uint64_t bytesRead, uint64_t points);
    // Erases the line.
    void finish();

private:
    std::ostream& out_;
    bool shown_;
    bool drawn_ = false;
    uint64_t total_;
    std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace evaltool
