/*
 * Draws a status line, started with a carriage return, giving percent read and points per second.
 * It redraws at most once per 250 ms, so the first draw comes no sooner than 250 ms after
 * construction. The line is erased when finished or destroyed.
 */
#include "progress.h"

#include <cstdio>

namespace evaltool {

Progress::Progress(std::ostream& out, bool shown, uint64_t total)
    : out_(out), shown_(shown && total > 0), total_(total), start_(std::chrono::steady_clock::now()), last_(start_) {}

Progress::~Progress() { finish(); }

void Progress::update(uint64_t bytesRead, uint64_t points) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    // total_ is nonzero here, because shown_ requires it. The percent is capped at 100 when more
    // bytes are read than the total.
    const double percent = 100.0 * static_cast<double>(bytesRead) / static_cast<double>(total_);
    char line[96];
    std::snprintf(line, sizeof line, "\r  %5.1f %% read, %.0f points/s ", percent > 100.0 ? 100.0 : percent,
                  seconds > 0 ? static_cast<double>(points) / seconds : 0.0);
    out_ << line << std::flush;
    drawn_ = true;
}

void Progress::finish() {
    if (!drawn_) return;
    out_ << "\r\033[K" << std::flush;
    drawn_ = false;
}

}  // namespace evaltool
