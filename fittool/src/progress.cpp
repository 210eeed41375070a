#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace fittool {

ProgressLine::ProgressLine(std::FILE* stream, bool enabled) : stream_(stream), enabled_(enabled && stream) {}

ProgressLine::~ProgressLine() { finish(); }

bool ProgressLine::isTerminal(std::FILE* stream) { return stream && isatty(fileno(stream)) == 1; }

void ProgressLine::update(const std::string& what, double fraction, size_t done, size_t total) {
    if (!enabled_ || total == 0) return;
    const Clock::time_point now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    // Quick runs print nothing; a long one is redrawn a few times a second at most.
    if (elapsed < 0.5 || (shown_ && now - lastDraw_ < std::chrono::milliseconds(200) && done < total)) return;
    lastDraw_ = now;
    shown_ = true;
    fraction = std::clamp(fraction, 0.0, 1.0);
    std::string remaining = "";
    if (fraction > 0.01 && done < total)
        remaining = ", about " + readableSeconds(elapsed * (1.0 - fraction) / fraction) + " left";
    std::fprintf(stream_, "\r\033[K%3.0f%%  %s: %zu of %zu fits, %s%s", 100.0 * fraction, what.c_str(), done, total,
                 readableSeconds(elapsed).c_str(), remaining.c_str());
    std::fflush(stream_);
}

void ProgressLine::finish() {
    if (!shown_) return;
    std::fprintf(stream_, "\r\033[K");
    std::fflush(stream_);
    shown_ = false;
}

std::string readableSeconds(double seconds) {
    char text[32];
    if (!(seconds >= 0)) seconds = 0;
    if (seconds < 10)
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    else if (seconds < 60)
        std::snprintf(text, sizeof text, "%.0f s", seconds);
    else
        std::snprintf(text, sizeof text, "%.0f min %02.0f s", std::floor(seconds / 60),
                      std::fmod(std::floor(seconds), 60));
    return text;
}

}  // namespace fittool
