#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace fittool {

// One line on a terminal that tells how far a long run is: percent, elapsed and remaining
// time. It shows only on a terminal (a log or a pipe stays clean), only once the run has
// taken half a second, and is cleared at the end.
class ProgressLine {
public:
    ProgressLine(std::FILE* stream, bool enabled);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // fraction: how much of the work is done, 0 to 1; done and total: fits.
    void update(const std::string& what, double fraction, size_t done, size_t total);
    void finish();

    // True when the stream is a terminal.
    static bool isTerminal(std::FILE* stream);

private:
    using Clock = std::chrono::steady_clock;

    std::FILE* stream_;
    bool enabled_;
    bool shown_ = false;
    Clock::time_point start_ = Clock::now();
    Clock::time_point lastDraw_{};
};

// Seconds as people read them: "0.4 s", "12 s", "3 min 05 s".
std::string readableSeconds(double seconds);

}  // namespace fittool
